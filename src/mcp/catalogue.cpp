#include "mcp/catalogue.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "zelk/json.hpp"

namespace zelk::mcp {

const Json& catalogue() {
  // The table is data compiled into the program; a table that does not parse
  // is a build fault, caught by the catalogue tests, never by a client.
  static const Json table = [] {
    auto parsed = json::parse(catalogue_text());
    if (!parsed || !parsed->is_array()) std::abort();
    return std::move(*parsed);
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
