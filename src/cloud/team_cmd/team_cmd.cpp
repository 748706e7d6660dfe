/*
 * Runs the team commands that link a repository, configure the responder and manage zones,
 * printing each report and returning an exit status. Changes to the global configuration go
 * through one helper, and when it fails the command ends with 1 before any success line. Zone
 * commands work on the local sentinel and also ask the remote board, whose failure never changes
 * the exit status. A claim must succeed locally first, since only then are the board and the cloud
 * mirror told.
 */
#include "cloud/team_cmd/team_cmd.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include <fmt/format.h>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "cloud/global_sync/global_sync.hpp"
#include "cloud/live_sync/live_sync.hpp"
#include "cloud/server_credentials/server_credentials.hpp"
#include "cloud/team_host/checkout.hpp"
#include "config/config.hpp"
#include "helpers/terminal/terminal.hpp"
#include "session/sentinel/sentinel.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/paint.hpp"
#include "zelk/fs.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"

namespace zelk::team_cmd {

namespace {

using term::Paint;

namespace stdfs = std::filesystem;

// Standard error carries no styles: it is read by people and logs alike.
Paint out_paint(const Setup& s) { return Paint{s.colour}; }
const Paint kPlain{false};

// Seconds since the epoch by the context's clock, which a test can fix. A time before the epoch
// gives 0, because a negative count cast to the unsigned type would wrap to a huge number.
std::uint64_t now_secs(const repo::Context& ctx) {
  const auto since = ctx.now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// The global configuration changed under its lock. A save that fails is
// reported with the file's name and ends the command: a success line after
// it would claim a change nothing kept.
bool save_config(const Setup& s, const std::function<bool(config::ZelkConfig&)>& change) {
  // The callback returns whether it changed anything. False still counts as success here, so
  // linking a repository twice reaches the success line both times.
  auto saved = config::ConfigDerudur::update_if(s.context, change);
  if (saved) return true;
  // The path is looked up only for the message; if that fails too, a general phrase takes the
  // place of the name.
  auto path = config::ConfigDerudur::get_config_path(s.context);
  s.err << fmt::format("{} Could not save {}: {}\n", kPlain.cross(),
                       path ? path->string() : std::string("the global configuration"), saved.error().message);
  return false;
}

// The team board of the cloud service or team host, through the live-sync
// client; the commands print its failures as their best-effort line.
namespace board {

// These wrappers take the context out of Setup and hand each result back untouched, so the calling
// command decides whether a failure is worth a line.
Result<Json> create_remote_zone(const Setup& s, const std::vector<std::string>& patterns, const std::string& mode,
                                const std::optional<std::string>& label) {
  return live_sync::create_remote_zone(s.context, patterns, mode, label);
}
Result<Json> fetch_remote_zones(const Setup& s) { return live_sync::fetch_remote_zones(s.context); }
Result<Json> delete_remote_zone(const Setup& s, const std::string& id) {
  return live_sync::delete_remote_zone(s.context, id);
}
Result<Json> check_remote_zone(const Setup& s, const std::string& file) {
  return live_sync::check_remote_zone(s.context, file);
}

}  // namespace board

// ---- link, unlink, status ---------------------------------------------------

bool not_in_repo(const Setup& s, const std::string& name) {
  // When this returns true the line has already been printed, so the callers just stop, with
  // status 0.
  if (!name.empty()) return false;
  s.err << fmt::format("{} Not inside a git repo\n", kPlain.cross());
  return true;
}

// Registration with the team host: best effort, only lines under the
// confirmation change.
void register_repo(const Setup& s, const config::ZelkConfig& config, const std::string& name) {
  const Paint p = out_paint(s);
  // A missing origin or token becomes an empty string, and either one ends the registration
  // without a line. Someone who uses no host therefore sees only the link confirmation.
  const std::string origin = cloud_endpoint::origin(s.context, config.cloud_url).value_or("");
  const std::string token = cloud_endpoint::token(s.context, config.cloud_api_token).value_or("");
  if (origin.empty() || token.empty()) return;
  // The organisation comes from the server credentials file, not from the configuration. A missing
  // file reads as null, the lookup then finds no slug, and no request is sent.
  const std::string org =
      json::string_member(server_credentials::read(s.context), "org_slug").value_or("");
  if (org.empty()) return;
  http::Request r;
  r.method = "POST";
  // The slug comes from a file; as one path segment it cannot reach another route.
  r.url = fmt::format("{}/api/v1/orgs/{}/repos", origin, http::percent_encode_unreserved(org));
  r.headers.push_back({"Accept", "application/json"});
  r.headers.push_back({"Content-Type", "application/json"});
  r.headers.push_back({"Authorization", "Bearer " + token, true});
  Json body = Json::object();
  body["repo_name"] = name;
  r.body = json::dump(body);
  // The request is moved into the client and must not be used after this line. The outcome only
  // picks the line to print: no response at all, a 2xx status, or any other status, such as 409
  // shown as "409 Conflict". Nothing goes back to the caller, so link cannot fail here.
  auto response = cloud_endpoint::cloud_http_client(config, s.context).send(std::move(r));
  if (!response)
    s.out << fmt::format("  {} Could not reach mothership: {}\n", p.warn(), response.error().message);
  else if (response->status >= 200 && response->status <= 299)
    s.out << fmt::format("  {} Registered on mothership\n", p.green("✓"));
  else
    s.out << fmt::format("  {} Mothership register returned {}\n", p.warn(),
                         cloud_request::status_line(response->status));
}

}  // namespace

// Saves first, then confirms, then registers. With this order a host that does not answer still
// leaves the repository linked locally, and a failed save sends nothing to the host.
int link(const Setup& s) {
  const Paint p = out_paint(s);
  const std::string name = team_host::repo_name(s.context.cwd);
  if (not_in_repo(s, name)) return 0;
  const bool saved = save_config(s, [&](config::ZelkConfig& c) {
    // Keeps one entry per repository: a name already in the list is reported as no change.
    if (std::ranges::find(c.team_repos, name) != c.team_repos.end()) return false;
    c.team_repos.push_back(name);
    return true;
  });
  if (!saved) return 1;
  s.out << fmt::format("{} Repo '{}' is now team-derudud\n", p.tick(), p.cyan(name));
  // The callback above worked on the copy inside the locked update, so the configuration is loaded
  // here to give the registration its cloud settings.
  register_repo(s, config::ConfigDerudur::load(s.context), name);
  s.out << fmt::format("  {} It will sync through the mothership\n", p.dot());
  return 0;
}

int unlink(const Setup& s) {
  const Paint p = out_paint(s);
  const std::string name = team_host::repo_name(s.context.cwd);
  if (not_in_repo(s, name)) return 0;
  // std::erase removes every equal entry, so a name listed twice goes completely and the others
  // keep their order. A count of 0 means no change; the command then still confirms and returns 0.
  const bool saved = save_config(s, [&](config::ZelkConfig& c) { return std::erase(c.team_repos, name) > 0; });
  if (!saved) return 1;
  s.out << fmt::format("{} Repo '{}' unlinked from team\n", p.tick(), p.cyan(name));
  return 0;
}

int status(const Setup& s) {
  const Paint p = out_paint(s);
  const config::ZelkConfig config = config::ConfigDerudur::load(s.context);
  const std::string name = team_host::repo_name(s.context.cwd);
  // A repository is linked when its exact name is in this list; there is no other mark.
  const bool linked = std::ranges::find(config.team_repos, name) != config.team_repos.end();
  s.out << fmt::format("\n  🤝 {}\n", p.bold("Team Status"));
  // Without a name only the line on the current repository is left out; the list of team
  // repositories is still printed.
  if (!name.empty()) {
    if (linked)
      s.out << fmt::format("  {} Current repo: {} ({})\n", p.green("●"), p.cyan(name), p.green("team-derudud"));
    else
      s.out << fmt::format("  {} Current repo: {} ({})\n", p.yellow("●"), p.cyan(name), p.yellow("personal"));
  }
  // The host's status line comes from the live-sync client's probe.
  s.out << fmt::format("  {} {}\n", p.dot(), p.dim("mothership status: the live-sync client is not built yet"));
  if (!config.team_repos.empty()) {
    s.out << fmt::format("  {} Team repos ({}):\n", p.dot(), config.team_repos.size());
    for (const std::string& repo : config.team_repos)
      s.out << fmt::format("    {} {}{}\n", p.dot(), p.cyan(repo), repo == name ? p.dim(" ← here") : "");
  } else {
    s.out << fmt::format("  {} No team-derudud repos. Use {} to link.\n", p.dot(), p.cyan("zelk team link"));
  }
  s.out << "\n";
  return 0;
}

// ---- responder ------------------------------------------------------------

int responder_enable(const Setup& s, const ResponderArgs& a) {
  const Paint p = out_paint(s);
  const bool saved = save_config(s, [&](config::ZelkConfig& c) {
    // Replaces the whole record and merges nothing: a resume session stored earlier is dropped
    // when this call gives none. The members are filled by position, so a change to their order in
    // AutoResponderConfig has to be made here as well.
    c.auto_responder = config::AutoResponderConfig{true, a.command, a.cooldown_secs, a.daily_cap, a.resume_session};
    return true;
  });
  if (!saved) return 1;
  s.out << fmt::format("{} Auto-responder enabled\n", p.tick());
  s.out << fmt::format("  {} Command:    {}\n", p.dot(), p.cyan(a.command));
  s.out << fmt::format("  {} Cooldown:   {}s\n", p.dot(), a.cooldown_secs);
  s.out << fmt::format("  {} Daily cap:  {}\n", p.dot(), a.daily_cap);
  if (a.resume_session) s.out << fmt::format("  {} Resume:     {}\n", p.dot(), p.cyan(*a.resume_session));
  s.out << fmt::format("\n  {} Background `{}` will spawn when team messages arrive.\n", p.info(), a.command);
  s.out << fmt::format("  {} Make sure `zelk live start` is running.\n", p.info());
  return 0;
}

int responder_disable(const Setup& s) {
  const Paint p = out_paint(s);
  const bool saved = save_config(s, [](config::ZelkConfig& c) {
    // Clears only the flag, so the command, the limits and the resume session stay stored. Where
    // there is no record, none is created.
    if (c.auto_responder) c.auto_responder->enabled = false;
    // Reports a change even when there was none, so a save is attempted on each call and a file
    // that cannot be written ends the command with 1. Unlinking an unlisted name reports no change
    // and ends with 0 on the same file.
    return true;
  });
  if (!saved) return 1;
  s.out << fmt::format("{} Auto-responder disabled\n", p.tick());
  return 0;
}

namespace {

// A counter of the state file: an unsigned integer, else 0.
std::uint64_t counter(const Json& state, std::string_view key) {
  // The file may hold valid JSON that is not an object, such as an array, which has no keys to
  // look up.
  if (!state.is_object()) return 0;
  auto it = state.find(key);
  // A fraction is not an integer here: 1.5 gives 0, not 1.
  if (it == state.end() || !it->is_number_integer()) return 0;
  // Unsigned values are taken first, because one above the int64 maximum would not fit the signed
  // read below.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const std::int64_t v = it->get<std::int64_t>();
  // A plain cast would wrap: -3 would become 18446744073709551613 instead of 0.
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

}  // namespace

int responder_status(const Setup& s) {
  const Paint p = out_paint(s);
  const config::ZelkConfig config = config::ConfigDerudur::load(s.context);
  s.out << fmt::format("\n  {} Auto-Responder\n", p.bold("Responder"));
  // A record that is present but switched off is reported like a missing one, without its stored
  // settings.
  if (config.auto_responder && config.auto_responder->enabled) {
    const config::AutoResponderConfig& r = *config.auto_responder;
    s.out << fmt::format("  {} Status:    {}\n", p.green("●"), p.green("enabled"));
    s.out << fmt::format("  {} Command:   {}\n", p.dot(), p.cyan(r.command));
    s.out << fmt::format("  {} Cooldown:  {}s\n", p.dot(), r.cooldown_secs);
    s.out << fmt::format("  {} Daily cap: {}\n", p.dot(), r.daily_cap);
    if (r.resume_session) s.out << fmt::format("  {} Resume:    {}\n", p.dot(), p.cyan(*r.resume_session));
  } else {
    s.out << fmt::format("  {} Status:    {}\n", p.yellow("●"), p.yellow("disabled"));
    s.out << fmt::format("  {} Enable with: {}\n", p.dot(), p.cyan("zelk team responder enable"));
  }
  // The responder keeps its counters at the repository's root; from a
  // subdirectory the same file counts.
  const stdfs::path state_file =
      repo::Layout(s.context.root.value_or(s.context.cwd)).live() / "responder_state.json";
  // A file that cannot be read or parsed just leaves the counter lines out. They do not depend on
  // the branch above, so a disabled responder still shows what it did.
  if (auto text = fs::read_file(state_file)) {
    if (auto state = json::parse(*text)) {
      s.out << fmt::format("  {} Today:     {} spawn(s)\n", p.dot(), counter(*state, "daily_count"));
      const std::uint64_t last = counter(*state, "last_spawn_at");
      // 0 stands for a time that is missing, unusable or really 0, and no age is worked out from
      // it.
      if (last != 0) {
        const std::uint64_t now = now_secs(s.context);
        // A last spawn later than the clock shows 0s, since the unsigned subtraction would wrap.
        // With the clock at 1700000000 and the spawn at 1699999925 the line says 75s.
        s.out << fmt::format("  {} Last:      {}s ago\n", p.dot(), now > last ? now - last : 0);
      }
    }
  }
  s.out << "\n";
  return 0;
}

// ---- zones ------------------------------------------------------------------

namespace {

// The clock callback refers to the Context behind Setup, not to a local of this function, so the
// returned sentinel may be used for as long as that Context lives.
sentinel::SentinelDerudur sentinel_of(const Setup& s) {
  const repo::Context& ctx = s.context;
  return sentinel::SentinelDerudur(ctx.cwd, [&ctx] { return now_secs(ctx); });
}

// The active agent session's id, else the command line's own.
std::string session_identity(const Setup& s, const sentinel::SentinelDerudur& sentinel) {
  const session::SessionDerudur store(s.context, static_cast<std::uint32_t>(::getpid()));
  // An active agent session owns what is claimed; otherwise the fallback id does, for example
  // "cli:main" in a plain checkout. Claiming and checking both take the identity from here. If
  // they differed, a user's own zone would look like somebody else's.
  if (auto active = store.get_active_session()) return active->session_id;
  return sentinel.cli_session_id();
}

std::string mode_name(sentinel::ZoneMode mode) { return mode == sentinel::ZoneMode::Block ? "block" : "warn"; }

std::string mode_display(const Paint& p, sentinel::ZoneMode mode) {
  return mode == sentinel::ZoneMode::Block ? p.red("block") : p.yellow("warn");
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    // Puts the separator between parts only: "a" and "b" give "a, b", and an empty list gives an
    // empty string.
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// A zone view as `list --json` gives it: the rule's members, the mode in
// lower case, and the view's state.
struct ZoneViewJson {
  std::string zone_id;
  std::string session_id;
  std::vector<std::string> patterns;
  std::string mode;
  // When unset it is written as null, so the key is present for each zone.
  std::optional<std::string> worktree;
  bool enforced = false;
  std::uint64_t age_secs = 0;
  // Has three states: true, false, and unset where there is no verdict on the owner, which is
  // written as null.
  std::optional<bool> owner_alive;
};

const json::Record<ZoneViewJson>& view_record() {
  // Built once, on the first call, and shared by reference afterwards; the language makes that
  // initialisation safe across threads. The order of the fields here is the order of the keys in
  // the output.
  static const json::Record<ZoneViewJson> table{
      json::RecordShape{.type_name = "struct ZoneView"},
      {json::field("zone_id", &ZoneViewJson::zone_id, json::as_text),
       json::field("session_id", &ZoneViewJson::session_id, json::as_text),
       json::field("patterns", &ZoneViewJson::patterns, json::text_list),
       json::field("mode", &ZoneViewJson::mode, json::as_text),
       json::nullable("worktree", &ZoneViewJson::worktree, json::as_text),
       json::field("enforced", &ZoneViewJson::enforced, json::as_bool),
       json::field("age_secs", &ZoneViewJson::age_secs, json::as_u64),
       json::nullable("owner_alive", &ZoneViewJson::owner_alive, json::as_bool)}};
  return table;
}

Json view_json(const sentinel::ZoneView& v) {
  // The values are matched to ZoneViewJson by position. Exchanging two of the same type, such as
  // the zone id and the session id, would still compile and would swap them in the output.
  return view_record().write({v.rule.zone_id, v.rule.session_id, v.rule.patterns, mode_name(v.rule.mode),
                              v.rule.worktree, v.enforced, v.age_secs, v.owner_alive});
}

}  // namespace

int zones_claim(const Setup& s, const ClaimArgs& a) {
  const Paint p = out_paint(s);
  const sentinel::SentinelDerudur sentinel = sentinel_of(s);
  const std::string session = session_identity(s, sentinel);
  // The text is not checked against a list of modes: "BLOCK" stores a warn zone, while the lines
  // below print the mode as typed.
  const sentinel::ZoneMode mode = a.mode == "block" ? sentinel::ZoneMode::Block : sentinel::ZoneMode::Warn;
  auto zone = sentinel.create_zone(session, a.patterns, mode);
  if (!zone) {
    // Nothing was stored, so nothing is claimed.
    s.err << fmt::format("{} Could not claim the zone: {}\n", kPlain.cross(), zone.error().message);
    return 1;
  }
  s.out << fmt::format("{} Zone claimed (id: {})\n", p.tick(), p.dim(zone->zone_id));
  for (const std::string& pattern : a.patterns)
    s.out << fmt::format("  {} {} ({})\n", p.dot(), p.cyan(pattern), a.mode);
  s.out << fmt::format("  {} held while this session is alive · {} to drop it\n", p.dot(),
                       p.cyan("zelk team zones release " + zone->zone_id));
  // The local claim stands whatever the board answers. A failure adds one line and leaves the
  // status at 0; a success adds nothing.
  if (auto shared = board::create_remote_zone(s, a.patterns, a.mode, a.label); !shared)
    s.out << fmt::format("  {} not shared with the team: {}\n", p.dot(), p.dim(shared.error().message));
  // The cloud mirror of the zone (sync on and a token stored): one silent,
  // best-effort push per pattern.
  if (const config::ZelkConfig cfg = config::ConfigDerudur::load(s.context); cfg.sync_enabled && cfg.cloud_api_token) {
    // A stream without a buffer discards what is written to it, which keeps the push silent.
    std::ostream nowhere(nullptr);
    for (const std::string& pattern : a.patterns) global_sync::push_zone({s.context, nowhere, false}, pattern, a.mode);
  }
  return 0;
}

int zones_list(const Setup& s, bool as_json) {
  const Paint p = out_paint(s);
  const sentinel::SentinelDerudur sentinel = sentinel_of(s);
  const std::vector<sentinel::ZoneView> views = sentinel.list_zone_views();
  // The board is asked before the format is chosen because both forms need the answer: JSON
  // carries the result or the error, while the text form prints only a failure.
  const Result<Json> remote = board::fetch_remote_zones(s);
  if (as_json) {
    Json zones = Json::array();
    for (const sentinel::ZoneView& v : views) zones.push_back(view_json(v));
    Json o = Json::object();
    o["zones"] = std::move(zones);
    // Both keys are written in either case. On a failure remote is null and remote_error holds the
    // message, so a script can tell an unavailable board from one that answered.
    o["remote"] = remote ? *remote : Json(nullptr);
    o["remote_error"] = remote ? Json(nullptr) : Json(remote.error().message);
    s.out << json::dump_pretty(o) << "\n";
    return 0;
  }
  // Expired zones stay in the list and in the total; only the enforced ones count as in force.
  const auto in_force = std::ranges::count_if(views, [](const sentinel::ZoneView& v) { return v.enforced; });
  s.out << fmt::format("\n  {} ({} in force, {} total)\n", p.bold("Sentinel Zones"), in_force, views.size());
  if (views.empty())
    s.out << fmt::format("  {} Nothing claimed. {} to claim one.\n", p.dot(), p.cyan("zelk team zones claim <pattern>"));
  for (const sentinel::ZoneView& v : views) {
    // The owner's name falls back in steps: the worktree stored in the rule, then the one found
    // for the owner, then "main".
    const std::string owner = v.rule.worktree.value_or(v.owner_worktree.value_or("main"));
    std::string state;
    // Being enforced is tested first and settles the state whatever is known of the owner. An
    // unset owner_alive does not equal false, so an expired zone without a verdict on its owner is
    // shown as idle too long.
    if (v.enforced) state = p.green("in force");
    else if (v.owner_alive == false) state = p.dim("expired — session gone");
    else state = p.dim("expired — idle too long");
    s.out << fmt::format("  {} {} [{}] {} — {}\n", p.dot(), p.cyan(owner), mode_display(p, v.rule.mode),
                         joined(v.rule.patterns), state);
    s.out << fmt::format("     {}\n", p.dim(fmt::format("id: {} · session {} · claimed {}", v.rule.zone_id,
                                                         v.rule.session_id, human_age(v.age_secs))));
  }
  if (!remote)
    s.out << fmt::format("  {} team-wide zones unavailable: {}\n", p.dot(), p.dim(remote.error().message));
  s.out << "\n";
  return 0;
}

int zones_release(const Setup& s, const std::string& zone_id) {
  const Paint p = out_paint(s);
  const bool local = sentinel_of(s).release_zone(zone_id);
  // The board is asked even after a local release, because the zone may exist on both sides or on
  // just one. Only success is kept; the error's message is dropped.
  const bool remote = board::delete_remote_zone(s, zone_id).has_value();
  // A local release decides the line, and a board failure beside it is not mentioned. An id
  // unknown on both sides goes to standard error, yet the status stays 0.
  if (local)
    s.out << fmt::format("{} Zone {} released\n", p.tick(), p.dim(zone_id));
  else if (remote)
    s.out << fmt::format("{} Zone {} released on the team board (nothing local by that id)\n", p.tick(),
                         p.dim(zone_id));
  else
    s.err << fmt::format("{} No zone {} here. {} to see what is claimed.\n", kPlain.cross(), zone_id,
                         "zelk team zones list");
  return 0;
}

int zones_check(const Setup& s, const std::string& file_path) {
  const Paint p = out_paint(s);
  const sentinel::SentinelDerudur sentinel = sentinel_of(s);
  const std::string session = session_identity(s, sentinel);
  // A relative path names a file under the directory the command runs in, as
  // everywhere on the command line; the sentinel then takes it relative to
  // the checkout.
  std::string file = file_path;
  // With the command run in the checkout's src directory, "../a.c" becomes a.c at its root. The
  // normalising works on the text alone, so the file need not exist and links are not resolved.
  // Outside a checkout the path is passed on as typed, and the messages show the typed form in
  // either case.
  if (s.context.root && stdfs::path(file_path).is_relative()) file = (s.context.cwd / file_path).lexically_normal().string();
  // The zones of others are looked up first, so a file that lies both in such a zone and in an own
  // one is reported as claimed by the other.
  if (auto other = sentinel.check_zone(session, file)) {
    s.out << fmt::format("  {} claimed by {} [{}] — {}\n", p.warn(), p.cyan(other->worktree.value_or("main")),
                         mode_display(p, other->mode), joined(other->patterns));
    s.out << fmt::format("     {}\n", p.dim(fmt::format("id: {} · session {}", other->zone_id, other->session_id)));
  } else if (auto own = sentinel.own_zone(session, file)) {
    s.out << fmt::format("{} {} is in your own zone {} — nobody else may touch it\n", p.tick(), p.cyan(file_path),
                         p.dim(own->zone_id));
  } else {
    s.out << fmt::format("{} No zone holds {} here\n", p.tick(), p.cyan(file_path));
  }
  auto remote = board::check_remote_zone(s, file_path);
  if (!remote) {
    s.out << fmt::format("  {} team-wide zones unavailable: {}\n", p.dot(), p.dim(remote.error().message));
    return 0;
  }
  // Presence and type are tested before the value is read, so a reply of another shape counts as
  // not blocked instead of raising an error.
  const bool blocked = remote->is_object() && remote->contains("blocked") && (*remote)["blocked"].is_boolean() &&
                       (*remote)["blocked"].get<bool>();
  // A reply without a conflicts array ends the command with no line about the board.
  if (!remote->is_object() || !remote->contains("conflicts") || !(*remote)["conflicts"].is_array()) return 0;
  const Json& conflicts = (*remote)["conflicts"];
  if (conflicts.empty()) {
    s.out << fmt::format("{} No zone conflicts for {}\n", p.tick(), p.cyan(file_path));
    return 0;
  }
  for (const Json& c : conflicts) {
    // An entry with a missing or non-text member still gets its line: an empty object prints as
    // "?" having claimed the area in "warn" mode. Presence is tested first because the entry is
    // const and indexing cannot add the key.
    const auto text_of = [&](const char* key, const char* fallback) {
      if (c.is_object() && c.contains(key) && c[key].is_string()) return c[key].get<std::string>();
      return std::string(fallback);
    };
    s.out << fmt::format("  {} {} has claimed this area [{}]\n", p.warn(), p.cyan(text_of("username", "?")),
                         text_of("mode", "warn"));
  }
  // The block is only reported; the command returns 0 with or without it.
  if (blocked) s.out << fmt::format("  {} Editing this file is {}\n", p.cross(), p.wrap("1;31", "blocked"));
  return 0;
}

}  // namespace zelk::team_cmd
