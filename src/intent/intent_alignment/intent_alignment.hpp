#pragma once
// Whether the reason stated for a commit is connected to what changed: it
// names a changed symbol or file as a whole word, or it was logged against
// every changed file. A literal test; nothing is scored.

#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "code/parser/models.hpp"

namespace zelk::intent_alignment {

// The reason on record for the change being checked.
struct Stated {
  std::string text;                        // the reason for this change
  std::vector<std::string> files;          // the files it was logged against (may be empty)
  std::optional<std::string> logged_text;  // a further text to search: the latest logged intent

  // `text` lower-cased, followed by a line feed and `logged_text` lower-cased
  // when there is one. The files are not searched.
  std::string searchable() const;
};

struct NamesSymbol {
  std::string symbol;
  friend bool operator==(const NamesSymbol&, const NamesSymbol&) = default;
};
struct LoggedAgainst {
  friend bool operator==(const LoggedAgainst&, const LoggedAgainst&) = default;
};
struct NamesFile {
  std::string file;  // as the caller gave it
  friend bool operator==(const NamesFile&, const NamesFile&) = default;
};
struct Unconnected {
  friend bool operator==(const Unconnected&, const Unconnected&) = default;
};

struct Alignment {
  std::variant<NamesSymbol, LoggedAgainst, NamesFile, Unconnected> value;

  bool connected() const { return !std::holds_alternative<Unconnected>(value); }
  // One line: "the reason names {}", "the reason was logged against exactly
  // these files" or "nothing ties the reason to the change".
  std::string reason() const;

  friend bool operator==(const Alignment&, const Alignment&) = default;
};

// The first that holds: a symbol is mentioned (in the order given); every
// changed file is among the stated files (normalised); a changed file is
// mentioned by its path, its last component or that component's stem of at
// least 3 bytes. No changed files and no symbol named is Unconnected.
Alignment align(const Stated& stated, const std::vector<std::string>& symbols, const std::vector<std::string>& files);

// The four hint lines shown when nothing connects the reason to the change.
std::vector<std::string> how_to_connect(const std::vector<std::string>& symbols, const std::vector<std::string>& files);

// True when the trimmed, lower-cased name occurs in the (lower-case) haystack
// between Unicode word boundaries. An empty name never matches.
bool mentions(std::string_view haystack, std::string_view name);

// Trimmed, leading "./" removed repeatedly, back-slashes made slashes, lower-cased.
std::string normalize(std::string_view path);

// What changed, from the changed syntax-tree nodes: every identifier in node
// order (duplicates kept), and every file path once, in order of first appearance.
struct Change {
  std::vector<std::string> symbols;
  std::vector<std::string> files;
};
Change change_of(std::span<const models::AstNode> changed_nodes);

}  // namespace zelk::intent_alignment
