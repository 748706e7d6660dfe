#pragma once
// Per-node rules of the semantic parser: the canonical token stream and its
// hashes, the dependency walk, and the stub and secret flags. The syntax node
// type comes from tree-sitter and is only declared here; callers include the
// tree-sitter header in their own .cpp files.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code/parser/models.hpp"
#include "code/parser/services.hpp"

struct TSNode;

namespace zelk::parser {

// The source text a node spans, cut to the source's end.
std::string_view node_text(const TSNode& n, std::string_view source);

// The 18-byte placeholder written instead of a token equal to the own name.
inline constexpr std::string_view kNamePlaceholder = "__QXV_IDENTIFIER__";

// Appends the node's leaf tokens as kind 0x1F text 0x1E, leaving out comments.
// Source text that a node holds outside all of its children (the literal
// parts of a string around escapes and interpolations) counts as a token of
// that node, so that editing it changes the hashes; gaps of white space only
// are layout and are left out.
void canonical_token_stream(const TSNode& node, std::string_view source,
                            const std::optional<std::string>& identifier, std::string& out);

// Visits the subtree of `root` (itself first) in pre-order; `visit` returns
// whether to walk the children of the node it is given.
void walk_preorder(const TSNode& root, const std::function<bool(const TSNode&)>& visit);

// First 8 bytes of SHA-256 in lower-case hex (16 characters).
std::string sha256_hex16(std::string_view bytes);

// Calls and imports in the node's subtree, pre-order, located for `ecosystem`.
void extract_dependencies(Ecosystem ecosystem, const TSNode& node, std::string_view source,
                          std::vector<models::DependencyUri>& out);

// A marker comment, a placeholder macro or a trivial body anywhere inside.
bool node_looks_half_finished(const TSNode& node, std::string_view source, std::string_view extension);

// The node's text looks as if it held a credential; identifiers listed in
// the global `secret_allowlist` are exempt.
bool looks_like_secret(std::string_view text, const std::optional<std::string>& identifier);

// True for the comment kinds of the grammars.
bool is_comment_kind(std::string_view kind);

}  // namespace zelk::parser
