// zelk_handover: the recent semantic history of the repository as one XML
// block for the next agent; zelk_handover_cloud_*: the cloud hand-over ledger,
// listed and pushed.

#include <fmt/format.h>
#include <git2.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "code/checkpoint/store.hpp"
#include "code/parser/semantic_parser.hpp"
#include "helpers/redact_paths/redact_paths.hpp"
#include "intent/intent_query/summary.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk/time.hpp"
#include "zelk_blockstore/recall_narrate.hpp"
#include "zelk_redact/redact.hpp"

namespace zelk::mcp {

namespace stdfs = std::filesystem;

namespace {

// The most checkpoints, node lines per checkpoint and signed blocks shown.
constexpr std::size_t kCheckpointsShown = 3;
// This caps the lines, not the reported count: 75 matching nodes are announced as count="75"
// shown="60", and the last 15 are left out.
constexpr std::size_t kNodesShown = 60;
constexpr std::size_t kBlocksShown = 3;
// The prose windows: a day of blocks (five listed) and of typed intents (one
// sample per type).
constexpr std::int64_t kWindowHours = 24;
// This and the hours go both to the narrators and into the printed attributes, so the reader can
// tell how much the summary covers.
constexpr std::size_t kBlockListLimit = 5;
constexpr std::size_t kSamplesPerType = 1;
// A block file is a small signed document; anything larger is not one.
constexpr std::size_t kMaxBlockBytes = std::size_t{4} << 20;

// The five XML special characters as entities; everything else unchanged.
std::string xml_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // One pass over the input keeps the ampersands of the entities just written from being escaped
  // again: "a<b&c" becomes "a&lt;b&amp;c".
  for (char c : s) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// A prose text inside CDATA: a "]]>" in it would end the section early.
std::string cdata_safe(std::string_view s) {
  std::string out;
  std::size_t from = 0;
  // Each round copies the text before a match and resumes three characters later, behind the
  // terminator.
  for (std::size_t at; (at = s.find("]]>", from)) != std::string_view::npos; from = at + 3) {
    out.append(s, from, at - from);
    // The terminator is split over two sections: the first ends after "]]" and the next starts
    // with ">". An XML reader that joins them gets the original text back, so "a]]>b" survives
    // unchanged.
    out += "]]]]><![CDATA[>";
  }
  // Copies the rest after the last match, or the whole text when there was none.
  out.append(s, from);
  return out;
}

// The names a checkpoint changed against the next older one: a renamed
// node counts under its new name.
std::set<std::string> changed_names(const checkpoint::CheckpointData& older, const checkpoint::CheckpointData& newer) {
  std::set<std::string> names;
  // The older nodes go first; swapping the two would turn renames around, and the old name would
  // be looked up in the newer checkpoint.
  for (const auto& entry : parser::SemanticParser::diff_nodes(older.ast_nodes, newer.ast_nodes)) {
    // A rename entry "foo -> bar" yields "bar": the four characters of the arrow with its spaces
    // are skipped. An entry without an arrow is taken whole.
    const std::size_t arrow = entry.name.rfind(" -> ");
    names.insert(arrow == std::string::npos ? entry.name : entry.name.substr(arrow + 4));
  }
  return names;
}

// Joins the dependencies with commas, adding the uri where there is one: a plain "open" and a
// "read" with uri "lib/io" give "open,read=lib/io".
std::string calls_of(const models::AstNode& node) {
  std::string out;
  for (const auto& dep : node.dependencies) {
    if (!out.empty()) out += ',';
    out += dep.uri ? fmt::format("{}={}", dep.name, *dep.uri) : dep.name;
  }
  return out;
}

// Checkpoint values go in as stored; only the intent's line feeds become
// spaces, so that each element keeps to its line.
void append_checkpoint(std::string& out, const checkpoint::CheckpointData& cp, const std::set<std::string>& names) {
  std::string intent = cp.intent;
  std::replace(intent.begin(), intent.end(), '\n', ' ');
  out += fmt::format("  <checkpoint id=\"{}\" agent=\"{}\">\n", cp.id, cp.agent_id);
  out += fmt::format("    <intent>{}</intent>\n", intent);
  // Pointers into the checkpoint's own nodes, which spare copying them; they hold because cp
  // outlives this function and is not changed.
  std::vector<const models::AstNode*> shown;
  // A changed name that no node of this checkpoint bears is not listed, and two nodes sharing a
  // changed name both are. Nodes without an identifier cannot be matched, and this test also makes
  // the dereference below valid.
  for (const auto& node : cp.ast_nodes)
    if (node.identifier && names.contains(*node.identifier)) shown.push_back(&node);
  out += fmt::format("    <modified_nodes count=\"{}\"", shown.size());
  // The attribute appears only when the list is cut, so its absence means that the list is
  // complete.
  if (shown.size() > kNodesShown) out += fmt::format(" shown=\"{}\"", kNodesShown);
  out += ">\n";
  for (std::size_t i = 0; i < shown.size() && i < kNodesShown; ++i) {
    const auto& node = *shown[i];
    out += fmt::format("      <node type=\"{}\" name=\"{}\"", node.kind, *node.identifier);
    if (!node.dependencies.empty()) out += fmt::format(" calls=\"{}\"", calls_of(node));
    out += "/>\n";
  }
  out += "    </modified_nodes>\n";
  out += "  </checkpoint>\n";
}

// Looks up a string by JSON pointer. The contains test comes first because at throws on a path
// that does not exist; a missing value and one of another type both give nullopt, which lets
// callers chain fallbacks.
std::optional<std::string> pointer_text(const Json& doc, const char* pointer) {
  const Json::json_pointer ptr(pointer);
  if (!doc.contains(ptr)) return std::nullopt;
  const Json& v = doc.at(ptr);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// The integer counterpart of pointer_text, with the same answer for a missing value.
std::optional<std::int64_t> pointer_i64(const Json& doc, const char* pointer) {
  const Json::json_pointer ptr(pointer);
  if (!doc.contains(ptr)) return std::nullopt;
  const Json& v = doc.at(ptr);
  // nlohmann counts unsigned values as integers too, so this must come before the general test:
  // 9223372036854775808, one above the signed maximum, would otherwise come out negative.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;  // a fraction or a non-number
}

// The three block files with the greatest names, smallest of them first. A
// file that cannot be read or parsed drops out without a substitute.
void append_signed_intents(std::string& out, const stdfs::path& dir) {
  // The error_code overload does not throw on a missing directory; a repository without a block
  // folder simply adds nothing to the output.
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<stdfs::path> files;
  for (const stdfs::directory_iterator end; it != end; it.increment(ec)) {
    // An error in the middle of the listing ends it, and the files found so far are still used.
    if (ec) break;
    const stdfs::path& p = it->path();
    if (p.extension() == ".json") files.push_back(p);
  }
  if (files.empty()) return;
  // Directory iteration has no defined order, so the names are sorted before the last ones are
  // picked.
  std::sort(files.begin(), files.end());
  // Five files give 2, so indexes 2, 3 and 4 are shown; two files give 0. The comparison keeps the
  // unsigned subtraction from wrapping when there are fewer than three.
  const std::size_t first = files.size() > kBlocksShown ? files.size() - kBlocksShown : 0;
  // The element opens as soon as one candidate file exists, so it can end up empty if none of
  // those picked can be read and parsed.
  out += "  <recent_signed_intents>\n";
  fs::ReadOptions ro;
  ro.max_bytes = kMaxBlockBytes;
  for (std::size_t i = first; i < files.size(); ++i) {
    auto text = fs::read_file(files[i], ro);
    if (!text) continue;
    auto doc = json::parse(*text);
    if (!doc) continue;
    std::string block_id = "?";
    // The document may be valid JSON without being an object, and indexing such a value with a key
    // would throw; it then keeps "?" as its id.
    if (doc->is_object() && doc->contains("id") && (*doc)["id"].is_string()) block_id = (*doc)["id"].get<std::string>();
    const std::string intent = pointer_text(*doc, "/payload/body/intent").value_or("?");
    const std::string key_id = pointer_text(*doc, "/provenance/signature/key_id").value_or("?");
    auto human = pointer_text(*doc, "/payload/body/human_id");
    // The id in the body wins and the provenance entry is only the fallback. If both are missing,
    // the attribute is left out instead of printed as "?".
    if (!human) human = pointer_text(*doc, "/provenance/on_behalf_of");
    const auto rekor_uuid = pointer_text(*doc, "/attestations/rekor/uuid");
    const auto rekor_index = pointer_i64(*doc, "/attestations/rekor/log_index");
    out += fmt::format("    <intent block_id=\"{}\" key_id=\"{}\"", xml_escape(block_id), xml_escape(key_id));
    if (human) out += fmt::format(" human_id=\"{}\"", xml_escape(*human));
    // The log entry is cited only when both the uuid and the index are there; one alone is
    // dropped.
    if (rekor_uuid && rekor_index)
      out += fmt::format(" rekor_uuid=\"{}\" rekor_log_index=\"{}\"", xml_escape(*rekor_uuid), *rekor_index);
    out += fmt::format(">{}</intent>\n", xml_escape(intent));
  }
  out += "  </recent_signed_intents>\n";
}

}  // namespace

// Builds the block from four sources in a fixed order: the latest checkpoints, the signed block
// files, then the two prose summaries, each of which is left out when its narrator returns
// nothing. Only the repository and the checkpoint listing can make the tool fail.
Json tool_handover(const ToolCall& call) {
  // The agent name appears only in the heading above the block; it does not change what the block
  // contains.
  const std::string agent = call.text("agent").value_or("claude");
  const repo::Context& here = call.context;
  git::init();
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, here.cwd.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0)
    return error_result("Not a git repository.");
  // The wrapper takes over the handle only after the open succeeded. raw stays in use for the
  // store, so repo is declared before it and is destroyed after it.
  git::Repository repo(raw);
  const checkpoint::CheckpointStore store(raw);
  auto all = store.get_all_checkpoints();
  // Only a failed listing is an error. An empty one goes on, and the block then holds just the
  // signed intents and summaries there are.
  if (!all) return error_result(fmt::format("Failed to load checkpoints: {}", all.error().message));

  std::string block = "<zelk_semantic_context>\n";
  for (std::size_t i = 0; i < all->size() && i < kCheckpointsShown; ++i) {
    // The list is read as newest first, so the entry at i + 1 is the older neighbour. The oldest
    // checkpoint has none and gets an empty set: with two checkpoints in all, the second is shown
    // with count="0".
    const std::set<std::string> names = i + 1 < all->size() ? changed_names((*all)[i + 1], (*all)[i])
                                                            : std::set<std::string>{};
    append_checkpoint(block, (*all)[i], names);
  }
  const repo::Layout layout(here.cwd);
  append_signed_intents(block, layout.blocks());
  if (auto prose = zelk_blockstore::recall_narrate::narrate_recent_blocks_prose(
          layout.blocks(), kWindowHours, kBlockListLimit, time::unix_millis(here.now())))
    block += fmt::format(
        "  <block_window_summary since_hours=\"{}\" list_limit=\"{}\"><![CDATA[\n{}]]></block_window_summary>\n",
        kWindowHours, kBlockListLimit, cdata_safe(*prose));
  // This narrator is given the clock in seconds, the one above in milliseconds; mixing them up
  // would shift the window far off the last day.
  if (auto prose = intent_query::narrate_typed_intents_prose(layout.intent_log(), kWindowHours, kSamplesPerType,
                                                             time::epoch_seconds(here.now())))
    block += fmt::format(
        "  <typed_intent_summary since_hours=\"{}\" sample_per_type=\"{}\"><![CDATA[\n{}]]></typed_intent_summary>\n",
        kWindowHours, kSamplesPerType, cdata_safe(*prose));
  block += "</zelk_semantic_context>";
  return text_result(fmt::format("Handover context for {}:\n\n{}", agent, block));
}

// The query text is appended straight to the path, so it has to bring its own question mark. page
// and limit are passed to it without a default or cap from this function.
Json tool_handover_cloud_list(const ToolCall& call) {
  Query q;
  q.add("page", call.i64("page"));
  q.add("limit", call.i64("limit"));
  return exchange(call, "handover-cloud-list", "GET", "/api/v2/handovers" + q.text, std::nullopt, k20s);
}

// Sends only the fields the caller gave. None of the four is demanded here, so the body can be an
// empty object.
Json tool_handover_cloud_push(const ToolCall& call) {
  Json body = Json::object();
  const repo::Context& rctx = call.context;
  // Stays unset when the context knows no home folder; the path shortening below receives it
  // either way.
  std::optional<std::string> home;
  if (rctx.home) home = rctx.home->string();
  // A fixed list of keys, so other arguments in the call are not forwarded to the cloud.
  for (const char* key : {"session_id", "agent_name", "summary", "token_count"}) {
    const Json* v = call.value(key);
    if (!v) continue;
    // The summary leaves the machine scrubbed of credentials and with local
    // paths shortened.
    if (std::string_view(key) == "summary" && v->is_string()) {
      // Built at the first summary and shared by later calls; the language makes this
      // initialisation happen once even with concurrent callers.
      static const zelk_redact::Redactor redactor;
      // Credentials are scrubbed first, and the paths are shortened in the result of that.
      body[key] = redact_paths::redact_local_paths(redactor.run(v->get<std::string>()), home);
    }
    else
      body[key] = *v;
  }
  return exchange(call, "handover-cloud-push", "POST", "/api/v2/handovers", body, k20s);
}

namespace tool_rows {

using K = ArgCheck::Kind;

// The name must match the one tool_handover reads and the property in the schema below; nothing
// here ties the three together.
constexpr ArgCheck kHandoverArgs[] = {
    {"agent", K::text},
};

const ToolDef handover{
    .name = "zelk_handover",
    .run = tool_handover,
    .args = kHandoverArgs,
    .entry = R"json({
  "description": "Generate a dense, token-optimized XML context block containing the full semantic state of the codebase. Use this to hand off context to another AI agent (Claude, Gemini, Cursor) without losing architectural understanding. Far more compact than re-reading the underlying files; the exact reduction depends on repo size and is an estimate, not a measured guarantee.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "agent": {
        "type": "string",
        "description": "Target agent name (e.g., 'claude', 'gemini', 'cursor')."
      }
    },
    "required": [
      "agent"
    ]
  },
  "annotations": {
    "title": "Generate Handover Payload",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// Both are signed integers, matching the i64 reads in tool_handover_cloud_list. The default and
// the cap named in the schema are not part of these rows.
constexpr ArgCheck kHandoverCloudListArgs[] = {
    {"page", K::i64},
    {"limit", K::i64},
};

const ToolDef handover_cloud_list{
    .name = "zelk_handover_cloud_list",
    .run = tool_handover_cloud_list,
    .args = kHandoverCloudListArgs,
    .entry = R"json({
  "description": "List handovers stored in the cloud handover ledger (cross-machine pickup). Returns paginated rows with (id, session_id, agent_name, summary, token_count, created_at), newest first. Use this when joining a session another agent left mid-stream — the local `zelk_handover` tool generates a payload, this lists what's already been pushed.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "page": {
        "type": "integer",
        "description": "1-based page number. Default 1."
      },
      "limit": {
        "type": "integer",
        "description": "Max rows per page. Default 50, capped at 200."
      }
    }
  },
  "annotations": {
    "title": "List Cloud Handovers",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

// These rows repeat the key list in tool_handover_cloud_push. A new field needs an entry there,
// here and in the schema; one added only here would be checked and then not sent.
constexpr ArgCheck kHandoverCloudPushArgs[] = {
    {"session_id", K::text},
    {"agent_name", K::text},
    {"summary", K::text},
    {"token_count", K::i64},
};

// Marked neither read-only nor idempotent because each call issues a POST, so a repeated call is a
// second request.
const ToolDef handover_cloud_push{
    .name = "zelk_handover_cloud_push",
    .run = tool_handover_cloud_push,
    .args = kHandoverCloudPushArgs,
    .entry = R"json({
  "description": "Push a handover record to the cloud handover ledger so another agent (on another machine, in another conversation) can discover and resume the work. The local `zelk_handover` tool produces the payload; this tool persists a summary line so the receiving agent can find it.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "session_id": {
        "type": "string",
        "description": "Session identifier the receiving agent will resume against."
      },
      "agent_name": {
        "type": "string",
        "description": "Source agent name, e.g. 'claude', 'cursor', 'gemini'."
      },
      "summary": {
        "type": "string",
        "description": "One-paragraph human-readable summary of where the session was when the handover was generated."
      },
      "token_count": {
        "type": "integer",
        "description": "Optional: token count of the source session at handover time, for downstream sizing."
      }
    }
  },
  "annotations": {
    "title": "Push Cloud Handover",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
