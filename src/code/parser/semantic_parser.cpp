#include "code/parser/semantic_parser.hpp"

#include <tree_sitter/api.h>
#include <zelk_treesitter/grammars.h>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <unordered_map>

#include "code/parser/node_rules.hpp"
#include "zelk/text.hpp"

namespace zelk::parser {

using zelk::text::trim_ascii;

namespace {

using KindList = std::vector<std::string_view>;

const KindList kJsDefinitions = {"function_declaration", "arrow_function", "method_definition",
                                     "class_declaration", "variable_declarator"};
const KindList kJsScopes = {"function_declaration", "function_expression",   "arrow_function",
                                "method_definition",    "generator_function", "generator_function_declaration"};

// One grammar and the kinds its walk looks for. The order is the order of the
// parsers a SemanticParser holds.
struct LanguageRow {
  const char* name;
  const TSLanguage* (*language)();
  KindList extensions;
  KindList definitions;
  KindList scopes;
};

const std::array<LanguageRow, SemanticParser::kGrammarCount> kRows = {{
    {"Python", tree_sitter_python, {"py"}, {"function_definition", "class_definition"},
     {"function_definition", "lambda"}},
    {"Rust", tree_sitter_rust, {"rs"}, {"function_item", "impl_item", "struct_item"},
     {"function_item", "closure_expression"}},
    {"TypeScript", tree_sitter_typescript, {"ts"}, kJsDefinitions, kJsScopes},
    {"TSX", tree_sitter_tsx, {"tsx"}, kJsDefinitions, kJsScopes},
    {"JavaScript", tree_sitter_javascript, {"js", "jsx"}, kJsDefinitions, kJsScopes},
    {"Go", tree_sitter_go, {"go"}, {"function_declaration", "method_declaration", "type_declaration"},
     {"function_declaration", "method_declaration", "func_literal"}},
    {"Java", tree_sitter_java, {"java"},
     {"class_declaration", "interface_declaration", "method_declaration", "constructor_declaration"},
     {"method_declaration", "constructor_declaration"}},
    {"C#", tree_sitter_c_sharp, {"cs"},
     {"class_declaration", "interface_declaration", "method_declaration", "constructor_declaration",
      "struct_declaration"},
     {"method_declaration", "constructor_declaration"}},
    {"Ruby", tree_sitter_ruby, {"rb"}, {"module", "class", "method", "singleton_method"},
     {"method", "singleton_method"}},
    {"C++", tree_sitter_cpp, {"cc", "cpp", "cxx", "hpp"},
     {"function_definition", "class_specifier", "struct_specifier", "template_declaration"},
     {"function_definition"}},
    {"C", tree_sitter_c, {"c", "h"}, {"function_definition", "struct_specifier"}, {"function_definition"}},
    {"PHP", tree_sitter_php, {"php"}, {"function_definition", "class_declaration", "method_declaration"},
     {"function_definition", "method_declaration"}},
    // The Swift grammar has no struct or enum declaration kinds: structs,
    // enums, extensions and actors are all class_declaration nodes.
    {"Swift", tree_sitter_swift, {"swift"},
     {"function_declaration", "class_declaration", "protocol_declaration"},
     {"function_declaration"}},
    // Likewise the Kotlin grammar writes interfaces as class_declaration.
    {"Kotlin", tree_sitter_kotlin, {"kt", "kts"},
     {"function_declaration", "class_declaration", "object_declaration"},
     {"function_declaration"}},
}};

bool contains(const KindList& list, std::string_view kind) {
  return std::find(list.begin(), list.end(), kind) != list.end();
}

std::optional<std::size_t> row_for(std::string_view extension) {
  for (std::size_t i = 0; i < kRows.size(); ++i)
    if (contains(kRows[i].extensions, extension)) return i;
  return std::nullopt;
}

TSNode field(TSNode n, std::string_view name) {
  return ts_node_child_by_field_name(n, name.data(), static_cast<uint32_t>(name.size()));
}

// The name node of a C or C++ declarator: the innermost declarator, and of a
// qualified or template name its last part, so that 'int *Foo::add(int)'
// is named 'add'.
TSNode declarator_name(TSNode n) {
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

// The node that names a definition: its "name" field, else its "type" field.
// Where a grammar has neither for a definition kind, its own equivalent is
// used: the declarator of a C or C++ function (its "type" field is the return
// type), the declaration inside a C++ template, the first type spec of a Go
// type declaration.
TSNode definition_name(TSNode n, std::size_t row) {
  std::string_view kind = ts_node_type(n);
  const std::string_view grammar = kRows[row].name;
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
      return definition_name(child, row);
    }
    return TSNode{};
  }
  if (grammar == "Go" && kind == "type_declaration") {
    uint32_t count = ts_node_named_child_count(n);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode child = ts_node_named_child(n, i);
      std::string_view ck = ts_node_type(child);
      if (ck == "type_spec" || ck == "type_alias") return field(child, "name");
    }
    return TSNode{};
  }
  TSNode name = field(n, "name");
  if (!ts_node_is_null(name)) return name;
  return field(n, "type");
}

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

void erase_all(std::string& s, std::string_view what) {
  for (std::size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos)) s.erase(pos, what.size());
}

std::optional<std::string> doc_comment_of(TSNode n, std::string_view source) {
  std::vector<std::string_view> collected;
  for (TSNode sib = ts_node_prev_sibling(n); !ts_node_is_null(sib); sib = ts_node_prev_sibling(sib)) {
    std::string_view kind = ts_node_type(sib);
    if (!(is_comment_kind(kind) || kind == "string_literal")) break;
    std::string_view text = trim_ascii(node_text(sib, source));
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
  for (auto it = collected.rbegin(); it != collected.rend(); ++it) {
    if (!joined.empty()) joined.push_back('\n');
    joined.append(*it);
  }
  for (std::string_view marker : {"///", "/**", "*/", "##", "\"\"\""}) erase_all(joined, marker);
  // One line per collected line, each trimmed, joined by single blanks.
  std::string out;
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    std::size_t nl = joined.find('\n', start);
    std::size_t stop = nl == std::string::npos ? joined.size() : nl;
    if (!first) out.push_back(' ');
    out.append(trim_ascii(std::string_view(joined).substr(start, stop - start)));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  std::string_view result = trim_ascii(out);
  if (result.empty()) return std::nullopt;
  return std::string(result);
}

}  // namespace

SyntaxTree::SyntaxTree(SyntaxTree&& other) noexcept
    : tree_(std::exchange(other.tree_, nullptr)), extension_(std::move(other.extension_)) {}

SyntaxTree& SyntaxTree::operator=(SyntaxTree&& other) noexcept {
  if (this != &other) {
    if (tree_) ts_tree_delete(tree_);
    tree_ = std::exchange(other.tree_, nullptr);
    extension_ = std::move(other.extension_);
  }
  return *this;
}

SyntaxTree::~SyntaxTree() {
  if (tree_) ts_tree_delete(tree_);
}

Result<SemanticParser> SemanticParser::create() {
  SemanticParser p;
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    TSParser* ts = ts_parser_new();
    const TSLanguage* lang = kRows[i].language();
    if (!ts_parser_set_language(ts, lang)) {
      ts_parser_delete(ts);
      return fail(fmt::format("Incompatible language version {}. Expected minimum {}, maximum {}",
                              ts_language_abi_version(lang), TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION,
                              TREE_SITTER_LANGUAGE_VERSION));
    }
    p.parsers_[i] = ts;
  }
  p.ecosystem_ = detect_ecosystem();
  return p;
}

Result<SemanticParser> SemanticParser::create_for(std::string_view extension) {
  auto row = row_for(extension);
  if (!row) return fail(fmt::format("Unsupported file extension: .{}", extension));
  SemanticParser p;
  TSParser* ts = ts_parser_new();
  const TSLanguage* lang = kRows[*row].language();
  if (!ts_parser_set_language(ts, lang)) {
    ts_parser_delete(ts);
    return fail(fmt::format("Incompatible language version {}. Expected minimum {}, maximum {}",
                            ts_language_abi_version(lang), TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION,
                            TREE_SITTER_LANGUAGE_VERSION));
  }
  p.parsers_[*row] = ts;
  return p;
}

SemanticParser::SemanticParser(SemanticParser&& other) noexcept
    : parsers_(std::exchange(other.parsers_, {})), ecosystem_(other.ecosystem_) {}

SemanticParser& SemanticParser::operator=(SemanticParser&& other) noexcept {
  if (this != &other) {
    release();
    parsers_ = std::exchange(other.parsers_, {});
    ecosystem_ = other.ecosystem_;
  }
  return *this;
}

SemanticParser::~SemanticParser() { release(); }

void SemanticParser::release() {
  for (TSParser*& p : parsers_) {
    if (p) ts_parser_delete(p);
    p = nullptr;
  }
}

bool SemanticParser::supports_extension(std::string_view extension) { return row_for(extension).has_value(); }

Result<SyntaxTree> SemanticParser::parse_tree(std::string_view source, std::string_view extension) {
  auto row = row_for(extension);
  if (!row) return fail(fmt::format("Unsupported file extension: .{}", extension));
  if (!parsers_[*row]) return fail(fmt::format("No {} parser was set up", kRows[*row].name));
  if (source.size() > std::numeric_limits<uint32_t>::max())
    return fail(fmt::format("Failed to parse {} tree", kRows[*row].name));
  TSTree* tree = ts_parser_parse_string(parsers_[*row], nullptr, source.data(), static_cast<uint32_t>(source.size()));
  if (!tree) return fail(fmt::format("Failed to parse {} tree", kRows[*row].name));
  return SyntaxTree(tree, std::string(extension));
}

Result<std::vector<models::AstNode>> SemanticParser::parse_file(std::string_view source, std::string_view extension) {
  auto tree = parse_tree(source, extension);
  if (!tree) return std::unexpected(tree.error());
  const std::size_t row = *row_for(extension);
  const LanguageRow& lang = kRows[row];
  std::vector<models::AstNode> out;

  auto build = [&](TSNode n, bool in_scope) {
    models::AstNode node;
    std::string_view text = node_text(n, source);
    node.kind = ts_node_type(n);
    TSNode name = definition_name(n, row);
    if (!ts_node_is_null(name)) node.identifier = std::string(node_text(name, source));
    std::string stream;
    canonical_token_stream(n, source, std::nullopt, stream);
    node.content_hash = "ast1_" + sha256_hex16(stream);
    std::string blinded = node.kind;
    blinded.push_back('\x1f');
    if (node.identifier)
      canonical_token_stream(n, source, node.identifier, blinded);
    else
      blinded.append(stream);
    node.node_id = "node1_" + sha256_hex16(blinded);
    extract_dependencies(ecosystem_, n, source, node.dependencies);
    node.contains_secret = looks_like_secret(text, node.identifier);
    node.is_stub = node_looks_half_finished(n, source, extension);
    node.confidence = 1.0f;
    node.start_line = ts_node_start_point(n).row + 1;
    node.end_line = ts_node_end_point(n).row + 1;
    node.signature = signature_of(text);
    node.doc_comment = doc_comment_of(n, source);
    node.top_level = !in_scope;
    out.push_back(std::move(node));
  };

  // Pre-order walk with a cursor; scopes[d] is the scope flag of the node at depth d.
  TSTreeCursor c = ts_tree_cursor_new(ts_tree_root_node(tree->raw()));
  std::vector<char> scopes{0};
  for (;;) {
    TSNode n = ts_tree_cursor_current_node(&c);
    std::string_view kind = ts_node_type(n);
    const bool in_scope = scopes.back() != 0;
    // Only named nodes: Ruby's `class` and `module` keywords are anonymous
    // tokens of the same kind names as the definitions they open.
    const bool named = ts_node_is_named(n);
    if (named && contains(lang.definitions, kind)) build(n, in_scope);
    if (ts_tree_cursor_goto_first_child(&c)) {
      scopes.push_back(in_scope || (named && contains(lang.scopes, kind)));
      continue;
    }
    bool done = false;
    while (!ts_tree_cursor_goto_next_sibling(&c)) {
      if (!ts_tree_cursor_goto_parent(&c)) {
        done = true;
        break;
      }
      scopes.pop_back();
    }
    if (done) break;
  }
  ts_tree_cursor_delete(&c);
  return out;
}

Result<std::vector<models::AstNode>> SemanticParser::parse_file_with_path(std::string_view source,
                                                                          std::string_view extension,
                                                                          std::string_view path) {
  auto nodes = parse_file(source, extension);
  if (!nodes) return nodes;
  for (auto& n : *nodes) n.file_path = std::string(path);
  return nodes;
}

Result<std::vector<NodeMatch>> SemanticParser::retrieve_node_matches(std::string_view source,
                                                                     std::string_view extension,
                                                                     std::string_view name) {
  auto tree = parse_tree(source, extension);
  if (!tree) return std::unexpected(tree.error());
  const std::size_t row = *row_for(extension);
  const LanguageRow& lang = kRows[row];
  std::vector<NodeMatch> out;
  // A match is not searched again for nested definitions of the same name.
  walk_preorder(ts_tree_root_node(tree->raw()), [&](const TSNode& n) {
    if (!ts_node_is_named(n) || !contains(lang.definitions, ts_node_type(n))) return true;
    TSNode id = definition_name(n, row);
    if (ts_node_is_null(id) || node_text(id, source) != name) return true;
    out.push_back({std::string(node_text(n, source)), ts_node_start_byte(n), ts_node_end_byte(n)});
    return false;
  });
  return out;
}

Result<std::optional<NodeMatch>> SemanticParser::retrieve_node_source(std::string_view source,
                                                                      std::string_view extension,
                                                                      std::string_view name) {
  auto matches = retrieve_node_matches(source, extension, name);
  if (!matches) return std::unexpected(matches.error());
  if (matches->empty()) return std::optional<NodeMatch>{};
  return std::optional<NodeMatch>(std::move(matches->front()));
}

std::size_t line_start(std::string_view text, std::size_t index) {
  index = std::min(index, text.size());
  std::size_t nl = text.substr(0, index).rfind('\n');
  return nl == std::string_view::npos ? 0 : nl + 1;
}

namespace {

// Where the first definition of each name lies, by a pre-order walk. The first
// match for a name is the one retrieve_node_matches lists first: it skips only
// what lies inside an earlier match of the same name.
struct Span {
  std::string_view text;
  std::size_t start, end;
};
using FirstDefinitions = std::unordered_map<std::string_view, Span>;

Result<FirstDefinitions> first_definitions(SemanticParser& parser, std::string_view source,
                                           std::string_view extension) {
  auto tree = parser.parse_tree(source, extension);
  if (!tree) return std::unexpected(tree.error());
  const std::size_t row = *row_for(extension);
  const LanguageRow& lang = kRows[row];
  FirstDefinitions out;
  walk_preorder(ts_tree_root_node(tree->raw()), [&](const TSNode& n) {
    if (!ts_node_is_named(n) || !contains(lang.definitions, ts_node_type(n))) return true;
    TSNode id = definition_name(n, row);
    if (!ts_node_is_null(id))
      out.try_emplace(node_text(id, source), Span{node_text(n, source), ts_node_start_byte(n), ts_node_end_byte(n)});
    return true;
  });
  return out;
}

}  // namespace

Result<std::optional<std::string>> SemanticParser::splice_node_back(std::string_view current_source,
                                                                    std::string_view old_source,
                                                                    std::string_view extension,
                                                                    std::string_view name) {
  auto old_defs = first_definitions(*this, old_source, extension);
  if (!old_defs) return std::unexpected(old_defs.error());
  const auto target_it = old_defs->find(name);
  if (target_it == old_defs->end()) return std::optional<std::string>{};
  const Span& target = target_it->second;
  std::string_view snippet = target.text;
  // Trailing white space only: the snippet starts at the definition's first byte.
  if (std::string_view body = trim_ascii(snippet); body.empty())
    snippet = {};
  else
    snippet = snippet.substr(0, static_cast<std::size_t>(body.data() - snippet.data()) + body.size());

  auto old_nodes = parse_file(old_source, extension);
  if (!old_nodes) return std::unexpected(old_nodes.error());
  struct Anchor {
    std::string identifier;
    std::size_t start, end;
  };
  std::vector<Anchor> anchors;
  for (const auto& node : *old_nodes) {
    if (!node.top_level || !node.identifier || *node.identifier == name) continue;
    if (auto m = old_defs->find(*node.identifier); m != old_defs->end())
      anchors.push_back({*node.identifier, m->second.start, m->second.end});
  }
  std::stable_sort(anchors.begin(), anchors.end(), [](const Anchor& a, const Anchor& b) { return a.start < b.start; });

  std::vector<const Anchor*> before, after;
  for (auto it = anchors.rbegin(); it != anchors.rend(); ++it)
    if (it->end <= target.start) before.push_back(&*it);
  for (const auto& a : anchors)
    if (a.start >= target.end) after.push_back(&a);

  // The current text is parsed once, and only when an old neighbour is to be found in it.
  std::optional<FirstDefinitions> current_defs;
  auto in_current = [&](const Anchor& a) -> Result<const Span*> {
    if (!current_defs) {
      auto defs = first_definitions(*this, current_source, extension);
      if (!defs) return std::unexpected(defs.error());
      current_defs = std::move(*defs);
    }
    const auto it = current_defs->find(a.identifier);
    return it == current_defs->end() ? nullptr : &it->second;
  };

  std::string current(current_source);
  for (const Anchor* a : before) {
    auto m = in_current(*a);
    if (!m) return std::unexpected(m.error());
    if (!*m) continue;
    std::size_t at = current.find('\n', (*m)->end);
    if (at == std::string::npos) at = current.size();
    current.insert(at, "\n\n" + std::string(snippet));
    return std::optional<std::string>(std::move(current));
  }
  for (const Anchor* a : after) {
    auto m = in_current(*a);
    if (!m) return std::unexpected(m.error());
    if (!*m) continue;
    current.insert(line_start(current, (*m)->start), std::string(snippet) + "\n\n");
    return std::optional<std::string>(std::move(current));
  }
  if (current.empty() || current.back() != '\n') current.push_back('\n');
  current.push_back('\n');
  current.append(snippet);
  current.push_back('\n');
  return std::optional<std::string>(std::move(current));
}

std::vector<ChangeEntry> SemanticParser::diff_nodes(const std::vector<models::AstNode>& old_nodes,
                                                    const std::vector<models::AstNode>& new_nodes) {
  auto label = [](const models::AstNode& n) { return n.identifier.value_or("anonymous"); };
  std::vector<char> old_used(old_nodes.size(), 0), new_used(new_nodes.size(), 0);
  std::vector<ChangeEntry> modified, renamed, added, deleted;
  for (std::size_t i = 0; i < new_nodes.size(); ++i) {
    const auto& nn = new_nodes[i];
    for (std::size_t j = 0; j < old_nodes.size(); ++j) {
      const auto& on = old_nodes[j];
      if (old_used[j] || on.identifier != nn.identifier || on.kind != nn.kind) continue;
      old_used[j] = new_used[i] = 1;
      if (on.content_hash != nn.content_hash) modified.push_back({label(nn), "modified"});
      break;
    }
  }
  for (std::size_t i = 0; i < new_nodes.size(); ++i) {
    if (new_used[i]) continue;
    for (std::size_t j = 0; j < old_nodes.size(); ++j) {
      if (old_used[j] || old_nodes[j].node_id != new_nodes[i].node_id) continue;
      old_used[j] = new_used[i] = 1;
      renamed.push_back({label(old_nodes[j]) + " -> " + label(new_nodes[i]), "renamed"});
      break;
    }
  }
  for (std::size_t i = 0; i < new_nodes.size(); ++i)
    if (!new_used[i]) added.push_back({label(new_nodes[i]), "added"});
  for (std::size_t j = 0; j < old_nodes.size(); ++j)
    if (!old_used[j]) deleted.push_back({label(old_nodes[j]), "deleted"});
  std::vector<ChangeEntry> out;
  for (auto* part : {&modified, &renamed, &added, &deleted}) out.insert(out.end(), part->begin(), part->end());
  return out;
}

}  // namespace zelk::parser
