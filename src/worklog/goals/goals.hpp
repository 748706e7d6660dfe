#pragma once
// The goal ledger: the goals stated for a repository, the requirements each
// was broken into and the runs that checked them against the code. The ledger
// is `.zelk/goals.jsonl` under the repository root, one goal per line, newest
// first. This is its reading side: the records and the line rules, and the
// lookups that match a goal's runs to commits.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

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

}  // namespace store

}  // namespace zelk::goals
