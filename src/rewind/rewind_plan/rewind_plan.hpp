#pragma once
// What a rewind shows before and around its work: the definitions an
// ambiguous name could mean, the version an undo goes back to, and the
// preview of a rewind.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rewind/rewind_search/rewind_search.hpp"
#include "zelk/error.hpp"

namespace zelk::parser {
struct NodeMatch;
}

namespace zelk::rewind_plan {

// One of several definitions with the same name.
struct SymbolMatch {
  std::string source;     // the definition's whole text
  std::string signature;  // its first non-blank line, trimmed; empty when all are blank
  std::uint32_t line = 0;  // 1-based line on which it starts

  bool operator==(const SymbolMatch&) const = default;
};

// {"line": ..., "signature": ...}; the source is not written.
Json to_json(const SymbolMatch& match);

// One SymbolMatch per match, in the same order.
std::vector<SymbolMatch> describe_matches(std::string_view file_text, const std::vector<parser::NodeMatch>& matches);

// The reply to a name that means several definitions: a heading, one line per
// match (signatures cut to 100 characters plus "…"), and a closing sentence
// without a final line feed.
std::string ambiguity_message(std::string_view name, std::size_t count, std::string_view file,
                              const std::vector<SymbolMatch>& matches);

// Index of the first "pre_rewind" snapshot in the list, the version that
// undoes the last rewind.
std::optional<std::size_t> undo_candidate(const std::vector<rewind_search::Candidate>& list);

// What a rewind would do.
struct Preview {
  std::string identifier;
  std::string file;
  std::string origin;    // the chosen version's Origin::describe
  std::string restored;  // the symbol's text after the rewind
  std::optional<std::string> current;  // its text now; absent when it is not in the file
  std::size_t candidates_considered = 0;
  bool deleted = false;

  // Current and restored are the same once trailing whitespace is removed.
  bool no_change() const;
  std::string render() const;
  Json to_json() const;
};

}  // namespace zelk::rewind_plan
