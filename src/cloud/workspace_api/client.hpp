#pragma once
// The blocking client of the cloud service's public workspace API
// (/api/v2/public): one request per operation, the answer as parsed JSON or
// an ApiError whose message is what a user sees. Nothing is retried or
// cached; a client is built per command or tool call.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::workspace_api::client {

enum class TokenSource { ApiKeyEnv, CloudTokenEnv, SignedIn };
// "ZELK_API_KEY", "ZELK_CLOUD_TOKEN", "signed-in token (zelk connect)".
std::string_view label(TokenSource source);

struct ApiError {
  enum class Kind { NoCredentials, Unauthorized, NotFound, Http, Network, Decode };
  Kind kind = Kind::Network;
  std::uint16_t status = 0;
  std::string text;  // the answer's body, or the failure's text

  // The user-facing text.
  std::string message() const;
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

// Eight optional fields; the body holds those present and not blank,
// trimmed, keys in this order.
struct CreateRequest {
  std::optional<std::string> repo;
  std::optional<std::string> branch;
  std::optional<std::string> objective;
  std::optional<std::string> intent;
  std::optional<std::string> intent_type;
  std::optional<std::string> agent;
  std::optional<std::string> prompt;
  std::optional<std::string> model;
  Json body() const;
};

class Client {
 public:
  std::string origin;  // no trailing "/"
  std::string token;   // trimmed
  TokenSource token_source = TokenSource::SignedIn;
  cloud_endpoint::CloudClient transport;  // 30 s per request
  // Looked at while a request runs (an MCP call that was cancelled).
  const std::atomic<bool>* cancel = nullptr;

  // The address (ZELK_CLOUD_URL, the stored address, the public API) and the
  // credential (ZELK_API_KEY, ZELK_CLOUD_TOKEN, else the stored token, never
  // for an address that came from the environment).
  static ApiResult<Client> from_env(const repo::Context& context);

  // One request under /api/v2/public with the bearer token.
  ApiResult<Json> send(std::string_view method, const std::string& path, const std::optional<Json>& body) const;

  ApiResult<Json> create(const CreateRequest& request) const;
  ApiResult<Json> list(const std::optional<std::string>& status) const;
  ApiResult<Json> get(std::string_view id) const;
  ApiResult<Json> prompt(std::string_view id, const std::string& text, const std::optional<std::string>& model) const;
  ApiResult<Json> messages(std::string_view id, const std::optional<std::string>& since,
                           std::optional<std::uint32_t> limit) const;
  ApiResult<Json> sleep(std::string_view id) const;
  ApiResult<Json> archive(std::string_view id) const;
  ApiResult<Json> models() const;
  ApiResult<Json> whoami() const;
};

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper-case hex).
std::string url_encode(std::string_view text);

// The greatest `created_at` string of a message log's elements; none for an
// answer that is no array or has none.
std::optional<std::string> latest_cursor(const Json& answer);

}  // namespace zelk::workspace_api::client
