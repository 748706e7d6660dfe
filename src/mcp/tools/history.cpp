// zelk_read_history: the latest checkpoints, optionally filtered by a word.

#include <git2.h>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "code/checkpoint/store.hpp"
#include "zelk/git.hpp"
#include "zelk/text.hpp"
#include "zelk_toon/toon.hpp"

namespace zelk::mcp {

namespace {

// Folds only A to Z, one byte at a time, so the bytes of multi-byte UTF-8 characters pass through
// unchanged and a letter such as É matches only in the same case. Query and searched fields must
// both go through it, or the comparison would become case-sensitive.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// At most `max` characters (code points), then "…" when something was cut.
std::string cut_chars(const std::string& s, std::size_t max) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A byte of the form 10xxxxxx continues a character, so it is neither counted nor used as a
    // cut point; "é" takes two bytes but counts once.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    // Testing before counting means the mark appears only when a further character really starts:
    // with max 3, "abc" comes back whole and "abcd" becomes "abc…".
    if (chars == max) return s.substr(0, i) + "…";
    ++chars;
  }
  return s;
}

// The prefix of at most `max` bytes that ends on a character boundary.
std::string cut_bytes(const std::string& s, std::size_t max) {
  return s.substr(0, text::floor_char_boundary(s, max));
}

// Opens the repository only to learn whether it is there. NO_SEARCH stops libgit2 from walking up
// to parent directories, so a subdirectory of a work tree answers false.
bool repository_at(const std::filesystem::path& dir) {
  git::init();
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) return false;
  git::Repository owned(raw);
  return true;
}

}  // namespace

Json tool_read_history(const ToolCall& call) {
  const McpContext& ctx = call.server.context();
  // A missing or blank query becomes the empty string, which turns the filter off below.
  std::string query = ascii_lower(trim_copy(call.text("query").value_or("")));
  if (!repository_at(ctx.cwd)) return text_result("Not a git repository.");
  auto store = checkpoint::CheckpointStore::open(ctx.cwd);
  if (!store) return text_result("No semantic history found.");
  // The filter runs after this fetch, so a query searches the ten latest checkpoints and may
  // return fewer than ten rows.
  auto latest = store->latest_checkpoints(10);
  if (!latest || latest->empty()) return text_result("No semantic history found.");
  Json history = Json::array();
  for (const auto& cp : *latest) {
    // A checkpoint stays when either field contains the query as a substring, so "race" also
    // matches "Trace".
    if (!query.empty() && ascii_lower(cp.intent).find(query) == std::string::npos &&
        ascii_lower(cp.agent_id).find(query) == std::string::npos)
      continue;
    Json o = Json::object();
    o["id"] = cut_bytes(cp.id, 8);
    o["agent"] = cp.agent_id;
    o["intent"] = cut_chars(cp.intent, 240);
    o["nodes"] = static_cast<std::uint64_t>(cp.ast_nodes.size());
    o["ts"] = cp.timestamp;
    history.push_back(std::move(o));
  }
  // Reached only with a non-empty query, because the list held at least one checkpoint and an
  // empty query skips none.
  if (history.empty()) return text_result("No checkpoints matching '" + query + "'.");
  Json doc = Json::object();
  doc["history"] = std::move(history);
  return text_result(zelk_toon::encode(doc));
}

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kReadHistoryArgs[] = {
    {"query", K::text},
};

const ToolDef read_history{
    .name = "zelk_read_history",
    .run = tool_read_history,
    .args = kReadHistoryArgs,
    .entry = R"json({
  "description": "Reads the semantic logic history of the codebase to understand why architectural decisions were made.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "query": {
        "type": "string",
        "description": "What to search for (e.g., 'race conditions')"
      }
    },
    "required": [
      "query"
    ]
  },
  "annotations": {
    "title": "Read Semantic History",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
