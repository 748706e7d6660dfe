// Sentinel zones: claims on the paths that patterns cover, one file each in
// the shared `sentinel/zones` folder, which the desktop program reads and
// writes too.

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "session/record_files/record_files.hpp"
#include "session/sentinel/sentinel.hpp"
#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/uuid.hpp"

namespace zelk::sentinel {

namespace {

using json::Need;
using json::Node;

// An owner whose process is gone still holds its zones while its last heartbeat is at most 3600
// seconds old; at 3601 they lapse.
constexpr std::uint64_t kOwnerHeartbeatSecs = 3600;
// Applies only to a zone whose session has no claims record: it stays live until 43200 seconds, or
// 12 hours, after it was claimed.
constexpr std::uint64_t kOrphanZoneSecs = 43200;

// "Warn" or "Block", also as a one-key object holding null, as the other
// writers of the folder spell a unit variant.
Result<ZoneMode> as_mode(const Node& node) {
  static constexpr std::string_view kNames[] = {"Warn", "Block"};
  const Node* name = &node;
  if (node.kind == Node::Kind::Object) {
    // Only the shape {"Block": null} passes here. An empty object, two keys or a value other than
    // null is a type error.
    if (node.members.size() != 1 || node.members[0].second.kind != Node::Kind::Null)
      return std::unexpected(json::invalid_type(node, "a zone mode"));
    // The key is wrapped in a string node so that it goes through the same name check as the plain
    // spelling, with the object's position.
    Node key;
    key.kind = Node::Kind::String;
    key.s = node.members[0].first;
    key.pos = node.pos;
    auto v = json::as_variant(key, kNames);
    if (!v) return std::unexpected(v.error());
    return *v == "Block" ? ZoneMode::Block : ZoneMode::Warn;
  }
  auto v = json::as_variant(*name, kNames);
  if (!v) return std::unexpected(v.error());
  // as_variant has already turned down other words, so whatever is not "Block" is "Warn".
  return *v == "Block" ? ZoneMode::Block : ZoneMode::Warn;
}

// Writes the plain word, so a zone read in the object spelling is written back as a string.
Json mode_json(ZoneMode mode) { return mode == ZoneMode::Block ? "Block" : "Warn"; }

// One table, built on the first call, serves both reading and writing, so the two cannot drift
// apart in key names. Unlike the other plain fields, claimed_at is not marked required;
// zone_claimed_at copes with a zero there.
const json::Record<ZoneRule>& zone_record() {
  static const json::Record<ZoneRule> table{
      record_files::kStored,
      {json::field("zone_id", &ZoneRule::zone_id, json::as_text, Need::required),
       json::field("session_id", &ZoneRule::session_id, json::as_text, Need::required),
       json::field("patterns", &ZoneRule::patterns, json::text_list, Need::required),
       json::field("mode", &ZoneRule::mode, as_mode, Need::required, mode_json),
       json::nullable("worktree", &ZoneRule::worktree, json::as_text),
       json::field("claimed_at", &ZoneRule::claimed_at, json::as_u64)}};
  return table;
}

// A zone id names a file in the zones folder; one read from a file or given
// by a caller that is not a plain file name is never used as one.
bool plain_file_name(std::string_view id) {
  // A slash would lead out of the folder, and a NUL would cut the name short where the path is
  // passed as a C string, as to ::stat.
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

// A time ahead of the clock counts as age 0 instead of wrapping: now 100 and then 160 give 0, not
// a huge number.
std::uint64_t age(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

Json to_json(const ZoneRule& zone) { return zone_record().write(zone); }

std::optional<ZoneRule> zone_from_text(std::string_view text) { return record_files::from_text(zone_record(), text); }

bool zone_pattern_matches(std::string_view pattern, std::string_view rel) {
  while (!pattern.empty() && pattern.back() == '*') pattern.remove_suffix(1);
  return rel.starts_with(pattern);
}

stdfs::path SentinelDerudur::zones_dir() const { return shared_ / "sentinel" / "zones"; }

// The zone is returned only once its file is written; a failed write returns its error instead.
// Existing zones are not consulted, so claims may overlap.
Result<ZoneRule> SentinelDerudur::create_zone(const std::string& session_id, std::vector<std::string> patterns,
                                      ZoneMode mode) const {
  ensure_dirs();
  ZoneRule zone;
  // The first eight characters of a UUID's text are hex digits, so the id passes plain_file_name
  // and release_zone can find the file.
  zone.zone_id = "zone-" + uuid::v4().substr(0, 8);
  zone.session_id = session_id;
  zone.patterns = std::move(patterns);
  zone.mode = mode;
  zone.worktree = worktree_paths::current_worktree(cwd_);
  zone.claimed_at = now_();
  if (auto written = sentinel_write(zones_dir() / (zone.zone_id + ".json"), json::dump_pretty(to_json(zone))); !written)
    return std::unexpected(written.error());
  return zone;
}

bool SentinelDerudur::release_zone(std::string_view zone_id) const {
  if (!plain_file_name(zone_id)) return false;
  // An error while removing is reported as false, just like a refused id.
  return fs::remove_file(zones_dir() / (std::string(zone_id) + ".json")).value_or(false);
}

std::vector<ZoneRule> SentinelDerudur::list_zones() const {
  std::vector<ZoneRule> out;
  for (const stdfs::path& file : record_files::json_files(zones_dir())) {
    auto text = fs::read_file(file);
    // A file that cannot be read or parsed is skipped, so one bad record does not hide the others.
    if (!text) continue;
    if (auto zone = zone_from_text(*text)) out.push_back(std::move(*zone));
  }
  return out;
}

// Prefers the recorded time, then the file's modification time. With neither it gives 0, which
// makes an ownerless zone look as old as the epoch and so not live.
std::uint64_t SentinelDerudur::zone_claimed_at(const ZoneRule& zone) const {
  if (zone.claimed_at != 0) return zone.claimed_at;
  if (!plain_file_name(zone.zone_id)) return 0;
  struct stat st{};
  // A negative time would become a huge number in the cast below, and age would then call the zone
  // brand new.
  if (::stat((zones_dir() / (zone.zone_id + ".json")).c_str(), &st) != 0 || st.st_mtime < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtime);
}

bool SentinelDerudur::zone_live_with(const ZoneRule& zone, const std::vector<SentinelClaims>& claims,
                                     std::uint64_t now) const {
  for (const SentinelClaims& owner : claims) {
    if (owner.session_id != zone.session_id) continue;
    // The first record of the session decides, without falling through to the 12-hour rule: a dead
    // process with a stale heartbeat ends even a zone claimed a minute ago.
    return alive_(owner.pid) || age(now, owner.last_heartbeat) <= kOwnerHeartbeatSecs;
  }
  return age(now, zone_claimed_at(zone)) <= kOrphanZoneSecs;
}

bool SentinelDerudur::zone_is_live(const ZoneRule& zone) const {
  return zone_live_with(zone, load_all_claims(), now_());
}

std::vector<ZoneRule> SentinelDerudur::live_zones() const {
  std::vector<ZoneRule> out;
  // The list is this loop's own temporary, so its zones can be moved out.
  for (ZoneRule& zone : list_zones())
    if (zone_is_live(zone)) out.push_back(std::move(zone));
  return out;
}

std::optional<ZoneRule> SentinelDerudur::covering_zone(std::string_view session_id, std::string_view file,
                                                       bool own) const {
  const std::string rel = worktree_paths::repo_relative(cwd_, file);
  for (ZoneRule& zone : live_zones()) {
    // With own false the session's own zones are skipped; with own true everyone else's are.
    if ((zone.session_id == session_id) != own) continue;
    for (const std::string& pattern : zone.patterns)
      if (zone_pattern_matches(pattern, rel)) return std::move(zone);
  }
  return std::nullopt;
}

std::optional<ZoneRule> SentinelDerudur::check_zone(std::string_view session_id, std::string_view file) const {
  return covering_zone(session_id, file, false);
}

std::optional<ZoneRule> SentinelDerudur::own_zone(std::string_view session_id, std::string_view file) const {
  return covering_zone(session_id, file, true);
}

std::vector<ZoneView> SentinelDerudur::list_zone_views() const {
  const std::uint64_t now = now_();
  const std::vector<SentinelClaims> claims = load_all_claims();
  std::vector<ZoneView> out;
  for (ZoneRule& zone : list_zones()) {
    ZoneView view;
    for (const SentinelClaims& owner : claims) {
      if (owner.session_id != zone.session_id) continue;
      view.owner_worktree = owner.worktree;
      view.owner_alive = alive_(owner.pid) || age(now, owner.last_heartbeat) <= kOwnerHeartbeatSecs;
      // Stops at the session's first record, as zone_live_with does. Without a match the owner
      // fields keep their defaults, yet the zone may still be enforced under the 12-hour rule.
      break;
    }
    view.age_secs = age(now, zone_claimed_at(zone));
    view.enforced = zone_is_live(zone);
    // The zone is moved last because its age and liveness are read from it above.
    view.rule = std::move(zone);
    out.push_back(std::move(view));
  }
  return out;
}

std::string SentinelDerudur::cli_session_id() const {
  // Calls made from one worktree get the same id, so own_zone recognises zones claimed by an
  // earlier call. Without a worktree the id is "cli:main".
  return "cli:" + worktree_paths::current_worktree(cwd_).value_or("main");
}

}  // namespace zelk::sentinel
