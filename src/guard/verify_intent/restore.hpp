#pragma once
// Putting one removed top-level symbol back from the approved baseline: its
// text with a leading export or visibility keyword and its doc comment, after
// the nearest earlier neighbour that still exists, with the import lines it
// needs; the file is written and staged.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "guard/verify_intent/scan.hpp"
#include "guard/verify_intent/verify.hpp"
#include "zelk/error.hpp"

struct git_repository;

namespace zelk::parser {
class SemanticParser;
}

namespace zelk::verify_intent {

struct RestoreOutcome {
  std::string symbol;
  std::string file;
  std::vector<std::string> imports;
  std::optional<std::string> anchor;
  std::size_t line = 0;
};

struct ImportLine {
  std::string line;
  std::vector<std::string> words;
};

// Runs of alphanumeric characters, "_" and "$".
std::vector<std::string> words_of(std::string_view text);
std::vector<ImportLine> import_lines(std::string_view text, std::string_view tag);
bool references_definition(std::string_view text, std::string_view tag, std::string_view name,
                           parser::SemanticParser& parser);
std::pair<std::size_t, std::optional<std::string>> insertion_point(std::string_view text, std::string_view tag,
                                                                   const SymbolFacts& entry, const SymbolTable& table,
                                                                   parser::SemanticParser& parser);

// The error message is the one line the command prints.
Result<RestoreOutcome> restore_symbol(git_repository* repo, const std::filesystem::path& root,
                                      std::string_view baseline, const SymbolTable& table, std::string_view symbol);

// `zelk restore-symbol`: the exit status, or the failure that is its "✗" line.
Result<int> run_restore(const Invocation& inv, std::string_view symbol, bool json, std::ostream& out, std::ostream& err);

}  // namespace zelk::verify_intent
