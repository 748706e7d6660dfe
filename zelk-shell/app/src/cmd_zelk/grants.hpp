#pragma once
// The pending one-time grants of a repository (`.zelk/grants/pending/`,
// written by the command-line tool) with the time each has left, their
// revocation, and whether the user's strict mode is off, on or locked.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/json.hpp"

namespace zelk_shell::grants {

struct PendingGrant {
  std::string id;
  std::string operation;
  std::string target;
  std::string issued_by;
  std::int64_t expires_in = 0;
};

zelk::Json to_json(const PendingGrant& grant);

// Every readable grant, soonest to expire first (expired ones lead); `now`
// is seconds since 1970.
std::vector<PendingGrant> pending(const std::filesystem::path& root, std::int64_t now);

// Deletes the grant's file; a grant without one is already revoked.
std::expected<void, std::string> revoke(const std::filesystem::path& root, const std::string& id);

// "off", "on" or "locked", from `~/.zelk/credentials.json`; no home or no
// file is "off".
std::expected<std::string, std::string> strict_mode(const std::optional<std::filesystem::path>& home);

}  // namespace zelk_shell::grants
