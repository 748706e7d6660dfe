// zelk_ask: a why-question answered from the repository's own record.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "intent/ask_local/ask_local.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

// The cloud's rationale graph as a second opinion, appended when a token is
// set and the cloud answers with JSON; otherwise the local text stands alone.
Json with_cloud(const ToolCall& call, const std::string& question, std::string local) {
  // The client keeps the time-out cloud_target gave it; k20s is not applied here. Failures from
  // here on are not reported, because the local answer is already complete without the cloud.
  const CloudTarget target = cloud_target(call.context);
  if (!target.token) return text_result(std::move(local));
  Json body = Json::object();
  body["question"] = question;
  auto res = cloud_send(call, target, "POST", "/api/v2/ask", body);
  if (!res) return text_result(std::move(local));
  auto reply = json::parse(res->body);
  if (!reply) return text_result(std::move(local));
  // Stays in place when the reply is JSON but holds no string under "answer", so the cloud section
  // is never blank.
  std::string part = "(no answer)";
  // find on a JSON value that is not an object returns end(), so calling it ahead of the is_object
  // test does no harm.
  if (auto a = reply->find("answer"); reply->is_object() && a != reply->end() && a->is_string()) part = a->get<std::string>();
  std::vector<std::string> lines;
  if (reply->is_object())
    if (auto c = reply->find("citations"); c != reply->end() && c->is_array())
      for (const Json& item : *c) {
        if (!item.is_object()) continue;
        auto idx = item.find("index");
        auto name = item.find("node_name");
        // A citation needs an integer index and a string name; one without them is skipped and the
        // others are kept. The rationale is optional: index 2 with name "parse" and no rationale
        // gives "  [2] parse — ".
        if (idx == item.end() || !idx->is_number_integer() || name == item.end() || !name->is_string()) continue;
        auto why = item.find("rationale");
        lines.push_back(fmt::format("  [{}] {} — {}", idx->get<std::int64_t>(), name->get<std::string>(),
                                    why != item.end() && why->is_string() ? why->get<std::string>() : ""));
      }
  if (!lines.empty()) part += "\n\nCitations:\n" + fmt::format("{}", fmt::join(lines, "\n"));
  return text_result(local + "\n\n--- rationale graph (cloud) ---\n" + part);
}

}  // namespace

Json tool_ask(const ToolCall& call) {
  // Dereferenced below without a test, which relies on the nonblank row in kAskArgs.
  auto question = call.nonblank("question");
  auto answer = ask_local::ask(call.server.context().cwd, *question, 5);
  std::string text;
  // Finding nothing locally is not an error: the answer's own line for that case takes the place
  // of the list, and the cloud is still asked.
  if (answer.hits.empty()) return with_cloud(call, *question, answer.empty_line());
  text = fmt::format("Searched {} intents and {} checkpoints in this repository.\n",
                                 answer.intents_searched, answer.checkpoints_searched);
  // Hits keep the order ask returned them in and are numbered from 1. Each takes three lines:
  // label and file, the trimmed text, then store and author.
  for (std::size_t i = 0; i < answer.hits.size(); ++i) {
    const auto& h = answer.hits[i];
    text += fmt::format("\n{}. [{}] {}\n   {}\n   {} · {}\n", i + 1, ask_local::tier_label(h.tier),
                        h.file.value_or("(no file recorded)"), trim_copy(h.what), ask_local::store_label(h.store),
                        h.who);
  }
  return with_cloud(call, *question, std::move(text));
}

namespace tool_rows {

using K = ArgCheck::Kind;

// tool_ask has no message of its own for a missing question; the text stands here.
constexpr ArgCheck kAskArgs[] = {
    {"question", K::nonblank, "question is required."},
};

// The description promises an answer offline and without a token. with_cloud keeps that promise by
// falling back to the local text, so a change there must not turn a cloud failure into an error.
const ToolDef ask{
    .name = "zelk_ask",
    .run = tool_ask,
    .args = kAskArgs,
    .entry = R"json({
  "description": "Ask this repository why it is the way it is. Answers come from the local record first — the intent log and the checkpoint notes — ranked by evidence: a record naming the file you asked about beats one naming a symbol, which beats word overlap, and recency only breaks ties inside a tier. A hook row that restates the edit never outranks a reason somebody wrote. Works offline and with no token. When the cloud is reachable the rationale graph is appended as a second opinion with AST citations. Use for: 'why did build_verify.rs change', 'why does X do Y', 'who changed function F'.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "question": {
        "type": "string",
        "description": "Natural-language question about the codebase."
      }
    },
    "required": [
      "question"
    ]
  },
  "annotations": {
    "title": "Ask Codebase",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
