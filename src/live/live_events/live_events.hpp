#pragma once
// The records in which function-level changes travel from a checkout to its
// teammates: one live event per save of a file, naming the functions that
// save added, modified or deleted, and the commit rationale that keeps why
// one function changed. Lines are compact JSON, one record each; readers
// skip a line that does not read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::live_events {

enum class ChangeType { added, modified, deleted };
std::string_view change_type_name(ChangeType type);   // "added"
std::string_view change_type_debug(ChangeType type);  // "Added"
std::string_view change_type_symbol(ChangeType type); // "+", "~", "-"

struct FunctionChange {
  std::string name;
  std::string kind;
  ChangeType change_type = ChangeType::added;
  std::optional<std::string> old_hash;  // written as null when none
  std::optional<std::string> new_hash;  // written as null when none
  std::vector<std::string> dependencies;
  std::optional<std::string> content;    // written only when present
  std::optional<std::string> rationale;  // written only when present
  std::optional<std::string> summary;    // written only when present
  friend bool operator==(const FunctionChange&, const FunctionChange&) = default;
};

struct LiveEvent {
  std::string event_id;        // random UUID, lower-case hyphenated
  std::uint64_t timestamp = 0; // milliseconds since the epoch
  std::string user;
  std::string branch;
  std::string repo;
  std::string file_path;       // relative to the repository root
  std::vector<FunctionChange> changes;
  friend bool operator==(const LiveEvent&, const LiveEvent&) = default;
};

struct CommitRationale {
  std::string commit_sha;      // "pending" until the commit is known
  std::uint64_t timestamp = 0; // seconds since the epoch
  std::string function_name;
  std::string kind;
  std::optional<std::string> rationale;
  std::optional<std::string> summary;
  friend bool operator==(const CommitRationale&, const CommitRationale&) = default;
};

Json to_json(const FunctionChange& change);
Json to_json(const LiveEvent& event);
Json to_json(const CommitRationale& rationale);
// One line of compact JSON, without its line break.
std::string to_line(const LiveEvent& event);
std::string to_line(const CommitRationale& rationale);

// Every key of the record's table is checked: a missing required key, a key
// given twice, a wrong type or a change type other than the three lower-case
// names fails; unknown keys are skipped.
Result<FunctionChange> read_change(const json::Node& node);
Result<LiveEvent> parse_event(std::string_view line);
Result<CommitRationale> parse_rationale(std::string_view line);

// "+name" with the symbol in its colour (green, yellow, red) when `colour`.
std::string compact_form(const FunctionChange& change, bool colour);
// "+ function name": the plain symbol, the kind, a blank and the name.
std::string console_form(const FunctionChange& change);

// A new event for `file_path` of the checkout at the context's directory:
// a fresh id, the context's clock, the git user, the branch and the
// repository name.
LiveEvent make_event(const repo::Context& context, std::string file_path, std::vector<FunctionChange> changes);

// The newest intent of the last 30 minutes in `.zelk/intent_log.jsonl` under
// the context's directory that is written out: automatic summaries such as
// "3 modified" are passed over. None when the log cannot be read, or the
// newest dated line within reach is older.
std::optional<std::string> latest_intent(const repo::Context& context);
// The same over the log's text, at `now_secs`.
std::optional<std::string> latest_intent_in(std::string_view log_text, std::uint64_t now_secs);

// The last `bytes` of a file (no link followed, regular files only), from
// its first complete line on; `whole` tells whether that is the whole file.
std::optional<std::string> tail_of(const std::filesystem::path& file, std::size_t bytes, bool& whole);

}  // namespace zelk::live_events
