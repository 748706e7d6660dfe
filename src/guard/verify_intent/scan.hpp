#pragma once
// Top-level symbols of one snapshot of a repository (a revision's tree or the
// staged index), read from git's object database only, and the raw parsed
// nodes of the same files.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code/parser/models.hpp"
#include "zelk/error.hpp"

struct git_repository;

namespace zelk::parser {
class SemanticParser;
}

namespace zelk::verify_intent {

struct SymbolFacts {
  std::string name;
  std::string file;  // repository-relative, "/"-separated, as git stores it
  std::string kind;
  std::string content_hash;
  std::optional<std::uint32_t> start_line;
  bool exported = false;

  bool operator==(const SymbolFacts&) const = default;
};

// Name -> facts, one entry per name for the whole snapshot (the first met).
using SymbolTable = std::map<std::string, SymbolFacts>;

// "rs", "py", "tsx", "ts", "jsx", "js", "go", "java", "rb" by suffix; nullopt
// for anything else and for paths shorter than 3 bytes.
std::optional<std::string> lang_ext(std::string_view path);
// The path contains a build, dependency, cache or metadata directory name.
bool is_skippable(std::string_view path);
// Whether the language's export convention makes `name` public in `text`.
bool is_exported(std::string_view tag, std::string_view name, std::string_view text);

// Parses the text and adds its named top-level symbols to the table; every
// failure leaves the table as it was.
void symbols_in(parser::SemanticParser& parser, std::string_view path, std::string_view text, SymbolTable& table);

Result<SymbolTable> scan_tree(git_repository* repo, std::string_view revision);
Result<SymbolTable> scan_index(git_repository* repo);
Result<std::vector<models::AstNode>> nodes_in_tree(git_repository* repo, std::string_view revision);
Result<std::vector<models::AstNode>> nodes_in_index(git_repository* repo);

// The text of the file at `path` in the revision's tree, for the restore.
// Errors carry the restore's messages.
Result<std::string> read_blob(git_repository* repo, std::string_view revision, std::string_view path);

}  // namespace zelk::verify_intent
