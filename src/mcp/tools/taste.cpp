// zelk_taste_rules: the taste rules learned from the repository's commits,
// all of them or those that apply to one file, without deprecated ones.

#include "mcp/tools/tools.hpp"
#include "taste/taste_core/taste.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

// Collects the rules for the whole work tree or for one path, drops deprecated ones, and returns
// up to limit of them in the order they were loaded; nothing is sorted by confidence here.
Json tool_taste_rules(const ToolCall& call) {
  // Searching upwards lets the tool work from a subfolder of the repository.
  auto repo = git::open(call.context.cwd, git::Search::upwards);
  if (!repo) return error_result("not a git repo: " + repo.error().message);
  // Rules are loaded by work tree path, so a bare repository, which has none, is refused.
  const auto work = git::workdir(repo->get());
  if (!work) return error_result("bare repo — no workdir");
  const std::uint64_t limit = call.u64("limit").value_or(10);
  const auto file = call.text("file_path");
  // Held by value, because load_rules returns a temporary whose rules member would not outlast
  // this statement.
  const auto rules = file ? taste::rules_for_path(*work, *file) : taste::load_rules(*work).rules;
  Json out = Json::array();
  for (const auto& r : rules) {
    // The limit counts rules already written, so deprecated ones do not use it up. With limit 2
    // and rules active, deprecated, active, active, the first and third are returned and the loop
    // stops at the fourth.
    if (out.size() >= limit) break;
    if (r.status == taste::RuleStatus::deprecated) continue;
    Json o = Json::object();
    o["id"] = r.id;
    o["statement"] = r.statement;
    o["template"] = r.template_;
    o["language"] = r.language;
    o["layer"] = r.layer;
    o["confidence"] = r.confidence;
    o["status"] = std::string(taste::status_name(r.status));
    o["user_approved"] = r.user_approved;
    o["support"] = r.positive_weight;
    out.push_back(std::move(o));
  }
  // An empty array is replaced by a sentence, so a client must not expect JSON in every successful
  // reply.
  if (out.empty()) {
    return text_result("No taste rules learned yet. Make a few commits and the post-commit hook will start mining "
                       "patterns.");
  }
  return text_result(json::dump_pretty(out));
}

}  // namespace

namespace tool_rows {

using K = ArgCheck::Kind;

// intent_type is accepted and declared, but the handler does not read it. No entry has a message,
// so all three are optional.
constexpr ArgCheck kTasteRulesArgs[] = {
    {"file_path", K::text},
    {"intent_type", K::text},
    {"limit", K::i64},
};

// The default of 10 in the schema text repeats the value_or(10) in the handler; keep the two
// equal.
const ToolDef taste_rules{
    .name = "zelk_taste_rules",
    .run = tool_taste_rules,
    .args = kTasteRulesArgs,
    .entry = R"json({
  "description": "Return the project's learned taste rules — coding patterns Zelk has distilled from accepted commits (named-vs-default exports, indent width, error-handling style, etc.). Call BEFORE editing a file so your output matches the codebase's existing taste. Optional file_path narrows the response to rules whose language/layer match. Phase 1 surface; rules are observation-derived (no LLM in the hot path) and updated on every commit.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "file_path": {
        "type": "string",
        "description": "Optional: a path you're about to edit. Filters to rules matching its language and layer."
      },
      "intent_type": {
        "type": "string",
        "description": "Optional: the kind of work (BugFix, Feature, Refactor, ...). Reserved for future scope-narrowing; ignored in Phase 1."
      },
      "limit": {
        "type": "integer",
        "description": "Max rules to return. Default 10."
      }
    }
  },
  "annotations": {
    "title": "Project Taste Rules",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
