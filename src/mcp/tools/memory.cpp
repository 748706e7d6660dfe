// zelk_memory_*: the checkout's project memory read, written, forgotten and compacted, and its
// cloud copy listed and pushed.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "memory/decay/decay.hpp"
#include "memory/memory_cloud/memory_cloud.hpp"
#include "memory/reconcile/reconcile.hpp"
#include "memory/search/search.hpp"
#include "memory/signing/signing.hpp"
#include "memory/store/store.hpp"
#include "session/session_store/session_store.hpp"
#include "worklog/embeddings/embeddings.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk_toon/toon.hpp"

namespace zelk::mcp {

namespace {

namespace mem = zelk::memory;

// Local tools build a MemoryStore from the call's context each time, while the cloud tools send
// HTTP requests through exchange. A write branches on its section: identity, timeline and
// architecture go straight to the store, and other names go through reconciliation with a model,
// an embedder and a signing key. A read takes the full view or a search, strips the embedding
// vectors and encodes the rest as TOON. Cloud push links both sides by loading a stored entry and
// sending it on. The tables at the end name the arguments each tool accepts.
mem::Embedder embedder_of(const repo::Context& context) {
  // The settings are read once and copied into the returned function, which can therefore outlive
  // this call and holds no reference to the context.
  const auto settings = embeddings::from_config(context);
  return [settings](std::string_view text) -> std::optional<std::vector<float>> {
    auto v = embeddings::embed(text, settings);
    // A failed embedding becomes an empty optional and its error is dropped, so whoever calls the
    // embedder learns only that there is no vector.
    if (!v) return std::nullopt;
    return std::move(v->first);
  };
}

// Built like the embedder, with the settings captured by value, but the result of call_ai is
// passed on unchanged, so the caller can see why a model call failed.
mem::ModelCall model_of(const repo::Context& context) {
  const auto settings = mem::model_settings_from_config(context);
  return [settings](std::string_view prompt) { return mem::call_ai(prompt, settings); };
}

// Splits at commas, trims each piece and drops empty ones, keeping order and duplicates. "a, b,,c"
// gives a, b and c: the empty piece between the two commas is skipped. Absent text gives an empty
// list.
std::vector<std::string> comma_list(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  std::size_t start = 0;
  for (;;) {
    const auto comma = text->find(',', start);
    // Without a further comma the count is npos, which takes the rest of the text. After a
    // trailing comma start equals the size; substr allows that and yields an empty piece, and the
    // loop then ends.
    const std::string piece = trim_copy(std::string_view(*text).substr(start, comma == std::string::npos ? comma : comma - start));
    if (!piece.empty()) out.push_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// The name comes from the active session rather than from an argument, so the agent cannot choose
// it in the call. Without a session the entry is credited to "unknown".
std::string author_of(const ToolCall& call) {
  if (auto s = call.sessions.get_active_session()) return s->agent_id;
  return "unknown";
}

// Lenient on purpose of shape: a value that is no object, a missing key and a member of another
// type all give the fallback, so {"title": 5} reads as if title were absent. An empty string that
// is present is returned as it is.
std::string text_member(const Json& v, const char* key, std::string fallback) {
  if (v.is_object()) {
    auto it = v.find(key);
    if (it != v.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// Works in place and at any depth, since the full view and the search results nest their entries
// differently.
void drop_embeddings(Json& v) {
  if (v.is_object()) {
    // Erased before the descent, so the recursion does not walk through each number of a vector.
    // Erasing a key that is not there does nothing.
    v.erase("embedding");
    for (auto& [k, child] : v.items()) drop_embeddings(child);
  } else if (v.is_array()) {
    for (auto& child : v) drop_embeddings(child);
  }
}

}  // namespace

// Each special section returns from its own branch, so the model, embedder and key are set up only
// for the remaining sections. A name that matches no branch is handed on to the reconciled write
// as given.
Json tool_memory_write(const ToolCall& call) {
  const std::string section = *call.text("section");
  const std::string content = *call.text("content");
  const mem::MemoryStore store(call.context);
  // This is the one branch that uses stack; tags and symbol are read only by the reconciled write
  // at the end.
  if (section == "identity") {
    if (auto r = store.set_identity(content, comma_list(call.text("stack"))); !r) return error_result(r.error().message);
    return text_result(fmt::format("Project identity set: {}", content));
  }
  const std::string author = author_of(call);
  if (section == "timeline") {
    // Plain text is accepted too: if the content does not parse as JSON, the whole of it becomes
    // the title, with date "unknown" and category "decision".
    mem::TimelineEntry d{"unknown", content, "", "decision", author};
    if (auto v = json::parse(content)) {
      // Each member falls back by itself, so {"title": "Ship"} keeps its title and gets date
      // "unknown", an empty description and category "decision". The author is never taken from
      // the JSON.
      d = {text_member(*v, "date", "unknown"), text_member(*v, "title", ""), text_member(*v, "description", ""),
           text_member(*v, "category", "decision"), author};
    }
    if (auto r = store.add_timeline(d); !r) return error_result(r.error().message);
    return text_result(fmt::format("Timeline entry '{}' added to project memory.", d.title));
  }
  if (section == "architecture") {
    mem::ArchComponent c;
    if (auto v = json::parse(content)) {
      c.name = text_member(*v, "name", "unnamed");
      c.kind = text_member(*v, "kind", "module");
      // The path has no fallback text: unless the JSON holds a string there, the component keeps
      // its initial path.
      if (v->is_object() && v->contains("path") && (*v)["path"].is_string()) c.path = (*v)["path"].get<std::string>();
      c.description = text_member(*v, "description", "");
      // Elements that are not strings are passed over one by one, so ["db", 3] still records the
      // link to db.
      if (v->is_object() && v->contains("connects_to") && (*v)["connects_to"].is_array())
        for (const auto& l : (*v)["connects_to"])
          if (l.is_string()) c.connects_to.push_back(l.get<std::string>());
    } else {
      // For plain text the first word serves as the name: "Gateway routes calls" is named
      // "Gateway" and keeps the full sentence as its description. Trimming comes first, because a
      // leading blank would otherwise cut the name to nothing. Blank content is named "component".
      const std::string first = trim_copy(content);
      const auto blank = first.find_first_of(" \t\r\n");
      c.name = first.empty() ? "component" : first.substr(0, blank);
      c.kind = "module";
      c.description = content;
    }
    if (auto r = store.add_component(c); !r) return error_result(r.error().message);
    return text_result(fmt::format("Architecture component '{}' added to project memory.", c.name));
  }
  // Setting up the model and embedder only prepares functions; the outside calls happen when the
  // reconciling code invokes them.
  mem::reconcile::WriteServices services;
  services.model = model_of(call.context);
  services.embed = embedder_of(call.context);
  services.key = mem::signing::repository_key(call.context);
  const auto symbol = call.text("symbol");
  auto outcome =
      mem::reconcile::add_entry_reconciled(store, section, content, comma_list(call.text("tags")), author, symbol, services);
  // A write that did not land is told as such, never as "added".
  if (!outcome) return error_result(fmt::format("Memory not written: {}", outcome.error().message));
  // The id comes from the outcome and is the handle the agent needs later for zelk_memory_forget
  // or a cloud push.
  return text_result(fmt::format("Memory '{}' added to '{}' section{}.", outcome->id, section,
                                 symbol ? fmt::format(" (anchored to {})", *symbol) : std::string()));
}

// The presence of query picks the path. A search without hits answers with a sentence instead of
// an empty document.
Json tool_memory_read(const ToolCall& call) {
  const mem::MemoryStore store(call.context);
  const auto query = call.text("query");
  Json doc;
  if (!query) {
    doc = store.full_view();
  } else {
    const auto results = mem::search::search_opts(store, *query, false, embedder_of(call.context));
    if (results.empty()) return text_result(fmt::format("No memories matching '{}'.", *query));
    Json list = Json::array();
    for (const auto& r : results) list.push_back(r);
    // The query is repeated beside its results, so the encoded answer can be understood on its
    // own.
    doc = Json{{"query", *query}, {"results", std::move(list)}};
  }
  // Done once here for both paths, before encoding: the vectors are long rows of numbers that
  // would swell the answer without telling the agent anything.
  drop_embeddings(doc);
  return text_result(zelk_toon::encode(doc));
}

Json tool_memory_forget(const ToolCall& call) {
  const std::string id = *call.text("id");
  auto removed = mem::MemoryStore(call.context).forget(id);
  // Two questions are kept apart: the Result says whether the operation ran, and the bool inside
  // it says whether an entry was there. An unknown id is answered as text, not as an error.
  if (!removed) return error_result(removed.error().message);
  return text_result(*removed ? fmt::format("Memory '{}' removed.", id) : fmt::format("Memory '{}' not found.", id));
}

// The section goes to the decay code as given, with the same kind of model function a write uses.
// The answer is built from the number of entries removed.
Json tool_memory_compact(const ToolCall& call) {
  const std::string section = *call.text("section");
  const mem::MemoryStore store(call.context);
  auto removed = mem::decay::compact_section(store, section, model_of(call.context));
  if (!removed) return error_result(fmt::format("Compaction failed: {}", removed.error().message));
  if (*removed == 0)
    return text_result(fmt::format("Section '{}' has fewer than 10 entries — no compaction needed.", section));
  // The size is asked for after compaction, so it describes the new file. The division drops the
  // remainder: 5000 bytes show as 4KB, and anything under 1024 as 0KB.
  return text_result(fmt::format("Compacted '{}': removed {} redundant entries. Memory file now {}KB.", section,
                                 *removed, store.file_size() / 1024));
}

Json tool_memory_cloud_list(const ToolCall& call) {
  Query q;
  q.add("page", call.i64("page"));
  q.add("limit", call.i64("limit"));
  // Nothing is put between the path and q.text, so the separating question mark has to be part of
  // what Query builds. No default page or limit is filled in here.
  return exchange(call, "memory-cloud-list", "GET", "/api/v2/memory" + q.text, std::nullopt, k20s);
}

// Exactly one source is allowed. The first two tests refuse both and neither, and all of this
// happens before any request is sent.
Json tool_memory_cloud_push(const ToolCall& call) {
  auto entry = call.nonblank("entry_id");
  auto text = call.nonblank("body");
  if (entry && text)
    return error_result(
        "pass either entry_id (to push a stored memory entry with its signature) or body (to push a free-text "
        "note), not both.");
  if (!entry && !text) return error_result("pass entry_id to push a stored memory entry, or body to push a free-text note.");
  // The complete argument object goes to the body builders, which is how title, kind,
  // repo_full_name and the unlisted names reach them without being read here.
  const Json& extra = call.args;
  if (entry) {
    const std::string id = trim_copy(*entry);
    // The lookup is local, so a mistyped id ends with a hint on how to list entries and causes no
    // request.
    auto found = mem::MemoryStore(call.context).find_entry(id);
    if (!found)
      return error_result(
          fmt::format("no memory entry `{}` in this repo. `zelk memory search <text>` lists what is stored.", id));
    return exchange(call, "memory-cloud-push", "POST", "/api/v2/memory",
                    mem::memory_cloud::memory_push_body_from_entry(found->section, found->entry, extra), k20s);
  }
  // Only a call with body and no entry_id gets this far, so dereferencing text is valid here.
  return exchange(call, "memory-cloud-push", "POST", "/api/v2/memory",
                  mem::memory_cloud::build_memory_push_body(trim_copy(*text), extra), k20s);
}

namespace tool_rows {

using K = ArgCheck::Kind;

// A third value is the error text of a required argument; rows without one are optional, in line
// with the schema's required list.
constexpr ArgCheck kMemoryWriteArgs[] = {
    {"section", K::text, "section is required."},
    {"content", K::present, "content is required."},
    {"tags", K::text},
    {"stack", K::text},
    {"symbol", K::text},
};

// The JSON member names given for architecture and timeline are the keys tool_memory_write looks
// up. If one were renamed only here, the tool would quietly use its fallback.
const ToolDef memory_write{
    .name = "zelk_memory_write",
    .run = tool_memory_write,
    .args = kMemoryWriteArgs,
    .entry = R"json({
  "description": "Write to the project's permanent memory. Use this to record architectural knowledge, decisions, conventions, gotchas, or context that future AI agents (or yourself in a future session) should know. This memory persists FOREVER across all sessions and all agents. Sections: 'identity' (set project purpose + stack), 'architecture' (add component), 'timeline' (record decision/milestone), 'convention', 'gotcha', 'context', 'active_work'.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "section": {
        "type": "string",
        "description": "Section to write to: 'identity', 'architecture', 'timeline', 'convention', 'gotcha', 'context', 'active_work'."
      },
      "content": {
        "type": "string",
        "description": "The memory content. For 'identity': project description. For 'architecture': JSON with name, kind, path, description, connects_to. For 'timeline': JSON with date, title, description, category. For others: plain text."
      },
      "tags": {
        "type": "string",
        "description": "Optional comma-separated tags for searchability."
      },
      "stack": {
        "type": "string",
        "description": "Optional: comma-separated tech stack (only for 'identity' section)."
      },
      "symbol": {
        "type": "string",
        "description": "Optional code anchor for entry sections (convention/gotcha/context/active_work): '<repo-relative-path>#<identifier>', e.g. 'src/auth.rs#verify_token'. The symbol's current text is fingerprinted; future reads flag this memory stale when that code changes or disappears. Pass it whenever the fact is ABOUT a specific function/class."
      }
    },
    "required": [
      "section",
      "content"
    ]
  },
  "annotations": {
    "title": "Write Memory",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": false,
    "zelkCapability": "gate"
  }
})json"};

// Query must stay optional, because leaving it out is what asks for the full view.
constexpr ArgCheck kMemoryReadArgs[] = {
    {"query", K::text},
};

// Search results are passed on whole apart from their embeddings, so fields such as score and
// stale_reason need no code in the tool to reach the agent.
const ToolDef memory_read{
    .name = "zelk_memory_read",
    .run = tool_memory_read,
    .args = kMemoryReadArgs,
    .entry = R"json({
  "description": "Read the project's permanent memory — architecture, decisions, conventions, gotchas, and context accumulated across all past sessions. Call this when starting work on an unfamiliar area, or when you need to understand why something was built a certain way. Use 'query' to search, or omit for the full project memory. Query results are RANKED (file anchor + BM25 + embeddings + recency, RRF-fused; a query that names a file puts the entries about that file first; each carries score + matched legs) and provenance-bound entries are verified against the live code at read time: 'stale': true with a 'stale_reason' means the symbol the memory was learned from has changed or been removed since — re-verify before trusting it.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "query": {
        "type": "string",
        "description": "Optional: search keyword to filter memories. If omitted, returns the full project memory."
      }
    }
  },
  "annotations": {
    "title": "Read Memory",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// The tool dereferences id without a test, so this row has to keep it required.
constexpr ArgCheck kMemoryForgetArgs[] = {
    {"id", K::text, "id is required."},
};

// Marked both destructive and idempotent: a second call with the same id changes nothing more and
// reports "not found".
const ToolDef memory_forget{
    .name = "zelk_memory_forget",
    .run = tool_memory_forget,
    .args = kMemoryForgetArgs,
    .entry = R"json({
  "description": "Remove a memory entry by its ID. Use when information is outdated or wrong.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "id": {
        "type": "string",
        "description": "The memory entry ID to remove (e.g., 'mem-a1b2c3d4')."
      }
    },
    "required": [
      "id"
    ]
  },
  "annotations": {
    "title": "Forget Memory Entry",
    "readOnlyHint": false,
    "destructiveHint": true,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "gate"
  }
})json"};

// Only the type is checked. The three section names in the schema are advice to the agent, not a
// limit enforced by this row or by the tool.
constexpr ArgCheck kMemoryCompactArgs[] = {
    {"section", K::text, "section is required."},
};

const ToolDef memory_compact{
    .name = "zelk_memory_compact",
    .run = tool_memory_compact,
    .args = kMemoryCompactArgs,
    .entry = R"json({
  "description": "AI-powered memory compaction. Uses Gemini (free) or Claude to compress many entries in a section into fewer, denser ones. Call when zelk_status shows a compaction recommendation. No extra API key needed — uses existing Gemini CLI or Claude Code credentials.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "section": {
        "type": "string",
        "description": "Section to compact: 'convention', 'gotcha', or 'context'."
      }
    },
    "required": [
      "section"
    ]
  },
  "annotations": {
    "title": "Compact Memory",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": false,
    "openWorldHint": true,
    "zelkCapability": "gate"
  }
})json"};

// The default of 100 and the cap of 500 appear only in the schema text; the tool forwards the
// numbers it is given.
constexpr ArgCheck kMemoryCloudListArgs[] = {
    {"page", K::i64},
    {"limit", K::i64},
};

const ToolDef memory_cloud_list{
    .name = "zelk_memory_cloud_list",
    .run = tool_memory_cloud_list,
    .args = kMemoryCloudListArgs,
    .entry = R"json({
  "description": "List entries in the cloud project_memory store (kind/title/body), org-scoped, newest first. The local zelk_memory_read and zelk_memory_write tools operate on a per-machine memory file; this surface is the org-wide durable counterpart for cross-machine sharing. Useful for joining a session and learning what the team has decided.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "page": {
        "type": "integer",
        "description": "1-based page number. Default 1."
      },
      "limit": {
        "type": "integer",
        "description": "Max rows per page. Default 100, capped at 500."
      }
    }
  },
  "annotations": {
    "title": "List Cloud Memory",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

// The unlisted rows are names the schema below does not show. Most are checked for presence only,
// while valid_from and valid_to must be text. The tool reads just entry_id and body by name.
constexpr ArgCheck kMemoryCloudPushArgs[] = {
    {"entry_id", K::text},
    {"body", K::text},
    {"title", K::text},
    {"kind", K::text},
    {"repo_full_name", K::text},
    {.arg = "section", .kind = K::present, .unlisted = true},
    {.arg = "added_at", .kind = K::present, .unlisted = true},
    {.arg = "added_by", .kind = K::present, .unlisted = true},
    {.arg = "tags", .kind = K::present, .unlisted = true},
    {.arg = "sig", .kind = K::present, .unlisted = true},
    {.arg = "sig_pubkey", .kind = K::present, .unlisted = true},
    {.arg = "sig_key_id", .kind = K::present, .unlisted = true},
    {.arg = "source_commit", .kind = K::present, .unlisted = true},
    {.arg = "source_symbol", .kind = K::present, .unlisted = true},
    {.arg = "source_symbol_hash", .kind = K::present, .unlisted = true},
    {.arg = "intent_id", .kind = K::present, .unlisted = true},
    {.arg = "signer_key_id", .kind = K::present, .unlisted = true},
    {.arg = "supersedes", .kind = K::present, .unlisted = true},
    {.arg = "valid_from", .kind = K::text, .unlisted = true},
    {.arg = "valid_to", .kind = K::text, .unlisted = true},
};

// The schema has no required list, since the rule is one of entry_id and body but not both; the
// tool enforces that itself.
const ToolDef memory_cloud_push{
    .name = "zelk_memory_cloud_push",
    .run = tool_memory_cloud_push,
    .args = kMemoryCloudPushArgs,
    .entry = R"json({
  "description": "Share a memory entry org-wide. Prefer entry_id: it pushes an entry already in .zelk/memory.json together with its signature and provenance, so teammates can verify who wrote the fact and what it was learned from, and re-pushing the same id updates that entry instead of adding a near-duplicate. Use body only for a free-text note that has no local entry — it arrives unsigned. Repo scope is optional and resolves by github_full_name.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "entry_id": {
        "type": "string",
        "description": "Id of a local memory entry ('mem-...'), from zelk_memory_read or zelk_memory_write. Pushes it whole, signature included. Preferred."
      },
      "body": {
        "type": "string",
        "description": "Free-text memory body (Markdown), for a note with no local entry. Mutually exclusive with entry_id; arrives unsigned."
      },
      "title": {
        "type": "string",
        "description": "Optional short title for indexing."
      },
      "kind": {
        "type": "string",
        "description": "Optional kind tag, e.g. 'decision', 'convention', 'gotcha'. Defaults to 'project'."
      },
      "repo_full_name": {
        "type": "string",
        "description": "Optional GitHub full_name (org/name) to scope the entry to one repo."
      }
    }
  },
  "annotations": {
    "title": "Push Cloud Memory",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
