#pragma once
// The blocking helpers through which `zelk` commands call the cloud service's
// REST interface with the user's bearer token: the address and token, one
// authenticated request, and the reply as a JSON value or a one-line message.
// Commands choose only the method, the path, the query and the body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "config/config.hpp"
#include "zelk/repo.hpp"
#include "zelk/error.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"

namespace zelk::cloud_request {

inline constexpr std::string_view kNoToken =
    "No cloud token configured. Run `zelk cloud login` or set ZELK_CLOUD_TOKEN.";

struct CloudCreds {
  std::string base;   // no trailing "/"; callers append "/api/v2/..."
  std::string token;
};

// The token (ZELK_CLOUD_TOKEN over the stored one, never a stored one for an
// address from the environment) and the base address (ZELK_CLOUD_URL, the
// stored address, else the public API address). No token is kNoToken,
// decided before the address is looked at.
Result<CloudCreds> recall_cloud_creds(const repo::Context& ctx, const config::ZelkConfig& config);

// One request with "Authorization: Bearer <token>" (never shown in a failure)
// and the client's time-out and certificate rule; post and patch send `body`
// as application/json. A request that gets no response is "request failed:
// {}"; a response goes through recall_decode.
Result<Json> recall_get(const cloud_endpoint::CloudClient& client, const std::string& url, std::string_view token);
Result<Json> recall_post(const cloud_endpoint::CloudClient& client, const std::string& url, std::string_view token,
                         const Json& body);
Result<Json> recall_patch(const cloud_endpoint::CloudClient& client, const std::string& url, std::string_view token,
                          const Json& body);
Result<Json> recall_delete(const cloud_endpoint::CloudClient& client, const std::string& url,
                           std::string_view token);

// A 2xx reply's JSON (an empty object for a blank body), else the one-line
// message of an error reply: "HTTP <code> <reason>" and, where the reply says
// something useful, ": " and that.
Result<Json> recall_decode(const http::Response& response);

// "404 Not Found"; "<unknown status code>" in place of a reason the code has not.
std::string status_line(long status);

// Query parameters: `sep` is '?' before the first and '&' after. An absent
// value (or a blank text) appends nothing; text values are percent-encoded
// (every byte but letters, digits and "-._~"), keys appended as they are.
void recall_push_i64(std::string& url, char& sep, std::string_view key, std::optional<std::int64_t> value);
void recall_push_str(std::string& url, char& sep, std::string_view key, const std::optional<std::string>& value);

// The value as pretty JSON (two-space indent), for --json output.
std::string reply_json_text(const Json& value);

}  // namespace zelk::cloud_request
