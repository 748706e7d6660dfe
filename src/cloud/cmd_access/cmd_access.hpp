#pragma once
// `zelk access`: the org's API keys and per-agent scope grants on the cloud
// service. Each subcommand is one authenticated request under
// /api/v2/orgs/<org>/, then a short report or, with --json, the answer as
// pretty JSON. Nothing is stored: an issued key's plaintext is printed once.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "zelk/repo.hpp"
#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk::cmd_access {

// The subcommands, in the order of `--help`. Texts are kept as typed.
struct IssueKey {
  std::string org;
  std::string label;
  std::vector<std::string> scopes;
  std::optional<std::string> agent;
  std::optional<std::string> expires_in;
  std::optional<std::string> expires_at;
  bool json = false;
};
struct ListKeys {
  std::string org;
  bool all = false;
  bool json = false;
};
struct RevokeKey {
  std::string org;
  std::string id;
};
struct Grant {
  std::string org;
  std::string agent;
  std::string member;
  std::vector<std::string> scopes;
  std::optional<std::string> expires_in;
  std::optional<std::string> expires_at;
  bool json = false;
};
struct ListGrants {
  std::string org;
  bool json = false;
};
struct RevokeGrant {
  std::string org;
  std::string id;
};
struct Check {
  std::string org;
  std::string agent;
  std::string method = "GET";
  std::optional<std::string> path;
  bool json = false;
};
struct Enforce {
  std::string org;
  std::string state;  // "on" or "off"
  bool json = false;
};
struct Scopes {
  std::string org;
  bool json = false;
};
using AccessSubcommands =
    std::variant<IssueKey, ListKeys, RevokeKey, Grant, ListGrants, RevokeGrant, Check, Enforce, Scopes>;

// Carries out one subcommand with the address and token of the context's
// environment and the configuration the caller loaded, writing its report to
// `out` only once the answer is read. Gives 0, whatever the service says about
// the key or agent; every failure is an error and nothing is printed.
Result<int> run(const AccessSubcommands& command, const repo::Context& ctx, const config::ZelkConfig& config,
                std::ostream& out);

// An instant as whole seconds since the Unix epoch and nanoseconds within.
struct Instant {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
};
// The expiry the options ask for (none without either), relative spans
// counted from `now`.
Result<std::optional<Instant>> resolve_expiry(const std::optional<std::string>& expires_in,
                                              const std::optional<std::string>& expires_at,
                                              std::chrono::system_clock::time_point now);
// RFC 3339 in UTC with "+00:00", a fraction only when not zero (3, 6 or 9 digits).
Result<std::string> format_expiry(const Instant& at);

// The message of a refused request.
std::string http_error(long status, std::string_view body);
// A `scopes` field: string elements joined by ", "; a dimmed "—" for null or absent.
std::string scopes_str(const Json* value);
// "active" green, "expired" yellow, "revoked" red, anything else plain.
std::string colored_status(std::string_view status);

}  // namespace zelk::cmd_access
