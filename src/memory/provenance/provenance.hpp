#pragma once
// The provenance of a memory entry: the commit at HEAD, the newest logged
// intent and its key when the entry is written, and an optional anchor
// "<path>#<identifier>" whose symbol text is fingerprinted (SHA-256) so a
// later reader can tell whether that code changed.
//
// Anchor paths are repository files: they resolve against the checkout's
// root, and an absolute path, a ".." component or a path that leaves the
// checkout through a link is never read.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "code/parser/semantic_parser.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::memory::provenance {

struct CapturedProvenance {
  std::optional<std::string> source_commit;
  std::optional<std::string> intent_id;
  std::optional<std::string> signer_key_id;
  std::string captured_at;
};
CapturedProvenance capture(const repo::Context& context);

// Split at the last "#", both parts trimmed; nothing when either is empty.
std::optional<std::pair<std::string, std::string>> parse_symbol_ref(std::string_view anchor);

struct Found {
  std::string text;
};
struct FileMissing {};
struct SymbolMissing {};
struct Failed {
  std::string message;
};
// The path is absolute, climbs with "..", or leaves the checkout through a link.
struct Refused {
  std::string message;
};
using SymbolLookup = std::variant<Found, FileMissing, SymbolMissing, Failed, Refused>;

// The checkout root anchors resolve against: the checkout around the
// context's directory, else that directory.
std::filesystem::path anchor_root(const repo::Context& context);

SymbolLookup locate_symbol_text(parser::SemanticParser& parser, const std::filesystem::path& root,
                                std::string_view path, std::string_view identifier);
std::string hash_symbol_text(std::string_view text);

// Makes the parser a truth check or a stamp uses.
using ParserFactory = std::function<Result<parser::SemanticParser>()>;
ParserFactory default_parser_factory();

struct SymbolStamp {
  std::optional<std::string> symbol;
  std::optional<std::string> hash;
};
SymbolStamp stamp_symbol(const repo::Context& context, std::string_view anchor,
                         const ParserFactory& parsers = default_parser_factory());

}  // namespace zelk::memory::provenance
