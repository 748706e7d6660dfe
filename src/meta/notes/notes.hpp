#pragma once
// The two planes of meaning kept beside a repository's commits as git notes:
// the intent plane (`refs/notes/zelk-intent`, per commit one line per intent
// attributed to it) and the proof plane (`refs/notes/zelk-proof`, per commit
// one document of the goals proven on it). Lines, writing a range, merging a
// teammate's fetched notes, the log and the offline audit.
//
// Every write of a note goes through the fan-out, compare-and-swap notes
// writer: a write that loses the ref to another writer reads again and
// unites again, so concurrent writers keep every line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intent/intent_log/intent_log.hpp"
#include "zelk/error.hpp"
#include "zelk/git.hpp"

struct git_oid;

namespace zelk::meta::notes {

inline constexpr std::string_view kIntentRef = "refs/notes/zelk-intent";
inline constexpr std::string_view kProofRef = "refs/notes/zelk-proof";
inline constexpr std::string_view kIntentIncoming = "refs/notes/zelk-intent-incoming";
inline constexpr std::string_view kProofIncoming = "refs/notes/zelk-proof-incoming";

// ---- lines -----------------------------------------------------------------

struct NoteLine {
  std::uint64_t ts = 0;
  std::string agent_id = "unknown";
  std::string intent;
  std::optional<std::string> intent_type;
  std::optional<std::string> key_id;
  std::optional<std::string> signed_block_id;

  static NoteLine from(const intent_log::IntentRow& row);
  Json to_json() const;
  friend bool operator==(const NoteLine&, const NoteLine&) = default;
};

// Compact JSON, keys ts, agent_id, intent, then the present optional fields.
std::string render_note_line(const NoteLine& line);
// Nothing for blank text, text that is not one JSON object or one without a
// string "intent". ts is "ts", else "timestamp", when a non-negative integer.
std::optional<NoteLine> parse_note_line(std::string_view text);

struct United {
  std::string text;  // lines each followed by "\n"; empty when there are none
  std::size_t added = 0;
};
// The existing note's lines (trimmed, first copy of each, in order) followed
// by the new lines not among them. No existing line is ever dropped.
United union_lines(const std::optional<std::string>& existing, const std::vector<std::string>& lines);

struct ProofGoal {
  std::string id;
  std::string text;
  std::string verdict;
  std::uint64_t ok = 0;
  std::uint64_t total = 0;
  friend bool operator==(const ProofGoal&, const ProofGoal&) = default;
};

struct ProofNote {
  std::string commit;
  std::string verdict;
  std::uint64_t ok = 0;
  std::uint64_t total = 0;
  std::vector<ProofGoal> goals;
  std::uint64_t at = 0;
  Json to_json() const;
  friend bool operator==(const ProofNote&, const ProofNote&) = default;
};

std::string render_proof_note(const ProofNote& note);
// The trimmed text as a proof note (all six keys required); nothing otherwise.
std::optional<ProofNote> parse_proof_note(std::string_view text);

// ---- reading and the writing identity ---------------------------------------

// The note's full message, unchanged; nothing when there is none, the lookup
// fails or the message is not UTF-8.
std::optional<std::string> note_body(git_repository* repo, std::string_view ref, std::string_view commit_hex);

// The repository's configured identity at `now` (Unix seconds), else the
// fixed "zelk <notes@zelk.invalid>". Never fails.
git::Signature signature(git_repository* repo, std::int64_t now);

// Every annotated object of a notes ref (40 hex digits) in listing order;
// an error when the ref cannot be listed (it does not exist).
Result<std::vector<std::string>> noted_objects(git_repository* repo, std::string_view ref);

// Unites `lines` into the note of each commit on `ref` in one commit; returns,
// per commit written, the number of lines added. A lost ref race is retried.
// `merged_from`, a fetched notes history, becomes the commit's second parent.
struct NoteAddition {
  std::string commit;
  std::vector<std::string> lines;
};
Result<std::vector<std::pair<std::string, std::size_t>>> unite_notes(git_repository* repo, std::string_view ref,
                                                                     const std::vector<NoteAddition>& additions,
                                                                     const git_signature* who,
                                                                     const git_oid* merged_from = nullptr);

// ---- windows and attribution -----------------------------------------------

struct CommitWindow {
  std::string identity;   // "author <mail> committer <mail>", lower case
  std::int64_t since = 0; // the first parent's commit time, 0 without one
  std::int64_t until = 0; // the commit's own commit time
  std::string oid;        // 40 hex digits
};

// The commits of a range, newest first (topological and by time): none is
// HEAD's history without an intent note; "a..b" that range; else the revision
// and its ancestors.
Result<std::vector<CommitWindow>> collect_range_windows(git_repository* repo, const std::optional<std::string>& range);

struct Attribution {
  std::vector<std::vector<NoteLine>> lines;  // per window, in window order
  std::size_t windowed = 0;
  std::size_t unmatched = 0;
};
// The rows given to the windows: the tightest window holding the row's time
// (preferring those whose identity holds the agent), else the newest window.
Attribution attribute_rows(const std::vector<CommitWindow>& windows, const std::vector<intent_log::IntentRow>& rows);

// ---- the planes for a range ---------------------------------------------------

struct PushReport {
  std::size_t commits_in_range = 0, commits_noted = 0, rows_attached = 0, rows_windowed = 0, rows_unmatched = 0,
              rows_already_noted = 0;
  Json to_json() const;
};
struct ProofPushReport {
  std::size_t commits_in_range = 0, commits_proven = 0, commits_changed = 0;
  Json to_json() const;
};
struct PullReport {
  bool incoming_present = false;
  std::size_t commits_seen = 0, commits_updated = 0, lines_added = 0;
  Json to_json() const;
};
struct ProofPullReport {
  bool incoming_present = false;
  std::size_t commits_seen = 0, commits_updated = 0;
  Json to_json() const;
};

// Where the intent log and the goal ledger are read: the working tree, or
// the git directory of a bare repository.
std::filesystem::path state_root(git_repository* repo);

Result<PushReport> write_notes_for_range(git_repository* repo, const std::optional<std::string>& range,
                                         std::int64_t now);
Result<ProofPushReport> write_proof_for_range(git_repository* repo, const std::optional<std::string>& range,
                                              std::int64_t now);
Result<PullReport> merge_incoming_notes(git_repository* repo, std::int64_t now);
Result<ProofPullReport> merge_incoming_proof(git_repository* repo, std::int64_t now);

// ---- log and audit -------------------------------------------------------------

struct LogEntry {
  std::string sha, short_sha, summary;
  std::vector<NoteLine> rows;
  std::optional<ProofNote> proof;
  Json to_json() const;
};
Result<std::vector<LogEntry>> collect_log(git_repository* repo, std::uint64_t limit);

inline constexpr std::size_t kVerifyLimit = 200;

struct VerifyPerCommit {
  std::string sha, short_sha, summary;
  bool has_intent = false;
  std::optional<ProofNote> proof;
  bool binding_ok = false;
  Json to_json() const;
};
struct VerifyReport {
  std::optional<std::string> range;
  std::size_t commits = 0, intent_covered = 0, proofs = 0, proven = 0, partial = 0;
  std::vector<std::string> issues;
  bool ok = true;
  bool truncated = false;
  std::vector<VerifyPerCommit> per_commit;
  Json to_json() const;
};
Result<VerifyReport> verify_range(git_repository* repo, const std::optional<std::string>& range);

// Text shown in prose: control characters become U+FFFD.
std::string shown(std::string_view text);

}  // namespace zelk::meta::notes
