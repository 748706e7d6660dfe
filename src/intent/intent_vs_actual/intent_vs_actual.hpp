#pragma once
// What was said about a commit against what it did to the code: the named
// syntax-tree nodes it added, modified or deleted in files of the parsed
// languages, each aligned when the commit message or an intent row logged
// within an hour of the commit names it as a whole word.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code/parser/models.hpp"
#include "zelk/error.hpp"

namespace zelk::intent_vs_actual {

struct StatedIntent {
  std::uint64_t timestamp = 0;
  std::string agent_id;
  std::string intent;
  std::optional<std::string> intent_type;  // null in JSON when absent
  std::optional<std::string> source;
};

struct NodeRef {
  std::string identifier;
  std::string kind;
  std::string change;  // "added", "modified" or "deleted"
  std::optional<std::string> file;
  std::optional<std::uint32_t> start_line;
  std::optional<std::uint32_t> end_line;
  std::optional<std::string> signature;
  bool is_stub = false;
  bool contains_secret = false;
  bool covered = false;
  std::optional<std::string> rationale;
  bool top_level = false;
};

struct SymbolRationale {
  std::string rationale;
  std::string summary;
};

struct IntentVsActualReport {
  std::string commit_sha;
  std::string commit_short;  // 8 characters
  std::string commit_message;
  std::int64_t commit_time = 0;
  std::string author;
  std::vector<StatedIntent> stated;  // oldest first
  std::vector<std::string> modified_nodes, added_nodes, deleted_nodes;
  std::vector<std::string> aligned_nodes, mismatched_nodes;
  double alignment_score = 1.0;
  std::string banner;  // "aligned", "drift" or "diverged"
  std::vector<std::string> changed_files;
  std::vector<NodeRef> nodes;  // absent from the JSON when empty
  std::map<std::string, SymbolRationale> symbol_rationales;  // absent when empty

  Json to_json() const;
};

struct CommitListEntry {
  std::string commit_sha;
  std::string commit_short;
  std::string commit_message;  // the first line
  std::int64_t commit_time = 0;
  std::string author;
  std::uint64_t stated_count = 0;

  Json to_json() const;
};

// Scores the commit named by the revision text in the repository at `dir`
// (no upward search): a single revision against its first parent, "A..B" B
// against A's tree, "A...B" B against the tree of the merge base of A and B
// (an empty side is HEAD). The intent log and the rationale file are read
// under `dir`.
Result<IntentVsActualReport> run(const std::filesystem::path& dir, std::string_view revision);

// The newest `limit` commits from HEAD with the number of intent rows in each
// commit's stated window.
Result<std::vector<CommitListEntry>> list_commits(const std::filesystem::path& dir, std::size_t limit);

// Function name -> (rationale, summary) of the records of `.zelk/commit_rationales.jsonl`
// under `dir` whose commit id is exactly `sha`; a later line replaces an earlier one.
std::map<std::string, SymbolRationale> load_rationales_for_sha(const std::filesystem::path& dir, std::string_view sha);

// The first node whose identifier is exactly `name`.
const models::AstNode* find_node(const std::vector<models::AstNode>& nodes, std::string_view name);

// The banner of a score: "diverged" when nothing was stated at all, else
// "aligned" from 0.6, "diverged" below 0.3 and "drift" between.
std::string banner_of(double score, bool anything_stated);

// The terminal forms of `show` and `list`, styled when `colour`.
std::string render_report(const IntentVsActualReport& report, bool colour);
std::string render_list(const std::vector<CommitListEntry>& entries, std::int64_t now, bool colour);
// "just now", "{}m", "{}h", "{}d" under 30 days, else the UTC date.
std::string format_relative_seconds(std::int64_t t, std::int64_t now);

}  // namespace zelk::intent_vs_actual
