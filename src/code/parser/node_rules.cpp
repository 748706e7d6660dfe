/*
 * Answers questions about tree-sitter nodes and their text: what a definition is called, its
 * signature and doc comment, whether it is a stub or holds a secret, and which token stream stands
 * for its content. Functions that take a node also take the source it was parsed from, because a
 * node carries only byte offsets into that text. Child walks and field lookups go through two
 * per-thread caches, a reusable cursor and a small table of field ids. The token stream is
 * appended to a caller's string, and sha256_hex16 turns bytes such as these into a short digest.
 */
#include "code/parser/node_rules.hpp"

#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>
#include <type_traits>

#include "zelk/crypto.hpp"
#include "zelk/text.hpp"
#include "zelk_redact/redact.hpp"

namespace zelk::parser {

using zelk::text::trim_ascii;

// The result is a view into source and lives no longer than it does. Offsets past the end are
// clamped: a node starting beyond the source gives an empty view, and one ending beyond it is cut
// off there.
std::string_view node_text(const TSNode& n, std::string_view source) {
  uint32_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
  if (s > source.size()) return {};
  e = std::min<uint32_t>(e, static_cast<uint32_t>(source.size()));
  return source.substr(s, e - s);
}

namespace {

bool is_word_byte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

bool has_whole_word(std::string_view text, std::string_view word) {
  for (std::size_t pos = text.find(word); pos != std::string_view::npos; pos = text.find(word, pos + 1)) {
    bool before_ok = pos == 0 || !is_word_byte(static_cast<unsigned char>(text[pos - 1]));
    std::size_t after = pos + word.size();
    bool after_ok = after >= text.size() || !is_word_byte(static_cast<unsigned char>(text[after]));
    if (before_ok && after_ok) return true;
  }
  return false;
}

// The last "::"-separated part of the text before the first "!", trimmed.
std::string_view macro_base_name(std::string_view text) {
  std::size_t bang = text.find('!');
  std::string_view head = trim_ascii(bang == std::string_view::npos ? text : text.substr(0, bang));
  std::size_t sep = head.rfind("::");
  return sep == std::string_view::npos ? head : head.substr(sep + 2);
}

// A cursor of this thread, reset onto each node it walks: a new cursor
// allocates its stack, and the stub test walks the children of most
// definitions. A walk that starts while the cursor is in use gets its own.
class ThreadCursor {
 public:
  explicit ThreadCursor(TSNode node) {
    if (!state_.busy) {
      // The flag is set for as long as this object lives, so a walk begun inside a callback takes
      // the other branch and cannot move the outer walk's cursor.
      state_.busy = true;
      if (!state_.made) state_.cursor = ts_tree_cursor_new(node);
      else ts_tree_cursor_reset(&state_.cursor, node);
      state_.made = true;
      cursor_ = &state_.cursor;
    } else {
      own_ = ts_tree_cursor_new(node);
      cursor_ = &own_;
    }
  }
  ThreadCursor(const ThreadCursor&) = delete;
  ThreadCursor& operator=(const ThreadCursor&) = delete;
  ~ThreadCursor() {
    // Only a private cursor is deleted here. The shared one is merely released for the next walk,
    // and State deletes it when the thread ends.
    if (cursor_ == &own_) ts_tree_cursor_delete(&own_);
    else state_.busy = false;
  }
  TSTreeCursor* get() { return cursor_; }

 private:
  struct State {
    TSTreeCursor cursor{};
    bool made = false;
    bool busy = false;
    ~State() {
      if (made) ts_tree_cursor_delete(&cursor);
    }
  };
  static thread_local State state_;
  TSTreeCursor own_{};
  TSTreeCursor* cursor_ = nullptr;
};

thread_local ThreadCursor::State ThreadCursor::state_;

// Walks the children of `node` with a cursor and calls f(child) for each,
// until f returns false when it returns a bool.
template <class F>
void for_each_child(TSNode node, F&& f) {
  // A leaf returns before any cursor is claimed or reset.
  if (ts_node_child_count(node) == 0) return;
  ThreadCursor cursor(node);
  TSTreeCursor* c = cursor.get();
  if (ts_tree_cursor_goto_first_child(c)) {
    do {
      // The choice is made at compile time from the callback's return type: a bool can end the
      // walk early, while any other callback sees every child.
      if constexpr (std::is_same_v<decltype(f(ts_tree_cursor_current_node(c))), bool>) {
        if (!f(ts_tree_cursor_current_node(c))) break;
      } else {
        f(ts_tree_cursor_current_node(c));
      }
    } while (ts_tree_cursor_goto_next_sibling(c));
  }
}

// The child in the named field. A lookup by name compares the names of the
// grammar's fields one by one each time; the ids a thread found last are kept
// by language and name.
TSNode field(TSNode n, std::string_view name) {
  // The name is compared by address and length, not by its characters, so callers must pass text
  // with a stable address, as the string literals used here are. The same name at a second address
  // only takes another slot.
  struct Known {
    const TSLanguage* language;
    const char* name;
    std::size_t size;
    TSFieldId id;
  };
  thread_local std::array<Known, 16> known{};
  thread_local std::size_t next = 0;
  const TSLanguage* language = ts_node_language(n);
  for (const Known& k : known)
    if (k.language == language && k.name == name.data() && k.size == name.size())
      return ts_node_child_by_field_id(n, k.id);
  // A name the grammar does not know gives id 0. That is kept as well, so the slow lookup is not
  // repeated for it.
  const TSFieldId id = ts_language_field_id_for_name(language, name.data(), static_cast<uint32_t>(name.size()));
  known[next] = {language, name.data(), name.size(), id};
  // Slots are reused in turn: the 17th distinct entry overwrites the first.
  next = (next + 1) % known.size();
  return ts_node_child_by_field_id(n, id);
}

}  // namespace

// The two separator bytes keep the parts apart. Kind "ab" with text "c" and kind "a" with text
// "bc" would otherwise both append "abc".
void append_token(std::string& out, std::string_view kind, std::string_view text) {
  out.append(kind);
  out.push_back('\x1f');
  out.append(text);
  out.push_back('\x1e');
}

bool is_comment_kind(std::string_view kind) {
  // multiline_comment is the Swift grammar's block comment.
  return kind == "comment" || kind == "doc_comment" || kind == "line_comment" || kind == "block_comment" ||
         kind == "multiline_comment";
}

// Appends one token per leaf and leaves out comments and blank gaps, so layout and comments do not
// affect the stream. Leaves equal to the identifier are replaced by a placeholder, so two
// functions that differ only in their own name give the same stream.
void canonical_token_stream(const TSNode& root, std::string_view source,
                            const std::optional<std::string>& identifier, std::string& out) {
  // Iterative pre-order walk; each open frame remembers how far its bytes are
  // covered by the children seen so far.
  struct Frame {
    TSNode node;
    uint32_t covered;
  };
  std::vector<Frame> open;
  // Some grammars leave part of a node's text, such as the inside of a literal, without a child of
  // its own. Those bytes are emitted under the parent's kind, since a change in them would
  // otherwise go unnoticed.
  auto emit_gap = [&](const Frame& frame, uint32_t upto) {
    if (upto <= frame.covered || upto > source.size()) return;
    std::string_view gap = source.substr(frame.covered, upto - frame.covered);
    if (!trim_ascii(gap).empty()) append_token(out, ts_node_type(frame.node), gap);
  };
  auto visit = [&](TSNode n) -> bool {  // true when its children are to be walked
    std::string_view kind = ts_node_type(n);
    if (!open.empty()) {
      // The gap before this node has to be emitted before covered moves past the node, or its
      // start would be lost.
      emit_gap(open.back(), ts_node_start_byte(n));
      open.back().covered = std::max(open.back().covered, ts_node_end_byte(n));
    }
    // This return comes after covered was advanced, so the bytes of a comment do not come back as
    // a gap of the parent.
    if (is_comment_kind(kind)) return false;
    if (ts_node_child_count(n) > 0) return true;
    std::string_view text = node_text(n, source);
    // This applies to every matching leaf, so a recursive call inside the body is blinded along
    // with the name itself.
    if (identifier && text == *identifier) text = kNamePlaceholder;
    append_token(out, kind, text);
    return false;
  };

  TSTreeCursor c = ts_tree_cursor_new(root);
  for (;;) {
    TSNode n = ts_tree_cursor_current_node(&c);
    if (visit(n)) {
      open.push_back({n, ts_node_start_byte(n)});
      if (ts_tree_cursor_goto_first_child(&c)) continue;
      open.pop_back();
    }
    bool done = false;
    // With no sibling left, the cursor climbs. Each step up closes one frame, after emitting what
    // follows that parent's last child, so open stays in step with the cursor's depth. The walk
    // ends when the cursor is back at the root it was created on.
    while (!ts_tree_cursor_goto_next_sibling(&c)) {
      if (!ts_tree_cursor_goto_parent(&c)) {
        done = true;
        break;
      }
      emit_gap(open.back(), ts_node_end_byte(open.back().node));
      open.pop_back();
    }
    if (done) break;
  }
  ts_tree_cursor_delete(&c);
}

// The first 8 bytes of the digest, which makes 16 hex digits.
std::string sha256_hex16(std::string_view bytes) {
  const zelk::crypto::Digest32 d = zelk::crypto::sha256(bytes);
  return zelk::crypto::hex_encode(std::string_view(reinterpret_cast<const char*>(d.data()), 8));
}

// True and false settle the question for this node; nullopt means that no rule here decided it.
// The rules depend on the node kind and, for macros and bodies, on the extension "rs" or "py".
std::optional<bool> stub_verdict(const TSNode& n, std::string_view source, std::string_view ext) {
  std::string_view kind = ts_node_type(n);
  if (kind == "string" || kind == "char_literal" || kind == "string_literal" || kind == "raw_string_literal")
    return false;
  if (kind == "comment" || kind == "line_comment" || kind == "block_comment" || kind == "multiline_comment") {
    std::string_view text = node_text(n, source);
    return has_whole_word(text, "TODO") || has_whole_word(text, "FIXME");
  }
  const bool rs = ext == "rs", py = ext == "py";
  if (rs && kind == "macro_invocation") {
    std::string_view base = macro_base_name(node_text(n, source));
    if (base == "todo" || base == "unimplemented") return true;
  }
  if (rs && kind == "token_tree") {
    bool found = false;
    std::optional<TSNode> prev;
    for_each_child(n, [&](TSNode child) {
      if (found) return;
      if (prev && std::string_view(ts_node_type(*prev)) == "identifier" &&
          std::string_view(ts_node_type(child)) == "!") {
        std::string_view name = trim_ascii(node_text(*prev, source));
        if (name == "todo" || name == "unimplemented") found = true;
      }
      prev = child;
    });
    if (found) return true;
  }
  if ((rs && (kind == "function_item" || kind == "closure_expression")) ||
      (py && (kind == "function_definition" || kind == "class_definition"))) {
    TSNode body = field(n, "body");
    if (!ts_node_is_null(body)) {
      // Only whether exactly one child is kept matters, and which.
      std::size_t kept = 0;
      TSNode only{};
      // A second kept child settles it: the rest need not be looked at.
      for_each_child(body, [&](TSNode child) {
        // Unnamed children are punctuation such as braces and do not count as body content.
        if (!ts_node_is_named(child)) return true;
        std::string_view ck = ts_node_type(child);
        if (ck == "comment" || ck == "line_comment" || ck == "block_comment") return true;
        // A Python docstring is skipped, so a body made of a docstring and one statement is judged
        // by that statement alone.
        if (py && ck == "expression_statement" && ts_node_named_child_count(child) > 0 &&
            std::string_view(ts_node_type(ts_node_named_child(child, 0))) == "string")
          return true;
        if (kept++ == 0) only = child;
        return kept < 2;
      });
      // An empty body has kept == 0 and gets no verdict here, as does a body of two or more
      // statements.
      if (kept == 1) {
        std::string_view text = trim_ascii(node_text(only, source));
        if (is_trivial_body_text(text)) return true;
        if (rs) {
          TSNode inner = only;
          // With a semicolon, panic!("x"); is wrapped in an expression_statement; as a tail
          // expression it is the macro itself. Unwrapping lets both forms reach the same test.
          if (std::string_view(ts_node_type(inner)) == "expression_statement" && ts_node_named_child_count(inner) > 0)
            inner = ts_node_named_child(inner, 0);
          if (std::string_view(ts_node_type(inner)) == "macro_invocation" &&
              macro_base_name(node_text(inner, source)) == "panic")
            return true;
        }
      }
    }
  }
  return std::nullopt;
}

// Lists every kind that stub_verdict tests, so false means stub_verdict would return nullopt for
// that kind. A kind added to its rules has to be added here too.
bool is_stub_rule_kind(std::string_view kind) {
  static constexpr std::string_view kinds[] = {
      "string",          "char_literal", "string_literal",     "raw_string_literal", "comment",
      "line_comment",    "block_comment", "multiline_comment", "macro_invocation",   "token_tree",
      "function_item",   "closure_expression", "function_definition", "class_definition"};
  return std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds);
}

// An exemption outweighs a marker, and a marker outweighs everything but the allowlist. A marked
// node without an identifier cannot be allowlisted and stays marked.
bool secret_verdict(bool exempted, bool marked, const std::optional<std::string>& identifier,
                    std::span<const std::string> allowlist) {
  if (exempted) return false;
  if (!marked || !identifier) return marked;
  // The allowlist only matters for a node that carries a marker.
  return std::find(allowlist.begin(), allowlist.end(), *identifier) == allowlist.end();
}

// The spans are byte offsets into text, ordered by begin and then by end.
std::vector<std::pair<std::size_t, std::size_t>> secret_spans(std::string_view text) {
  // Built once: compiling the patterns is the costly part, searching is free to share.
  static const zelk_redact::Redactor finder;
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const auto& f : finder.secrets(text)) out.emplace_back(f.begin, f.end);
  std::sort(out.begin(), out.end());
  return out;
}

// One exemption string anywhere in the text clears the whole text, not just the span near it.
bool looks_like_secret(std::string_view text, const std::optional<std::string>& identifier,
                       std::span<const std::string> allowlist) {
  auto holds = [&](std::string_view m) { return text.find(m) != std::string_view::npos; };
  const bool exempted = std::any_of(std::begin(kSecretExemptions), std::end(kSecretExemptions), holds);
  const bool marked = !secret_spans(text).empty();
  return secret_verdict(exempted, marked, identifier, allowlist);
}

namespace {

// The name node of a C or C++ declarator: the innermost declarator, and of a
// qualified or template name its last part, so that 'int *Foo::add(int)'
// is named 'add'.
TSNode declarator_name(TSNode n) {
  // For 'int *Foo::add(int)' the steps go from the pointer declarator to the function declarator,
  // then to the qualified name and its last part, 'add'. The bound of 64 steps ends the descent on
  // very deep nesting, with the node reached so far as the result.
  for (int guard = 0; guard < 64 && !ts_node_is_null(n); ++guard) {
    TSNode inner = field(n, "declarator");
    if (!ts_node_is_null(inner)) {
      n = inner;
      continue;
    }
    std::string_view kind = ts_node_type(n);
    if (kind == "qualified_identifier" || kind == "template_function" || kind == "template_method") {
      TSNode name = field(n, "name");
      if (ts_node_is_null(name)) return n;
      n = name;
      continue;
    }
    // These kinds hold the inner declarator as a plain child without a field, so the last named
    // child that is not an attribute is followed.
    if (kind == "reference_declarator" || kind == "parenthesized_declarator" || kind == "attributed_declarator") {
      uint32_t count = ts_node_named_child_count(n);
      TSNode next{};
      bool found = false;
      for (uint32_t i = 0; i < count; ++i) {
        TSNode child = ts_node_named_child(n, i);
        if (std::string_view(ts_node_type(child)) != "attribute_declaration") {
          next = child;
          found = true;
        }
      }
      if (!found) return n;
      n = next;
      continue;
    }
    return n;
  }
  return n;
}

// The search goes on from the place of the erasure, so "////" without "///" leaves "/".
void erase_all(std::string& s, std::string_view what) {
  for (std::size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos)) s.erase(pos, what.size());
}

}  // namespace

// Where a grammar has neither a "name" nor a "type" field for a definition
// kind, its own equivalent is used: the declarator of a C or C++ function
// (its "type" field is the return type), the declaration inside a C++
// template, the first type spec of a Go type declaration.
TSNode definition_name(const TSNode& n, std::string_view grammar) {
  std::string_view kind = ts_node_type(n);
  if ((grammar == "C" || grammar == "C++") && kind == "function_definition") {
    TSNode decl = field(n, "declarator");
    if (!ts_node_is_null(decl)) return declarator_name(decl);
  }
  if (grammar == "C++" && kind == "template_declaration") {
    uint32_t count = ts_node_named_child_count(n);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode child = ts_node_named_child(n, i);
      std::string_view ck = ts_node_type(child);
      if (ck == "template_parameter_list" || is_comment_kind(ck)) continue;
      if (ck == "declaration" || ck == "field_declaration" || ck == "function_definition") {
        TSNode decl = field(child, "declarator");
        if (!ts_node_is_null(decl)) return declarator_name(decl);
      }
      // The first child that is neither the parameter list nor a comment decides. Recursion names
      // a templated class after the class and also handles a template nested in a template.
      return definition_name(child, grammar);
    }
    return TSNode{};
  }
  if (grammar == "Go" && kind == "type_declaration") {
    uint32_t count = ts_node_named_child_count(n);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode child = ts_node_named_child(n, i);
      std::string_view ck = ts_node_type(child);
      // For a grouped declaration such as type ( A int; B int ) the name is that of the first
      // spec, A.
      if (ck == "type_spec" || ck == "type_alias") return field(child, "name");
    }
    return TSNode{};
  }
  TSNode name = field(n, "name");
  if (!ts_node_is_null(name)) return name;
  // A Rust impl block has no "name" field, so impl Foo is named by its type. With neither field
  // the result is a null node, which callers must test for.
  return field(n, "type");
}

// Only the first line counts, so a parameter list spread over several lines is cut after the
// first. "fn a() {" gives "fn a()" and "def f(x):" gives "def f(x)"; an empty first line gives
// nullopt.
std::optional<std::string> signature_of(std::string_view text) {
  std::size_t nl = text.find('\n');
  std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
  if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = trim_ascii(line);
  while (!line.empty() && line.back() == '{') line.remove_suffix(1);
  while (!line.empty() && line.back() == ':') line.remove_suffix(1);
  line = trim_ascii(line);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

// Expects the siblings in document order and walks them from the nearest one back. The first
// sibling that is not a doc comment ends the run, so a plain "// note" cuts off any doc comment
// above it.
std::optional<std::string> doc_comment_of(std::span<const DocSibling> siblings_before) {
  std::vector<std::string_view> collected;
  for (auto sib = siblings_before.rbegin(); sib != siblings_before.rend(); ++sib) {
    const std::string_view kind = sib->kind;
    if (!(is_comment_kind(kind) || kind == "string_literal")) break;
    std::string_view text = trim_ascii(sib->text);
    bool accepted = false;
    if (text.size() == 2) {
      accepted = text == "##";
    } else if (text.size() > 2) {
      accepted = text.starts_with("///") || text.starts_with("/**") || text.starts_with("##") ||
                 text.starts_with("\"\"\"") || text.starts_with("//!");
    }
    if (!accepted) break;
    collected.push_back(text);
  }
  if (collected.empty()) return std::nullopt;
  std::string joined;
  // The texts were collected nearest first; this second reversal restores document order.
  for (auto it = collected.rbegin(); it != collected.rend(); ++it) {
    if (!joined.empty()) joined.push_back('\n');
    joined.append(*it);
  }
  for (std::string_view marker : {"///", "/**", "*/", "##", "\"\"\""}) erase_all(joined, marker);
  // One line per collected line, each trimmed, joined by single blanks.
  std::string out;
  std::size_t start = 0;
  // "/// Adds.\n/// Returns the sum." has become " Adds.\n Returns the sum." by now and leaves as
  // "Adds. Returns the sum." An empty line in between still adds its blank, so "a\n\nb" gives two
  // blanks between a and b.
  for (bool first = true;; first = false) {
    std::size_t nl = joined.find('\n', start);
    std::size_t stop = nl == std::string::npos ? joined.size() : nl;
    if (!first) out.push_back(' ');
    out.append(trim_ascii(std::string_view(joined).substr(start, stop - start)));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  std::string_view result = trim_ascii(out);
  // A comment made only of markers counts as no doc comment.
  if (result.empty()) return std::nullopt;
  return std::string(result);
}

}  // namespace zelk::parser
