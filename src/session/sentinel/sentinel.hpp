#pragma once
// The sentinel: plain files in the shared `.zelk/sentinel` folder through
// which the agent sessions of every checkout of a repository see each other.
// `claims/<session_id>.json` holds a session's presence and claimed
// functions, `messages/<id>.json` one message each, `zones/<zone_id>.json`
// one zone each, and two markers count colliding claims and waiting
// messages. Every change of a claims record is made under the claims' lock,
// every recount of a marker under the markers' lock; readers take none and
// see whole files, as every file is rewritten by rename. Nothing reports an
// error; what cannot be read counts as absent.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/record_files/process_alive.hpp"
#include "zelk/error.hpp"

namespace zelk::sentinel {

namespace stdfs = std::filesystem;

struct FunctionClaim {
  std::string file_path;      // repository-relative
  std::string function_name;  // "__file__" claims the whole file
  std::optional<std::string> node_id;
  std::uint64_t claimed_at = 0;
  friend bool operator==(const FunctionClaim&, const FunctionClaim&) = default;
};

struct SentinelClaims {
  std::string session_id;
  std::string agent_id;
  std::uint32_t pid = 0;
  std::uint64_t last_heartbeat = 0;
  std::vector<FunctionClaim> claims;
  std::optional<std::string> worktree;  // none in the main checkout
  std::optional<std::string> branch;
  friend bool operator==(const SentinelClaims&, const SentinelClaims&) = default;
};

struct Collision {
  std::string file_path;
  std::string function_name;
  std::string held_by_session;
  std::string held_by_agent;
  std::optional<std::string> held_by_worktree;
  friend bool operator==(const Collision&, const Collision&) = default;
};

struct SentinelMessage {
  std::string id;  // "msg-" and 8 hex digits; also the file's base name
  std::string from_session;
  std::string from_agent;
  std::optional<std::string> to_session;
  std::string content;
  std::uint64_t timestamp = 0;
  std::vector<std::string> read_by;
  std::optional<std::string> from_worktree;
  std::optional<std::string> to_worktree;
  std::optional<std::string> to_agent;
  friend bool operator==(const SentinelMessage&, const SentinelMessage&) = default;
};

// A zone: a session's claim on the paths its patterns cover, stored as
// `zones/<zone_id>.json`. Others are warned, or told to keep out; the
// sentinel itself refuses nothing.
enum class ZoneMode { Warn, Block };

struct ZoneRule {
  std::string zone_id;  // "zone-" and 8 hex digits; also the file's base name
  std::string session_id;
  std::vector<std::string> patterns;
  ZoneMode mode = ZoneMode::Warn;
  std::optional<std::string> worktree;  // none in the main checkout
  std::uint64_t claimed_at = 0;         // 0: unknown, the file's time counts
  friend bool operator==(const ZoneRule&, const ZoneRule&) = default;
};

// One zone as a listing shows it: the rule, the checkout its owner's claims
// record names, the claim's age, whether it is in force, and whether the
// owner is alive (none when the owner has no claims record).
struct ZoneView {
  ZoneRule rule;
  std::optional<std::string> owner_worktree;
  std::uint64_t age_secs = 0;
  bool enforced = false;
  std::optional<bool> owner_alive;
  friend bool operator==(const ZoneView&, const ZoneView&) = default;
};

Json to_json(const SentinelClaims& claims);
std::optional<SentinelClaims> claims_from_text(std::string_view text);
Json to_json(const SentinelMessage& message);
std::optional<SentinelMessage> message_from_text(std::string_view text);
Json to_json(const ZoneRule& zone);
std::optional<ZoneRule> zone_from_text(std::string_view text);
// A pattern with its trailing asterisks removed is a prefix of the
// repository-relative path, byte for byte; no other character is special.
bool zone_pattern_matches(std::string_view pattern, std::string_view rel);

// Whether an agent answers to a target: equal ignoring ASCII case, or the
// agent's part before its first "-", ":" or "_" equals it; an empty target
// matches every agent.
bool agent_matches(std::string_view agent, std::string_view target);
// Whether the message is for a reader in `checkout` (none: the main one).
bool addressed_to(const SentinelMessage& message, std::string_view session,
                  const std::optional<std::string>& checkout, const std::optional<std::string>& agent);

// How a claim shows to people: a whole-file claim ("__file__", optionally
// followed by the file) as the file's last component and " (whole file)".
std::string claim_label(std::string_view function_name, std::string_view file);

// Replaces a sentinel file: a temporary file beside it renamed over it, not
// flushed; refused when a folder on the way from `.zelk` is not a real
// directory, and when the folder is missing.
Result<void> sentinel_write(const stdfs::path& target, std::string_view data);

// Copies the sentinel files that linked checkouts kept under
// `.zelk/worktrees/<name>/sentinel` (claims, zones, messages) into the shared
// sentinel, stamping each with its checkout where it names none and making a
// claim's absolute file path relative, then writes the marker
// `sentinel/.adopted-shared-v1`; with the marker present it does nothing.
// Returns the number of files copied by this call. A file that cannot be
// read, parsed or written is passed over; a shared file is never replaced.
std::uint64_t adopt_legacy_sentinel_state(const stdfs::path& cwd);
// Sets `key` to `text` when `value` is an object whose `key` is missing or null.
void set_if_absent(Json& value, std::string_view key, std::string_view text);
// A legacy claim's file path in checkout `checkout` of the repository at
// `root`: an absolute path loses everything up to the last "/<checkout>/",
// else the root; others stay as they are.
std::string adopted_claim_path(std::string_view path, std::string_view checkout, const stdfs::path& root);

class SentinelDerudur {
 public:
  // `cwd` locates the shared plane and the current checkout; `now` gives
  // seconds since the epoch.
  SentinelDerudur(stdfs::path cwd, std::function<std::uint64_t()> now,
                  std::function<bool(std::uint32_t)> alive = record_files::process_alive);

  stdfs::path claims_dir() const;
  stdfs::path messages_dir() const;
  stdfs::path collisions_marker() const;
  stdfs::path unread_marker() const;
  stdfs::path zones_dir() const;

  void ensure_dirs() const;
  std::optional<SentinelClaims> load_claims(std::string_view session_id) const;
  std::vector<SentinelClaims> load_all_claims() const;
  // Records or refreshes the session's claims on `file` and returns the
  // other sessions' claims on the same functions.
  std::vector<Collision> claim_functions(const std::string& session_id, const std::string& agent_id,
                                         std::uint32_t pid, std::string_view file,
                                         const std::vector<std::string>& names) const;
  void update_heartbeat(std::string_view session_id) const;
  void release_claims(std::string_view session_id) const;
  // Drops the session's claims on `file` (made repository-relative) and
  // refreshes its heartbeat; its other claims stay.
  void release_file_claims(std::string_view session_id, std::string_view file) const;
  void update_collision_marker() const;
  // Removes the records whose process is gone or whose heartbeat is more
  // than an hour old, then the zones no longer live; returns how many.
  std::size_t cleanup_stale() const;
  // After the stale clean-up, one object per claims record: session_id,
  // agent_id, pid, claim_count, last_heartbeat, worktree, branch, files.
  Json list_agents() const;
  // What an agent sees of the sentinel: session_id, own_claims,
  // other_sessions, collisions (of the session's claims with others',
  // cross_worktree when the checkouts differ), zones (the live ones),
  // total_active_sessions and worktree (of the own record). Stale records
  // count like any other; nothing is removed.
  Json get_status(std::string_view session_id) const;

  std::vector<SentinelMessage> all_messages() const;
  // Messages for the session it has not read and did not send, newest first.
  std::vector<SentinelMessage> get_unread_messages(std::string_view session_id) const;
  std::size_t unread_count(std::string_view session_id) const;
  // The message's file written, or why not.
  Result<SentinelMessage> send_message(const std::string& from_session, const std::string& from_agent,
                               const std::optional<std::string>& to_session, const std::string& content) const;
  void update_unread_marker() const;
  // The messages addressed to the session, or sent by it, newest first, each
  // with whether this reading was the first by the session; every one is
  // marked read by it (also those past `limit`), then the first `limit` are
  // returned.
  std::vector<std::pair<SentinelMessage, bool>> read_messages_as(const std::string& session_id,
                                                                 const std::optional<std::string>& agent,
                                                                 std::size_t limit) const;
  // Removes every message more than an hour old, read or not; how many.
  std::size_t cleanup_old_messages() const;

  // Zones. A zone is live while its owner's claims record shows a live
  // process or a heartbeat at most an hour old; without such a record, for
  // twelve hours after it was claimed.
  Result<ZoneRule> create_zone(const std::string& session_id, std::vector<std::string> patterns, ZoneMode mode) const;
  bool release_zone(std::string_view zone_id) const;
  std::vector<ZoneRule> list_zones() const;
  std::vector<ZoneRule> live_zones() const;
  bool zone_is_live(const ZoneRule& zone) const;
  std::uint64_t zone_claimed_at(const ZoneRule& zone) const;
  // The first live zone of another session that covers the file.
  std::optional<ZoneRule> check_zone(std::string_view session_id, std::string_view file) const;
  // The first live zone of this session that covers the file.
  std::optional<ZoneRule> own_zone(std::string_view session_id, std::string_view file) const;
  // Every readable zone, live or not, in the order of list_zones.
  std::vector<ZoneView> list_zone_views() const;

  // The session a command-line caller acts as when no agent session is
  // active: "cli:main" in the main checkout (or outside a repository),
  // "cli:<name>" in a linked checkout.
  std::string cli_session_id() const;

 private:
  // The stable side file every writer of a claim record locks.
  stdfs::path claims_lock() const;
  // The stable side file every recount and write of the two markers locks.
  stdfs::path markers_lock() const;
  stdfs::path claims_file(std::string_view session_id) const;
  // Counts the colliding claims of `all` and stores the count; the caller
  // holds the markers' lock.
  // False when the marker could not be brought to the count.
  bool store_collision_count(const std::vector<SentinelClaims>& all) const;
  // The reader's checkout and agent: from its claims record when it has one
  // (none there is the main checkout), else this process's checkout and
  // the given agent.
  std::pair<std::optional<std::string>, std::optional<std::string>> reader_context(
      std::string_view session_id, const std::optional<std::string>& agent) const;
  bool zone_live_with(const ZoneRule& zone, const std::vector<SentinelClaims>& claims, std::uint64_t now) const;
  std::optional<ZoneRule> covering_zone(std::string_view session_id, std::string_view file, bool own) const;

  stdfs::path cwd_;
  stdfs::path shared_;
  std::function<std::uint64_t()> now_;
  std::function<bool(std::uint32_t)> alive_;
};

// The branch of the checkout around `cwd`: HEAD's short name ("HEAD" when
// detached), else the branch HEAD's file names, else "unknown".
std::string current_branch(const stdfs::path& cwd);

}  // namespace zelk::sentinel
