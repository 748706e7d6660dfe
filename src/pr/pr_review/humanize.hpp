#pragma once
// The review's results in plain language: findings for readers who do not
// read code, a one-paragraph summary, and per file what changed and why.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "code/parser/models.hpp"
#include "worklog/pr_humanize/pr_humanize.hpp"
#include <git2.h>

#include "zelk/error.hpp"

namespace zelk::pr {

using pr_humanize::ChangedSymbol;
using pr_humanize::IntentRecord;

struct HumanFinding {
  std::string severity;  // "critical", "warning", "advisory", "info"
  std::string category;  // "security", "architecture", "style", "impact"
  std::string title;
  std::string detail;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  std::optional<std::string> symbol;
  std::uint64_t count = 1;
  std::optional<std::string> suggestion;
  Json to_json() const;
};

struct ChangeIntent {
  std::string file;
  std::string what;
  std::vector<ChangedSymbol> symbols;
  std::optional<std::string> why;
  std::optional<std::uint64_t> when;
  std::optional<std::string> who;
  Json to_json() const;
};

// One node change of the review: (file, block name, action).
struct ChangeRow {
  std::string file;
  std::string name;
  std::string action;
};

// The stated fallback intent: (text, time stamp, author).
struct FallbackIntent {
  std::string text;
  std::uint64_t when = 0;
  std::string who;
};

int severity_rank(std::string_view severity);
std::vector<HumanFinding> humanize_findings(const std::vector<std::string>& violations,
                                            const std::vector<std::string>& tastes,
                                            const std::vector<std::string>& blast);
std::string build_summary(std::uint64_t files, std::uint64_t blocks, std::string_view risk_label,
                          const std::vector<HumanFinding>& findings);
std::string capitalize_first(std::string_view text);

// One intent-log line; nothing for a line that is not JSON or has no intent text.
std::optional<IntentRecord> intent_log_line(std::string_view line);
std::vector<IntentRecord> load_intent_log(const std::filesystem::path& dir);
// The intent notes (refs/notes/zelk-intent) of the commits reachable from
// `head` and not from `base`, newest commit first; none when the walk cannot
// be made or no commit has a note.
std::vector<IntentRecord> load_notes_intents(git_repository* repo, const git_oid& base, const git_oid& head);

std::string kind_word(std::string_view kind);
std::string describe_changes(const std::vector<ChangedSymbol>& symbols);
std::string summarize_intent(std::string_view text);
std::vector<ChangeIntent> build_change_intents(
    const std::vector<ChangeRow>& changes, const std::vector<std::pair<std::string, models::AstNode>>& nodes,
    const std::vector<IntentRecord>& records, const std::optional<FallbackIntent>& fallback);

}  // namespace zelk::pr
