// Sentinel claims: presence and claimed functions per session, and the
// collision marker.

#include "session/sentinel/sentinel.hpp"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "intent/scope/repo_identity.hpp"
#include "zelk/repo.hpp"
#include "session/record_files/record_files.hpp"
#include "session/record_files/stamped_cache.hpp"
#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"

namespace zelk::sentinel {

namespace {

using json::Need;
using json::Node;
using record_files::kStored;

template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

const json::Record<FunctionClaim>& claim_record() {
  static const json::Record<FunctionClaim> table{
      kStored,
      {json::field("file_path", &FunctionClaim::file_path, json::as_text, Need::required),
       json::field("function_name", &FunctionClaim::function_name, json::as_text, Need::required),
       json::nullable("node_id", &FunctionClaim::node_id, json::as_text),
       json::field("claimed_at", &FunctionClaim::claimed_at, json::as_u64, Need::required)}};
  return table;
}

const json::Record<SentinelClaims>& claims_record() {
  static const json::Record<SentinelClaims> table{
      kStored,
      {json::field("session_id", &SentinelClaims::session_id, json::as_text, Need::required),
       json::field("agent_id", &SentinelClaims::agent_id, json::as_text, Need::required),
       json::field("pid", &SentinelClaims::pid, json::as_u32, Need::required),
       json::field("last_heartbeat", &SentinelClaims::last_heartbeat, json::as_u64, Need::required),
       json::field("claims", &SentinelClaims::claims, json::list_reader(claim_record()), Need::required,
                   json::list_writer(claim_record())),
       json::nullable("worktree", &SentinelClaims::worktree, json::as_text),
       json::nullable("branch", &SentinelClaims::branch, json::as_text)}};
  return table;
}

std::optional<std::string> non_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// A directory itself, not a link to one: what the folders' creation leaves.
bool is_real_dir(const stdfs::path& dir) {
  struct stat st{};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A session id names a file in the claims folder; one that is not a plain
// file name could reach outside it and is never used as one.
bool plain_file_name(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

// A claims record as read: its text, which a refresh compares with what it
// would write, and the record it holds (none when it holds no record).
struct ClaimsFile {
  std::string text;
  std::optional<SentinelClaims> claims;
};

// Every tool call reads the claims records; the ones unchanged since the last
// call are served from what this process made of them then. `seen` is set as
// StampedCache::get sets it.
record_files::StampedCache<ClaimsFile>& kept_claims() {
  static record_files::StampedCache<ClaimsFile> kept;
  return kept;
}

std::optional<ClaimsFile> read_claims_file(const stdfs::path& file,
                                           std::optional<record_files::FileStamp>* seen = nullptr) {
  return kept_claims().get(
      file,
      [](const stdfs::path& f) -> std::optional<ClaimsFile> {
        auto text = fs::read_file(f);
        if (!text) return std::nullopt;
        std::optional<SentinelClaims> claims = claims_from_text(*text);
        return ClaimsFile{std::move(*text), std::move(claims)};
      },
      seen);
}

// The claims folder as a recount of the collision marker found it: the
// folder's stamp, every record file's and the marker's (none: absent). While
// all of them stand, the records and the marker are what that recount saw,
// so another recount would count the same and leave the marker as it is.
struct CountedFolder {
  record_files::FileStamp folder;
  std::vector<std::pair<stdfs::path, record_files::FileStamp>> records;
  std::optional<record_files::FileStamp> marker;
};

std::mutex g_counted_mutex;
std::map<stdfs::path, CountedFolder>& counted_folders() {
  static std::map<stdfs::path, CountedFolder> folders;
  return folders;
}

void set_counted(const stdfs::path& dir, std::optional<CountedFolder> state) {
  std::lock_guard lock(g_counted_mutex);
  if (state) counted_folders().insert_or_assign(dir, std::move(*state));
  else counted_folders().erase(dir);
}

// Whether the folder, its records and the marker still stand as last counted.
bool still_counted(const stdfs::path& dir, const stdfs::path& marker) {
  std::optional<CountedFolder> state;
  {
    std::lock_guard lock(g_counted_mutex);
    auto it = counted_folders().find(dir);
    if (it == counted_folders().end()) return false;
    state = it->second;
  }
  if (record_files::dir_stamp_of(dir) != state->folder) return false;
  for (const auto& [file, stamp] : state->records)
    if (record_files::stamp_of(file) != stamp) return false;
  return record_files::stamp_of(marker) == state->marker;
}

// The records of the folder, as load_all_claims reads them; `counted`, when
// given, is set to the folder as found, or to nothing when some part of it
// was changing (or could not be stamped) while it was read.
std::vector<SentinelClaims> claims_in(const stdfs::path& dir, std::optional<CountedFolder>* counted) {
  std::vector<SentinelClaims> out;
  bool whole = counted != nullptr;
  CountedFolder state;
  if (whole) {
    const timespec read_at = record_files::coarse_now();
    auto folder = record_files::dir_stamp_of(dir);
    whole = folder && record_files::settled(*folder, read_at);
    if (whole) state.folder = *folder;
  }
  const std::vector<stdfs::path> files = record_files::json_files(dir);
  // The records of ended sessions are removed: what was kept of them goes too.
  kept_claims().keep_only(dir, files);
  for (const stdfs::path& file : files) {
    std::optional<record_files::FileStamp> seen;
    auto read = read_claims_file(file, whole ? &seen : nullptr);
    if (whole) {
      if (seen) state.records.emplace_back(file, *seen);
      else whole = false;
    }
    if (read && read->claims) out.push_back(std::move(*read->claims));
  }
  if (counted) {
    if (whole) *counted = std::move(state);
    else counted->reset();
  }
  return out;
}

}  // namespace

Result<void> sentinel_write(const stdfs::path& target, std::string_view data) {
  // The sentinel's files are rewritten on every tool call and are advisory:
  // a temporary file of a name of its own renamed over the target, without
  // flushing to disk. From `.zelk` down no link is followed, so a cloned
  // repository cannot plant one to steer the write.
  fs::WriteOptions options;
  options.create_dirs = false;
  options.durable = false;
  return fs::write_bytes(target, data, options);
}

Json to_json(const SentinelClaims& claims) { return claims_record().write(claims); }

std::optional<SentinelClaims> claims_from_text(std::string_view text) {
  return record_files::from_text(claims_record(), text);
}

std::string current_branch(const stdfs::path& cwd) {
  // A claim is refreshed on every tool call from the same directory: the thread's open repository
  // serves again while that directory still finds it.
  const scope::OpenedRepository* opened = scope::open_repository_reused(cwd);
  if (!opened) return "unknown";
  git_repository* raw = opened->repo.get();
  if (auto name = git::head_shorthand(raw); name && json::is_valid_utf8(*name)) return *name;
  fs::ReadOptions opts;
  opts.max_bytes = 4096;
  auto text = fs::read_file(git::git_dir(raw) / "HEAD", opts);
  if (!text) return "unknown";
  std::string t = *text;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  constexpr std::string_view kRef = "ref: refs/heads/";
  if (t.starts_with(kRef)) return t.substr(kRef.size());
  return "unknown";
}

SentinelDerudur::SentinelDerudur(stdfs::path cwd, std::function<std::uint64_t()> now,
                                 std::function<bool(std::uint32_t)> alive)
    : cwd_(std::move(cwd)),
      shared_(worktree_paths::shared_zelk_path(cwd_)),
      now_(std::move(now)),
      alive_(std::move(alive)) {}

stdfs::path SentinelDerudur::claims_dir() const { return shared_ / "sentinel" / "claims"; }
stdfs::path SentinelDerudur::messages_dir() const { return shared_ / "sentinel" / "messages"; }
stdfs::path SentinelDerudur::collisions_marker() const { return shared_ / "sentinel" / "collisions_pending"; }
stdfs::path SentinelDerudur::unread_marker() const { return shared_ / "sentinel" / "unread_pending"; }
// Beside the claims directory, which holds nothing but the records.
stdfs::path SentinelDerudur::claims_lock() const { return shared_ / "sentinel" / ".claims.lock"; }
stdfs::path SentinelDerudur::markers_lock() const { return shared_ / "sentinel" / ".markers.lock"; }
stdfs::path SentinelDerudur::claims_file(std::string_view id) const {
  return claims_dir() / (std::string(id) + ".json");
}

void SentinelDerudur::ensure_dirs() const {
  // Ignored: a folder that cannot be made fails the write into it, which is
  // where it is reported. One that is there already costs a single look.
  for (const stdfs::path& dir : {claims_dir(), zones_dir(), messages_dir()})
    if (!is_real_dir(dir)) (void)fs::create_directories(dir);
  // Once per repository; afterwards a single look for its marker.
  (void)adopt_legacy_sentinel_state(cwd_);
}

std::optional<SentinelClaims> SentinelDerudur::load_claims(std::string_view session_id) const {
  if (!plain_file_name(session_id)) return std::nullopt;
  auto file = read_claims_file(claims_file(session_id));
  if (!file) return std::nullopt;
  return std::move(file->claims);
}

std::vector<SentinelClaims> SentinelDerudur::load_all_claims() const { return claims_in(claims_dir(), nullptr); }

std::vector<Collision> SentinelDerudur::claim_functions(const std::string& session_id, const std::string& agent_id,
                                                        std::uint32_t pid, std::string_view file,
                                                        const std::vector<std::string>& names) const {
  // This runs after every tool call: the claims folder is made only when it
  // is missing, and every record is read once, for the collisions and the
  // marker alike.
  if (!is_real_dir(claims_dir()))
    (void)fs::create_directories(claims_dir());  // ignored: the write below fails and the next call tries again
  const std::string rel = worktree_paths::repo_relative(cwd_, file);
  const std::optional<std::string> worktree = worktree_paths::current_worktree(cwd_);
  const std::optional<std::string> branch = non_empty(current_branch(cwd_));
  // The record as this call leaves it: the stored one (a fresh one when none
  // can be read) with the names claimed, each claim once, and the heartbeat,
  // checkout and branch of now.
  auto refreshed = [&](std::optional<SentinelClaims> stored_claims) {
    SentinelClaims own;
    if (stored_claims) own = std::move(*stored_claims);
    else own = SentinelClaims{session_id, agent_id, pid, now_(), {}, worktree, branch};
    for (const std::string& name : names) {
      bool held = false;
      for (const FunctionClaim& c : own.claims) held = held || (c.file_path == rel && c.function_name == name);
      if (!held) own.claims.push_back({rel, name, std::nullopt, now_()});
    }
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<FunctionClaim> unique;
    for (FunctionClaim& c : own.claims)
      if (seen.emplace(c.file_path, c.function_name).second) unique.push_back(std::move(c));
    own.claims = std::move(unique);
    own.last_heartbeat = now_();
    own.worktree = worktree;
    own.branch = branch;
    return own;
  };
  // A presence refresh (no names, so no collisions to find) that would write
  // the record byte for byte as it stands, in a folder whose records and
  // marker are all as the last recount left them, would change nothing: the
  // locks, the rewrite and the recount are left out. Any change of a record,
  // of the folder or of the marker since then takes the full path below.
  if (names.empty() && plain_file_name(session_id) && still_counted(claims_dir(), collisions_marker())) {
    auto read = read_claims_file(claims_file(session_id));
    if (read && read->claims && json::dump_pretty(to_json(refreshed(read->claims))) == read->text) return {};
  }
  // The session's record is read, extended and written under the claims'
  // lock: hooks of one session in several processes never drop each other's claims.
  std::optional<fs::FileLock> lock;
  if (auto taken = fs::FileLock::acquire(claims_lock())) lock = std::move(*taken);
  std::optional<std::string> stored;
  std::optional<SentinelClaims> stored_claims;
  if (lock && plain_file_name(session_id))
    if (auto read = read_claims_file(claims_file(session_id))) {
      stored = std::move(read->text);
      stored_claims = std::move(read->claims);
    }
  std::optional<CountedFolder> counted;
  std::vector<SentinelClaims> all = claims_in(claims_dir(), lock ? &counted : nullptr);
  std::vector<Collision> collisions;
  for (const std::string& name : names)
    for (const SentinelClaims& other : all) {
      if (other.session_id == session_id) continue;
      for (const FunctionClaim& c : other.claims)
        if (c.file_path == rel && c.function_name == name)
          collisions.push_back({rel, name, other.session_id, other.agent_id, other.worktree});
    }
  const SentinelClaims own = refreshed(std::move(stored_claims));
  // A record that would be written byte for byte as it stands (a refresh
  // within the same second) is left alone.
  const std::string text = json::dump_pretty(to_json(own));
  // Without the lock nothing is written rather than a record that may undo
  // another writer's; the collisions are reported either way, and a claim
  // that could not be stored is made again by the next edit's hook.
  if (!lock) {
    set_counted(claims_dir(), std::nullopt);
    update_collision_marker();
    return collisions;
  }
  bool written = false;
  if (plain_file_name(session_id) && !(stored && *stored == text))
    written = sentinel_write(claims_file(session_id), text).has_value();  // a failure: the next hook claims again
  // The marker counts the records as they now stand: those just read, with
  // this session's as written. Other writers of the folder may add records
  // without counting, so it is recounted on every call, under the markers'
  // lock taken before the claims' lock goes: no later change of a record is
  // counted before this one.
  if (written) {
    std::erase_if(all, [&](const SentinelClaims& r) { return r.session_id == session_id; });
    all.push_back(own);
  }
  if (auto markers = fs::FileLock::acquire(markers_lock())) {
    const timespec read_at = record_files::coarse_now();
    const bool stored = store_collision_count(all);
    // The folder as read is what was counted only when nothing was written
    // into it; the marker is stamped as the recount left it. A marker the
    // recount could not bring to the count is counted again next time.
    if (!written && counted && stored) {
      counted->marker = record_files::stamp_of(collisions_marker());
      if (counted->marker && !record_files::settled(*counted->marker, read_at)) counted.reset();
    } else {
      counted.reset();
    }
    set_counted(claims_dir(), std::move(counted));
  } else {
    set_counted(claims_dir(), std::nullopt);
  }
  return collisions;
}

void SentinelDerudur::update_heartbeat(std::string_view session_id) const {
  auto lock = fs::FileLock::acquire(claims_lock());
  if (!lock) return;  // a missed heartbeat is made good by the next one
  auto r = load_claims(session_id);
  if (!r) return;
  r->last_heartbeat = now_();
  // Ignored: a heartbeat that cannot be stored is made good by the next one.
  (void)sentinel_write(claims_file(session_id), json::dump_pretty(to_json(*r)));
}

void SentinelDerudur::release_claims(std::string_view session_id) const {
  {
    // Under the claims' lock, so a claim being written meanwhile is not
    // counted after its removal. Ignored: a record left behind is removed by
    // the stale clean-up once its process is gone.
    auto lock = fs::FileLock::acquire(claims_lock());
    if (plain_file_name(session_id)) (void)fs::remove_file(claims_file(session_id));
  }
  update_collision_marker();
}

void SentinelDerudur::release_file_claims(std::string_view session_id, std::string_view file) const {
  const std::string rel = worktree_paths::repo_relative(cwd_, file);
  {
    auto lock = fs::FileLock::acquire(claims_lock());
    if (lock)
      if (auto r = load_claims(session_id)) {
        std::erase_if(r->claims, [&](const FunctionClaim& c) { return c.file_path == rel; });
        r->last_heartbeat = now_();
        // Ignored: the claims stay until the next release or the stale clean-up.
        (void)sentinel_write(claims_file(session_id), json::dump_pretty(to_json(*r)));
      }
  }
  update_collision_marker();
}

// The marker is a count over every record, so it is recounted and written
// under the markers' lock: two recounts never finish in the wrong order and
// leave the count of an older state. Ignored failures: the marker is
// advisory, and the next change of a record counts again.
void SentinelDerudur::update_collision_marker() const {
  auto lock = fs::FileLock::acquire(markers_lock());
  if (!lock) return;
  (void)store_collision_count(load_all_claims());
}

bool SentinelDerudur::store_collision_count(const std::vector<SentinelClaims>& all) const {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < all.size(); ++i)
    for (std::size_t j = i + 1; j < all.size(); ++j)
      for (const FunctionClaim& a : all[i].claims)
        for (const FunctionClaim& b : all[j].claims)
          if (a.file_path == b.file_path && a.function_name == b.function_name) ++count;
  if (count == 0) {
    // The marker only saves a repeat of the collision notice; a stale one at worst repeats it.
    return fs::remove_file(collisions_marker()).has_value();
  }
  const std::string text = std::to_string(count);
  fs::ReadOptions small;
  small.max_bytes = 64;
  if (auto current = fs::read_file(collisions_marker(), small); current && *current == text) return true;
  // As above: an unwritten marker only lets the notice show again.
  return sentinel_write(collisions_marker(), text).has_value();
}

std::size_t SentinelDerudur::cleanup_stale() const {
  ensure_dirs();
  const std::uint64_t now = now_();
  std::size_t count = 0;
  {
    auto lock = fs::FileLock::acquire(claims_lock());
    for (const SentinelClaims& r : load_all_claims()) {
      const std::uint64_t age = now > r.last_heartbeat ? now - r.last_heartbeat : 0;
      if (alive_(r.pid) && age <= 3600) continue;
      // Ignored: a record that cannot be removed is tried again by the next clean-up.
      if (plain_file_name(r.session_id)) (void)fs::remove_file(claims_file(r.session_id));
      ++count;
    }
  }
  // Zones are judged after the claims, so a zone whose owner's record was
  // just removed counts as one without an owner record.
  const std::vector<SentinelClaims> remaining = load_all_claims();
  for (const ZoneRule& zone : list_zones()) {
    if (zone_live_with(zone, remaining, now)) continue;
    if (release_zone(zone.zone_id)) ++count;
  }
  if (count > 0) update_collision_marker();
  return count;
}

Json SentinelDerudur::list_agents() const {
  ensure_dirs();
  (void)cleanup_stale();  // how many went is not part of the list
  Json out = Json::array();
  for (const SentinelClaims& r : load_all_claims()) {
    Json o = Json::object();
    o["session_id"] = r.session_id;
    o["agent_id"] = r.agent_id;
    o["pid"] = r.pid;
    o["claim_count"] = static_cast<std::uint64_t>(r.claims.size());
    o["last_heartbeat"] = r.last_heartbeat;
    o["worktree"] = opt(r.worktree);
    o["branch"] = opt(r.branch);
    std::set<std::string> seen;
    Json files = Json::array();
    for (const FunctionClaim& c : r.claims)
      if (seen.insert(c.file_path).second) files.push_back(c.file_path);
    o["files"] = std::move(files);
    out.push_back(std::move(o));
  }
  return out;
}

Json SentinelDerudur::get_status(std::string_view session_id) const {
  ensure_dirs();
  const std::vector<SentinelClaims> all = load_all_claims();
  const SentinelClaims* own = nullptr;
  for (const SentinelClaims& r : all)
    if (r.session_id == session_id) {
      own = &r;
      break;
    }
  Json own_claims = Json::array();
  Json others = Json::array();
  Json collisions = Json::array();
  if (own)
    for (const FunctionClaim& c : own->claims) {
      Json o = Json::object();
      o["file"] = c.file_path;
      o["function"] = c.function_name;
      o["claimed_at"] = c.claimed_at;
      own_claims.push_back(std::move(o));
    }
  for (const SentinelClaims& r : all) {
    if (r.session_id == session_id) continue;
    Json o = Json::object();
    o["session_id"] = r.session_id;
    o["agent_id"] = r.agent_id;
    o["pid"] = r.pid;
    o["claim_count"] = static_cast<std::uint64_t>(r.claims.size());
    o["last_heartbeat"] = r.last_heartbeat;
    o["worktree"] = opt(r.worktree);
    o["branch"] = opt(r.branch);
    others.push_back(std::move(o));
  }
  if (own)
    for (const FunctionClaim& mine : own->claims)
      for (const SentinelClaims& r : all) {
        if (r.session_id == session_id) continue;
        for (const FunctionClaim& c : r.claims) {
          if (c.file_path != mine.file_path || c.function_name != mine.function_name) continue;
          Json o = Json::object();
          o["file"] = c.file_path;
          o["function"] = c.function_name;
          o["held_by_session"] = r.session_id;
          o["held_by_agent"] = r.agent_id;
          o["held_by_worktree"] = opt(r.worktree);
          o["held_by_branch"] = opt(r.branch);
          o["cross_worktree"] = r.worktree != own->worktree;
          collisions.push_back(std::move(o));
        }
      }
  Json zones = Json::array();
  const std::uint64_t now = now_();
  for (const ZoneRule& zone : list_zones()) {
    if (!zone_live_with(zone, all, now)) continue;
    Json o = Json::object();
    o["zone_id"] = zone.zone_id;
    o["session_id"] = zone.session_id;
    o["patterns"] = zone.patterns;
    o["mode"] = zone.mode == ZoneMode::Block ? "Block" : "Warn";
    o["worktree"] = opt(zone.worktree);
    o["claimed_at"] = zone_claimed_at(zone);
    zones.push_back(std::move(o));
  }
  Json out = Json::object();
  out["session_id"] = std::string(session_id);
  out["own_claims"] = std::move(own_claims);
  out["other_sessions"] = std::move(others);
  out["collisions"] = std::move(collisions);
  out["zones"] = std::move(zones);
  out["total_active_sessions"] = static_cast<std::uint64_t>(all.size());
  out["worktree"] = own ? opt(own->worktree) : Json(nullptr);
  return out;
}

}  // namespace zelk::sentinel
