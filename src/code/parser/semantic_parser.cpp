#include "code/parser/semantic_parser.hpp"

#include <tree_sitter/api.h>
#include <zelk_treesitter/grammars.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "code/parser/node_ids.hpp"
#include "code/parser/node_rules.hpp"
#include "code/parser/parse_arena.hpp"
#include "code/parser/tree_walk.h"
#include "zelk/crypto.hpp"
#include "zelk/sha256_pair.hpp"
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
  KindList definitions;
  KindList scopes;
};

const std::array<LanguageRow, SemanticParser::kGrammarCount> kRows = {{
    {"Python", tree_sitter_python, {"function_definition", "class_definition"},
     {"function_definition", "lambda"}},
    {"Rust", tree_sitter_rust, {"function_item", "impl_item", "struct_item"},
     {"function_item", "closure_expression"}},
    {"TypeScript", tree_sitter_typescript, kJsDefinitions, kJsScopes},
    {"TSX", tree_sitter_tsx, kJsDefinitions, kJsScopes},
    {"JavaScript", tree_sitter_javascript, kJsDefinitions, kJsScopes},
    {"Go", tree_sitter_go, {"function_declaration", "method_declaration", "type_declaration"},
     {"function_declaration", "method_declaration", "func_literal"}},
    {"Java", tree_sitter_java,
     {"class_declaration", "interface_declaration", "method_declaration", "constructor_declaration"},
     {"method_declaration", "constructor_declaration"}},
    {"C#", tree_sitter_c_sharp,
     {"class_declaration", "interface_declaration", "method_declaration", "constructor_declaration",
      "struct_declaration"},
     {"method_declaration", "constructor_declaration"}},
    {"Ruby", tree_sitter_ruby, {"module", "class", "method", "singleton_method"},
     {"method", "singleton_method"}},
    {"C++", tree_sitter_cpp,
     {"function_definition", "class_specifier", "struct_specifier", "template_declaration"},
     {"function_definition"}},
    {"C", tree_sitter_c, {"function_definition", "struct_specifier"}, {"function_definition"}},
    {"PHP", tree_sitter_php, {"function_definition", "class_declaration", "method_declaration"},
     {"function_definition", "method_declaration"}},
    // The Swift grammar has no struct or enum declaration kinds: structs,
    // enums, extensions and actors are all class_declaration nodes.
    {"Swift", tree_sitter_swift,
     {"function_declaration", "class_declaration", "protocol_declaration"},
     {"function_declaration"}},
    // Likewise the Kotlin grammar writes interfaces as class_declaration.
    {"Kotlin", tree_sitter_kotlin,
     {"function_declaration", "class_declaration", "object_declaration"},
     {"function_declaration"}},
}};

bool contains(const KindList& list, std::string_view kind) {
  return std::find(list.begin(), list.end(), kind) != list.end();
}

// The extensions and the language each is parsed as are zelk::text's list.
std::optional<std::size_t> row_for(std::string_view extension) {
  const std::string_view language = zelk::text::source_language(extension);
  if (language.empty()) return std::nullopt;
  for (std::size_t i = 0; i < kRows.size(); ++i)
    if (kRows[i].name == language) return i;
  return std::nullopt;
}

// Kind flags of one grammar, by symbol: what each rule of the walk needs to
// know of a node, matched once per language instead of by name per node.
enum KindFlag : std::uint16_t {
  kDefinition = 1 << 0,
  kScope = 1 << 1,
  kComment = 1 << 2,       // left out of the token stream, not walked by it
  kDependencyStop = 1 << 3, // no dependency is looked for inside
  kCall = 1 << 4,
  kImport = 1 << 5,
  kStubRule = 1 << 6,      // stub_verdict may decide such a node
  kDocCandidate = 1 << 7,  // may be part of a doc comment above a definition
  kStubFalse = 1 << 8,     // stub_verdict says false for every node of the kind
  // What the trivial-body test of a Python function or class looks at, as
  // stub_verdict reads the body: the kinds that own one, the body, the
  // children of the body it passes over, and a docstring's statement.
  kBodyOwner = 1 << 9,
  kBody = 1 << 10,
  kBodyComment = 1 << 11,
  kBodyStatement = 1 << 12,
  kBodyString = 1 << 13,
};

struct LanguageTable {
  std::vector<std::uint16_t> flags;     // by symbol
  std::vector<std::string_view> names;  // by symbol
  std::vector<std::uint8_t> walk_kinds; // by symbol, what the pruned walk knows of each kind
  TSFieldId function_field = 0;
  // By symbol, the head of the kind's tokens, name and 0x1F, in kTokenHead
  // bytes padded with zeros, so that writing one is a copy of fixed size;
  // head_sizes[sym] is its length, 0 for a name too long for the room.
  std::vector<char> token_heads;
  std::vector<std::uint8_t> head_sizes;
};

// The room for a token's head, and the text a token copies in one move of
// this many bytes when it is no longer.
constexpr std::size_t kTokenHead = 32;
constexpr std::size_t kTokenText = 32;

#include "code/parser/node_kind_graph.inc"

// The named kinds of a grammar that may have a definition of `definitions`
// somewhere below them, or are one: every kind the grammar's kind graph does
// not list counts as such (ERROR and anything new). Empty when the graph
// cannot say (no graph for the grammar, or a kind that may stand anywhere
// holds a definition): then every kind counts as one that may.
struct DefinitionFree {
  bool known = false;
  std::unordered_set<std::string_view> free;  // named kinds with no definition anywhere below
};

DefinitionFree definition_free_kinds(std::string_view grammar, const KindList& definitions) {
  DefinitionFree out;
  const KindGraph* graph = nullptr;
  for (const KindGraph& g : kKindGraphs)
    if (grammar == g.grammar) graph = &g;
  if (!graph) return out;
  std::unordered_map<std::string_view, std::vector<std::string_view>> below;
  std::vector<std::string_view> extras;
  for (std::string_view lines = graph->lines; !lines.empty();) {
    const std::size_t nl = lines.find('\n');
    std::string_view line = lines.substr(0, nl);
    lines.remove_prefix(nl == std::string_view::npos ? lines.size() : nl + 1);
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at <= line.size();) {
      std::size_t sp = line.find(' ', at);
      if (sp == std::string_view::npos) sp = line.size();
      if (sp > at) words.push_back(line.substr(at, sp - at));
      at = sp + 1;
    }
    if (words.empty()) continue;
    if (words.front() == "@extras")
      extras.assign(words.begin() + 1, words.end());
    else
      below[words.front()].assign(words.begin() + 1, words.end());
  }
  // The kinds that may hold a definition, grown until nothing changes.
  std::unordered_set<std::string_view> holds(definitions.begin(), definitions.end());
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [kind, children] : below) {
      if (holds.contains(kind)) continue;
      for (std::string_view c : children)
        if (holds.contains(c) || !below.contains(c)) {
          holds.insert(kind);
          grew = true;
          break;
        }
    }
  }
  for (std::string_view e : extras)
    if (holds.contains(e) || !below.contains(e)) return out;
  out.known = true;
  for (const auto& [kind, children] : below)
    if (!holds.contains(kind)) out.free.insert(kind);
  return out;
}

const LanguageTable& table_for(std::size_t row) {
  static std::array<LanguageTable, SemanticParser::kGrammarCount> tables;
  static std::array<std::once_flag, SemanticParser::kGrammarCount> once;
  std::call_once(once[row], [row] {
    const TSLanguage* lang = kRows[row].language();
    LanguageTable& t = tables[row];
    const std::uint32_t count = ts_language_symbol_count(lang);
    t.flags.assign(count, 0);
    t.names.assign(count, {});
    t.walk_kinds.assign(count, 0);
    t.token_heads.assign(std::size_t{count} * kTokenHead, '\0');
    t.head_sizes.assign(count, 0);
    const DefinitionFree definition_free = definition_free_kinds(kRows[row].name, kRows[row].definitions);
    for (std::uint32_t sym = 0; sym < count; ++sym) {
      const char* raw = ts_language_symbol_name(lang, static_cast<TSSymbol>(sym));
      std::string_view kind = raw ? std::string_view(raw) : std::string_view();
      t.names[sym] = kind;
      if (kind.size() < kTokenHead) {
        kind.copy(&t.token_heads[std::size_t{sym} * kTokenHead], kind.size());
        t.token_heads[std::size_t{sym} * kTokenHead + kind.size()] = '\x1f';
        t.head_sizes[sym] = static_cast<std::uint8_t>(kind.size() + 1);
      }
      std::uint16_t f = 0;
      if (contains(kRows[row].definitions, kind)) f |= kDefinition;
      if (contains(kRows[row].scopes, kind)) f |= kScope;
      if (is_comment_kind(kind)) f |= kComment;
      if (kind == "string" || kind == "comment" || kind == "line_comment") f |= kDependencyStop;
      if (kind == "call" || kind == "call_expression") f |= kCall;
      if (kind == "use_declaration" || kind == "import_statement" || kind == "import_from_statement") f |= kImport;
      if (is_stub_rule_kind(kind)) f |= kStubRule;
      if (kind == "string" || kind == "char_literal" || kind == "string_literal" || kind == "raw_string_literal")
        f |= kStubFalse;
      if (is_comment_kind(kind) || kind == "string_literal") f |= kDocCandidate;
      if (kind == "function_definition" || kind == "class_definition") f |= kBodyOwner;
      if (kind == "block") f |= kBody;
      if (kind == "comment" || kind == "line_comment" || kind == "block_comment") f |= kBodyComment;
      if (kind == "expression_statement") f |= kBodyStatement;
      if (kind == "string") f |= kBodyString;
      t.flags[sym] = f;
      if (ts_language_symbol_type(lang, static_cast<TSSymbol>(sym)) == TSSymbolTypeRegular) {
        if (f & kDefinition) t.walk_kinds[sym] |= ZELK_WALK_DEFINITION;
        else if (definition_free.known && definition_free.free.contains(kind))
          t.walk_kinds[sym] |= ZELK_WALK_NO_DEFINITION_BELOW;
      }
    }
    t.function_field = ts_language_field_id_for_name(lang, "function", 8);
  });
  return tables[row];
}

// Calls `visit` for the nodes under root in pre-order; it returns whether to
// walk the children of the node it is given.
template <class Visit>
void walk_preorder(TSNode root, Visit&& visit) {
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

// `prefix` and the first 8 bytes of a digest in lower-case hex, as
// sha256_hex16 writes them, built in place in one string.
std::string prefixed_hex16(std::string_view prefix, const zelk::crypto::Digest32& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(prefix.size() + 16, '\0');
  prefix.copy(out.data(), prefix.size());
  char* at = out.data() + prefix.size();
  for (std::size_t i = 0; i < 8; ++i) {
    *at++ = kDigits[d[i] >> 4];
    *at++ = kDigits[d[i] & 0xf];
  }
  return out;
}

// Whether trim_ascii would leave anything of the text: a byte other than
// ASCII white space (" ", and "\t" to "\r"). Asked of nearly every gap
// between tokens, so it is here, where it is inlined.
inline bool holds_non_space(std::string_view text) {
  for (const char c : text)
    if (c != ' ' && (c < '\t' || c > '\r')) return true;
  return false;
}

bool is_definition(const LanguageTable& table, TSNode n) {
  const TSSymbol sym = ts_node_symbol(n);
  return sym < table.flags.size() && (table.flags[sym] & kDefinition) && ts_node_is_named(n);
}

}  // namespace

// What a node is to the trivial-body test of the function or class above it.
enum class BodyRole : std::uint8_t {
  none,
  owner,      // a function or class whose verdict waits for its body
  body,       // the owner's body
  statement,  // an expression statement in the body, waiting for its first named child
};

// One level of the walk's path from the root to the current node.
struct WalkLevel {
  TSNode node;
  std::uint32_t end_byte;
  TSSymbol symbol;
  std::uint16_t flags;
  bool named;
  bool children_in_scope;   // a scope encloses the children
  bool stream_frame;        // the token stream walks the children
  bool stub_decided;        // the stub verdict of the node is true or false
  std::uint32_t covered;    // bytes of the node covered by its children so far (stream)
  std::int32_t dependency_stop;  // depth of the innermost node here or above that stops dependencies, or -1
  std::uint32_t stub_barrier;    // definitions above this depth do not reach this node in the stub test
  std::uint32_t run_begin;       // the siblings before the node that may be its doc comment start here
  std::uint32_t run_end;
  // The trivial-body test of a Python function or class, gathered as the
  // walk passes its body instead of by a walk of the body of its own.
  BodyRole body_role;
  bool body_unsure;           // (owner) the body took a shape the gathered test does not follow
  bool body_seen;             // (owner) its body was met
  std::uint8_t body_kept;     // (owner) children of the body that count, up to 2
  std::uint32_t body_owner;   // (body, statement) depth of the owner
  TSNode body_only;           // (owner) the one child of the body that counts
};

// A definition whose subtree the walk is in.
struct OpenDefinition {
  std::uint32_t depth;
  std::size_t index;  // in the output
  std::size_t stream_begin;
  std::size_t leaves_begin;
  std::size_t calls_begin;  // the first call or import seen inside it
  bool own_stream;  // the file's token stream does not cover it (it lies in a comment)
};

struct SemanticParser::Scratch {
  std::string stream;  // the file's canonical token stream
  // Position and length of each leaf token's text in `stream`: the tokens the
  // blinded stream may swap for the placeholder.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> leaves;
  std::string blinded;  // the message of a definition's id: kind, separator, blinded stream
  std::vector<WalkLevel> levels;
  // Consecutive doc-comment candidates, per level, kept as their kind and
  // text: the walk may have freed the nodes by when a definition reads them.
  std::vector<DocSibling> run;
  std::vector<OpenDefinition> open;
  // The calls and imports met while a definition is open, in document order,
  // each with the depth of the innermost node above it that stops the search:
  // a definition deeper than that holds it. A definition's list is built
  // once, at its end, in its own size.
  struct Call {
    std::string_view name;
    const std::optional<std::string>* uri;
    std::int32_t stop_above;
  };
  std::vector<Call> calls;
  std::vector<models::AstNode> nodes;  // the definitions found so far, in document order
  struct WalkDelete {
    void operator()(ZelkTreeWalk* w) const { zelk_tree_walk_delete(w); }
  };
  std::unique_ptr<ZelkTreeWalk, WalkDelete> walk;
  // The nodes of the walk handed out so far and not yet visited. Small, so
  // that it stays in the first-level cache between being written and read
  // while the walk reads the tree and the visit the source (a batch of 256
  // was written and read back from the second level).
  std::array<ZelkFlatNode, 64> batch;
  std::vector<std::pair<std::size_t, std::size_t>> secret_at;  // credentials in the file, by start
  std::array<std::vector<std::size_t>, std::size(kSecretExemptions)> exemption_at;
};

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

SemanticParser::SemanticParser() : scratch_(std::make_unique<Scratch>()) {}

Result<SemanticParser> SemanticParser::create(Ecosystem ecosystem, std::string working_directory,
                                              std::vector<std::string> secret_allowlist) {
  for (const LanguageRow& row : kRows) {
    const TSLanguage* lang = row.language();
    const std::uint32_t version = ts_language_abi_version(lang);
    if (version < TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION || version > TREE_SITTER_LANGUAGE_VERSION)
      return fail(fmt::format("Incompatible language version {}. Expected minimum {}, maximum {}", version,
                              TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION, TREE_SITTER_LANGUAGE_VERSION));
  }
  SemanticParser p;
  p.ecosystem_ = ecosystem;
  p.working_directory_ = std::move(working_directory);
  p.secret_allowlist_ = std::move(secret_allowlist);
  return p;
}

Result<SemanticParser> SemanticParser::create_for(std::string_view extension) {
  if (!row_for(extension)) return fail(fmt::format("Unsupported file extension: .{}", extension));
  return create();
}

SemanticParser::SemanticParser(SemanticParser&& other) noexcept
    : parsers_(std::exchange(other.parsers_, {})),
      ecosystem_(other.ecosystem_),
      working_directory_(std::move(other.working_directory_)),
      secret_allowlist_(std::move(other.secret_allowlist_)),
      scratch_(std::move(other.scratch_)),
      in_arena_(other.in_arena_) {}

SemanticParser& SemanticParser::operator=(SemanticParser&& other) noexcept {
  if (this != &other) {
    release();
    parsers_ = std::exchange(other.parsers_, {});
    ecosystem_ = other.ecosystem_;
    working_directory_ = std::move(other.working_directory_);
    secret_allowlist_ = std::move(other.secret_allowlist_);
    scratch_ = std::move(other.scratch_);
    in_arena_ = other.in_arena_;
  }
  return *this;
}

SemanticParser::~SemanticParser() { release(); }

void SemanticParser::drop_scratch() { scratch_.reset(); }

bool SemanticParser::give_back_arena() {
  release();
  return parse_arena::release();
}

void SemanticParser::release() {
  for (TSParser*& p : parsers_) {
    if (p) ts_parser_delete(p);
    p = nullptr;
  }
}

Result<TSParser*> SemanticParser::parser_for(std::size_t row) {
  if (parsers_[row]) return parsers_[row];
  TSParser* ts = ts_parser_new();
  const TSLanguage* lang = kRows[row].language();
  if (!ts_parser_set_language(ts, lang)) {
    ts_parser_delete(ts);
    return fail(fmt::format("Incompatible language version {}. Expected minimum {}, maximum {}",
                            ts_language_abi_version(lang), TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION,
                            TREE_SITTER_LANGUAGE_VERSION));
  }
  parsers_[row] = ts;
  return ts;
}

bool SemanticParser::supports_extension(std::string_view extension) { return row_for(extension).has_value(); }

std::optional<Grammar> grammar_for(std::string_view extension) {
  const auto row = row_for(extension);
  if (!row) return std::nullopt;
  const LanguageRow& r = kRows[*row];
  return Grammar{r.language(), r.name, r.definitions};
}

Result<SyntaxTree> SemanticParser::parse_tree(std::string_view source, std::string_view extension) {
  return parse_tree_in(source, extension, false);
}

Result<SyntaxTree> SemanticParser::parse_tree_in(std::string_view source, std::string_view extension, bool arena) {
  auto row = row_for(extension);
  if (!row) return fail(fmt::format("Unsupported file extension: .{}", extension));
  if (source.size() > std::numeric_limits<uint32_t>::max())
    return fail(fmt::format("Failed to parse {} tree", kRows[*row].name));
  auto ts = parser_for(*row);
  if (!ts) return std::unexpected(ts.error());
  TSTree* tree;
  {
    const parse_arena::Scope scope(arena);
    tree = ts_parser_parse_string(*ts, nullptr, source.data(), static_cast<uint32_t>(source.size()));
  }
  if (!tree) return fail(fmt::format("Failed to parse {} tree", kRows[*row].name));
  return SyntaxTree(tree, std::string(extension));
}

// One pre-order pass over the file's tree yields every definition with all
// that is derived from its subtree: the definition's canonical token stream
// is the slice of the file's stream its walk produced (the blinded stream is
// that slice with the name tokens swapped), its dependencies and its stub
// verdict are gathered for every definition open on the path, and its doc
// comment comes from the siblings the walk passed before it. Each rule gives
// what the same rule gives when applied to the definition's subtree alone.
Result<std::vector<models::AstNode>> SemanticParser::parse_file(std::string_view source, std::string_view extension) {
  // The tree is freed here, on this thread, before the call returns.
  auto tree = parse_tree_in(source, extension, in_arena_);
  if (!tree) return std::unexpected(tree.error());
  const std::size_t row = *row_for(extension);
  const LanguageTable& table = table_for(row);
  const std::string_view grammar = kRows[row].name;
  if (!scratch_) scratch_ = std::make_unique<Scratch>();
  Scratch& s = *scratch_;
  // The nodes are gathered in the scratch list, which keeps its room from
  // file to file, and handed out in a list of their own size: growing the
  // result as definitions come would move them and free ever larger blocks.
  std::vector<models::AstNode>& out = s.nodes;
  out.clear();

  s.stream.clear();
  s.leaves.clear();
  s.levels.clear();
  s.run.clear();
  s.open.clear();
  s.calls.clear();

  // The credentials and exemptions, found once in the whole file when its
  // first definition comes (a file without one needs no search); a node holds
  // one when an occurrence lies within its bytes.
  auto find_all = [&](std::string_view what, std::vector<std::size_t>& at) {
    at.clear();
    for (std::size_t pos = source.find(what); pos != std::string_view::npos; pos = source.find(what, pos + 1))
      at.push_back(pos);
  };
  // The exemptions only matter to a node that holds a credential, so they are
  // looked for only in a file that holds one.
  bool searched = false, exemptions_searched = false;
  auto search_secrets = [&] {
    s.secret_at = secret_spans(source);
    searched = true;
  };
  auto search_exemptions = [&] {
    for (std::size_t i = 0; i < std::size(kSecretExemptions); ++i) find_all(kSecretExemptions[i], s.exemption_at[i]);
    exemptions_searched = true;
  };
  auto holds = [&](const std::vector<std::size_t>& at, std::size_t len, std::size_t begin, std::size_t end) {
    auto it = std::lower_bound(at.begin(), at.end(), begin);
    return it != at.end() && *it + len <= end;
  };

  // Every call and import of the file is located the same way.
  const SymbolLocator locator(ecosystem_, "unknown.rs", working_directory_);

  auto kind_name = [&](TSNode n, TSSymbol sym) -> std::string_view {
    return sym < table.names.size() ? table.names[sym] : std::string_view(ts_node_type(n));
  };
  auto emit_gap = [&](WalkLevel& frame, std::uint32_t upto) {
    if (upto <= frame.covered || upto > source.size()) return;
    std::string_view gap = source.substr(frame.covered, upto - frame.covered);
    if (holds_non_space(gap)) append_token(s.stream, kind_name(frame.node, frame.symbol), gap);
  };

  auto open_definition = [&](const WalkLevel& level, std::uint32_t depth, bool in_scope, bool stream_walked) {
    const TSNode n = level.node;
    models::AstNode node;
    const std::string_view text = node_text(n, source);
    node.kind = kind_name(n, level.symbol);
    TSNode name = definition_name(n, grammar);
    if (!ts_node_is_null(name)) node.identifier = std::string(node_text(name, source));
    const std::size_t begin = std::min<std::size_t>(ts_node_start_byte(n), source.size());
    const std::size_t end = begin + text.size();
    if (!searched) search_secrets();
    // A credential that starts within the node's bytes is in the node (one
    // cut short, a key block without its end line, runs on past it).
    const auto first = std::lower_bound(s.secret_at.begin(), s.secret_at.end(), std::pair<std::size_t, std::size_t>{begin, 0});
    const bool marked = first != s.secret_at.end() && first->first < end;
    // Without a credential the verdict is no, exempted or not.
    bool exempted = false;
    if (marked && !exemptions_searched) search_exemptions();
    for (std::size_t i = 0; i < std::size(kSecretExemptions) && marked && !exempted; ++i)
      exempted = holds(s.exemption_at[i], kSecretExemptions[i].size(), begin, end);
    node.contains_secret = secret_verdict(exempted, marked, node.identifier, secret_allowlist_);
    node.confidence = 1.0f;
    node.start_line = ts_node_start_point(n).row + 1;
    node.end_line = ts_node_end_point(n).row + 1;
    node.signature = signature_of(text);
    node.doc_comment =
        doc_comment_of(std::span<const DocSibling>(s.run.data() + level.run_begin, level.run_end - level.run_begin));
    node.top_level = !in_scope;
    s.open.push_back({depth, out.size(), s.stream.size(), s.leaves.size(), s.calls.size(), !stream_walked});
    out.push_back(std::move(node));
  };

  auto close_definition = [&](const TSNode n) {
    const OpenDefinition def = s.open.back();
    s.open.pop_back();
    models::AstNode& node = out[def.index];
    const auto held = [&](const Scratch::Call& c) { return static_cast<std::int32_t>(def.depth) > c.stop_above; };
    const auto calls = std::span<const Scratch::Call>(s.calls).subspan(def.calls_begin);
    node.dependencies.reserve(static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), held)));
    for (const Scratch::Call& c : calls)
      if (held(c)) node.dependencies.push_back({std::string(c.name), *c.uri});
    if (s.open.empty()) s.calls.clear();
    std::string own;
    std::string_view stream;
    if (def.own_stream) {
      canonical_token_stream(n, source, std::nullopt, own);
      stream = own;
    } else {
      stream = std::string_view(s.stream).substr(def.stream_begin);
    }
    // The id's message is the blinded stream as it would be written out: the
    // kind, the separator, then the stream with every token equal to the own
    // name swapped for the placeholder. It is written out, so that the two
    // digests are taken side by side.
    std::string& blinded = s.blinded;
    blinded.clear();
    blinded.append(node.kind);
    blinded.push_back('\x1f');
    if (!node.identifier) {
      blinded.append(stream);
    } else if (def.own_stream) {
      canonical_token_stream(n, source, node.identifier, blinded);
    } else {
      const std::string_view id = *node.identifier;
      const std::string_view all(s.stream);
      std::size_t copied = def.stream_begin;
      for (std::size_t i = def.leaves_begin; i < s.leaves.size(); ++i) {
        const auto [pos, len] = s.leaves[i];
        // The first byte settles most tokens of the name's length without a
        // call to compare the rest.
        if (len != id.size() || (len > 0 && all[pos] != id[0]) || all.substr(pos, len) != id) continue;
        blinded.append(all.substr(copied, pos - copied));
        blinded.append(kNamePlaceholder);
        copied = pos + len;
      }
      blinded.append(all.substr(copied));
    }
    const auto digests = zelk::crypto::sha256_pair(stream, blinded);
    node.content_hash = prefixed_hex16("ast1_", digests[0]);
    node.node_id = prefixed_hex16("node1_", digests[1]);
    // Only the definitions open read the stream: with none open it starts
    // again, so it holds at most the file's largest outermost definition, not
    // every definition of the file (several times the file's size).
    if (s.open.empty()) {
      s.stream.clear();
      s.leaves.clear();
    }
  };

  // The trivial-body test of Python functions and classes (stub_verdict
  // reads the body so for the "py" extension only) is gathered by the walk.
  const bool gathered_bodies = extension == "py";
  // A child of an owner's body that counts: only whether there is exactly one
  // matters, and which.
  auto body_child = [&](std::uint32_t owner_depth, TSNode child) {
    WalkLevel& owner = s.levels[owner_depth];
    if (owner.body_kept == 0) owner.body_only = child;
    if (owner.body_kept < 2) ++owner.body_kept;
  };
  // The verdict of an owner the walk leaves, for the definitions it reaches.
  auto decide_body = [&](WalkLevel& owner) {
    owner.body_role = BodyRole::none;
    bool stub = false;
    if (owner.body_unsure) {
      stub = stub_verdict(owner.node, source, extension).value_or(false);
    } else if (owner.body_seen && owner.body_kept == 1) {
      const std::string_view text = trim_ascii(node_text(owner.body_only, source));
      stub = is_trivial_body_text(text);
    }
    if (stub)
      for (auto it = s.open.rbegin(); it != s.open.rend() && it->depth >= owner.stub_barrier; ++it)
        out[it->index].is_stub = true;
  };

  // A leaf's token, kind 0x1F text 0x1E, written into the stream in one step.
  // Tokens are short and many: a head from the table and a text that fit
  // their fixed room are each copied in one move of that size, which may
  // write past the token's end into room asked for and then given back.
  auto write_token = [&](const ZelkFlatNode& flat) {
    // node_text without asking the node again.
    const std::uint32_t start = flat.start_byte;
    std::string_view text;
    if (start <= source.size())
      text = std::string_view(source.data() + start, std::min<std::size_t>(flat.end_byte, source.size()) - start);
    const TSSymbol sym = flat.symbol;
    const std::size_t head = sym < table.head_sizes.size() ? table.head_sizes[sym] : 0;
    const std::string_view kind = head ? std::string_view() : kind_name(flat.node, sym);
    const std::size_t head_size = head ? head : kind.size() + 1;
    // The new bytes are written once, not cleared first. The length is
    // returned as computed here: this library hands the callback the
    // capacity it grew to instead of the size asked for.
    const std::size_t at = s.stream.size();
    const std::size_t size = at + head_size + text.size() + 1;
    const bool text_moves = text.size() <= kTokenText && start + kTokenText <= source.size();
    s.stream.resize_and_overwrite(size + kTokenHead + kTokenText, [&](char* to, std::size_t) {
      to += at;
      if (head) {
        std::memcpy(to, &table.token_heads[std::size_t{sym} * kTokenHead], kTokenHead);
      } else {
        kind.copy(to, kind.size());
        to[kind.size()] = '\x1f';
      }
      to += head_size;
      if (text_moves)
        std::memcpy(to, source.data() + start, kTokenText);
      else
        text.copy(to, text.size());
      to[text.size()] = '\x1e';
      return size;
    });
    s.leaves.emplace_back(static_cast<std::uint32_t>(at + head_size), static_cast<std::uint32_t>(text.size()));
  };

  // Returns whether the node was a plain token: then its level is left as it
  // was, and leaving the node has nothing to do.
  auto visit = [&](const ZelkFlatNode& flat) -> bool {
    const std::uint32_t depth = flat.depth;
    const TSSymbol sym = flat.symbol;
    // A full word: a 16-bit local spilled and read back wider stalls the load.
    const std::uint32_t flags = sym < table.flags.size() ? table.flags[sym] : 0u;
    const bool named = flat.named;
    WalkLevel* parent = depth > 0 ? &s.levels[depth - 1] : nullptr;

    // A leaf whose parent the stream walks is a token and nothing else when
    // no other rule takes it: not a comment, call, import, definition or a
    // kind the stub test judges, and, if named, not a child the trivial-body
    // test of a function above counts (its parent has no part in that test).
    // What the other rules keep on a level is read only by the nodes below
    // it and by leaving the node, and a leaf has no nodes below; as a sibling
    // it ends the run of doc comment candidates.
    constexpr std::uint32_t kLeafRules = kComment | kCall | kImport | kDefinition | kStubRule | kDocCandidate;
    if (flat.child_count == 0 && parent && parent->stream_frame && !(flags & kLeafRules) &&
        (!named || parent->body_role == BodyRole::none)) {
      if (!s.open.empty()) {
        // Most tokens follow the one before with nothing between.
        if (flat.start_byte > parent->covered) emit_gap(*parent, flat.start_byte);
        write_token(flat);
      }
      parent->covered = std::max(parent->covered, flat.end_byte);
      return true;
    }

    const TSNode n = flat.node;
    WalkLevel& level = s.levels[depth];
    level.node = n;
    level.end_byte = flat.end_byte;
    level.symbol = sym;
    level.flags = flags;
    level.named = named;
    level.stream_frame = false;
    level.body_role = BodyRole::none;

    const bool in_scope = parent && parent->children_in_scope;
    level.children_in_scope = in_scope || (named && (flags & kScope));

    // The token stream walks a node when it walks its parent's children. Only
    // the stream inside definitions is kept: tokens and gaps outside them are
    // in no definition's slice.
    const bool stream_walked = !parent || parent->stream_frame;
    const bool definition = named && (flags & kDefinition);
    const bool kept = definition || !s.open.empty();
    if (stream_walked) {
      const std::uint32_t start = flat.start_byte;
      if (parent) {
        if (!s.open.empty()) emit_gap(*parent, start);
        parent->covered = std::max(parent->covered, level.end_byte);
      }
      if (!(flags & kComment)) {
        if (flat.child_count > 0) {
          level.stream_frame = true;
          level.covered = start;
        } else if (kept) {
          write_token(flat);
        }
      }
    }

    if (definition) open_definition(level, depth, in_scope, stream_walked);

    // Dependencies belong to the open definitions below the innermost node
    // above that stops the search.
    const std::int32_t stop_above = parent ? parent->dependency_stop : -1;
    level.dependency_stop = (flags & kDependencyStop) ? static_cast<std::int32_t>(depth) : stop_above;
    if ((flags & (kCall | kImport)) && !s.open.empty()) {
      std::string_view name;
      bool found = false;
      if (flags & kCall) {
        TSNode f = ts_node_child_by_field_id(n, table.function_field);
        if (!ts_node_is_null(f)) {
          name = node_text(f, source);
          found = true;
        }
      } else {
        name = node_text(n, source);
        found = true;
      }
      if (found && static_cast<std::int32_t>(s.open.back().depth) > stop_above)
        s.calls.push_back({name, &locator.locate(name), stop_above});
    }

    // The trivial-body test of the functions and classes above.
    if (parent) {
      if (parent->body_role == BodyRole::owner) {
        if ((flags & kBody) && named && !parent->body_seen) {
          parent->body_seen = true;
          level.body_role = BodyRole::body;
          level.body_owner = depth - 1;
        }
      } else if (parent->body_role == BodyRole::body) {
        if (named && !(flags & kBodyComment)) {
          if (flags & kBodyStatement) {
            level.body_role = BodyRole::statement;
            level.body_owner = parent->body_owner;
          } else {
            body_child(parent->body_owner, n);
          }
        }
      } else if (parent->body_role == BodyRole::statement) {
        if (named) {
          // A docstring is passed over; any other first named child counts.
          if (!(flags & kBodyString)) body_child(parent->body_owner, parent->node);
          parent->body_role = BodyRole::none;
        } else if (flat.child_count > 0) {
          // A named child of an anonymous one would count as the statement's
          // first: the owner's own test settles it.
          s.levels[parent->body_owner].body_unsure = true;
        }
      }
    }

    // The stub test reaches a node from a definition through named nodes
    // whose own verdict left the answer open.
    std::uint32_t barrier = parent ? parent->stub_barrier : 0;
    if (parent && parent->stub_decided) barrier = std::max(barrier, depth);
    if (!named) barrier = std::max(barrier, depth);
    level.stub_barrier = barrier;
    level.stub_decided = false;
    if (named && (flags & kStubRule)) {
      bool wanted = false;
      for (auto it = s.open.rbegin(); it != s.open.rend() && it->depth >= barrier; ++it)
        if (!out[it->index].is_stub) wanted = true;
      if (wanted && gathered_bodies && (flags & kBodyOwner) && !ts_node_has_error(n)) {
        // Its verdict is true or open, and is taken when the walk leaves it.
        // Until then the nodes below it see it open, as they would when it
        // is open; when it is true, they could only mark what it marks.
        level.body_role = BodyRole::owner;
        level.body_unsure = false;
        level.body_seen = false;
        level.body_kept = 0;
        wanted = false;
      }
      if (wanted) {
        const std::optional<bool> verdict = (flags & kStubFalse) ? std::optional<bool>(false) : stub_verdict(n, source, extension);
        if (verdict) {
          level.stub_decided = true;
          if (*verdict)
            for (auto it = s.open.rbegin(); it != s.open.rend() && it->depth >= barrier; ++it)
              out[it->index].is_stub = true;
        }
      }
    }
    return false;
  };

  auto leave = [&](std::uint32_t depth) {
    WalkLevel& level = s.levels[depth];
    if (level.body_role == BodyRole::statement) {
      body_child(level.body_owner, level.node);  // no named child: no docstring
    } else if (level.body_role == BodyRole::owner) {
      decide_body(level);
    }
    if (level.stream_frame && !s.open.empty()) emit_gap(level, level.end_byte);
    if (!s.open.empty() && s.open.back().depth == depth) close_definition(level.node);
  };

  // The nodes in the order of a cursor walk, read from the tree in one pass a
  // batch at a time.
  if (!s.walk) s.walk.reset(zelk_tree_walk_new());
  if (!s.walk) return fail(fmt::format("Failed to walk {} tree", grammar));
  // Outside every definition, what lies below a kind that can hold none
  // would give nothing: the walk goes round it.
  // The tree was parsed here and nothing else holds it: the walk frees the
  // subtree of each child of the root a batch after the visit has left it
  // (nothing of it is read after: the doc comment candidates are kept as
  // their text), and the rest of the tree on every way out.
  struct FreeWalked {
    ZelkTreeWalk* walk;
    TSTree* tree;
    ~FreeWalked() { zelk_tree_walk_free_tree(walk, tree); }
  };
  const FreeWalked owned{s.walk.get(), tree->release()};
  zelk_tree_walk_start_owned(s.walk.get(), owned.tree, table.walk_kinds.data(), table.walk_kinds.size());
  std::int64_t current = -1;  // depth of the node visited last
  bool plain = false;         // whether that node was a plain token
  std::size_t level_count = s.levels.size();
  for (;;) {
    const std::size_t count = zelk_tree_walk_next(s.walk.get(), s.batch.data(), s.batch.size());
    if (count == 0) {
      if (zelk_tree_walk_failed(s.walk.get())) return fail(fmt::format("Failed to walk {} tree", grammar));
      break;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const ZelkFlatNode& flat = s.batch[i];
      const auto depth = static_cast<std::int64_t>(flat.depth);
      bool sibling = false;
      // A plain token is left without a look at its level; as a sibling it
      // ends the run of doc comment candidates.
      if (plain) {
        if (current == depth) {
          WalkLevel& level = s.levels[flat.depth];
          s.run.resize(level.run_begin);
          level.run_end = level.run_begin;
          sibling = true;
        }
        --current;
      }
      for (; current >= depth; --current) {
        leave(static_cast<std::uint32_t>(current));
        if (current != depth) continue;
        // The siblings before the next node: the one left joins the run of doc
        // comment candidates, or ends it.
        WalkLevel& level = s.levels[flat.depth];
        s.run.resize(level.run_end);
        if (level.flags & kDocCandidate)
          s.run.push_back({kind_name(level.node, level.symbol), node_text(level.node, source)});
        else
          s.run.resize(level.run_begin);
        level.run_end = static_cast<std::uint32_t>(s.run.size());
        level.run_begin = level.flags & kDocCandidate ? level.run_begin : level.run_end;
        sibling = true;
      }
      if (level_count <= flat.depth) {
        s.levels.resize(flat.depth + 1);
        level_count = s.levels.size();
      }
      if (!sibling) {
        const auto at = static_cast<std::uint32_t>(s.run.size());
        s.levels[flat.depth].run_begin = s.levels[flat.depth].run_end = at;
      }
      plain = visit(flat);
      current = depth;
    }
  }
  if (plain) --current;
  for (; current >= 0; --current) leave(static_cast<std::uint32_t>(current));
  std::vector<models::AstNode> result;
  result.reserve(out.size());
  std::move(out.begin(), out.end(), std::back_inserter(result));
  out.clear();
  make_node_ids_distinct(result);
  return result;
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
  const LanguageTable& table = table_for(row);
  std::vector<NodeMatch> out;
  // A match is not searched again for nested definitions of the same name.
  walk_preorder(ts_tree_root_node(tree->raw()), [&](TSNode n) {
    if (!is_definition(table, n)) return true;
    TSNode id = definition_name(n, kRows[row].name);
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
  const LanguageTable& table = table_for(row);
  FirstDefinitions out;
  walk_preorder(ts_tree_root_node(tree->raw()), [&](TSNode n) {
    if (!is_definition(table, n)) return true;
    TSNode id = definition_name(n, kRows[row].name);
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
