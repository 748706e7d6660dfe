#pragma once
// Distilling the uncommitted work of a repository into a few commit-sized
// groups, each explained by one recorded intent: the inventory of changed
// files with their changed symbols (the what), attribution to the intent log
// (the why), the cap on the number of groups, the composed messages, and the
// execution that commits each group from the working-tree files without ever
// writing the working tree.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intent/intent_log/intent_log.hpp"
#include "worklog/pr_humanize/pr_humanize.hpp"
#include "zelk/error.hpp"

struct git_repository;

namespace zelk::distill {

struct FileChange {
  std::string path;
  std::string change;  // "added", "deleted", "modified"
  std::vector<pr_humanize::ChangedSymbol> symbols;
};

struct Group {
  std::optional<std::size_t> intent;  // index into the intent rows; none for the remainder
  std::vector<FileChange> files;
};

struct PlanSymbol {
  std::string name;
  std::string action;
};
struct PlanFile {
  std::string path;
  std::string change;
  std::string what;
  std::vector<PlanSymbol> symbols;
};
struct PlanIntent {
  std::string intent;
  std::optional<std::string> intent_type;
  std::optional<std::string> agent_id;
  std::optional<std::uint64_t> timestamp;
  std::optional<std::string> key_id;
  std::optional<std::string> signed_block_id;
};
struct PlanGroup {
  std::string subject;
  std::string message;
  std::vector<PlanFile> files;
  std::optional<PlanIntent> intent;
  std::optional<std::string> commit;
};
struct DistillPlan {
  std::string mode;  // "plan" or "execute"
  std::optional<std::string> head_before;
  bool include_untracked = false;
  std::uint64_t max_groups = 0;
  std::vector<PlanGroup> groups;
  std::vector<std::string> notes;
  std::uint64_t committed = 0;
  std::optional<std::string> error;
  Json to_json() const;
};

struct Options {
  std::uint64_t max_groups = 8;
  bool dry_run = false;
  bool json = false;
  bool include_untracked = false;
};

// --- text composition (pure) ---
struct SummaryItem {
  int kind = 0;  // 0 add, 1 update, 2 remove, 3 rename
  std::string name;
};
std::string type_prefix(const std::optional<std::string>& intent_type);
std::vector<SummaryItem> summary_items(const std::vector<FileChange>& files);
std::string compose_line(const std::optional<std::string>& prefix, const std::vector<SummaryItem>& items,
                         std::size_t max_chars);
std::string intent_subject_hint(const std::optional<std::size_t>& intent, const std::vector<intent_log::IntentRow>& rows);
// Subject and message of a group.
std::pair<std::string, std::string> group_subject_and_message(const Group& group,
                                                              const std::vector<intent_log::IntentRow>& rows);
std::string file_what(const FileChange& file);

// --- grouping (pure) ---
std::size_t shared_components(std::string_view a, std::string_view b);
std::vector<pr_humanize::IntentRecord> intent_records(const std::vector<intent_log::IntentRow>& rows);
// The texts whose presence in an intent makes it score for one of the files.
std::vector<std::string> intent_needles(const std::vector<FileChange>& files);
// The rows of the log, in file order, that explain one of the files: for each
// file the row with a stated intent that group_by_intents would pick for it from
// every row of the log (at most one row a file, whatever the size of the log).
// The others would be in no group, so leaving them out changes no grouping,
// order or message.
std::vector<intent_log::IntentRow> candidate_rows(const std::filesystem::path& log_file,
                                                  const std::vector<FileChange>& files);
std::vector<Group> group_by_intents(std::vector<FileChange> files, const std::vector<pr_humanize::IntentRecord>& records);
struct Capped {
  std::vector<Group> groups;
  std::uint64_t limit = 1;  // before any raise
};
Capped cap_groups(std::vector<Group> groups, std::uint64_t max_groups, const std::vector<intent_log::IntentRow>& rows,
                  std::vector<std::string>& notes);
std::vector<PlanGroup> compose_groups(const std::vector<Group>& groups, const std::vector<intent_log::IntentRow>& rows);

// --- the operation ---
// The plan, executed unless it is a dry or JSON run. The error covers only the
// failures before the plan exists; execution failures are the plan's `error`.
Result<DistillPlan> distill(git_repository* repo, const Options& options);
// The `zelk distill` body: finds the repository upward from `cwd`, prints the
// plan (JSON or listing) and returns the exit status.
int run(const std::filesystem::path& cwd, const Options& options, std::ostream& out, std::ostream& err);

}  // namespace zelk::distill
