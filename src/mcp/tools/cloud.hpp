#pragma once
// How the tools reach the cloud service: the address and token that sign-in
// stored and the environment override (through the cloud endpoint's rules, so
// a stored token never goes to an address from the environment), and the
// shared client with its time-out. Redirects are never followed.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "config/config.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/http.hpp"

namespace zelk::mcp {

struct CloudTarget {
  std::optional<std::string> token;
  std::string origin;  // without trailing "/"
  cloud_endpoint::CloudClient client;
};

// The global configuration from the context's home (the default record when
// there is none or it does not read).
config::ZelkConfig load_config(const repo::Context& context);
// Address, token and client for one call; `fallback` is the address used when
// neither the environment nor the configuration names one.
CloudTarget cloud_target(const repo::Context& context,
                         std::string_view fallback = cloud_endpoint::kPublicApiOrigin);

// Sends `method` to origin + path with the bearer token (and, given a body,
// "Content-Type: application/json"); the call's cancel flag stops a wait.
Result<http::Response> cloud_send(const ToolCall& call, const CloudTarget& target, std::string_view method,
                                  const std::string& path, const std::optional<Json>& body = std::nullopt);

// Percent-encodes a text for a URL path segment or query value.
std::string url_encode(std::string_view text);

// What a cloud tool answers when no token is configured.
inline constexpr std::string_view kNoToken = "No cloud token configured. Run `zelk cloud login`.";
// The time-out most cloud requests take.
inline constexpr std::chrono::seconds k20s{20};

// "503 Service Unavailable", as the cloud request helpers spell a status.
std::string status_text(long status);

// One exchange of the cloud request pattern: token, address, request, and
// the answer as indented JSON or the label's error texts.
Json exchange(const ToolCall& call, std::string_view label, std::string_view method, const std::string& path,
              const std::optional<Json>& body, std::chrono::seconds timeout);

// Query parameters in a fixed order; absent ones are left out.
struct Query {
  std::string text;
  void add(std::string_view key, const std::optional<std::string>& value);
  void add(std::string_view key, const std::optional<std::int64_t>& value);
};

}  // namespace zelk::mcp
