#pragma once
// The repository's intent log, `.zelk/intent_log.jsonl`: one compact JSON
// object per line, appended whole, never rewritten by its writers. This
// header holds the row record every reader works with, the append operation
// and the readers (one line, the whole file, the latest row).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelk/error.hpp"
#include "zelk_intent_log/log_file.hpp"

namespace zelk::json {
template <class R>
class Record;
}  // namespace zelk::json

namespace zelk::intent_log {

// The longest line the readers take as a row: a longer one is no row anyone
// wrote, and readers drop it rather than hold it.
inline constexpr std::size_t kMaxLineBytes = zelk_intent_log::kMaxLineBytes;

// `.zelk/intent_log.jsonl` under a repository root.
std::filesystem::path log_path(const std::filesystem::path& root);

// One row of the log: what its writers write, and, as read back by
// parse_intent_line, the fields up to `why_stated_at` (a reader that needs
// the others, `writes_paths`, `scope`, `subagent_id` ..., reads them from the
// line's JSON object).
struct IntentRow {
  std::string intent;
  std::uint64_t timestamp = 0;      // 0 when the row has none
  std::string agent_id = "unknown"; // "unknown" when the row has none
  std::optional<std::string> intent_type;
  std::optional<std::string> signed_block_id;
  std::optional<std::string> key_id;
  std::optional<std::string> source;  // a changeset's own `source` wins over the row's
  std::optional<std::string> file;
  std::optional<std::string> session_id;
  std::optional<std::string> change;
  std::optional<std::string> tool;
  std::optional<std::uint64_t> why_stated_at;

  // Written by some writers only; see `row_record` for the order.
  std::optional<std::string> kind;           // "prompt" for an imported prompt
  std::vector<std::string> writes_paths;     // the paths the change declares it writes; left out when none
  std::optional<std::string> imported_from;  // "{dialect} session {id}"
  std::optional<std::string> branch;
  std::optional<std::string> rekor_uuid;     // the transparency log entry of the sealed block
  std::optional<std::int64_t> rekor_log_index;
  std::optional<std::string> rekor_url;
  std::optional<std::string> task_id;
  std::optional<std::uint64_t> task_seq;
  std::optional<std::string> subagent_id;
  std::optional<std::string> subagent_type;
  std::optional<std::string> developer;  // the developer's e-mail
  std::optional<std::string> developer_handle;
  std::optional<Json> scope;  // the scope manifest the stamp adds, last

  // The display form the readers' commands show. Keys in this order:
  // timestamp, agent_id, intent, the present optional fields (intent_type,
  // signed_block_id, key_id, source, file, session_id, why_stated_at, tool,
  // change), and last stated_reason.
  Json to_json() const;
  // False for automatic rows: a "no reason was stated" placeholder, a tool
  // row without a change, or a change description repeated as the intent.
  bool is_stated_reason() const;

  friend bool operator==(const IntentRow&, const IntentRow&) = default;
};

// The one member table of a stored row, in the order its writers have always
// put the keys: agent_id, intent, timestamp, source, kind, change,
// why_stated_at, file, writes_paths, tool, session_id, imported_from, branch,
// signed_block_id, key_id, rekor_uuid, rekor_log_index, rekor_url,
// intent_type, task_id, task_seq, subagent_id, subagent_type, developer,
// developer_handle, scope. agent_id, intent and timestamp are always
// written, the others only when present (writes_paths when not empty).
const json::Record<IntentRow>& row_record();
// The row as it is stored: `row_record().write(row)`.
Json stored_json(const IntentRow& row);

// Appends the row, as `stored_json` gives it, as one compact line and its
// newline in a single write on `.zelk/intent_log.jsonl` under root (the
// directory and the file are created when missing). The row is the caller's:
// it is neither validated nor changed. Appenders hold the log's advisory lock
// for the write and re-open the file when it was replaced while they waited,
// so a concurrent rewrite of the log (`rewrite_log`) never swallows a row.
Result<void> append(const std::filesystem::path& root, const IntentRow& row);
// The same for a row that is JSON already and is appended as it stands: a
// row carried over from another log, or a test's hand-made line. Writers of
// new rows build an IntentRow.
Result<void> append(const std::filesystem::path& root, const Json& row);

// The one reader of a line: nothing for blank text, text that is not a JSON
// object, or an object without a string `intent`.
std::optional<IntentRow> parse_intent_line(std::string_view line);
// The timestamp of the row parse_intent_line gives for the line, without
// building the row; nothing when it gives none.
std::optional<std::uint64_t> row_timestamp(std::string_view line);
// The members of a row that filters test, as parse_intent_line gives them,
// without building the row. The texts are views of the line where it writes
// them without escapes, else of buffers the keys own and reuse from line to
// line, so that reading many rows allocates only for an escaped text longer
// than any before it; they hold until the next read or the line's end. A
// `has_` flag says whether the row has the member.
struct RowKeys {
  std::uint64_t timestamp = 0;
  bool has_intent_type = false;  // any string
  bool has_file = false;         // a string that is not empty
  bool has_session_id = false;   // a string that is not empty
  std::string_view intent_type;
  std::string_view file;
  std::string_view session_id;
  // Set by the caller: `intent` is read too (a row's intent is always a string).
  bool with_intent = false;
  std::string_view intent;
  std::string buffers[4];  // the decoded texts of escaped values, in the order above
};
// False when parse_intent_line gives no row for the line (`keys` then holds
// nothing of use).
bool read_row_keys(std::string_view line, RowKeys& keys);
// The same through the general JSON parser alone; parse_intent_line reads the
// plain lines the writers leave without it and gives what this gives.
std::optional<IntentRow> parse_intent_line_generic(std::string_view line);

// Calls `on_row` for each line of log text (without its "\n") that reads as
// a row stamped at or after `since`, with that row, in order.
void for_each_row_since(std::string_view log_text, std::uint64_t since,
                        const std::function<void(std::string_view line, const IntentRow& row)>& on_row);

// Calls `on_line` for each line of the file in order (without its "\n"; the
// piece after the last newline is a line when not empty), reading the file a
// piece at a time. The log travels with the repository: a symbolic link in
// its place is not followed and only a regular file is read. False when the
// file cannot be opened or read (lines already given stay given).
bool for_each_line(const std::filesystem::path& log_file, const std::function<void(std::string_view)>& on_line);
// The same a run of whole lines at a time: `on_lines` gets text made of
// complete lines, each with its "\n" (the file's last line maybe without),
// and the offset in the file where the text starts.
bool for_each_lines(const std::filesystem::path& log_file,
                    const std::function<void(std::string_view, std::uint64_t)>& on_lines);

// Every row of the file in file order. A missing or unreadable file is an
// empty log; a line that is broken (torn, not UTF-8, not a row) is skipped on
// its own and the lines around it are read.
std::vector<IntentRow> read_all_rows(const std::filesystem::path& log_file);

// What the last non-blank line of the log says: its `intent` text and the
// string elements of its `writes_paths`. When that line is broken the answer
// is empty even if earlier rows are fine.
struct LatestIntent {
  std::optional<std::string> intent;
  std::vector<std::string> paths;
};
// Reads `.zelk/intent_log.jsonl` under the given repository root, from its end.
LatestIntent read_latest_logged_intent(const std::filesystem::path& root);

// Stable orders over rows; rows with equal timestamps keep file order.
void sort_newest_first(std::vector<IntentRow>& rows);
void sort_oldest_first(std::vector<IntentRow>& rows);

// Replaces the log's content under its lock. `transform` maps complete lines
// (without their newlines) to the lines written in their place, line by line:
// it is called for the lines read first and again for lines that writers
// which do not take the lock added meanwhile, read just before the rename.
// The new content goes to a temporary file in the log's directory that is
// renamed over the log (fs::rewrite_lines). A missing log is left missing and
// gives false; true once the log was replaced.
using LineTransform = std::function<std::vector<std::string>(const std::vector<std::string>& lines)>;
Result<bool> rewrite_log(const std::filesystem::path& log_file, const LineTransform& transform);

}  // namespace zelk::intent_log
