#pragma once
// The pre-tool-use entry that makes Claude Code run `zelk validate-tool`
// before its edit and shell tools, kept in `<root>/.claude/settings.json`.
// Everything else in that file is left as it is; a file that is not JSON is
// never overwritten.

#include <filesystem>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk::tool_gate {

enum class HookWiring { Added, AlreadyWired, Refreshed };

inline constexpr std::string_view kMatcher = "Edit|Write|MultiEdit|NotebookEdit|Bash";
inline constexpr std::string_view kCommand = "zelk validate-tool";

// The document at `path`: an empty object when the file is missing or blank;
// invalid_data when it does not parse.
Result<Json> load_settings(const std::filesystem::path& path);
// The entry this module writes.
Json our_entry();
// Adds or refreshes the entry, creating the file and its directory.
Result<HookWiring> ensure(const std::filesystem::path& root);
// Drops every entry of ours; true when the file changed.
Result<bool> remove(const std::filesystem::path& root);
// An entry of ours is present; never fails.
bool is_wired(const std::filesystem::path& root);

}  // namespace zelk::tool_gate
