#include "mcp/catalogue.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

const Json& catalogue() {
  // The entries are data compiled into the program; one that does not parse
  // is a build fault, caught by the catalogue tests, never by a client.
  static const Json table = [] {
    Json tools = Json::array();
    for (const ToolDef* tool : tool_defs()) {
      auto parsed = json::parse(tool->entry);
      if (!parsed || !parsed->is_object()) std::abort();
      Json entry = Json::object();
      entry["name"] = tool->name;
      for (auto& [key, value] : parsed->items()) entry[key] = std::move(value);
      tools.push_back(std::move(entry));
    }
    return tools;
  }();
  return table;
}

std::string_view server_instructions() {
  return "Graph-first retrieval: before reading whole files to answer 'where is X / what does X look like / who calls "
         "X', call zelk_context_slice — it returns a bounded, worktree-verified symbol slice from the semantic graph, "
         "cached by graph version, and it is never stale after an edit or rewind. Read full files only when the slice "
         "says the symbol does not exist or you genuinely need surrounding code.";
}

}  // namespace zelk::mcp
