#pragma once
// The store of a checkout's agent-session records: starting sessions, the
// session active for a process, touched files and checkpoints, listing and
// ending, and each session's transcript.
//
// Records live in the checkout's private directory (`.zelk` of the main
// checkout, `.zelk/worktrees/<name>` there for a linked worktree), in
// `sessions/<session_id>.json`, with a byte-identical copy in the user's
// `~/.zelk/usage/`. Nothing here reports an error: what cannot be read is
// passed over and a failed write is lost, as every caller expects of a
// best-effort record. Processes are not coordinated: the last writer wins.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"
#include "session/record_files/process_alive.hpp"
#include "session/session_store/session_record.hpp"

namespace zelk::session {

namespace stdfs = std::filesystem;

// One unread sentinel message, as far as ending a session reads it.
struct SentinelMessage {
  std::string from_session;
};

// The sentinel's messages and claims as the store uses them when a session
// ends; without one there are no messages and no claims to release.
class SessionSentinel {
 public:
  virtual ~SessionSentinel() = default;
  virtual std::vector<SentinelMessage> unread_messages(const std::string& session_id) = 0;
  virtual void send_message(const std::string& from_session, const std::string& from_agent,
                            const std::string& to_session, const std::string& content) = 0;
  virtual void release_claims(const std::string& session_id) = 0;
};

// One turn of a session transcript.
struct TranscriptEntry {
  std::string role;  // "user", "assistant", "tool_use"
  std::string content;
  std::uint64_t timestamp = 0;
  std::string session_id;
  friend bool operator==(const TranscriptEntry&, const TranscriptEntry&) = default;
};

// The compact line form of a transcript entry (no line feed), and back;
// nothing when a key is missing, repeated or of the wrong type.
std::string transcript_line(const TranscriptEntry& entry);
std::optional<TranscriptEntry> read_transcript_line(std::string_view line);

// The most lines a transcript keeps after an append.
inline constexpr std::size_t kTranscriptLines = 5000;

// The record in a file; nothing when it cannot be read or is no record.
std::optional<AgentSession> read_session_file(const stdfs::path& path);

// A session id for the time `secs`: the store's date text (years of 365
// days, months of 30), "-", and 8 lower-case hex digits of a random UUID.
std::string new_session_id(std::uint64_t secs);
std::string session_date_text(std::uint64_t secs);

class SessionDerudur {
 public:
  // `ctx` gives the working directory, home and clock; `pid` is the process
  // the store acts for. `alive` decides liveness of other processes.
  SessionDerudur(const repo::Context& ctx, std::uint32_t pid,
                 std::function<bool(std::uint32_t)> alive = record_files::process_alive);

  stdfs::path sessions_dir() const;
  stdfs::path transcripts_dir() const;
  stdfs::path transcript_path(std::string_view session_id) const;
  // The stable side files every writer of a transcript, and of a session
  // record, locks.
  stdfs::path transcripts_lock() const;
  stdfs::path sessions_lock() const;

  // Makes the record and transcript directories. Readers call it so that a
  // checkout shows the layout it will use; what a reader finds does not
  // depend on it, and a directory that cannot be made fails the next write,
  // which reports it (make_dirs).
  void ensure_dirs() const;
  Result<void> make_dirs() const;
  // Writes the record, and its copy in the home's usage directory when there
  // is a home; the first failure is returned.
  Result<void> save_session(const AgentSession& session) const;
  // Reads the record `session_id` anew under the records' lock, lets
  // `change` edit it and writes it back before the lock goes, so that two
  // processes updating one session (files touched, checkpoints, the end)
  // never undo each other. False when there is no such record.
  Result<bool> update_session(std::string_view session_id, const std::function<void(AgentSession&)>& change) const;
  std::vector<AgentSession> list_sessions() const;
  std::optional<AgentSession> get_active_session() const;
  AgentSession start_session(const std::string& agent_id) const;
  void touch_file(const std::string& path) const;
  void touch_files(const std::vector<std::string>& paths) const;
  void increment_checkpoint() const;
  std::vector<AgentSession> resume_branch(std::string_view branch) const;
  void end_session(SessionSentinel* sentinel = nullptr) const;
  bool force_end_session(std::string_view session_id) const;
  // The number of subagent records of the session and their distinct
  // types; 0 and none when no record has that id.
  std::pair<std::size_t, std::vector<std::string>> subagent_summary(std::string_view session_id) const;

  // Transcripts (`transcripts/<session_id>.jsonl`).
  // Appends one line to the active session's transcript ("unknown" without
  // one) and trims it to its last kTranscriptLines lines, under the lock of
  // `transcripts_lock()` that every writer of a transcript takes.
  Result<void> append_transcript(const std::string& role, const std::string& content) const;
  std::vector<TranscriptEntry> get_transcript(std::string_view session_id) const;
  std::string condense_transcript(std::string_view session_id) const;
  std::uint64_t turn_count(std::string_view session_id) const;

  // The record files, most recently modified first.
  std::vector<stdfs::path> session_files() const;
  // The non-ended record of a live process with the latest activity.
  std::optional<AgentSession> most_recent_live_session() const;

 private:
  std::uint64_t now() const;
  // A session id names files (the record, the transcript): one that could
  // leave their folder is never used as a name.
  static bool file_safe_id(std::string_view id);

  repo::Context ctx_;
  std::uint32_t pid_;
  std::function<bool(std::uint32_t)> alive_;
  stdfs::path private_dir_;
};

}  // namespace zelk::session
