#pragma once
// Project taste: the observations mined from commits and signals
// (.zelk/taste/observations.jsonl), the rules aggregated from them
// (.zelk/taste/rules.json), the extraction of style signals from a changed
// file, and the checks of a diff against the rules.
//
// The rules file is rewritten by aggregation, by user decisions and by the
// merge of a teammate's rules, possibly by several processes at once: every
// rewrite holds the lock of a side file from its load to its rename, so a
// decision taken while an aggregation runs is never lost.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

struct git_repository;
struct git_tree;

namespace zelk::taste {

// ---- records --------------------------------------------------------------

struct Observation {
  std::string id;
  std::uint64_t ts = 0;
  std::string commit_sha;
  std::string agent_id;
  std::string file_path;
  std::string language;
  std::string layer;
  std::string rule_template;
  Json detail;
  std::string signal;
  double weight = 0.0;
  std::optional<std::string> intent_id;
};

// One compact JSON line (no line feed), keys in record order.
std::string observation_line(const Observation& o);
Result<Observation> read_observation(std::string_view line);

enum class RuleStatus { candidate, provisional, active, deprecated };
std::string_view status_name(RuleStatus s);
std::optional<RuleStatus> parse_status(std::string_view text);
// Enforcement rank: active 0, provisional 1, candidate 2, deprecated 3.
int status_rank(RuleStatus s);

struct Rule {
  std::string id;
  std::string template_;
  std::string language;
  std::string layer;
  std::string statement;
  Json summary;
  std::vector<std::string> examples;
  double positive_weight = 0.0;
  double negative_weight = 0.0;
  double confidence = 0.0;
  RuleStatus status = RuleStatus::candidate;
  std::uint64_t first_seen = 0;
  std::uint64_t last_seen = 0;
  bool user_approved = false;
};

struct RuleSet {
  std::uint32_t version = 1;
  std::uint64_t updated_at = 0;
  std::vector<Rule> rules;
};

Json rule_to_json(const Rule& r);
Result<Rule> read_rule_text(std::string_view text);
Result<Rule> read_rule(const Json& value);
Json ruleset_to_json(const RuleSet& s);
Result<RuleSet> read_ruleset(std::string_view text);
// The rules among a teammate's shared values; the others are dropped.
std::vector<Rule> read_shared_rules(const Json& values);
// Stable sort by the rule order (status rank, then confidence descending).
void sort_rules(std::vector<Rule>& rules);

// ---- extraction -----------------------------------------------------------

struct Hit {
  std::string template_;
  Json detail;  // an object, keys in insertion order
};

std::string detect_language(std::string_view path);
std::string detect_layer(std::string_view path);
std::vector<std::string_view> added_lines(std::string_view before, std::string_view after);
std::vector<Hit> run_all(std::string_view before, std::string_view after, std::string_view language);

struct Violation {
  std::string rule_id;
  std::string template_;
  std::string language;
  std::string layer;
  std::string file_path;
  std::string rule_statement;
  std::string reason;
  double confidence = 0.0;
};

struct CheckReport {
  std::vector<Violation> violations;
  std::vector<std::pair<std::string, std::string>> conformances;  // [file path, rule id]
  std::uint64_t files_scanned = 0;
};
Json report_to_json(const CheckReport& r);
std::string pretty_indent(std::string_view choice);

// ---- store ----------------------------------------------------------------

std::filesystem::path observations_path(const std::filesystem::path& root);
std::filesystem::path rules_path(const std::filesystem::path& root);

// Never fails: a missing or damaged file is the empty set.
RuleSet load_rules(const std::filesystem::path& root);
// Writes the whole set atomically. The caller of a read-modify-write holds
// RulesLock around it.
Result<void> save_rules(const std::filesystem::path& root, const RuleSet& set);

// The lock every rewrite of rules.json holds from its load to its rename:
// a stable side file beside it, never replaced.
Result<fs::FileLock> lock_rules(const std::filesystem::path& root);

Result<void> append_observations(const std::filesystem::path& path, const std::vector<Observation>& records);

struct StatusCounts {
  std::uint64_t total = 0;
  std::vector<std::pair<std::string, std::uint64_t>> by_template;
  std::vector<std::pair<std::string, std::uint64_t>> by_language;
  std::uint64_t last_ts = 0;
};
StatusCounts status_counts(const std::filesystem::path& root);

// Rebuilds and stores the rules from the observation log (under the lock).
Result<RuleSet> aggregate(const std::filesystem::path& root, std::uint64_t now);
// False when no rule has the id; the set is unchanged then.
Result<bool> set_user_decision(const std::filesystem::path& root, std::string_view id, bool approve);
std::vector<Rule> rules_for_path(const std::filesystem::path& root, std::string_view file_path);

// ---- repository operations --------------------------------------------------

Result<std::uint64_t> observe_commit(git_repository* repo, std::string_view commit_hex, std::string_view agent,
                                     const std::optional<std::string>& intent_id, std::uint64_t now);
Result<std::uint64_t> record_negative_signal(const std::filesystem::path& root, std::string_view commit_hex,
                                             std::string_view file_path, std::string_view kind,
                                             std::string_view agent, std::uint64_t now);
Result<CheckReport> check_tree_diff(git_repository* repo, git_tree* base, git_tree* head, double min_confidence);
Result<CheckReport> check_commit(git_repository* repo, std::string_view commit_hex, double threshold);
// The staged index (`index_file` when given, else the repository's) against HEAD.
Result<CheckReport> check_staged(git_repository* repo, double threshold,
                                 const std::optional<std::string>& index_file = std::nullopt);

// Unix seconds of the context's clock; 0 before the epoch.
std::uint64_t now_seconds(const repo::Context& ctx);

}  // namespace zelk::taste
