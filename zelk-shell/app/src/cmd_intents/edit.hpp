#pragma once
// Corrections of what the intents claim: merging two intents, splitting files
// off an intent, attributing files to one, and which dirty paths no intent
// since the last commit explains. The edits rewrite `.zelk/intent_log.jsonl`
// under its lock (rows appended meanwhile are kept, lines that are no JSON are
// carried through) and record themselves in the operation log.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/json.hpp"

namespace zelk_shell::intents {

// Folds the older of the two intents into the newer; the newer's timestamp.
std::expected<std::uint64_t, std::string> merge(const std::filesystem::path& root, std::uint64_t ts_a,
                                                std::uint64_t ts_b, std::uint64_t now);
// Moves the files of `move` to a new intent and keeps those of `keep`; the
// new intent's timestamp.
std::expected<std::uint64_t, std::string> split(const std::filesystem::path& root, std::uint64_t ts,
                                                const std::vector<std::string>& keep,
                                                const std::vector<std::string>& move, const std::string& new_intent,
                                                std::uint64_t now);
// Adds the paths to the intent's change set (the newest intent when none is
// named); the intent's timestamp.
std::expected<std::uint64_t, std::string> attribute(const std::filesystem::path& root,
                                                    const std::vector<std::string>& paths,
                                                    std::optional<std::uint64_t> ts, std::uint64_t now);

struct Coverage {
  std::vector<std::string> covered;
  std::vector<std::string> orphans;
  std::optional<std::uint64_t> latest_intent_ts;
  std::optional<std::uint64_t> last_commit_ts;
};
zelk::Json to_json(const Coverage& coverage);
std::expected<Coverage, std::string> coverage(const std::filesystem::path& root,
                                              const std::vector<std::string>& dirty_paths);

}  // namespace zelk_shell::intents
