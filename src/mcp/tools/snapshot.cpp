// zelk_snapshot and zelk_snapshot_list: pre-edit snapshots and their list.
// The snapshot store works on paths relative to the process's working
// directory, which is the server's working directory.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cloud/global_sync/global_sync.hpp"
#include "intent/edit_reason/edit_reason.hpp"
#include "mcp/repo_root.hpp"
#include "mcp/server.hpp"
#include "code/parser/semantic_parser.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "mcp/tools/tools.hpp"
#include "session/sentinel/sentinel.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/time.hpp"
#include "code/snapshot/snapshot.hpp"
#include "zelk_toon/toon.hpp"

namespace zelk::mcp {

namespace stdfs = std::filesystem;

namespace {

// The names of the file's functions for its sentinel claim; "__file__" when
// the file cannot be read or parsed or names none.
std::vector<std::string> function_names(const McpContext& ctx, const std::string& file_path) {
  const std::vector<std::string> whole = {"__file__"};
  std::string ext = stdfs::path(file_path).extension().string();
  // A size of 1 or less covers both no extension, as in "Makefile" or ".gitignore", and a lone
  // dot, as in "a.". Past this test the dot is removed, so the parser is given "cpp" and not
  // ".cpp".
  if (ext.size() <= 1 || !json::is_valid_utf8(ext)) return whole;
  ext.erase(0, 1);
  stdfs::path p(file_path);
  // A relative path is read against the server's recorded directory, the same base that
  // path_escape uses.
  auto text = fs::read_file(p.is_absolute() ? p : ctx.cwd / p);
  if (!text) return whole;
  auto parser = parser::SemanticParser::create();
  if (!parser) return whole;
  auto nodes = parser->parse_file(*text, ext);
  if (!nodes) return whole;
  std::vector<std::string> names;
  // Nodes without a name are passed over. Names are not made unique, so two overloads of one
  // function are listed twice.
  for (const auto& n : *nodes)
    if (n.identifier) names.push_back(*n.identifier);
  return names.empty() ? whole : names;
}

// Words one zone hit for the reply. BLOCKED and WARNING differ in wording alone: the snapshot has
// been taken by then and nothing is stopped here.
std::string zone_entry(const ZoneHit& zone, const std::string& file_path) {
  std::string patterns = "[";
  for (std::size_t i = 0; i < zone.patterns.size(); ++i) {
    if (i) patterns += ", ";
    patterns += json::dump(Json(zone.patterns[i]));
  }
  patterns += "]";
  return fmt::format("\n⚠️ ZONE {}: File '{}' is in zone '{}' owned by session {}. Patterns: {}",
                     zone.block ? "BLOCKED" : "WARNING", file_path, zone.zone_id, zone.owner_session, patterns);
}

// `blocked` picks both the heading and the closing instruction, so the two cannot contradict each
// other. The claims are listed in between, in the order received.
std::string team_zone_entry(const TeamZoneAnswer& answer) {
  std::string text = fmt::format("\n🚨 TEAM ZONE {}: This file is claimed by a teammate on the mothership:\n",
                                 answer.blocked ? "BLOCKED" : "WARNING");
  for (const TeamClaim& c : answer.conflicts) text += fmt::format("  - {} [{}] {}\n", c.username, c.mode, c.label);
  text += answer.blocked ? "You MUST NOT edit this file. Coordinate with the zone owner first via `zelk_msg_send`."
                         : "Proceed with caution — notify the zone owner via `zelk_msg_send` before making changes.";
  return text;
}

}  // namespace

// Returns the reason a path is refused, or nothing when it lies inside the work tree. Callers must
// stop on a reason, before they touch the file.
std::optional<std::string> path_escape(const McpContext& ctx, std::string_view file_path) {
  // Checked before the path meets the file system, which would stop at a NUL.
  if (auto why = path_text_refusal(file_path)) return fmt::format("the file path is refused: {}", *why);
  std::error_code ec;
  stdfs::path root = repo_root_or_cwd(ctx.cwd);
  // The root is resolved too, because the given path will be. If the work tree were reached
  // through a link and only one side resolved, paths inside it would seem to lie outside.
  stdfs::path root_real = stdfs::weakly_canonical(root, ec);
  if (ec) root_real = root;
  stdfs::path given(file_path);
  // Relative paths start at the working directory, not the root. With root /r and directory
  // /r/src, "../a.cpp" becomes /r/a.cpp and passes, while "../../x" becomes /x and is refused.
  stdfs::path full = given.is_absolute() ? given : ctx.cwd / given;
  // Links are resolved as far as the path exists, so a link that leads out of
  // the work tree is caught like a ".." that does.
  stdfs::path real = stdfs::weakly_canonical(full, ec);
  // If resolving fails, ".." parts are still folded by text, so the test below does not see them
  // unfolded in the middle of a path.
  if (ec) real = full.lexically_normal();
  auto rel = real.lexically_relative(root_real);
  // Compares whole path parts, not characters: for root /r, the sibling /r-old gives "../r-old"
  // and is refused, where a plain prefix test would let it through. The root itself gives "." and
  // passes. The emptiness test must come first, since begin() of an empty path must not be
  // dereferenced.
  if (!rel.empty() && *rel.begin() != ".." && !rel.is_absolute()) return std::nullopt;
  return fmt::format("{} lies outside the work tree {}", std::string(file_path), root_real.string());
}

// Takes the snapshot, then claims the file's functions and reports collisions and zones. After the
// path check, a failed snapshot is the one thing that ends the call with an error; the later
// findings just add text to a successful reply.
Json tool_snapshot(const ToolCall& call) {
  const McpContext& ctx = call.server.context();
  auto file_path = call.text("file_path");
  // Trimmed, so a `why` of nothing but spaces counts as not given.
  const std::string why = trim_copy(call.text("why").value_or(""));
  // A path outside the work tree is refused before anything is read or written.
  if (auto escape = path_escape(ctx, *file_path)) return error_result("Snapshot failed: " + *escape);
  const auto own_pid = static_cast<std::uint32_t>(ctx.pid);
  const repo::Context& here = call.context;
  const session::SessionDerudur& sessions = call.sessions;
  // Recorded before anything below can fail.
  sessions.touch_file(*file_path);
  const stdfs::path root = repo_root_or_cwd(ctx.cwd);
  if (!why.empty()) {
    std::optional<std::string> sid;
    if (auto active = sessions.get_active_session()) sid = active->session_id;
    // The reason is a hint for the next commit: a reason that cannot be stored never holds up
    // the snapshot the agent asked for.
    (void)edit_reason::record(root, *file_path, why, sid, time::epoch_seconds(here.now()));
  }
  auto id = snapshot::SnapshotStore(here, global_sync::snapshot_announcer(here)).snapshot_file(*file_path, "mcp_pre_edit", "MCP Agent");
  // By this point the touched file and the reason have already been recorded, and they stay so
  // even though the call fails.
  if (!id) return error_result("Snapshot failed: " + id.error().message);
  std::string text = fmt::format("Snapshot saved: {}. File '{}' can now be recovered with `zelk rewind`.", *id,
                                 *file_path);
  if (!why.empty())
    text += fmt::format("\nReason recorded against {}: \"{}\"", *file_path, why);
  else
    text +=
        "\nNo reason recorded for this file. Pass `why` — one line on what you are changing here and what it is "
        "for — so the intent log carries your reasoning next to this file, not just the fact that it changed.";
  // Claims are held in a session's name, so without an active session neither claims nor zones are
  // looked at and the reply ends with the snapshot text.
  if (auto active = sessions.get_active_session()) {
    // The process id stored with the session comes first; the server's own id stands in when the
    // session has none.
    const std::uint32_t pid = active->pid.value_or(own_pid);
    const std::vector<std::string> names = function_names(ctx, *file_path);
    const sentinel::SentinelDerudur& sentinel = call.sentinel;
    // Stale sessions are cleared before the claim, so that claims left by an agent that has gone
    // are not reported as collisions.
    if (std::size_t n = sentinel.cleanup_stale()) text += fmt::format("\nSentinel: cleaned {} stale session(s).", n);
    auto collisions = sentinel.claim_functions(active->session_id, active->agent_id, pid, *file_path, names);
    if (!collisions.empty()) {
      text += "\n\n⚠️ SENTINEL COLLISION: Another agent is editing the same functions:\n";
      for (const auto& c : collisions)
        text += fmt::format("  - {}::{} (held by session {} / agent {})\n", c.file_path, c.function_name,
                            c.held_by_session, c.held_by_agent);
      text += "Coordinate with the other session to avoid conflicts.";
    }
    // Zones: the sentinel's own zones, unless the program edge hands in
    // another source; the team host's claims answer only through their
    // service, and without it there is no team zone to report.
    const ToolServices& services = call.server.services();
    std::optional<ZoneHit> zone;
    // A zone source handed in replaces the sentinel's own zones and does not add to them: if it
    // finds nothing, the sentinel is not asked.
    if (services.zones) {
      zone = services.zones->check_zone(active->session_id, *file_path);
    } else if (auto rule = sentinel.check_zone(active->session_id, *file_path)) {
      // Fields are filled by position, so their order must match ZoneHit. Any mode other than
      // Block becomes a warning.
      zone = ZoneHit{rule->zone_id, rule->session_id, rule->patterns, rule->mode == sentinel::ZoneMode::Block};
    }
    if (zone) text += "\n" + zone_entry(*zone, *file_path);
    if (services.team_zones)
      if (auto answer = services.team_zones->check_remote_zone(*file_path); answer && !answer->conflicts.empty())
        text += "\n" + team_zone_entry(*answer);
  }
  return text_result(std::move(text));
}

Json tool_snapshot_list(const ToolCall& call) {
  auto file_path = call.text("file_path");
  const snapshot::SnapshotStore store(call.context);
  auto list = file_path ? store.get_snapshots_for_file(*file_path) : store.get_all_snapshots();
  if (list.empty()) return text_result("No snapshots found. Use zelk_snapshot before editing files.");
  Json doc = Json::object();
  // The count covers every match while the list stops at 20, so 35 snapshots give a count of 35
  // with 20 items. The reader can tell from this that the list was cut.
  doc["count"] = static_cast<std::uint64_t>(list.size());
  Json items = Json::array();
  for (std::size_t i = 0; i < list.size() && i < 20; ++i) {
    Json o = Json::object();
    o["file"] = list[i].file_path;
    o["trigger"] = list[i].trigger;
    o["agent"] = list[i].agent_id;
    o["ts"] = list[i].timestamp;
    items.push_back(std::move(o));
  }
  doc["snapshots"] = std::move(items);
  return text_result(zelk_toon::encode(doc));
}

namespace tool_rows {

using K = ArgCheck::Kind;

// `why` has no message because it is optional; leaving it out brings a reminder in the reply, not
// a refusal.
constexpr ArgCheck kSnapshotArgs[] = {
    {"file_path", K::text, "file_path is required."},
    {"why", K::text},
};

const ToolDef snapshot{
    .name = "zelk_snapshot",
    .run = tool_snapshot,
    .args = kSnapshotArgs,
    .entry = R"json({
  "description": "IMPORTANT: Call this BEFORE modifying any file. Takes a durable snapshot of a file so it can be recovered with `zelk rewind` even without a git commit. This is your safety net against AI hallucinations destroying work.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "file_path": {
        "type": "string",
        "description": "Path to the file to snapshot before editing."
      },
      "why": {
        "type": "string",
        "description": "One short line: why you are changing THIS file. It is written into the intent log against this file, so a reviewer asking about a line here gets your reason instead of a whole-commit summary. Say the reason, not the mechanics — 'switch retry to exponential backoff so we stop tripping the rate limit', not 'edit retry_logic'."
      }
    },
    "required": [
      "file_path"
    ]
  },
  "annotations": {
    "title": "Snapshot File",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// The filter is optional, which is why the schema below has no `required` list.
constexpr ArgCheck kSnapshotListArgs[] = {
    {"file_path", K::text},
};

const ToolDef snapshot_list{
    .name = "zelk_snapshot_list",
    .run = tool_snapshot_list,
    .args = kSnapshotListArgs,
    .entry = R"json({
  "description": "List all durable file snapshots. Shows files that have been snapshotted and can be recovered with `zelk rewind`.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "file_path": {
        "type": "string",
        "description": "Optional: filter snapshots for a specific file."
      }
    }
  },
  "annotations": {
    "title": "List Snapshots",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
