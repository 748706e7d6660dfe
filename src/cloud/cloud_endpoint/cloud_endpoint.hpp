#pragma once
// Which cloud service address and bearer token a cloud call of `zelk` uses,
// and the one client those calls share. Two sources: what sign-in stored in
// the global configuration (passed in by the caller) and, for one process,
// ZELK_CLOUD_URL and ZELK_CLOUD_TOKEN (read from the context on every call;
// nothing is cached).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "zelk/repo.hpp"
#include "zelk/http.hpp"

namespace zelk::cloud_endpoint {

// The public service's web address (sign-in's default) and API address.
inline constexpr std::string_view kPublicWebOrigin = "https://zelk.dev";
inline constexpr std::string_view kPublicApiOrigin = "https://api.zelk.dev";

// The variable's value trimmed of surrounding whitespace; nullopt when it is
// unset, not UTF-8 or blank.
std::optional<std::string> from_env(const repo::Context& ctx, std::string_view name);

// The token to send: ZELK_CLOUD_TOKEN; else none when ZELK_CLOUD_URL is set
// (a stored token never goes to an address from the environment); else the
// stored token trimmed, when not blank.
std::optional<std::string> token(const repo::Context& ctx, const std::optional<std::string>& stored);

// The base address without trailing slashes: ZELK_CLOUD_URL, else the stored
// address trimmed; none when neither is there. Only "/" is removed from the
// end, so an address of slashes alone gives an empty text, not none.
std::optional<std::string> origin(const repo::Context& ctx, const std::optional<std::string>& stored);
// origin(), else `fallback` without its trailing slashes (not trimmed).
std::string origin_or(const repo::Context& ctx, const std::optional<std::string>& stored, std::string_view fallback);
// origin(), else the public API address.
std::string origin_or_public(const repo::Context& ctx, const std::optional<std::string>& stored);

// The client cloud commands share: 10 seconds per request, and with
// `accept_self_signed` one self-signed certificate trusted by its pinned
// fingerprint: the one the last join verified (`tls_fingerprint` of the server
// credentials file), else the team host's own record of its certificate
// (~/.zelk/mothership_fingerprint). Without a pin only the system's trust
// roots count.
class CloudClient {
 public:
  std::chrono::milliseconds timeout{10000};
  std::optional<std::string> pinned_cert_sha256;

  // Sends `request` with this client's time-out and certificate rule.
  Result<http::Response> send(http::Request request) const;
};

// The pin a fingerprint text names, as 64 hex digits: hex in any case, with
// or without colons, optionally after "sha256:" or openssl's
// "sha256 Fingerprint="; none for anything else.
std::optional<std::string> pin_from_text(std::string_view text);

// Built from the configuration the caller loaded and the caller's context
// (home and XDG_CONFIG_HOME). Never fails: a missing or unreadable pin leaves
// only the system's trust roots.
CloudClient cloud_http_client(const config::ZelkConfig& config, const repo::Context& context);
// The same with only a home directory known (the server credentials file
// under ~/.config).
CloudClient cloud_http_client(const config::ZelkConfig& config, const std::optional<std::filesystem::path>& home);

}  // namespace zelk::cloud_endpoint
