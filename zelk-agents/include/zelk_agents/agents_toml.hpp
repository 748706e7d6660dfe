#pragma once
// The user's declared agents in ~/.zelk/agents.toml as the settings page edits
// them: the TOML document writer, reading and writing the whole file, and the
// list, upsert and remove commands. The commands change the file only; the
// catalog takes the new entries when it is rebuilt (reload).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk_agents/generic_cli.hpp"

namespace zelk_agents::agents_toml {

// The per-user directory: `.zelk` in `home` (the caller's), created with its parents when it cannot be looked at.
// Errors: "no HOME / USERPROFILE" without a home, "create {dir}: {reason}".
zelk::Result<std::filesystem::path> zelk_dir(const std::optional<std::filesystem::path>& home);

// The document `agent = [...]` for these entries: `agent = []` when there are
// none, else one `[[agent]]` table per entry with its plain keys in their
// documented order (absent optional values left out), then its
// `[[agent.classifier_prefs]]` tables (an empty list stays the inline `[]`
// among the plain keys) and its `[agent.env]` table, written also when empty.
// Arrays of two or more items take one line per item.
zelk::Result<std::string> to_toml(const std::vector<GenericProviderConfig>& entries);

// The entries of `<zelk_dir>/agents.toml` in file order; none when the file is
// missing or blank. Errors: "read {path}: {reason}", "parse agents.toml: {reason}".
zelk::Result<std::vector<GenericProviderConfig>> read_agents_toml(const std::optional<std::filesystem::path>& home);
// Replaces the whole file with the document of `entries` (a temporary file
// renamed over it). Errors: "serialize agents.toml: {reason}", "write {path}: {reason}".
zelk::Result<void> write_agents_toml(const std::optional<std::filesystem::path>& home,
                                     const std::vector<GenericProviderConfig>& entries);

// The page's commands. Entries are matched by id exactly (no trimming, case-sensitive).
// The entries as a JSON array of entry objects.
zelk::Result<zelk::Json> settings_agents_toml_list(const std::optional<std::filesystem::path>& home);
// Refuses a blank id ("id is required") or program ("bin is required") before
// reading; replaces the first entry with the same id in place, else appends.
zelk::Result<void> settings_agents_toml_upsert(const std::optional<std::filesystem::path>& home,
                                               const GenericProviderConfig& entry);
// Drops every entry with this id and rewrites the file, also when none matched.
zelk::Result<void> settings_agents_toml_remove(const std::optional<std::filesystem::path>& home,
                                               std::string_view id);

}  // namespace zelk_agents::agents_toml
