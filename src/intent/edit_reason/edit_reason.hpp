#pragma once
// Reasons an agent states before it edits a file, kept per file in
// `.zelk/edit_reasons.json` for 30 minutes and taken over by the intent the
// agent logs after the edit.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk::edit_reason {

inline constexpr std::uint64_t kLifetimeSeconds = 1800;

struct Reason {
  std::string why;  // trimmed, never empty
  std::uint64_t at = 0;
  std::optional<std::string> session;  // never empty when present
  friend bool operator==(const Reason&, const Reason&) = default;
};

// File key to reason, in byte order of the key.
using ReasonMap = std::map<std::string, Reason>;

// `.zelk/edit_reasons.json` under root.
std::filesystem::path reasons_path(const std::filesystem::path& root);

// Each `now` below is the caller's time in seconds since the epoch.

// The stored reasons less those older than 30 minutes at `now`; a missing or
// damaged file is empty. Never fails; the pruning is not written back.
ReasonMap load(const std::filesystem::path& root, std::uint64_t now);
// Writes the map through a temporary file and a rename.
Result<void> save(const std::filesystem::path& root, const ReasonMap& map);
// Stores a reason for the file stated at `now`, replacing an earlier one, under
// the reasons' lock; a blank why does nothing. Without the lock nothing is written.
Result<void> record(const std::filesystem::path& root, const std::filesystem::path& file, std::string_view why,
                    std::optional<std::string> session, std::uint64_t now);
// Removes and returns the reason for the file; the file is rewritten only
// when there was one to take. When the lock or the rewrite fails nothing is
// taken, and the reason stays for a later call.
std::optional<Reason> take(const std::filesystem::path& root, const std::filesystem::path& file,
                           std::uint64_t now);
// The root-relative key of a file (its whole path, without the leading "/",
// when it lies outside the root).
std::string key_for(const std::filesystem::path& root, const std::filesystem::path& file);

}  // namespace zelk::edit_reason
