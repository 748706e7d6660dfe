/*
 * Keeps one JSON record per agent session in a checkout's private directory and works out which
 * record a process should act on. A lookup tries the path this process remembered for the
 * directory, then scans the record files from the latest modified for its own pid, and last falls
 * back to the busiest session of a live process. Touching files, counting checkpoints and ending a
 * session start with that lookup, take the id from it, and apply their change to the record read
 * again under the sessions lock. Starting a session uses the same lookup to decide between reusing
 * a record and writing a new one.
 */
#include "session/session_store/session_store.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "identity/dev_identity/dev_identity.hpp"
#include "intent/scope/scope.hpp"
#include "zelk/repo.hpp"
#include "session/record_files/record_files.hpp"
#include "session/record_files/stamped_cache.hpp"
#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/uuid.hpp"

namespace zelk::session {

namespace {

// The path of the record the own-session search last found, per sessions
// directory, so one process serving several checkouts keeps them apart.
std::mutex g_own_mutex;
// Hands out an unguarded reference, so callers must hold g_own_mutex for as long as they use it.
std::map<stdfs::path, stdfs::path>& own_session_paths() {
  static std::map<stdfs::path, stdfs::path> paths;
  return paths;
}

// Returns a copy made under the lock; a reference into the map could dangle once another thread
// erases the entry.
std::optional<stdfs::path> cached_own(const stdfs::path& dir) {
  std::lock_guard lock(g_own_mutex);
  auto it = own_session_paths().find(dir);
  if (it == own_session_paths().end()) return std::nullopt;
  return it->second;
}

// Passing nullopt forgets the directory, which makes the next lookup scan the record files again.
void set_own(const stdfs::path& dir, std::optional<stdfs::path> path) {
  std::lock_guard lock(g_own_mutex);
  if (path) own_session_paths()[dir] = std::move(*path);
  else own_session_paths().erase(dir);
}

// A path ending in a slash has an empty filename, and parent_path() removes just that empty part:
// "/a/b/" becomes "/a/b".
stdfs::path without_slash(const char* p) {
  stdfs::path out(p);
  return out.has_filename() ? out : out.parent_path();
}

// The repository opened at `dir`, searching upwards or not.
git::Repository open_repo(const stdfs::path& dir, bool search) {
  // A failed open becomes an empty Repository, which the callers below detect with `!repo`.
  auto repo = git::open(dir, search ? git::Search::upwards : git::Search::exact);
  return repo ? std::move(*repo) : git::Repository();
}

// Searches upwards, so it also answers from a subdirectory of the checkout, unlike base_commit and
// head_branch, which open exactly `cwd`.
std::optional<stdfs::path> work_tree(const stdfs::path& cwd) {
  git::Repository repo = open_repo(cwd, true);
  if (!repo) return std::nullopt;
  auto wd = git::workdir(repo.get());
  if (!wd) return std::nullopt;
  return without_slash(wd->c_str());
}

// Gives the first seven hex digits of HEAD, or nothing when `cwd` itself does not open as a
// repository or HEAD does not resolve.
std::optional<std::string> base_commit(const stdfs::path& cwd) {
  git::Repository repo = open_repo(cwd, false);
  if (!repo) return std::nullopt;
  auto oid = git::resolve(repo.get(), "HEAD");
  if (!oid) return std::nullopt;
  return oid->hex().substr(0, 7);
}

std::optional<std::string> head_branch(const stdfs::path& cwd) {
  git::Repository repo = open_repo(cwd, false);
  if (!repo) return std::nullopt;
  auto name = git::head_shorthand(repo.get());
  if (!name) return std::nullopt;
  return json::utf8_lossy(*name);
}

// Modification time as a sortable count; the smallest value when unknown.
std::int64_t mtime_key(const stdfs::path& p) {
  // The error_code overload keeps a file deleted between listing and stat from throwing;
  // session_files then sorts it last.
  std::error_code ec;
  auto t = stdfs::last_write_time(p, ec);
  if (ec) return std::numeric_limits<std::int64_t>::min();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

bool ended(const AgentSession& s) { return s.phase == SessionPhase::Ended; }

// Text that is not valid UTF-8 counts as unreadable, so a damaged record is passed over before it
// is parsed.
std::optional<std::string> read_text(const stdfs::path& p) {
  auto text = fs::read_file(p);
  if (!text || !json::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::optional<AgentSession> read_session_file(const stdfs::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  return from_document(*text);
}

std::string session_date_text(std::uint64_t secs) {
  // Years of 365 days and months of 30: not the calendar, but the ids stay
  // sortable by start and match the records already written.
  std::uint64_t year = secs / 31536000 + 1970;
  // 31536000 is 365 times 86400, so the year steps up in the same second in which the day count
  // returns to 0.
  std::uint64_t day = (secs / 86400) % 365;
  // Days 360 to 364 would give month 13; the cap keeps them in month 12 with day numbers 1 to 5.
  // Day 352 gives 12-23, day 364 gives 12-05.
  std::uint64_t month = std::min<std::uint64_t>(day / 30, 11) + 1;
  std::uint64_t mday = day % 30 + 1;
  return fmt::format("{:04}-{:02}-{:02}", year, month, mday);
}

// The first 8 characters of a UUID come before its first hyphen, so the id gains no further
// separator. They tell apart sessions started on the same day.
std::string new_session_id(std::uint64_t secs) { return session_date_text(secs) + "-" + uuid::v4().substr(0, 8); }

// The private directory is worked out once from ctx.cwd; the record, transcript and lock paths all
// derive from it.
SessionDerudur::SessionDerudur(const repo::Context& ctx, std::uint32_t pid, std::function<bool(std::uint32_t)> alive)
    : ctx_(ctx), pid_(pid), alive_(std::move(alive)), private_dir_(worktree_paths::private_zelk_path(ctx.cwd)) {}

stdfs::path SessionDerudur::sessions_dir() const { return private_dir_ / "sessions"; }
stdfs::path SessionDerudur::transcripts_dir() const { return private_dir_ / "transcripts"; }
stdfs::path SessionDerudur::transcript_path(std::string_view session_id) const {
  return transcripts_dir() / (std::string(session_id) + ".jsonl");
}

// A clock set before 1970 counts as 0; the cast alone would turn -1 into a huge unsigned time.
std::uint64_t SessionDerudur::now() const {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(ctx_.now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Both locks stand beside their directories, which hold nothing but records.
stdfs::path SessionDerudur::transcripts_lock() const { return private_dir_ / ".transcripts.lock"; }
stdfs::path SessionDerudur::sessions_lock() const { return private_dir_ / ".sessions.lock"; }

Result<void> SessionDerudur::make_dirs() const {
  if (auto r = fs::create_directories(sessions_dir()); !r) return r;
  return fs::create_directories(transcripts_dir());
}

void SessionDerudur::ensure_dirs() const {
  // Readers call this on every tool call: folders that are there cost one look.
  struct stat a{}, b{};
  // lstat judges the entry itself, so a symbolic link standing in for a directory does not pass
  // and falls through to make_dirs.
  if (::lstat(sessions_dir().c_str(), &a) == 0 && S_ISDIR(a.st_mode) && ::lstat(transcripts_dir().c_str(), &b) == 0 &&
      S_ISDIR(b.st_mode))
    return;
  (void)make_dirs();  // ignored on purpose (see the header): every writer calls make_dirs and reports it
}

// Refusing a slash anywhere covers absolute ids and forms like "../x" alike, while a dot inside a
// name such as "a.b" is accepted.
bool SessionDerudur::file_safe_id(std::string_view id) {
  return !id.empty() && id.find('/') == std::string_view::npos && id != "." && id != "..";
}

// Takes no lock itself, because update_session calls it with the sessions lock already held.
Result<void> SessionDerudur::save_session(const AgentSession& session) const {
  if (!file_safe_id(session.session_id)) return fail(fmt::format("session id `{}` names no file", session.session_id));
  if (auto made = make_dirs(); !made) return made;
  // Serialised once, so both files receive the same bytes.
  const std::string doc = to_document(session);
  const std::string file = session.session_id + ".json";
  // The checkout's record goes first: an error from the home copy means the record itself has
  // already been written.
  if (auto r = fs::write_bytes(sessions_dir() / file, doc); !r) return r;
  if (ctx_.home)
    if (auto r = fs::write_bytes(*ctx_.home / repo::kZelkDir / "usage" / file, doc); !r) return r;
  return {};
}

Result<bool> SessionDerudur::update_session(std::string_view session_id,
                                            const std::function<void(AgentSession&)>& change) const {
  // An id that cannot name a file cannot have a record either, so the answer is the same as for a
  // missing one.
  if (!file_safe_id(session_id)) return false;
  // Must come before the lock, whose file stands in the private directory that this call creates
  // along with the others.
  if (auto made = make_dirs(); !made) return std::unexpected(made.error());
  auto lock = fs::FileLock::acquire(sessions_lock());
  if (!lock) return std::unexpected(lock.error());
  auto s = read_session_file(sessions_dir() / (std::string(session_id) + ".json"));
  // A record that no longer parses also ends here, and its file is left as it was rather than
  // overwritten.
  if (!s) return false;
  // The save takes its file name from the record's own session_id, so `change` must leave that
  // field alone.
  change(*s);
  if (auto r = save_session(*s); !r) return std::unexpected(r.error());
  return true;
}

std::vector<stdfs::path> SessionDerudur::session_files() const {
  std::vector<std::pair<stdfs::path, std::int64_t>> files;
  // Each time is read once, before sorting. Asking the file system inside the comparison could
  // give changing answers and break the order std::stable_sort relies on.
  for (const stdfs::path& p : record_files::json_files(sessions_dir())) files.emplace_back(p, mtime_key(p));
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<stdfs::path> out;
  out.reserve(files.size());
  for (auto& f : files) out.push_back(std::move(f.first));
  return out;
}

std::vector<AgentSession> SessionDerudur::list_sessions() const {
  ensure_dirs();
  std::vector<AgentSession> out;
  for (const stdfs::path& p : record_files::json_files(sessions_dir()))
    if (auto s = read_session_file(p)) out.push_back(std::move(*s));
  // Orders by the start time in the record, not by file time as session_files does; resume_branch
  // passes this order on.
  std::stable_sort(out.begin(), out.end(),
                   [](const AgentSession& a, const AgentSession& b) { return a.started_at > b.started_at; });
  return out;
}

std::vector<AgentSession> SessionDerudur::resume_branch(std::string_view branch) const {
  std::vector<AgentSession> out;
  // Ended sessions are included, and a record without a branch matches no name, not even an empty
  // one.
  for (AgentSession& s : list_sessions())
    if (s.branch && *s.branch == branch) out.push_back(std::move(s));
  return out;
}

std::optional<AgentSession> SessionDerudur::most_recent_live_session() const {
  std::vector<AgentSession> live;
  for (const stdfs::path& p : session_files()) {
    auto s = read_session_file(p);
    // A record without a pid is skipped, since nothing can show that its process still runs.
    if (!s || ended(*s) || !s->pid || !alive_(*s->pid)) continue;
    live.push_back(std::move(*s));
  }
  // The list arrives with the latest modified file first and the sort is stable, so equal activity
  // is decided by file time.
  std::stable_sort(live.begin(), live.end(),
                   [](const AgentSession& a, const AgentSession& b) { return a.last_activity > b.last_activity; });
  if (live.empty()) return std::nullopt;
  return std::move(live.front());
}

// The result may belong to another process when this one has no open record; a caller that needs
// its own must compare the pid, as start_session does.
std::optional<AgentSession> SessionDerudur::get_active_session() const {
  ensure_dirs();
  const stdfs::path dir = sessions_dir();
  if (auto cached = cached_own(dir)) {
    // Read on every tool call of a server: while the record's stamp is
    // unchanged, what this process made of it last time serves again.
    static record_files::StampedCache<AgentSession> kept;
    auto s = kept.get(*cached, read_session_file);
    // The remembered path is kept per directory, not per pid, so stores acting for different pids
    // in one process share it. The pid test rejects the other's record, and the entry is then
    // dropped.
    if (s && s->pid == pid_ && !ended(*s)) return s;
    set_own(dir, std::nullopt);
  }
  const std::vector<stdfs::path> files = session_files();
  // Both spacings of the key are searched for. A hit may still be wrong, as `"pid": 42` is also
  // found inside `"pid": 421`, which is why the parsed pid is compared afterwards.
  const std::string indented = fmt::format("\"pid\": {}", pid_);
  const std::string compact = fmt::format("\"pid\":{}", pid_);
  for (const stdfs::path& p : files) {
    auto text = read_text(p);
    if (!text) continue;
    // A cheap test first; the record's own fields decide.
    if (text->find(indented) == std::string::npos && text->find(compact) == std::string::npos) continue;
    auto s = from_document(*text);
    if (!s || s->pid != pid_ || ended(*s)) continue;
    set_own(dir, p);
    return s;
  }
  // Not remembered, because this answer depends on which processes are alive at the moment.
  return most_recent_live_session();
}

AgentSession SessionDerudur::start_session(const std::string& agent_id) const {
  ensure_dirs();
  // The pid test matters because the lookup can return another process's session. A match is
  // returned as it stands, without a write or a new activity time; a different agent in the same
  // process gets a record of its own.
  if (auto active = get_active_session();
      active && active->agent_id == agent_id && !ended(*active) && active->pid == pid_)
    return *active;
  AgentSession s;
  s.session_id = new_session_id(now());
  s.agent_id = agent_id;
  s.phase = SessionPhase::Active;
  s.started_at = now();
  s.last_activity = s.started_at;
  s.token_usage = TokenUsage{};
  s.pid = pid_;
  s.base_commit = base_commit(ctx_.cwd);
  s.branch = head_branch(ctx_.cwd);
  auto dev = dev_identity::dev_identity(ctx_.cwd);
  if (!dev.email.empty()) {
    s.developer = dev.email;
    s.developer_handle = dev.handle;
  }
  // Path bytes need not be UTF-8, but read_text refuses a record that is not, so they are
  // converted before being stored.
  s.worktree = json::utf8_lossy(ctx_.cwd.string());
  // A directory given with a trailing slash has no filename, so the parent supplies it:
  // "/work/app/" gives "app". For "/" the project stays unset.
  if (ctx_.cwd.has_filename()) s.project = json::utf8_lossy(ctx_.cwd.filename().string());
  else if (ctx_.cwd.has_parent_path() && ctx_.cwd.parent_path().has_filename())
    s.project = json::utf8_lossy(ctx_.cwd.parent_path().filename().string());
  if (auto root = work_tree(ctx_.cwd)) s.scope = scope::scope_value(*root, agent_id, s.session_id, ctx_);
  // A new record under a fresh id; a session whose record cannot be written
  // still runs, it is only not found by the next process. The first one a
  // process writes is its own from then on: the next lookup reads it alone.
  if (save_session(s) && !cached_own(sessions_dir())) set_own(sessions_dir(), sessions_dir() / (s.session_id + ".json"));
  return s;
}

// Paths are brought to their stored form before the lock is taken, so file system lookups do not
// hold up other writers.
void SessionDerudur::touch_files(const std::vector<std::string>& paths) const {
  if (paths.empty()) return;
  auto active = get_active_session();
  if (!active) return;
  const std::optional<stdfs::path> root = work_tree(ctx_.cwd);
  std::vector<std::string> forms;
  std::optional<stdfs::path> rootc;
  if (root) {
    std::error_code ec;
    // The files below are resolved through symbolic links too. Without the same treatment of the
    // root, a checkout reached through a link would make its own files look external.
    rootc = stdfs::canonical(*root, ec);
    if (ec) rootc = root;
  }
  for (const std::string& p : paths) {
    std::string form;
    // Already marked by the caller, so it is stored unchanged and not marked twice.
    if (p.starts_with("external:")) {
      form = p;
    } else if (!rootc) {
      // With no work tree the path is not resolved at all: "rel/file" is stored as
      // "external:rel/file".
      form = "external:" + p;
    } else {
      stdfs::path given(p);
      stdfs::path abs = given.is_absolute() ? given : ctx_.cwd / given;
      std::error_code ec;
      stdfs::path c = stdfs::canonical(abs, ec);
      // canonical fails for a file that does not exist, such as a deleted one; the unresolved
      // absolute path is compared instead.
      if (ec) c = abs;
      auto rel = c.lexically_relative(*rootc);
      // With root /r, /r/src/a.cpp gives "src/a.cpp", while /q/b gives "../q/b" and is stored as
      // "external:/q/b". The whole first component is compared, so a file named "..x" in the root
      // still counts as inside. The root itself gives "." and is stored as external.
      if (!rel.empty() && *rel.begin() != ".." && rel != ".")
        form = json::utf8_lossy(rel.generic_string());
      else
        form = "external:" + json::utf8_lossy(c.string());
    }
    forms.push_back(std::move(form));
  }
  // Merged into the record as it stands under the lock: another process may
  // have touched files of the same session meanwhile.
  // Ignored: touching files is advisory, and a record that cannot be written keeps what it had.
  (void)update_session(active->session_id, [&](AgentSession& s) {
    // Seeded from the stored list, so repeats of earlier touches and repeats within this call are
    // both dropped while the order of first touch is kept.
    std::set<std::string> seen(s.files_touched.begin(), s.files_touched.end());
    for (std::string& form : forms)
      if (seen.insert(form).second) s.files_touched.push_back(std::move(form));
    s.last_activity = now();
  });
}

void SessionDerudur::touch_file(const std::string& path) const { touch_files({path}); }

void SessionDerudur::increment_checkpoint() const {
  auto active = get_active_session();
  if (!active) return;
  // Ignored: the count is advisory, and a record that cannot be written keeps its count.
  (void)update_session(active->session_id, [&](AgentSession& s) {
    // Added to the freshly read count, not to the one in `active`, so two processes counting at
    // once add two.
    s.checkpoint_count += 1;
    s.last_activity = now();
  });
}

void SessionDerudur::end_session(SessionSentinel* sentinel) const {
  auto active = get_active_session();
  if (!active) return;
  if (sentinel) {
    const std::vector<SentinelMessage> unread = sentinel->unread_messages(active->session_id);
    std::set<std::string> answered;
    for (const SentinelMessage& m : unread) {
      // The own-session test comes first, so a message to itself is never answered; the insert
      // fails for a sender already answered.
      if (m.from_session == active->session_id || !answered.insert(m.from_session).second) continue;
      // Counts over the whole list, not just the rest of it: senders A, A, B, A give one note to A
      // saying 3 and one to B saying 1.
      auto n = static_cast<std::size_t>(std::count_if(
          unread.begin(), unread.end(), [&](const SentinelMessage& x) { return x.from_session == m.from_session; }));
      std::string files;
      // Names the first five files in stored order, which keeps the note short for a long session.
      for (std::size_t i = 0; i < active->files_touched.size() && i < 5; ++i) {
        if (i) files += ", ";
        files += active->files_touched[i];
      }
      if (files.empty()) files = "none";
      sentinel->send_message(
          active->session_id, active->agent_id, m.from_session,
          fmt::format("[AUTO] {} session ended. {} unread message{} were not seen. Files touched: {}. The work may "
                      "be incomplete — check git log for latest state.",
                      active->agent_id, n, n == 1 ? "" : "s", files));
    }
    sentinel->release_claims(active->session_id);
  }
  auto again = get_active_session();
  if (!again) return;
  // Ignored: a record that cannot be written stays open, and the stale-session sweep ends it.
  (void)update_session(again->session_id, [&](AgentSession& s) {
    // The remembered path is not cleared here; the next lookup sees the phase and drops it.
    s.phase = SessionPhase::Ended;
    s.last_activity = now();
  });
}

// Works by id alone, whatever process owns the record and whether or not it is alive. A record
// that has already ended is accepted again and gets a new activity time.
bool SessionDerudur::force_end_session(std::string_view session_id) const {
  for (AgentSession& s : list_sessions()) {
    if (s.session_id != session_id) continue;
    auto ended_now = update_session(s.session_id, [&](AgentSession& record) {
      record.phase = SessionPhase::Ended;
      record.last_activity = now();
    });
    // False both when the record vanished after the listing and when the write failed.
    return ended_now && *ended_now;
  }
  return false;
}

std::pair<std::size_t, std::vector<std::string>> SessionDerudur::subagent_summary(
    std::string_view session_id) const {
  for (const AgentSession& s : list_sessions()) {
    if (s.session_id != session_id) continue;
    // The set removes repeats and sorts the names, while the count covers each subagent: explore,
    // plan, explore gives 3 with {explore, plan}.
    std::set<std::string> types;
    for (const SubagentRecord& r : s.subagents) types.insert(r.agent_type);
    return {s.subagents.size(), std::vector<std::string>(types.begin(), types.end())};
  }
  return {0, {}};
}

}  // namespace zelk::session
