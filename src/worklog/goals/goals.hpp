#pragma once
// The goal ledger: the goals stated for a repository, the requirements each
// was broken into and the runs that checked them against the code. The ledger
// is `.zelk/goals.jsonl` under the repository root, one goal per line, newest
// first. Here are the records, the line rules of reading and writing, the
// lookups that match a goal's runs to commits, and the store through which
// every change of the ledger goes (under the ledger lock, by whole rewrite).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/fs.hpp"

namespace zelk::repo {
struct Context;
}

namespace zelk::goals {

namespace model {

// The outcome of one run.
enum class Verdict {
  Verified,  // every requirement was found in place
  Partial,   // some were found, not all
  NotWired,  // the code is there but not connected as required
  Unknown,   // no judgement reached
};
// The ledger's form: "verified", "partial", "not_wired", "unknown".
std::string_view verdict_json(Verdict v);
std::optional<Verdict> verdict_from_json(std::string_view text);
// The name renderers show: "Verified", "Partial", "NotWired", "Unknown".
std::string_view verdict_display(Verdict v);
// The ledger's form as a JSON string value.
Json verdict_value(Verdict v);

// A code node that a goal needs.
struct Requirement {
  std::string node_name;
  std::string node_type;
  std::optional<std::string> must_call;  // the node it must be wired to by a call
};

struct Decomposition {
  std::vector<Requirement> requirements;
  std::uint64_t decomposed_at = 0;  // Unix milliseconds
  std::optional<std::string> model;
};

// One check of a goal's requirements.
struct GoalRun {
  std::string run_key;  // a later run with the same key replaces this one
  std::optional<std::string> label;
  std::optional<std::string> agent_id;
  Verdict verdict = Verdict::Unknown;
  std::uint64_t ok = 0;     // requirements met
  std::uint64_t total = 0;  // requirements tested
  std::optional<std::string> commit;  // full or abbreviated commit id
  std::optional<std::string> trigger;
  std::vector<std::string> files;
  std::uint64_t at = 0;  // Unix milliseconds
};

struct GoalRecord {
  std::string id;
  std::string text;
  std::optional<std::string> task_id;
  std::optional<std::uint64_t> task_seq;
  std::vector<std::string> acceptance;
  std::optional<Decomposition> decomposition;
  std::vector<GoalRun> runs;  // newest first
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
};

// One ledger line as a record. Strict: bad JSON, a missing required key, a
// key given twice in one object, a value of the wrong type, a verdict outside
// the four or text after the object is an error. Unknown keys are ignored; a
// null reads as absent for the optional texts and numbers, but not for the
// lists ("acceptance", "runs", "files").
Result<GoalRecord> read_line(std::string_view line);

// The records of a ledger's text, in order: lines are split at line feeds (a
// carriage return before one is dropped, a last line needs none); blank lines
// and lines that do not read are skipped.
std::vector<GoalRecord> read_ledger(std::string_view text);

// A JSON array of records (a bundle's list); any record that does not read
// fails the whole list.
Result<std::vector<GoalRecord>> read_list(std::string_view text);

// The record as a JSON value: keys in ledger order, optional ones left out
// when absent, "acceptance" and "files" left out when empty, "runs" always.
Json to_json(const GoalRecord& record);
// The ledger line without its line feed: the compact form, byte for byte what
// Python's json.dumps(value, ensure_ascii=False, separators=(",", ":")) gives
// for the same value. A meaning bundle signs these bytes.
std::string write_line(const GoalRecord& record);
// Two-space indented JSON of one record or of a list (as an array).
std::string write_pretty(const GoalRecord& record);
std::string write_pretty(const std::vector<GoalRecord>& records);

}  // namespace model

namespace store {

// `.zelk/goals.jsonl` under the root.
std::filesystem::path ledger_path(const std::filesystem::path& root);

// The ledger's records in file order. A ledger that is missing, unreadable,
// not a regular file, a link under `.zelk`, too large or not UTF-8 reads as
// empty; lines that do not read are skipped. Takes no lock: writers replace
// the file by rename, so it is always seen whole.
std::vector<model::GoalRecord> load(const std::filesystem::path& root);

// The records with at least one run whose commit equals `commit` exactly, in
// ledger order.
std::vector<model::GoalRecord> for_commit(const std::filesystem::path& root, std::string_view commit);

// The abbreviation under which runs record a commit: its first 12 bytes, or
// all of it when shorter.
std::string short_commit(std::string_view commit);

// The run that proves a landed commit: among the records that `for_commit`
// gives for the commit's short form, in order, and their runs in order, the
// first run whose commit is a prefix of the full commit or starts with the
// short form. Nothing for an empty commit or when no run matches; a run with
// an empty commit matches nothing.
std::optional<model::GoalRun> proof_for_commit(const std::filesystem::path& root, std::string_view commit);

// The first record with the id, in file order.
std::optional<model::GoalRecord> get(const std::filesystem::path& root, std::string_view id);
// The records linked to the board task id (compared exactly), in file order.
std::vector<model::GoalRecord> for_task(const std::filesystem::path& root, std::string_view task_id);

// The id of a goal text: "goal_" + base36(hash) + base36(length), over the
// text split at white space, joined by single spaces and lower-cased
// (full Unicode mapping); hash and length count UTF-16 code units.
std::string id_for_text(std::string_view text);
// Digits of the number in base 36, lower case, "0" for zero.
std::string base36(std::uint32_t value);

// The lock file of a root's ledger: "zelk-goals-<16 hex>.lock" in `tmp_dir`,
// the hex being FNV-1a 64 over the root's canonical path (the path as given
// when it cannot be canonicalised).
std::filesystem::path lock_path(const std::filesystem::path& root, const std::filesystem::path& tmp_dir);
// The system temporary directory of the context: TMPDIR, else /tmp.
std::filesystem::path temp_dir(const repo::Context& ctx);
// Waits for the exclusive lock; it lasts as long as the descriptor is open.
// The lock file is opened without following a link.
Result<fs::UniqueFd> lock_ledger(const repo::Context& ctx, const std::filesystem::path& root);

// Rewrites the whole ledger from the list (the caller holds the lock):
// compact lines into a temporary file beside it, then a rename over it.
Result<void> save(const std::filesystem::path& root, const std::vector<model::GoalRecord>& records);

// The changes. Each takes the lock for its whole read, change and write. A
// ledger that exists but cannot be read (not a regular file, a link, too
// large, not UTF-8) is refused rather than replaced, and lines that do not
// read are written back verbatim where they stood. A change for an id no goal
// has succeeds and writes nothing.

// Finds the goal of the text (by id) or makes it, newest first. A found goal
// whose stored text differs gets the trimmed text and a new "updated_at".
Result<model::GoalRecord> upsert_by_text(const repo::Context& ctx, const std::filesystem::path& root,
                                         std::string_view text);
// Replaces the criteria with the given ones trimmed, the empty ones dropped.
Result<void> set_acceptance(const repo::Context& ctx, const std::filesystem::path& root, std::string_view id,
                            const std::vector<std::string>& criteria);
Result<void> set_decomposition(const repo::Context& ctx, const std::filesystem::path& root, std::string_view id,
                               const model::Decomposition& decomposition);
// Sets "task_id" and "task_seq" (cleared when none is given).
Result<void> link_task(const repo::Context& ctx, const std::filesystem::path& root, std::string_view id,
                       std::string_view task_id, std::optional<std::uint64_t> task_seq);
// Puts the run first, replacing any run with its key, and keeps 24 runs.
Result<void> record_run(const repo::Context& ctx, const std::filesystem::path& root, std::string_view id,
                        const model::GoalRun& run);

inline constexpr std::size_t kMaxRuns = 24;

// Unix milliseconds of the context's clock; 0 before 1970.
std::uint64_t now_ms(const repo::Context& ctx);

}  // namespace store

}  // namespace zelk::goals
