// zelk_ask: a why-question answered from the repository's own record.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "intent/ask_local/ask_local.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"

namespace zelk::mcp {

Json tool_ask(const ToolCall& call) {
  auto question = arg_nonblank(call.args, "question");
  if (!question) return error_result("question is required.");
  auto [rows, checkpoints] = ask_local::read_stores(call.server.context().cwd);
  auto answer = ask_local::answer(*question, rows, checkpoints, 5);
  if (answer.hits.empty()) return text_result(answer.empty_line());
  std::string text = fmt::format("Searched {} intents and {} checkpoints in this repository.\n",
                                 answer.intents_searched, answer.checkpoints_searched);
  for (std::size_t i = 0; i < answer.hits.size(); ++i) {
    const auto& h = answer.hits[i];
    text += fmt::format("\n{}. [{}] {}\n   {}\n   {} · {}\n", i + 1, ask_local::tier_label(h.tier),
                        h.file.value_or("(no file recorded)"), trim_copy(h.what), ask_local::store_label(h.store),
                        h.who);
  }
  // The cloud's rationale graph is a second opinion the HTTP client of a later
  // build adds; without it the local answer is the whole reply, as it is when
  // the cloud cannot be reached.
  return text_result(std::move(text));
}

}  // namespace zelk::mcp
