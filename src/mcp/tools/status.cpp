// zelk_status: the repository's semantic state, the agent's own session and
// the other agents at work, as one TOON object.

#include <fmt/format.h>
#include <git2.h>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "guard/grants/grants.hpp"
#include "identity/authority/authority.hpp"
#include "identity/manifest_sig/manifest_sig.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "mcp/notices.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "code/checkpoint/store.hpp"
#include "session/cost_reporter/cost_reporter.hpp"
#include "session/sentinel/sentinel.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk/text.hpp"
#include "zelk/time.hpp"
#include "zelk_attestation/keyfile.hpp"
#include "zelk_toon/toon.hpp"

namespace zelk::mcp {

namespace stdfs = std::filesystem;

namespace {

// Collects independent sources into one object: the git repository, config, checkpoint store,
// session store, live-sync folder, signing key, sentinel and the optional services. The helpers in
// the unnamed namespace reduce one source or value each to JSON, text or nothing. tool_status
// gives up with an error result when the repository can't be opened; past that point a source with
// nothing to offer leaves its key out or set to null or zero. The sentinel part comes late and
// needs its order kept: stale entries are cleaned up, then agents are listed, then unread messages
// are fetched for the active session.
std::string dollars(double amount) { return fmt::format("${:.4f}", amount); }

// A live-sync count file: UTF-8 text holding a count above 0.
std::optional<std::uint64_t> pending_count(const stdfs::path& path) {
  fs::ReadOptions opts;
  // Bounds the read, since a count needs a few bytes at most.
  opts.max_bytes = 256;
  auto text = fs::read_file(path, opts);
  if (!text || !json::is_valid_utf8(*text)) return std::nullopt;
  std::uint64_t n = parse_count(*text);
  // A count of 0 is treated like a missing file, so the caller leaves the key out instead of
  // showing zero pending.
  if (n == 0) return std::nullopt;
  return n;
}

// The local signing key's state, never an error.
Json signing_health(const repo::Context& context) {
  // The checks go from path to file to key and return at the first that fails, so `status` names
  // the earliest problem. `key_id` is present with "ok" alone.
  Json o = Json::object();
  auto path = manifest_sig::default_signing_key_path(context);
  if (!path) {
    o["status"] = "no_path";
    o["error"] = path.error().message;
    o["hint"] = "Set $HOME or pass --key-path explicitly to sign-bearing commands.";
    return o;
  }
  std::error_code ec;
  // The error_code overload doesn't throw. It returns false when the lookup itself fails, so that
  // case is reported as "missing" too.
  if (!stdfs::exists(*path, ec)) {
    o["status"] = "missing";
    o["key_path"] = path->string();
    o["hint"] = "No signing key on disk yet. The next zelk_log_intent or manifest sign will mint one.";
    return o;
  }
  auto key = zelk_attestation::keyfile::load_signing_key(*path);
  if (!key) {
    o["status"] = "unreadable";
    o["key_path"] = path->string();
    o["error"] = key.error().message();
    o["hint"] =
        "Keyfile exists but can't be parsed. Inspect permissions or rotate via `zelk keys sigstore-rotate`.";
    return o;
  }
  o["status"] = "ok";
  o["key_id"] = key->key_id();
  return o;
}

// The git hooks directory: core.hooksPath when set, else the git directory's
// `hooks` (what `git rev-parse --git-path hooks` prints), ".git/hooks" on failure.
stdfs::path hooks_dir(git_repository* repo) {
  git_buf buf = GIT_BUF_INIT;
  // Stays in place when libgit2 reports an error or gives no path.
  stdfs::path out = ".git/hooks";
  if (git_repository_item_path(&buf, repo, GIT_REPOSITORY_ITEM_HOOKS) == 0 && buf.ptr) out = buf.ptr;
  // The path has its own copy of the text by now, so the buffer can go. This runs after success
  // and failure alike.
  git_buf_dispose(&buf);
  return out;
}

// Sizes are in bytes, so a cut at exactly 200 could split a multi-byte character; the boundary
// helper supplies the cut point instead. Content of exactly 200 bytes passes whole, and the dots
// are added on top of the cut text.
std::string preview(const std::string& content) {
  if (content.size() <= 200) return content;
  return content.substr(0, text::floor_char_boundary(content, 200)) + "...";
}

// Division drops the remainder: 59 gives "59s ago", 3599 gives "59m ago", 7300 gives "2h ago".
// Hours are the largest unit, so 90000 gives "25h ago". A timestamp ahead of `now` counts as age
// 0, because the unsigned subtraction would wrap to a huge number.
std::string age_text(std::uint64_t now, std::uint64_t ts) {
  std::uint64_t age = now > ts ? now - ts : 0;
  if (age < 60) return fmt::format("{}s ago", age);
  if (age < 3600) return fmt::format("{}m ago", age / 60);
  return fmt::format("{}h ago", age / 3600);
}

}  // namespace

// Reads the sources in sequence and adds each to `out`, which is encoded once at the end. The
// session store is asked for the active session three times, so the later sections work with the
// state at their own moment.
Json tool_status(const ToolCall& call) {
  const McpContext& ctx = call.server.context();
  // libgit2 must be initialised before any other call to it.
  git::init();
  git_repository* raw = nullptr;
  // NO_SEARCH tries the working directory itself and no parent, so a server started in a
  // subdirectory of a checkout gets this error.
  if (git_repository_open_ext(&raw, ctx.cwd.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0)
    return error_result("Not a git repository.");
  // Takes over the handle. `raw` is still used below as a borrowed pointer, so `repo` has to live
  // until the end of the call.
  git::Repository repo(raw);
  const repo::Context& here = call.context;
  const config::ZelkConfig cfg = config::ConfigDerudur::load(here);
  const checkpoint::CheckpointStore checkpoints(raw);
  std::optional<checkpoint::CheckpointData> latest;
  // A failed query and an empty list both leave `latest` unset, which later gives a null id and 0
  // nodes.
  if (auto list = checkpoints.latest_checkpoints(1); list && !list->empty()) latest = std::move(list->front());

  const session::SessionDerudur& sessions = call.sessions;
  // Stays JSON null without an active session, so the `session` key is present either way.
  Json session = nullptr;
  const std::optional<session::AgentSession> active = sessions.get_active_session();
  if (active) {
    session = Json::object();
    session["session_id"] = active->session_id;
    session["agent_id"] = active->agent_id;
    session["phase"] = session::phase_word(active->phase);
    session["turns"] = sessions.turn_count(active->session_id);
    auto [count, types] = sessions.subagent_summary(active->session_id);
    session["subagent_count"] = static_cast<std::uint64_t>(count);
    session["subagent_types"] = types;
    session["files_touched"] = static_cast<std::uint64_t>(active->files_touched.size());
    session["checkpoints"] = active->checkpoint_count;
    // Without recorded usage there is no `tokens` key, which keeps "unknown" apart from zero
    // tokens.
    if (const auto& u = active->token_usage) {
      Json t = Json::object();
      t["input"] = u->input_tokens;
      t["output"] = u->output_tokens;
      t["cache_read"] = u->cache_read_tokens;
      t["cache_creation"] = u->cache_creation_tokens;
      t["api_calls"] = u->api_call_count;
      session["tokens"] = std::move(t);
    }
    if (auto cost = cost_reporter::calculate_session_cost(sessions, active->session_id)) {
      Json c = Json::object();
      // Four decimals keep small sums visible: 0.00123 is shown as "$0.0012".
      c["total"] = dollars(cost->total_cost);
      c["model"] = cost->model;
      c["input_cost"] = dollars(cost->input_cost);
      c["output_cost"] = dollars(cost->output_cost);
      session["estimated_cost"] = std::move(c);
    }
  }
  const repo::Layout layout(ctx.cwd);
  const stdfs::path live = layout.live();
  const auto impacts = pending_count(layout.live_impacts_pending());
  const auto conflicts = pending_count(live / "conflicts_pending");

  Json out = Json::object();
  out["strict_mode"] = cfg.strict_gatekeeper_mode;
  // A lock needs both the hash and the salt; either one alone is reported as unlocked.
  const bool locked = cfg.strict_mode_passcode_hash.has_value() && cfg.strict_mode_passcode_salt.has_value();
  out["strict_mode_locked"] = locked;
  out["dev_mode"] = cfg.dev_mode;
  // The root is the server's working directory, the checkout opened above.
  out["authority"] = authority::to_json(authority::read(
      authority::AuthorityInputs{ctx.cwd, hooks_dir(raw), cfg.strict_gatekeeper_mode, locked, cfg.dev_mode,
                                 cfg.taste_strict},
      grants::grant_states(ctx.cwd, time::epoch_seconds(here.now()))));
  // Both arms are wrapped in Json because the conditional operator needs a common type.
  out["latest_checkpoint_id"] = latest ? Json(latest->id) : Json(nullptr);
  out["logic_nodes_tracked"] = latest ? static_cast<std::uint64_t>(latest->ast_nodes.size()) : 0;
  out["total_checkpoints"] = static_cast<std::uint64_t>(checkpoints.count());
  out["session"] = std::move(session);
  if (impacts) out["live_impacts"] = Json{{"pending", *impacts}, {"hint", "Call zelk_live_impacts for details"}};
  if (conflicts)
    out["conflicts"] = Json{{"pending", *conflicts}, {"hint", "Run `zelk resolve --interactive` to settle"}};
  {
    fs::ReadOptions opts;
    // At most 1 MiB. The parsed JSON is passed on unchanged, and a file that can't be read or
    // parsed leaves the key out.
    opts.max_bytes = 1 << 20;
    if (auto text = fs::read_file(live / "peer_build", opts))
      if (auto parsed = json::parse(*text)) out["peer_build"] = std::move(*parsed);
  }
  if (auto typed = typed_intent_summary(here, 24, 0)) {
    Json t = Json::object();
    t["typed_total"] = typed->typed_total;
    t["untyped"] = typed->untyped;
    // The number of distinct types, not of intents; the totals are in the two fields before it.
    t["type_count"] = static_cast<std::uint64_t>(typed->buckets.size());
    Json buckets = Json::array();
    for (const auto& b : typed->buckets) buckets.push_back(Json{{"intent_type", b.intent_type}, {"count", b.count}});
    t["buckets"] = std::move(buckets);
    t["hint"] = "Call zelk_intent_summary for samples, or zelk_intent_query --type <T> to drill in.";
    out["typed_intents_24h"] = std::move(t);
  }
  out["signing"] = signing_health(here);

  // The clock is captured by value and is the call's own, so the sentinel and the message ages
  // below share one source of time. The result of the cleanup is dropped, so its failure doesn't
  // stop the report.
  const sentinel::SentinelDerudur sentinel(ctx.cwd,
                                           [clock = here.clock] { return time::epoch_seconds(clock()); });
  (void)sentinel.cleanup_stale();
  Json others = Json::array();
  const auto now_active = sessions.get_active_session();
  for (const Json& agent : sentinel.list_agents()) {
    auto sid = agent.find("session_id");
    // An entry counts as this agent's own on an exact session id match. Without an active session,
    // or with an id that is absent or not a string, the entry is listed among the others.
    bool own = now_active && sid != agent.end() && sid->is_string() && sid->get<std::string>() == now_active->session_id;
    if (!own) others.push_back(agent);
  }
  if (!others.empty()) {
    Json s = Json::object();
    // The count must be taken before `others` is moved on the next line.
    s["other_agents"] = static_cast<std::uint64_t>(others.size());
    s["agents"] = std::move(others);
    s["hint"] =
        "Other AI agents are active in this repo. Use `zelk_sentinel_agents` to see details, `zelk_sentinel_send` to "
        "communicate.";
    out["sentinel"] = std::move(s);
  } else {
    // The `sentinel` key is present in both cases; a reader can rely on `other_agents` being
    // there.
    out["sentinel"] = Json{{"other_agents", 0}, {"status", "You are the only active agent"}};
  }
  // Messages are looked up by session id, so without an active session there is no
  // PENDING_MESSAGES key.
  if (const auto again = sessions.get_active_session()) {
    auto unread = sentinel.get_unread_messages(again->session_id);
    if (!unread.empty()) {
      // Read once, so the ages in one report are measured from the same moment.
      const std::uint64_t now = time::epoch_seconds(here.now());
      Json list = Json::array();
      for (const auto& m : unread) {
        Json o = Json::object();
        o["id"] = m.id;
        o["from_agent"] = m.from_agent;
        // An unset `to_session` marks a broadcast.
        o["to"] = m.to_session ? "YOU (direct)" : "ALL agents (broadcast)";
        o["age"] = age_text(now, m.timestamp);
        o["preview"] = preview(m.content);
        list.push_back(std::move(o));
      }
      Json p = Json::object();
      p["BLOCKING"] = true;
      p["instruction"] =
          "You MUST read and reply to these messages BEFORE doing anything else. Call `zelk_sentinel_inbox` to read "
          "full messages, then reply with `zelk_sentinel_send`.";
      p["unread_count"] = static_cast<std::uint64_t>(unread.size());
      p["messages"] = std::move(list);
      out["PENDING_MESSAGES"] = std::move(p);
    }
  }
  // The service pointer may be null, and the service may have no summary; either way the key is
  // left out.
  if (auto* memory = call.server.services().memory)
    if (auto summary = memory->compact_summary()) out["project_memory"] = std::move(*summary);
  // The team host is asked only through its service; without one there is
  // no `team` key, as when the host is offline.
  if (auto* team = call.server.services().team)
    if (auto status = team->status()) out["team"] = std::move(*status);
  return text_result(zelk_toon::encode(out));
}

namespace tool_rows {

// Declares no arguments, in line with the empty `properties`; the handler reads none from the
// call.
const ToolDef status{
    .name = "zelk_status",
    .run = tool_status,
    .entry = R"json({
  "description": "Check the current semantic status of the repository, including active checkpoints, logic nodes tracked, and other active AI agent sessions (Sentinel). Call this at the start of every session.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {
    "title": "Zelk Status",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
