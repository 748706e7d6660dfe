#include "code/parser/node_rules.hpp"

#include <tree_sitter/api.h>

#include <algorithm>
#include <array>

#include "config/config.hpp"
#include "zelk/crypto.hpp"
#include "zelk/text.hpp"

namespace zelk::parser {

using zelk::text::trim_ascii;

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

void append_token(std::string& out, std::string_view kind, std::string_view text) {
  out.append(kind);
  out.push_back('\x1f');
  out.append(text);
  out.push_back('\x1e');
}

// Walks the children of `node` with a cursor and calls f(child) for each.
template <class F>
void for_each_child(TSNode node, F&& f) {
  if (ts_node_child_count(node) == 0) return;
  TSTreeCursor c = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&c)) {
    do {
      f(ts_tree_cursor_current_node(&c));
    } while (ts_tree_cursor_goto_next_sibling(&c));
  }
  ts_tree_cursor_delete(&c);
}

}  // namespace

bool is_comment_kind(std::string_view kind) {
  // multiline_comment is the Swift grammar's block comment.
  return kind == "comment" || kind == "doc_comment" || kind == "line_comment" || kind == "block_comment" ||
         kind == "multiline_comment";
}

void canonical_token_stream(const TSNode& root, std::string_view source,
                            const std::optional<std::string>& identifier, std::string& out) {
  // Iterative pre-order walk; each open frame remembers how far its bytes are
  // covered by the children seen so far.
  struct Frame {
    TSNode node;
    uint32_t covered;
  };
  std::vector<Frame> open;
  auto emit_gap = [&](const Frame& frame, uint32_t upto) {
    if (upto <= frame.covered || upto > source.size()) return;
    std::string_view gap = source.substr(frame.covered, upto - frame.covered);
    if (!trim_ascii(gap).empty()) append_token(out, ts_node_type(frame.node), gap);
  };
  auto visit = [&](TSNode n) -> bool {  // true when its children are to be walked
    std::string_view kind = ts_node_type(n);
    if (!open.empty()) {
      emit_gap(open.back(), ts_node_start_byte(n));
      open.back().covered = std::max(open.back().covered, ts_node_end_byte(n));
    }
    if (is_comment_kind(kind)) return false;
    if (ts_node_child_count(n) > 0) return true;
    std::string_view text = node_text(n, source);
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

std::string sha256_hex16(std::string_view bytes) {
  const zelk::crypto::Digest32 d = zelk::crypto::sha256(bytes);
  return zelk::crypto::hex_encode(std::string_view(reinterpret_cast<const char*>(d.data()), 8));
}

void walk_preorder(const TSNode& root, const std::function<bool(const TSNode&)>& visit) {
  TSTreeCursor c = ts_tree_cursor_new(root);
  for (;;) {
    if (visit(ts_tree_cursor_current_node(&c)) && ts_tree_cursor_goto_first_child(&c)) continue;
    bool done = false;
    while (!ts_tree_cursor_goto_next_sibling(&c)) {
      if (!ts_tree_cursor_goto_parent(&c)) {
        done = true;
        break;
      }
    }
    if (done) break;
  }
  ts_tree_cursor_delete(&c);
}

void extract_dependencies(Ecosystem ecosystem, const TSNode& root, std::string_view source,
                          std::vector<models::DependencyUri>& out) {
  auto add = [&](std::string_view name) {
    out.push_back({std::string(name), LspClient::resolve_symbol(ecosystem, name, "unknown.rs")});
  };
  walk_preorder(root, [&](const TSNode& n) {
    std::string_view kind = ts_node_type(n);
    if (kind == "string" || kind == "comment" || kind == "line_comment") return false;
    if (kind == "call" || kind == "call_expression") {
      TSNode f = ts_node_child_by_field_name(n, "function", 8);
      if (!ts_node_is_null(f)) add(node_text(f, source));
    } else if (kind == "use_declaration" || kind == "import_statement" || kind == "import_from_statement") {
      add(node_text(n, source));
    }
    return true;
  });
}

namespace {

// Steps 1 to 3 of the stub test for one node: true or false when the node
// decides the answer, nullopt when its named children are to be tried.
std::optional<bool> stub_verdict(TSNode n, std::string_view source, std::string_view ext) {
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
    TSNode body = ts_node_child_by_field_name(n, "body", 4);
    if (!ts_node_is_null(body)) {
      std::vector<TSNode> kept;
      for_each_child(body, [&](TSNode child) {
        if (!ts_node_is_named(child)) return;
        std::string_view ck = ts_node_type(child);
        if (ck == "comment" || ck == "line_comment" || ck == "block_comment") return;
        if (py && ck == "expression_statement" && ts_node_named_child_count(child) > 0 &&
            std::string_view(ts_node_type(ts_node_named_child(child, 0))) == "string")
          return;
        kept.push_back(child);
      });
      if (kept.size() == 1) {
        std::string_view text = trim_ascii(node_text(kept[0], source));
        if (text == "return None;" || text == "return None" || text == "pass") return true;
        if (rs) {
          TSNode inner = kept[0];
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

}  // namespace

bool node_looks_half_finished(const TSNode& root, std::string_view source, std::string_view extension) {
  // The answer is true when any node of the named subtree says so; an
  // explicit stack keeps deep trees off the call stack.
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    std::optional<bool> verdict = stub_verdict(n, source, extension);
    if (verdict) {
      if (*verdict) return true;
      continue;
    }
    for_each_child(n, [&](TSNode child) {
      if (ts_node_is_named(child)) stack.push_back(child);
    });
  }
  return false;
}

bool looks_like_secret(std::string_view text, const std::optional<std::string>& identifier) {
  if (text.find("secret_patterns") != std::string_view::npos || text.find("token_re") != std::string_view::npos)
    return false;
  // OpenAI secret keys, GitHub personal access tokens, bearer credentials,
  // Slack bot tokens, Google API keys.
  static constexpr std::array<std::string_view, 5> markers = {"sk-", "ghp_", "Bearer ", "xoxb-", "AIza"};
  const bool marked = std::any_of(markers.begin(), markers.end(),
                                  [&](std::string_view m) { return text.find(m) != std::string_view::npos; });
  if (!marked || !identifier) return marked;
  // The allowlist only matters for a node that carries a marker; it is read
  // afresh then, so an edit of the list counts at once.
  const config::ZelkConfig cfg = config::ConfigDerudur::load();
  for (const std::string& allowed : cfg.secret_allowlist)
    if (allowed == *identifier) return false;
  return true;
}

}  // namespace zelk::parser
