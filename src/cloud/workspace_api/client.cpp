/*
 * Turns each workspace operation into one HTTP request: the operation builds a path and sometimes
 * a JSON body, then send adds address, token and cancel flag and sorts the answer into JSON or an
 * ApiError. A missing credential is caught in from_env, which fills the client; send does not look
 * for one. Optional text passes through nonblank_trimmed on its way into a query or body, so blank
 * counts as absent. An error keeps the raw body, and its wording is worked out when message is
 * called.
 */
#include "cloud/workspace_api/client.hpp"

#include <fmt/format.h>

#include "config/config.hpp"
#include "zelk/http.hpp"
#include "zelk/text.hpp"

namespace zelk::workspace_api::client {

namespace {

std::optional<std::string> nonblank_trimmed(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string t(text::trim(*value));
  if (t.empty()) return std::nullopt;
  return t;
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// The detail of an error answer: its JSON `error` string, else the body trimmed.
std::string detail(const std::string& body) {
  // A body that is not JSON, or whose `error` is not a string, falls through to the plain text, so
  // a proxy's HTML page is still shown.
  if (auto parsed = json::parse(body); parsed && parsed->is_object())
    if (auto e = parsed->find("error"); e != parsed->end() && e->is_string()) return e->get<std::string>();
  return std::string(text::trim(body));
}

}  // namespace

std::string_view label(TokenSource source) {
  switch (source) {
    case TokenSource::ApiKeyEnv:
      return "ZELK_API_KEY";
    case TokenSource::CloudTokenEnv:
      return "ZELK_CLOUD_TOKEN";
    case TokenSource::SignedIn:
      break;
  }
  return "signed-in token (zelk connect)";
}

// Unauthorized, NotFound and Http read `text` as an answer's body, while Network and Decode hold a
// ready failure text that is shown as it is.
std::string ApiError::message() const {
  switch (kind) {
    case Kind::NoCredentials:
      return "no credentials — set ZELK_API_KEY to an Zelk API key, or run `zelk connect`";
    case Kind::Unauthorized: {
      const std::string d = detail(text);
      return d.empty() ? fmt::format("HTTP {}: the server refused this key", status) : fmt::format("HTTP {}: {}", status, d);
    }
    case Kind::NotFound: {
      const std::string d = detail(text);
      return d.empty() ? std::string("not found") : d;
    }
    case Kind::Http: {
      const std::string d = detail(text);
      return d.empty() ? fmt::format("HTTP {}", status) : fmt::format("HTTP {}: {}", status, d);
    }
    case Kind::Network:
      return "network: " + text;
    case Kind::Decode:
      break;
  }
  return "unexpected response: " + text;
}

Json CreateRequest::body() const {
  Json body = Json::object();
  // The table holds pointers, so no field is copied before it is known to be sent. A branch of "
  // main " goes out as "main"; one of blanks leaves no key at all.
  const std::pair<const char*, const std::optional<std::string>*> fields[] = {
      {"repo", &repo},     {"branch", &branch}, {"objective", &objective}, {"intent", &intent},
      {"intent_type", &intent_type}, {"agent", &agent}, {"prompt", &prompt}, {"model", &model}};
  for (const auto& [key, value] : fields)
    if (auto v = nonblank_trimmed(*value)) body[key] = *v;
  return body;
}

ApiResult<Client> Client::from_env(const repo::Context& context) {
  const config::ZelkConfig cfg = config::ConfigDerudur::load(context);
  Client c;
  c.origin = without_trailing_slashes(cloud_endpoint::origin_or_public(context, cfg.cloud_url));
  // The first credential found wins, and its source is recorded with it because whoami later
  // reports where the token came from.
  if (auto key = cloud_endpoint::from_env(context, "ZELK_API_KEY")) {
    c.token = *key;
    c.token_source = TokenSource::ApiKeyEnv;
  } else if (auto env_token = cloud_endpoint::from_env(context, "ZELK_CLOUD_TOKEN")) {
    c.token = *env_token;
    c.token_source = TokenSource::CloudTokenEnv;
  } else if (auto stored = cloud_endpoint::token(context, cfg.cloud_api_token)) {
    // cloud_endpoint::token gives the stored token only while no address
    // comes from the environment.
    c.token = *stored;
    c.token_source = TokenSource::SignedIn;
  } else {
    return std::unexpected(ApiError{ApiError::Kind::NoCredentials, 0, {}});
  }
  c.transport = cloud_endpoint::cloud_http_client(cfg, context);
  // Set after the transport is built, so it replaces whatever timeout the builder chose.
  c.transport.timeout = std::chrono::seconds(30);
  return c;
}

ApiResult<Json> Client::send(std::string_view method, const std::string& path, const std::optional<Json>& body) const {
  http::Request req;
  req.method = std::string(method);
  req.url = without_trailing_slashes(origin) + "/api/v2/public" + path;
  req.headers.push_back({"Authorization", "Bearer " + token, true});
  req.headers.push_back({"Accept", "application/json", false});
  // A POST without a body, as sleep and archive send, carries no Content-Type.
  if (body) {
    req.headers.push_back({"Content-Type", "application/json", false});
    req.body = json::dump(*body);
  }
  // Only the pointer is handed on, so the flag must outlive the request; null means there is no
  // flag to watch.
  req.cancel = cancel;
  auto res = transport.send(std::move(req));
  if (!res) return std::unexpected(ApiError{ApiError::Kind::Network, 0, res.error().message});
  const long s = res->status;
  // A status outside 16 bits becomes 0 instead of wrapping: 65736 would otherwise be stored as
  // 200. The branches below test the unconverted number.
  const auto status = static_cast<std::uint16_t>(s < 0 || s > 65535 ? 0 : s);
  if (s >= 200 && s <= 299) {
    // A success with a blank body is a JSON null, not a decode error, so callers must be ready for
    // an answer that is no object.
    if (text::trim(res->body).empty()) return Json(nullptr);
    auto parsed = json::parse(res->body);
    if (!parsed) return std::unexpected(ApiError{ApiError::Kind::Decode, status, parsed.error().message});
    return std::move(*parsed);
  }
  if (s == 401 || s == 403) return std::unexpected(ApiError{ApiError::Kind::Unauthorized, status, res->body});
  if (s == 404) return std::unexpected(ApiError{ApiError::Kind::NotFound, status, res->body});
  // Whatever is left lands here, a redirect status that reaches this point as much as a 500.
  return std::unexpected(ApiError{ApiError::Kind::Http, status, res->body});
}

ApiResult<Json> Client::create(const CreateRequest& request) const { return send("POST", "/workspaces", request.body()); }

ApiResult<Json> Client::list(const std::optional<std::string>& status) const {
  std::string path = "/workspaces";
  if (auto s = nonblank_trimmed(status)) path += "?status=" + url_encode(*s);
  return send("GET", path, std::nullopt);
}

ApiResult<Json> Client::get(std::string_view id) const {
  // Encoding keeps the id within one path segment: "a/b" becomes "a%2Fb" and cannot lead to
  // another route.
  return send("GET", "/workspaces/" + url_encode(id), std::nullopt);
}

ApiResult<Json> Client::prompt(std::string_view id, const std::string& text,
                               const std::optional<std::string>& model) const {
  Json body = Json::object();
  // The text is sent exactly as given, blanks included; only the model is trimmed or left out.
  body["text"] = text;
  if (auto m = nonblank_trimmed(model)) body["model"] = *m;
  return send("POST", "/workspaces/" + url_encode(id) + "/prompt", body);
}

ApiResult<Json> Client::messages(std::string_view id, const std::optional<std::string>& since,
                                 std::optional<std::uint32_t> limit) const {
  std::string path = "/workspaces/" + url_encode(id) + "/messages";
  std::vector<std::string> params;
  if (auto s = nonblank_trimmed(since)) params.push_back("since=" + url_encode(*s));
  if (limit) params.push_back(fmt::format("limit={}", *limit));
  // The first parameter present takes "?" and a later one "&", so a limit of 5 alone gives
  // "?limit=5", and after a cursor "&limit=5".
  for (std::size_t i = 0; i < params.size(); ++i) path += (i ? "&" : "?") + params[i];
  return send("GET", path, std::nullopt);
}

ApiResult<Json> Client::sleep(std::string_view id) const {
  return send("POST", "/workspaces/" + url_encode(id) + "/sleep", std::nullopt);
}

ApiResult<Json> Client::archive(std::string_view id) const {
  return send("POST", "/workspaces/" + url_encode(id) + "/archive", std::nullopt);
}

ApiResult<Json> Client::models() const { return send("GET", "/models", std::nullopt); }

ApiResult<Json> Client::whoami() const { return send("GET", "/whoami", std::nullopt); }

std::string url_encode(std::string_view text) { return http::percent_encode_unreserved(text); }

std::optional<std::string> latest_cursor(const Json& answer) {
  if (!answer.is_array()) return std::nullopt;
  std::optional<std::string> best;
  for (const Json& e : answer) {
    if (!e.is_object()) continue;
    auto c = e.find("created_at");
    if (c == e.end() || !c->is_string()) continue;
    // The comparison is by bytes, so the greatest string is the latest time only while timestamps
    // share one fixed-width format and time zone. Elements need not be in order.
    if (!best || c->get_ref<const std::string&>() > *best) best = c->get<std::string>();
  }
  return best;
}

}  // namespace zelk::workspace_api::client
