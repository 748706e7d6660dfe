/*
 * Builds one authenticated request per call and reduces whatever comes back to a JSON value or a
 * single error text. The four verb helpers differ only in method and body and meet in send, which
 * passes a received response to recall_decode. That function splits on the status: a 2xx body is
 * parsed, another one is searched by error_message for something worth showing. The query helpers
 * work on the caller's address before a request is made and share its separator.
 */
#include "cloud/cloud_request/cloud_request.hpp"

#include <fmt/format.h>

#include "zelk/text.hpp"

namespace zelk::cloud_request {

namespace {

constexpr std::size_t kShownChars = 200;

// At most `max` characters: a longer text keeps max - 1 and ends in "…".
std::string shorten(std::string_view text, std::size_t max) { return text::shortened(text, max); }

// A null `body` sends neither content nor a Content-Type header.
Result<Json> send(const cloud_endpoint::CloudClient& client, std::string_view method, const std::string& url,
                  std::string_view token, const Json* body) {
  http::Request request;
  request.method = std::string(method);
  request.url = url;
  request.headers.push_back({"Authorization", fmt::format("Bearer {}", token), true});
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = json::dump(*body);
  }
  auto response = client.send(std::move(request));
  if (!response) return fail(fmt::format("request failed: {}", response.error().message));
  return recall_decode(*response);
}

// The message an error reply carries: the first non-blank string of "error",
// "message" and "detail" in full, else the body shortened; nothing for an
// empty body or an HTML page.
std::optional<std::string> error_message(std::string_view body) {
  // recall_decode passes trimmed text, so a blank body ends here too; the check also keeps
  // body.front() below valid.
  if (body.empty()) return std::nullopt;
  if (auto value = json::parse(body)) {
    if (value->is_object()) {
      // The order is the priority. {"error":"  ","message":" bad input "} yields "bad input";
      // {"error":7} has no usable string and falls through to the body itself.
      for (const char* key : {"error", "message", "detail"}) {
        auto it = value->find(key);
        if (it == value->end() || !it->is_string()) continue;
        std::string_view s = text::trim(it->get_ref<const std::string&>());
        if (!s.empty()) return std::string(s);
      }
    }
    return shorten(body, kShownChars);
  }
  if (body.front() == '<') return std::nullopt;
  return shorten(body, kShownChars);
}

}  // namespace

Result<CloudCreds> recall_cloud_creds(const repo::Context& ctx, const config::ZelkConfig& config) {
  auto token = cloud_endpoint::token(ctx, config.cloud_api_token);
  if (!token) return fail(std::string(kNoToken));
  return CloudCreds{cloud_endpoint::origin_or_public(ctx, config.cloud_url), std::move(*token)};
}

Result<Json> recall_get(const cloud_endpoint::CloudClient& client, const std::string& url, std::string_view token) {
  return send(client, "GET", url, token, nullptr);
}

Result<Json> recall_post(const cloud_endpoint::CloudClient& client, const std::string& url, std::string_view token,
                         const Json& body) {
  return send(client, "POST", url, token, &body);
}

Result<Json> recall_patch(const cloud_endpoint::CloudClient& client, const std::string& url, std::string_view token,
                          const Json& body) {
  return send(client, "PATCH", url, token, &body);
}

Result<Json> recall_delete(const cloud_endpoint::CloudClient& client, const std::string& url,
                           std::string_view token) {
  return send(client, "DELETE", url, token, nullptr);
}

std::string status_line(long status) {
  if (auto phrase = http::reason_phrase(status)) return fmt::format("{} {}", status, *phrase);
  return fmt::format("{} <unknown status code>", status);
}

Result<Json> recall_decode(const http::Response& response) {
  const std::string status = status_line(response.status);
  // Read as text the way a reply's bytes are shown: invalid UTF-8 replaced.
  const std::string body = json::utf8_lossy(response.body);
  // A view into `body`, which therefore has to outlive it.
  const std::string_view trimmed = text::trim(body);
  if (response.status >= 200 && response.status <= 299) {
    // An empty text is not valid JSON, so without this a 204 would be reported as a failure.
    if (trimmed.empty()) return Json::object();
    auto value = json::parse(body);
    if (!value)
      return fail(fmt::format("HTTP {}: reply was not JSON: {} — body: {}", status, value.error().message,
                              shorten(trimmed, kShownChars)));
    return std::move(*value);
  }
  if (auto message = error_message(trimmed)) return fail(fmt::format("HTTP {}: {}", status, *message));
  return fail(fmt::format("HTTP {}", status));
}

void recall_push_i64(std::string& url, char& sep, std::string_view key, std::optional<std::int64_t> value) {
  // An absent value leaves `sep` alone, so the first parameter actually written still gets '?':
  // page 2, nothing, limit 10 gives "?page=2&limit=10".
  if (!value) return;
  url += fmt::format("{}{}={}", sep, key, *value);
  sep = '&';
}

void recall_push_str(std::string& url, char& sep, std::string_view key, const std::optional<std::string>& value) {
  // Trimming serves the blank test only; the value itself is appended with its spaces, so " a"
  // becomes "%20a".
  if (!value || text::trim(*value).empty()) return;
  url += sep;
  url += key;
  url += '=';
  url += http::percent_encode_unreserved(*value);
  sep = '&';
}

std::string reply_json_text(const Json& value) { return json::dump_pretty(value); }

}  // namespace zelk::cloud_request
