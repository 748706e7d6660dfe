// zelk_live_*: the live-sync client: impact alerts, their resolution, the
// sync status, and function bodies pushed to and pulled from teammates.

#include <fmt/format.h>

#include "cloud/cloud_request/cloud_request.hpp"
#include "awareness/radar/radar.hpp"
#include "cloud/live_sync/live_sync.hpp"
#include "live/function_sync/function_sync.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk_toon/toon.hpp"

namespace zelk::mcp {

// The server's cancel flag goes into the fetch so that a cancelled call need not wait for the
// network. A failure becomes an error result, and a success is encoded as TOON, not as JSON.
Json tool_live_impacts(const ToolCall& call) {
  auto alerts = live_sync::fetch_impacts_json(call.context, call.server.cancel_flag());
  if (!alerts) return error_result(fmt::format("Failed to fetch impacts: {}", alerts.error().message));
  return text_result(zelk_toon::encode(*alerts));
}

// Only the status counts: a 2xx reply resolves the alert whatever its body.
Json tool_live_resolve(const ToolCall& call) {
  // The dereference relies on the alert_id row in the argument table. The value is kept in its own
  // string because the body is moved into the request while the final message still needs the id.
  const std::string alert_id = *call.text("alert_id");
  Json body = Json::object();
  body["alert_id"] = alert_id;
  live_sync::Call request =
      live_sync::make_call("POST", "/api/v1/live/impacts/resolve", std::move(body), call.server.cancel_flag());
  // The timeout belongs to the request, so it has to be set before send.
  request.timeout = std::chrono::seconds(5);
  auto response = live_sync::send(call.context, request);
  if (!response) {
    // A missing token is told apart from other failures by its message text alone, so send must
    // keep reporting exactly kNoToken for this branch to be taken.
    if (response.error().message == live_sync::kNoToken) return error_result("No cloud token configured.");
    return error_result(response.error().message);
  }
  // Having a response means only that the exchange took place, so the status needs its own test:
  // 200 and 299 pass, while 302 and 404 are reported as failures.
  if (response->status < 200 || response->status > 299)
    return error_result(fmt::format("Failed to resolve: HTTP {}", cloud_request::status_line(response->status)));
  return text_result(fmt::format("Impact alert {} resolved.", alert_id));
}

// The path is held to the work tree before anything reads it, as the
// snapshot tool does.
Json tool_sync_push(const ToolCall& call) {
  const std::string file = *call.text("file_path");
  // path_escape returns a text when it refuses the path and nothing when the path is acceptable,
  // so a value here means stop.
  if (auto escape = path_escape(call.server.context(), file)) return error_result("Push failed: " + *escape);
  auto payloads = function_sync::payloads_for_file(call.context, file);
  if (!payloads) return error_result("Push failed: " + payloads.error().message);
  // A file without functions is an ordinary outcome, so it gets a plain reply and no request is
  // sent.
  if (payloads->empty()) return text_result("No identifiable functions found in file.");
  auto reply = function_sync::push_function_bodies(call.context, *payloads);
  if (!reply) return error_result("Push failed: " + reply.error().message);
  // The count reported is the service's own, not the number of payloads sent. It stays 0 when
  // "pushed" is missing, negative or not an integer; find on a reply that is not an object returns
  // end(), so that case ends at 0 too.
  std::uint64_t pushed = 0;
  if (auto p = reply->find("pushed"); p != reply->end() && p->is_number_unsigned()) pushed = p->get<std::uint64_t>();
  return text_result(fmt::format("Pushed {} functions from {} to Zelk Cloud for teammates to pull.", pushed, file));
}

// Teammates' texts are shown with their control characters replaced.
std::string printable(std::string_view s) {
  std::string out;
  // The loop variable must be unsigned: where char is signed, UTF-8 bytes from 0x80 up would be
  // negative, pass the "< 0x20" test and be replaced.
  for (unsigned char c : s) {
    // Newline and tab are replaced as well, so a name holding a line break cannot start a row of
    // its own in the dry-run list. The three bytes are U+FFFD in UTF-8.
    if (c < 0x20 || c == 0x7f) out += "\xef\xbf\xbd";
    else out.push_back(static_cast<char>(c));
  }
  return out;
}

// Both modes pull first and collect the same rows; dry_run only decides whether they are listed or
// applied. Without the flag the changes are applied, so local files may be modified by default.
Json tool_sync_pull(const ToolCall& call) {
  const bool dry_run = call.flag("dry_run").value_or(false);
  auto reply = function_sync::pull_function_bodies(call.context, false);
  if (!reply) return error_result("Pull failed: " + reply.error().message);
  std::vector<Json> rows;
  // A reply without a "functions" array leaves rows empty and is reported as zero updates, not as
  // an error.
  if (auto f = reply->find("functions"); f != reply->end() && f->is_array())
    for (const auto& r : *f) rows.push_back(r);
  if (dry_run) {
    std::string text = fmt::format("{} function update(s) available (dry run, nothing applied):\n", rows.size());
    for (const auto& r : rows) {
      // The order of the tests matters: operator[] on a const Json with an absent key is undefined
      // behaviour, so contains must come first. A row that is not an object, or a field that is
      // not a string, prints as empty text.
      auto str = [&](const char* k) { return r.contains(k) && r[k].is_string() ? r[k].get<std::string>() : std::string(); };
      text += fmt::format("- {}::{} by {}\n", printable(str("file_path")), printable(str("function_name")),
                          printable(str("pushed_by")));
    }
    return text_result(text);
  }
  // The first number in the reply is what was pulled; applied and skipped come from the apply
  // step, so the text shows how many pulled rows did not take effect.
  auto done = function_sync::apply_pulled_functions(call.context, rows, false);
  return text_result(fmt::format("Pulled {} function update(s): {} applied, {} skipped.\n", rows.size(), done.applied,
                                 done.skipped));
}

// Called by zelk_log_intent once the row has been handled, so it returns nothing and raises no
// error result. Each file is treated alone, and one that fails does not hold back the rest.
void push_intent_files(const ToolCall& call, const std::vector<std::string>& files) {
  // Only the diffs dial shares code; below it the push is not even tried, so
  // nothing is recorded for a push that could never go.
  if (files.empty() || radar::load_policy(call.context) != radar::Share::Diffs) return;
  for (const std::string& file : files) {
    // The same check as in tool_sync_push, again before the file is read, but here a refused path
    // is passed over silently.
    if (path_escape(call.server.context(), file)) continue;
    auto payloads = function_sync::payloads_for_file(call.context, file);
    // Failed extraction and a file without functions are treated alike: there is nothing to send,
    // so the loop moves on.
    if (!payloads || payloads->empty()) continue;
    (void)function_sync::push_function_bodies(call.context, *payloads);  // best effort: the intent is logged already
  }
}

Json tool_sync_status(const ToolCall& call) {
  // The five-second bound and the cancel flag keep a status query from holding up the session when
  // the service is slow.
  auto status = live_sync::fetch_sync_status_within(call.context, std::chrono::seconds(5), call.server.cancel_flag());
  if (!status) return error_result(fmt::format("Sync status failed: {}", status.error().message));
  return text_result(zelk_toon::encode(*status));
}

namespace tool_rows {

using K = ArgCheck::Kind;

// No .args is given because the handler reads no arguments; the member keeps its default.
const ToolDef live_impacts{
    .name = "zelk_live_impacts",
    .run = tool_live_impacts,
    .entry = R"json({
  "description": "Fetch unresolved cross-branch impact alerts from Zelk Cloud. Shows functions on other branches that were modified or deleted while your code depends on them. Call at session start and periodically during long sessions.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {
    "title": "Live Impacts",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

// The message makes a missing alert_id fail with a clear text before the handler dereferences it.
constexpr ArgCheck kLiveResolveArgs[] = {
    {"alert_id", K::text, "alert_id is required."},
};

const ToolDef live_resolve{
    .name = "zelk_live_resolve",
    .run = tool_live_resolve,
    .args = kLiveResolveArgs,
    .entry = R"json({
  "description": "Mark an impact alert as resolved after you have reviewed and fixed the dependency conflict. This dismisses the alert from future queries.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "alert_id": {
        "type": "string",
        "description": "The UUID of the impact alert to resolve."
      }
    },
    "required": [
      "alert_id"
    ]
  },
  "annotations": {
    "title": "Resolve Impact Alert",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "gate"
  }
})json"};

// This row backs the unchecked dereference in tool_sync_push. It should stay in step with the
// "required" list in the schema below, which tells clients the same rule.
constexpr ArgCheck kLiveSyncPushArgs[] = {
    {"file_path", K::text, "Missing required parameter: file_path"},
};

const ToolDef live_sync_push{
    .name = "zelk_live_sync_push",
    .run = tool_sync_push,
    .args = kLiveSyncPushArgs,
    .entry = R"json({
  "description": "Push function bodies from a file to Zelk Cloud so teammates can pull them. Use after editing a file to share your changes at the function level — no need to wait for a commit or a push.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "file_path": {
        "type": "string",
        "description": "Path to the file whose functions to push."
      }
    },
    "required": [
      "file_path"
    ]
  },
  "annotations": {
    "title": "Push Function Sync",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": true,
    "zelkCapability": "gate"
  }
})json"};

// dry_run has no message because leaving it out is valid and means false.
constexpr ArgCheck kLiveSyncPullArgs[] = {
    {"dry_run", K::boolean},
};

// destructiveHint is true here, unlike in the other live tools, because applying a pull can
// overwrite local function bodies. The hint covers the whole tool, dry runs included.
const ToolDef live_sync_pull{
    .name = "zelk_live_sync_pull",
    .run = tool_sync_pull,
    .args = kLiveSyncPullArgs,
    .entry = R"json({
  "description": "Pull function-level changes from teammates and apply them to your local files. Shows what changed and applies updates at the AST level with automatic snapshots for safety.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "dry_run": {
        "type": "boolean",
        "description": "If true, show what would change without applying. Default: false."
      }
    }
  },
  "annotations": {
    "title": "Pull Function Sync",
    "readOnlyHint": false,
    "destructiveHint": true,
    "idempotentHint": false,
    "openWorldHint": true,
    "zelkCapability": "gate"
  }
})json"};

const ToolDef live_sync_status{
    .name = "zelk_live_sync_status",
    .run = tool_sync_status,
    .entry = R"json({
  "description": "Check function-level sync status: pending changes from teammates, total synced functions, and active pushers.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  },
  "annotations": {
    "title": "Sync Status",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
