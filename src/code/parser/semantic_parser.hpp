#pragma once
// SemanticParser: source text of one file -> one AstNode per definition, in
// document order, with tree-sitter grammars for 14 languages chosen by extension.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code/parser/models.hpp"
#include "code/parser/services.hpp"
#include "zelk/error.hpp"

struct TSLanguage;
struct TSParser;
struct TSTree;

namespace zelk::parser {

// A parsed syntax tree; owns the tree-sitter tree and frees it with itself.
class SyntaxTree {
 public:
  explicit SyntaxTree(TSTree* tree, std::string extension) : tree_(tree), extension_(std::move(extension)) {}
  SyntaxTree(SyntaxTree&& other) noexcept;
  SyntaxTree& operator=(SyntaxTree&& other) noexcept;
  SyntaxTree(const SyntaxTree&) = delete;
  SyntaxTree& operator=(const SyntaxTree&) = delete;
  ~SyntaxTree();

  TSTree* raw() const { return tree_; }
  // Hands the tree over to the caller, who frees it.
  TSTree* release() { return std::exchange(tree_, nullptr); }
  const std::string& extension() const { return extension_; }

 private:
  TSTree* tree_ = nullptr;
  std::string extension_;
};

// One entry of a node diff: (name, change), change being "modified",
// "renamed", "added" or "deleted".
struct ChangeEntry {
  std::string name;
  std::string change;
  bool operator==(const ChangeEntry&) const = default;
};

// The source text of a definition and its byte range [start, end).
struct NodeMatch {
  std::string text;
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const NodeMatch&) const = default;
};

class SemanticParser {
 public:
  static constexpr std::size_t kGrammarCount = 14;

  // Checks every grammar against the tree-sitter library; the parser of a
  // grammar is set up when a file of its language first comes. Dependencies
  // are located for `ecosystem` (files in `working_directory`); identifiers
  // in `secret_allowlist` are exempt from the secret markers. Fails when the
  // library refuses a grammar. Nothing of the process (working directory,
  // environment, configuration) is read here: the caller passes it in.
  static Result<SemanticParser> create(Ecosystem ecosystem = Ecosystem::none, std::string working_directory = {},
                                       std::vector<std::string> secret_allowlist = {});
  // A parser for files of one extension (no ecosystem, no working directory);
  // fails for an extension no grammar reads. Parsers are made on first use, so
  // one that only sees that extension sets up that grammar alone.
  static Result<SemanticParser> create_for(std::string_view extension);

  SemanticParser(SemanticParser&& other) noexcept;
  SemanticParser& operator=(SemanticParser&& other) noexcept;
  SemanticParser(const SemanticParser&) = delete;
  SemanticParser& operator=(const SemanticParser&) = delete;
  ~SemanticParser();

  // Extension without the dot, compared byte for byte.
  Result<std::vector<models::AstNode>> parse_file(std::string_view source, std::string_view extension);
  Result<std::vector<models::AstNode>> parse_file_with_path(std::string_view source, std::string_view extension,
                                                            std::string_view path);
  Result<SyntaxTree> parse_tree(std::string_view source, std::string_view extension);

  Result<std::vector<NodeMatch>> retrieve_node_matches(std::string_view source, std::string_view extension,
                                                       std::string_view name);
  Result<std::optional<NodeMatch>> retrieve_node_source(std::string_view source, std::string_view extension,
                                                        std::string_view name);
  // Puts the definition `name` of old_source back into current_source beside
  // its old neighbours; nullopt when old_source does not define it.
  Result<std::optional<std::string>> splice_node_back(std::string_view current_source, std::string_view old_source,
                                                      std::string_view extension, std::string_view name);

  static std::vector<ChangeEntry> diff_nodes(const std::vector<models::AstNode>& old_nodes,
                                             const std::vector<models::AstNode>& new_nodes);

  Ecosystem ecosystem() const { return ecosystem_; }
  const std::string& working_directory() const { return working_directory_; }
  const std::vector<std::string>& secret_allowlist() const { return secret_allowlist_; }

  // True when the extension chooses a grammar.
  static bool supports_extension(std::string_view extension);

  // Gives back the walk's buffers, which keep the room of the largest file
  // parsed so far.
  void drop_scratch();

  // Whether parse_file takes the memory of its trees from this thread's
  // parse arena (parse_arena.hpp) instead of the heap.
  void parse_in_arena(bool on) { in_arena_ = on; }
  // Frees the grammars' parsers, whose buffers may lie in the arena, and
  // gives the arena back when nothing of it is alive; whether it could. The
  // parsers are made again as files ask for them.
  bool give_back_arena();

 private:
  struct Scratch;  // buffers of the walk, kept from file to file

  SemanticParser();
  void release();
  Result<TSParser*> parser_for(std::size_t row);
  Result<SyntaxTree> parse_tree_in(std::string_view source, std::string_view extension, bool arena);

  std::array<TSParser*, kGrammarCount> parsers_{};
  Ecosystem ecosystem_ = Ecosystem::none;
  std::string working_directory_;
  std::vector<std::string> secret_allowlist_;
  std::unique_ptr<Scratch> scratch_;
  bool in_arena_ = false;
};

// The grammar parse_file reads an extension with, for callers that keep trees
// of their own (an incremental reparse): the language, its display name (what
// definition_name takes) and the kinds whose named nodes are definitions.
struct Grammar {
  const TSLanguage* language = nullptr;
  std::string_view name;
  std::span<const std::string_view> definitions;
};
// None for an extension no grammar reads.
std::optional<Grammar> grammar_for(std::string_view extension);

// Byte index of the start of the line that holds `index`.
std::size_t line_start(std::string_view text, std::size_t index);

}  // namespace zelk::parser
