#pragma once
// Per-node rules of the semantic parser: the canonical token stream and its
// hashes, the name of a definition, its doc comment, and the stub and secret
// verdicts of single nodes. The syntax node type comes from tree-sitter and
// is only declared here; callers include the tree-sitter header in their own
// .cpp files. The parser applies these rules in one walk of the whole file;
// the functions that walk a subtree on their own (canonical_token_stream)
// serve the rare node the file's walk cannot cover.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code/parser/models.hpp"
#include "code/parser/services.hpp"

struct TSNode;

namespace zelk::parser {

// The source text a node spans, cut to the source's end.
std::string_view node_text(const TSNode& n, std::string_view source);

// The 18-byte placeholder written instead of a token equal to the own name.
inline constexpr std::string_view kNamePlaceholder = "__QXV_IDENTIFIER__";

// Appends `kind` 0x1F `text` 0x1E: one token of a canonical stream.
void append_token(std::string& out, std::string_view kind, std::string_view text);

// Appends the node's leaf tokens as kind 0x1F text 0x1E, leaving out comments.
// Source text that a node holds outside all of its children (the literal
// parts of a string around escapes and interpolations) counts as a token of
// that node, so that editing it changes the hashes; gaps of white space only
// are layout and are left out.
void canonical_token_stream(const TSNode& node, std::string_view source,
                            const std::optional<std::string>& identifier, std::string& out);

// First 8 bytes of SHA-256 in lower-case hex (16 characters).
std::string sha256_hex16(std::string_view bytes);

// The stub test for one node: true or false when the node decides the
// answer, nullopt when its named children are to be tried. A definition is
// half finished when a node reached so from it says true.
std::optional<bool> stub_verdict(const TSNode& node, std::string_view source, std::string_view extension);

// Whether the one statement kept in a function's or class's body, trimmed,
// leaves it unfinished ("pass", "return None").
inline bool is_trivial_body_text(std::string_view text) {
  return text == "return None;" || text == "return None" || text == "pass";
}

// True for the kinds whose nodes stub_verdict may decide; every other kind
// gives nullopt.
bool is_stub_rule_kind(std::string_view kind);

// The node's text looks as if it held a credential; identifiers listed in
// `allowlist` are exempt.
bool looks_like_secret(std::string_view text, const std::optional<std::string>& identifier,
                       std::span<const std::string> allowlist);

// The texts whose presence exempts a node from the secret check.
inline constexpr std::string_view kSecretExemptions[] = {"secret_patterns", "token_re"};

// The byte ranges of the credentials written into a text, sorted by start:
// the shared redactor's search (the known credential shapes, private keys,
// passwords in URLs, secret-named keys given literal values), so what the
// commit check stops is what every outgoing text has scrubbed.
std::vector<std::pair<std::size_t, std::size_t>> secret_spans(std::string_view text);

// The secret verdict from what the node's text holds.
bool secret_verdict(bool exempted, bool marked, const std::optional<std::string>& identifier,
                    std::span<const std::string> allowlist);

// True for the comment kinds of the grammars.
bool is_comment_kind(std::string_view kind);

// The node that names a definition of the grammar (by its display name,
// "C++", "Go" ...): its "name" field, else its "type" field, or the
// grammar's own equivalent; a null node when there is none.
TSNode definition_name(const TSNode& node, std::string_view grammar);

// A sibling before a definition as its doc comment reads it.
struct DocSibling {
  std::string_view kind;
  std::string_view text;  // node_text
};
// The doc comment above a definition from the siblings before it, in
// document order (the nearest last): the run of doc comments directly above.
std::optional<std::string> doc_comment_of(std::span<const DocSibling> siblings_before);

// The first line of a definition's text, trimmed, without a trailing "{" or ":".
std::optional<std::string> signature_of(std::string_view text);

}  // namespace zelk::parser
