#pragma once
// Team Radar: signed announcements of in-flight work ("awareness events"),
// the repository-local identity that signs them, the local event log, the
// privacy dial, the exchange with the team relay and the collisions between
// others' announced work and one's own. Everything is found through the
// shared plane of the caller's checkout (`.zelk/awareness/` of the main
// checkout) and takes the caller's context: its cwd names the checkout, its
// variables the cloud overrides and the user, its clock the time stamps.
//
// Every writer of a file here holds the lock of a stable side file beside it
// and re-reads under it, so processes emitting or syncing at once lose
// nothing and never move a cursor back.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "code/parser/models.hpp"
#include "zelk_attestation/keys.hpp"

namespace zelk::crypto {
class Ed25519Signer;
}

namespace zelk::radar {

namespace stdfs = std::filesystem;

// ---- the event record ---------------------------------------------------------

enum class Kind { Started, Editing, Intent, Impact, Zone, Paused, Abandoned, Committed };
std::string_view kind_name(Kind kind);
// Words typed by people and agents: trimmed, any letter case, with the aliases
// start, edit, claim, pause, abandon and commit. Nothing for anything else.
std::optional<Kind> parse_kind(std::string_view word);
inline constexpr std::string_view kKindList = "started|editing|intent|impact|zone|paused|abandoned|committed";

struct Event {
  std::string id;
  std::string actor;
  bool is_agent = false;
  Kind kind = Kind::Editing;
  std::string repo;
  std::string branch;
  std::optional<std::string> file;
  std::optional<std::string> symbol;
  std::optional<std::string> intent;
  std::optional<std::string> impact;
  std::uint64_t ts = 0;
  std::optional<std::string> key_id;
  std::optional<std::string> sig;
  std::optional<std::string> pubkey;
  std::optional<std::string> worktree;
};

// The JSON form: keys in field order, absent optional keys left out. The
// reader refuses a key given twice, a missing required key and a kind that is
// not one of the eight names exactly.
Json event_to_json(const Event& event);
std::string event_line(const Event& event);  // compact, no newline
Result<Event> read_event(const json::Node& node);
Result<Event> read_event(const Json& value);
Result<Event> parse_event_line(std::string_view line);

// The bytes the signature covers, always rebuilt from the fields: a compact
// object of id, actor, is_agent, kind, repo, branch, file, symbol, intent,
// impact (null when absent), ts and, only when present, worktree.
std::string signing_bytes(const Event& event);
// Sets key_id, sig and pubkey together from the key.
void sign_event(Event& event, const zelk_attestation::SigningKey& key);
// The same for many events by one key, which is set up once: each event gets
// the fields sign_event gives it.
class EventSigner {
 public:
  explicit EventSigner(const zelk_attestation::SigningKey& key);
  // From the key's seed alone: its public half is derived once, by the
  // signer, and not again for a SigningKey.
  explicit EventSigner(const zelk_attestation::Seed& seed);
  ~EventSigner();
  EventSigner(EventSigner&&) noexcept;
  EventSigner& operator=(EventSigner&&) noexcept;
  void sign(Event& event) const;

 private:
  std::unique_ptr<crypto::Ed25519Signer> signer_;
  std::string key_id_;
  std::string pubkey_;
};
// True only for a well-formed signature by the key the event names.
bool verify_event(const Event& event);

// ---- identity -------------------------------------------------------------------

stdfs::path awareness_dir(const repo::Context& ctx);
stdfs::path identity_path(const repo::Context& ctx);
// The key, created on first use. A key file that is a link, not regular, not
// the user's own, readable by others or not exactly 32 bytes is neither used
// nor replaced: nothing, and events go unsigned.
std::optional<zelk_attestation::SigningKey> load_identity(const repo::Context& ctx);
std::string pubkey_text(const zelk_attestation::SigningKey& key);

struct IdentityView {
  std::optional<std::string> key_id;
  std::optional<std::string> pubkey;
  stdfs::path key_path;
  bool exists = false;
};
IdentityView identity_view(const repo::Context& ctx);

// ---- the local event log ----------------------------------------------------------

inline constexpr std::size_t kLogCap = 500;
stdfs::path events_path(const repo::Context& ctx);
// Oldest first; damaged lines skipped; a missing log is empty.
std::vector<Event> read_all(const repo::Context& ctx);
// Appends under the log's lock, keeping the newest 500.
bool append(const repo::Context& ctx, const Event& event);
// The same for several events, under one hold of the lock.
bool append_all(const repo::Context& ctx, const std::vector<Event>& events);
std::uint64_t now_ms(const repo::Context& ctx);
std::uint64_t age_ms(std::uint64_t now, std::uint64_t ts);
bool has_recent(const std::vector<Event>& log, std::string_view actor, Kind kind, const std::optional<std::string>& file,
                const std::optional<std::string>& symbol, std::uint64_t window, std::uint64_t now);
std::size_t count_recent_by_actor(const std::vector<Event>& log, std::string_view actor, std::uint64_t window,
                                  std::uint64_t now);

// ---- emitting -----------------------------------------------------------------------

struct EmitInput {
  std::optional<std::string> file = std::nullopt;
  std::optional<std::string> symbol = std::nullopt;
  std::optional<std::string> intent = std::nullopt;
  std::optional<std::string> impact = std::nullopt;
  std::optional<std::string> actor = std::nullopt;  // an agent's label; absent: the git user
  Kind kind = Kind::Editing;
};

// Starts the detached background sync pass (`zelk radar sync --quiet`) from
// the caller's directory; the program's edge supplies it, since only it knows
// which program is running. None: no background sync.
using SyncLauncher = std::function<void(const repo::Context&)>;

// The git user name of the repository around cwd, else USER, else "unknown".
std::string git_user(const repo::Context& ctx);

// One announcement in steps, for a caller that can look up what its events
// share and make them beside other work, and send them later: the lookups
// when the Emitter is made (the repository, the branch, the checkout, the git
// user when asked for, and the signing key when there is one), then `make`,
// which completes, scrubs and signs events as emit_all does, and `send`,
// which appends them and offers a background sync. Nothing but `send` writes
// a file: the key of a first announcement is made there, and the events made
// without it are signed there. emit_all is the three at once.
class Emitter {
 public:
  Emitter(const repo::Context& ctx, bool with_user);
  ~Emitter();
  Emitter(Emitter&&) noexcept;
  Emitter& operator=(Emitter&&) noexcept;
  // The events keep the inputs' order and share one time stamp, taken here.
  std::vector<Event> make(std::vector<EmitInput> inputs) const;

 private:
  friend class ReadySend;
  // `make` in two steps: the events unsigned, and the signer it signs them
  // with (none before the first key is made): the key read at the start, or
  // one made since, read into `late`.
  std::vector<Event> unsigned_events(std::vector<EmitInput> inputs) const;
  const EventSigner* signer(std::optional<EventSigner>& late) const;

  repo::Context ctx_;
  std::string user_;
  std::string repo_name_;
  std::string branch_;
  std::optional<std::string> worktree_;
  std::optional<EventSigner> signer_;
  bool key_missing_ = false;  // no key file yet when looked up: `make` looks again
};
// Signs the events still unsigned with the key, made when there is none yet,
// appends them under one hold of the log's lock, then offers a sync; gives
// the events as appended.
std::vector<Event> send(const repo::Context& ctx, std::vector<Event> events, const SyncLauncher& launcher = {});

// A send readied ahead of the moment it is made. A log at its cap is
// rewritten by every send, with a flushed temporary file: for signed events
// and a log known line for line, the log as this send will leave it is
// written beside it (`.events.jsonl.next`) here, under the log's lock, and
// `send` only puts it in place, under the lock again, when neither file has
// changed since; otherwise, or in every other case, `send` is the plain send
// above. A ready send dropped unsent takes its file away and leaves the log
// as it was.
class ReadySend {
 public:
  ReadySend(const repo::Context& ctx, std::vector<Event> events);
  // The events the emitter makes of the inputs (as `make` does), readied:
  // while they are signed, on other threads, the lines the log keeps are
  // written beside it; the events are added once signed, and the file is
  // flushed.
  ReadySend(const repo::Context& ctx, const Emitter& emitter, std::vector<EmitInput> inputs);
  ~ReadySend();
  ReadySend(const ReadySend&) = delete;
  ReadySend& operator=(const ReadySend&) = delete;
  // Sends once; the events as appended.
  std::vector<Event> send(const SyncLauncher& launcher = {});

 private:
  struct Ready;
  // Readies the send of events_ (signed, or being signed until
  // `finish_signing` returns) when it rewrites the log.
  void ready_beside(const std::function<void()>& finish_signing);

  repo::Context ctx_;
  std::vector<Event> events_;
  std::unique_ptr<Ready> ready_;
  bool sent_ = false;
};

// Completes, scrubs, signs and appends the event, then offers a background
// sync; never fails (a lost append only loses the log line).
Event emit(const repo::Context& ctx, EmitInput input, const SyncLauncher& launcher = {});
// The same for several events at once: one read of the log, one append, one
// sync offer; the events keep the inputs' order and share one time stamp.
std::vector<Event> emit_all(const repo::Context& ctx, std::vector<EmitInput> inputs,
                            const SyncLauncher& launcher = {});
// The hook's form: nothing when the actor announced the same kind on the same
// target within the window, or has 20 events in the last minute.
std::optional<Event> emit_throttled(const repo::Context& ctx, EmitInput input, std::uint64_t window_ms,
                                    const SyncLauncher& launcher = {});

// ---- the privacy dial -----------------------------------------------------------------

enum class Share { Off, IntentOnly, Symbols, Diffs };  // strictest first
std::string_view share_name(Share level);
std::string_view share_description(Share level);
std::optional<Share> parse_share(std::string_view word);
std::optional<Share> read_dial(const stdfs::path& path);
stdfs::path shared_dial_path(const repo::Context& ctx);
// The level in force for a checkout directory: the shared dial (symbols when
// missing), tightened by the `.zelk/privacy.json` at that checkout's root.
Share load_policy_at(const repo::Context& ctx, const stdfs::path& checkout_dir);
Share load_policy(const repo::Context& ctx);
Result<void> save_policy(const repo::Context& ctx, Share level);
// What may leave the machine at this level: nothing at off, a stripped and
// re-signed copy at intent-only, the event itself above.
std::optional<Event> outbound_view(const repo::Context& ctx, const Event& event, Share level);

// ---- the broadcast ---------------------------------------------------------------------

struct SyncState {
  std::uint64_t last_pushed_ts = 0;
  std::uint64_t last_push_attempt_ms = 0;
  std::int64_t pull_cursor = 0;
  std::uint64_t last_pull_attempt_ms = 0;
};
SyncState load_state(const repo::Context& ctx);
void save_state(const repo::Context& ctx, const SyncState& state);

inline constexpr std::uint64_t kPullEveryMs = 15'000;
inline constexpr std::uint64_t kPushEveryMs = 20'000;
inline constexpr std::size_t kPushCap = 100;

// The relay's two routes; the cloud's, through the configured address and
// token, in production, a stand-in in tests.
struct Pulled {
  std::vector<Event> events;
  std::int64_t cursor = 0;
};
class Relay {
 public:
  virtual ~Relay() = default;
  virtual Result<Pulled> pull(const repo::Context& ctx, std::int64_t since) = 0;
  virtual Result<void> push(const repo::Context& ctx, const std::vector<Event>& events) = 0;
};
// GET /api/v2/awareness/pull and POST /api/v2/awareness/push, 5 s each.
Relay& cloud_relay();
std::string relay_repo_name(const repo::Context& ctx);

// The number pushed or pulled, or the relay's error text. One pass of each
// direction at a time across processes: a second finds it busy and does
// nothing (0).
Result<std::size_t> push_pending(const repo::Context& ctx, bool force, Relay& relay = cloud_relay());
Result<std::size_t> pull_remote(const repo::Context& ctx, bool force, Relay& relay = cloud_relay());
std::vector<Event> read_remote(const repo::Context& ctx);
// The local log, then the cached events whose ids are not local.
std::vector<Event> merged_events(const repo::Context& ctx);
// Starts the launcher when a pass is due, the dial is not off and a cloud is
// configured.
void maybe_spawn_sync(const repo::Context& ctx, const SyncLauncher& launcher);

// ---- collisions --------------------------------------------------------------------------

enum class Severity { Possible, Likely, Direct };
std::string_view severity_name(Severity severity);

// One call out of the user's code: the short name of the called function and
// the user's symbol that calls it.
struct DepEdge {
  std::string callee;
  std::string caller;
  friend bool operator==(const DepEdge&, const DepEdge&) = default;
};

struct Focus {
  std::vector<std::string> files = {};
  std::vector<std::string> symbols = {};
  std::vector<std::string> me = {};
  std::vector<DepEdge> deps = {};  // empty unless call edges were asked for
};
struct Collision {
  Severity severity = Severity::Possible;
  std::string peer;
  bool peer_is_agent = false;
  std::string reason;
  std::string mine;
  std::optional<std::string> their_file;
  std::optional<std::string> their_symbol;
  std::optional<std::string> their_intent;
  std::string their_branch;
  bool same_branch = false;
  std::uint64_t age_ms = 0;
  std::string event_id;
};

std::string norm(std::string_view path);
bool path_overlap(std::string_view a, std::string_view b);
void push_unique(std::vector<std::string>& list, std::string_view text);
// The user's changed and untracked files and own announced files and symbols;
// with `call_edges`, also the calls out of those symbols and files that the
// newest checkpoint records, so that another's work on a callee is seen.
Focus focus_from_repo(const repo::Context& ctx, const std::optional<std::string>& label, bool call_edges = false);
// A call's short name: trimmed, before its first "(", after its last "::",
// after its last ".", trimmed again ("app::util::Parser::run(x)" gives "run").
std::string callee_short_name(std::string_view call);
// The call edges of the nodes named by the focus's symbols (ignoring ASCII
// case) or lying in one of its files; no self calls, no edge twice.
std::vector<DepEdge> call_edges_of(const Focus& focus, const std::vector<models::AstNode>& nodes);
inline constexpr std::uint64_t kCollisionWindowMs = 2'700'000;
std::vector<Collision> detect(const Focus& focus, const std::vector<Event>& events, std::string_view local_branch,
                              std::uint64_t now, std::uint64_t window);

// ---- views --------------------------------------------------------------------------------

inline constexpr std::uint64_t kFeedWindowMs = 86'400'000;
// The merged events whose repository is this one.
std::vector<Event> plane_for_this_repo(const repo::Context& ctx);
std::vector<Event> relevance_filter(const std::vector<Event>& events, std::string_view query);
Json event_json(const Event& event);  // with "verified"
Json collision_json(const Collision& collision);
Json emit_answer(const Event& event);
struct Feed {
  std::vector<Event> events;  // newest first, at most the limit
  std::size_t stale_hidden = 0;
};
Feed feed(const std::vector<Event>& events, const std::optional<std::string>& focus, std::size_t limit,
          std::uint64_t now);
Json radar(const repo::Context& ctx, const std::optional<std::string>& focus, std::size_t limit,
           const std::optional<std::string>& own_label, Relay& relay = cloud_relay());

}  // namespace zelk::radar
