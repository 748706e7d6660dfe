// The parser's one-pass walk against a straightforward reference: every
// definition found by its own walk of the tree, and each of its properties
// computed by a walk of that definition's subtree alone (the token streams,
// the dependencies, the stub test), the doc comment from the node's previous
// siblings as the tree reports them. Over the Python standard library and a
// fixture of each of the 14 grammars, the nodes must be equal field by field.

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "code/parser/node_ids.hpp"
#include "code/parser/node_rules.hpp"
#include "code/parser/semantic_parser.hpp"
#include "cursor_walk.hpp"
#include "test_support.hpp"
#include "zelk/json.hpp"

namespace zelk::parser {
namespace {

namespace stdfs = std::filesystem;
using models::AstNode;
using KindList = std::vector<std::string_view>;

struct Grammar {
  std::string_view name;
  KindList definitions;
  KindList scopes;
};

const KindList kJsDefinitions = {"function_declaration", "arrow_function", "method_definition", "class_declaration",
                                 "variable_declarator"};
const KindList kJsScopes = {"function_declaration", "function_expression", "arrow_function",
                            "method_definition", "generator_function", "generator_function_declaration"};

const Grammar& grammar_of(std::string_view ext) {
  static const std::map<std::string_view, Grammar> grammars = {
      {"py", {"Python", {"function_definition", "class_definition"}, {"function_definition", "lambda"}}},
      {"rs", {"Rust", {"function_item", "impl_item", "struct_item"}, {"function_item", "closure_expression"}}},
      {"ts", {"TypeScript", kJsDefinitions, kJsScopes}},
      {"tsx", {"TSX", kJsDefinitions, kJsScopes}},
      {"js", {"JavaScript", kJsDefinitions, kJsScopes}},
      {"go",
       {"Go",
        {"function_declaration", "method_declaration", "type_declaration"},
        {"function_declaration", "method_declaration", "func_literal"}}},
      {"java",
       {"Java",
        {"class_declaration", "interface_declaration", "method_declaration", "constructor_declaration"},
        {"method_declaration", "constructor_declaration"}}},
      {"cs",
       {"C#",
        {"class_declaration", "interface_declaration", "method_declaration", "constructor_declaration",
         "struct_declaration"},
        {"method_declaration", "constructor_declaration"}}},
      {"rb", {"Ruby", {"module", "class", "method", "singleton_method"}, {"method", "singleton_method"}}},
      {"cpp",
       {"C++",
        {"function_definition", "class_specifier", "struct_specifier", "template_declaration"},
        {"function_definition"}}},
      {"c", {"C", {"function_definition", "struct_specifier"}, {"function_definition"}}},
      {"php",
       {"PHP",
        {"function_definition", "class_declaration", "method_declaration"},
        {"function_definition", "method_declaration"}}},
      {"swift",
       {"Swift", {"function_declaration", "class_declaration", "protocol_declaration"}, {"function_declaration"}}},
      {"kt",
       {"Kotlin", {"function_declaration", "class_declaration", "object_declaration"}, {"function_declaration"}}},
      {"kts",
       {"Kotlin", {"function_declaration", "class_declaration", "object_declaration"}, {"function_declaration"}}},
  };
  return grammars.at(ext);
}

bool listed(const KindList& list, std::string_view kind) {
  return std::find(list.begin(), list.end(), kind) != list.end();
}

void walk(TSNode root, const std::function<bool(TSNode)>& visit) {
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

std::vector<models::DependencyUri> dependencies_of(TSNode root, std::string_view source, Ecosystem eco,
                                                   const std::string& dir) {
  std::vector<models::DependencyUri> out;
  auto add = [&](std::string_view name) {
    out.push_back({std::string(name), LspClient::resolve_symbol(eco, name, "unknown.rs", dir)});
  };
  walk(root, [&](TSNode n) {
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
  return out;
}

bool half_finished(TSNode root, std::string_view source, std::string_view ext) {
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    if (std::optional<bool> verdict = stub_verdict(n, source, ext)) {
      if (*verdict) return true;
      continue;
    }
    for (uint32_t i = 0, count = ts_node_child_count(n); i < count; ++i) {
      TSNode child = ts_node_child(n, i);
      if (ts_node_is_named(child)) stack.push_back(child);
    }
  }
  return false;
}

std::vector<AstNode> reference_nodes(SemanticParser& parser, std::string_view source, std::string_view ext) {
  auto tree = parser.parse_tree(source, ext);
  EXPECT_TRUE(tree);
  if (!tree) return {};
  const Grammar& g = grammar_of(ext);
  std::vector<AstNode> out;
  std::vector<char> scopes{0};  // by depth: a scope encloses the node
  testing::each_node_by_cursor(ts_tree_root_node(tree->raw()), [&](TSNode n, std::uint32_t depth) {
    scopes.resize(depth + 1);
    std::string_view kind = ts_node_type(n);
    const bool named = ts_node_is_named(n);
    const bool in_scope = scopes[depth] != 0;
    if (named && listed(g.definitions, kind)) {
      AstNode node;
      std::string_view text = node_text(n, source);
      node.kind = kind;
      TSNode name = definition_name(n, g.name);
      if (!ts_node_is_null(name)) node.identifier = std::string(node_text(name, source));
      std::string stream;
      canonical_token_stream(n, source, std::nullopt, stream);
      node.content_hash = "ast1_" + sha256_hex16(stream);
      std::string blinded = node.kind + '\x1f';
      if (node.identifier)
        canonical_token_stream(n, source, node.identifier, blinded);
      else
        blinded += stream;
      node.node_id = "node1_" + sha256_hex16(blinded);
      node.dependencies = dependencies_of(n, source, parser.ecosystem(), parser.working_directory());
      node.contains_secret = looks_like_secret(text, node.identifier, parser.secret_allowlist());
      node.is_stub = half_finished(n, source, ext);
      node.confidence = 1.0f;
      node.start_line = ts_node_start_point(n).row + 1;
      node.end_line = ts_node_end_point(n).row + 1;
      node.signature = signature_of(text);
      std::vector<DocSibling> before;
      for (TSNode sib = ts_node_prev_sibling(n); !ts_node_is_null(sib); sib = ts_node_prev_sibling(sib))
        before.push_back({ts_node_type(sib), node_text(sib, source)});
      std::reverse(before.begin(), before.end());
      node.doc_comment = doc_comment_of(before);
      node.top_level = !in_scope;
      out.push_back(std::move(node));
    }
    // What the node's children read at depth + 1.
    scopes.push_back(in_scope || (named && listed(g.scopes, kind)));
  });
  // Ids shared within the file are told apart over the whole list, after the walk.
  make_node_ids_distinct(out);
  return out;
}

std::string describe(const AstNode& n) { return json::dump(models::to_json(n)); }

// Compares the two on one file; returns the number of definitions.
std::size_t expect_same_nodes(SemanticParser& parser, const std::string& source, std::string_view ext,
                              const std::string& label) {
  auto got = parser.parse_file(source, ext);
  EXPECT_TRUE(got) << label;
  if (!got) return 0;
  const std::vector<AstNode> want = reference_nodes(parser, source, ext);
  EXPECT_EQ(got->size(), want.size()) << label;
  for (std::size_t i = 0; i < std::min(got->size(), want.size()); ++i) {
    if ((*got)[i] == want[i]) continue;
    ADD_FAILURE() << label << " node " << i << "\n walk:      " << describe((*got)[i])
                  << "\n reference: " << describe(want[i]);
    break;
  }
  return want.size();
}

SemanticParser reference_parser() {
  // A located ecosystem and an allowlist, so that every field has something to show.
  auto p = SemanticParser::create(Ecosystem::python, "/reference", {"load", "Store", "name"});
  if (!p) throw std::runtime_error(p.error().message);
  return std::move(*p);
}

TEST(ParserWalk, SameNodesAsTheReferenceOnEachGrammarsFixture) {
  const char* root = std::getenv("ZELK_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  const stdfs::path dir = stdfs::path(root) / "src/code/parser/tests/fixtures";
  SemanticParser parser = reference_parser();
  std::set<std::string> exts;
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    std::string ext = entry.path().extension().string().substr(1);
    const std::string source = testing::read_text(entry.path());
    EXPECT_GT(expect_same_nodes(parser, source, ext, entry.path().filename().string()), 2u) << entry.path();
    exts.insert(ext);
  }
  EXPECT_EQ(exts.size(), 15u);  // the 14 grammars; Kotlin scripts too
}

// Outside definitions the walk goes round the kinds that can hold none. A
// definition under a kind the grammar lets hold one only far down, or under
// code broken so that error recovery puts it where no rule of the grammar
// does, must still be found as the reference finds it.
TEST(ParserWalk, DefinitionsDeepInOrBrokenCodeAreFoundAsTheReferenceFindsThem) {
  const struct {
    std::string_view ext;
    std::string_view source;
  } cases[] = {
      {"py", "x = (\ndef f():\n    return 1\n"},
      {"py", "items = [1, 2\nclass C:\n    def m(self): pass\n"},
      {"py", "import os\nif os:\n    try:\n        def g(): pass\n    finally:\n        class D: pass\n"},
      {"py", "print(lambda: 1)\n@dec(x=[1])\ndef h(): ...\nwith a as (b):\n    def i(): pass\n"},
      {"py", "def j(:\n    pass\nreturn = 3\ndef k(): pass\n"},
      {"js", "foo(() => 1, [function g() {}]);\nconst o = { m() { return () => 2; } };\nlet = ;\nclass K {}\n"},
      {"ts", "export default [<T>(x: T) => x];\nnamespace N { function f() {} }\nif (a { function b() {} }\n"},
      {"tsx", "const e = <div onClick={() => go()}>{items.map(i => <b>{i}</b>)}</div>;\n"},
      {"c", "int x = sizeof(struct S { int a; });\nint y = ;\nvoid f(void) {}\n#if X\nstruct T { int b; };\n#endif\n"},
      {"cpp", "auto l = [] { struct T {}; return 1; }();\ntemplate <class U> struct V {};\nint z = (;\nvoid w() {}\n"},
      {"go", "package p\nvar x = func() int { return 1 }()\ntype T struct{}\nfunc (t T) M() {}\nvar y = \nfunc F() {}\n"},
      {"rs", "const X: i32 = { fn inner() -> i32 { 1 } inner() };\nstatic Y: () = ;\nstruct S;\nimpl S { fn m(&self) {} }\n"},
      {"java", "class A { Object o = new Object() { void m() {} }; int x = ; void n() {} }\n"},
      {"cs", "class A { object o = new { }; int x = ; void M() { } struct S { } }\n"},
      {"rb", "x = [1, 2\ndef f; end\nmodule M; class C; def g; end; end; end\n"},
      {"php", "<?php\n$f = function() { return 1; };\n$x = ;\nclass C { function m() {} }\nfunction g() {}\n"},
      {"swift", "let x = { func inner() {} }\nvar y = \nclass C { func m() {} }\nprotocol P {}\n"},
      {"kt", "val x = object { fun m() {} }\nval y = \nclass C { fun n() {} }\nfun top() {}\n"},
  };
  SemanticParser parser = reference_parser();
  for (const auto& c : cases)
    expect_same_nodes(parser, std::string(c.source), c.ext, std::string(c.ext) + ": " + std::string(c.source));
}

// Tokens are written in moves of a fixed room where head and text fit it and
// the source has that room left after the text; the rest byte by byte. Texts
// just under, at and over the room, tokens that end the file, kind names too
// long for the head's room, names that equal a keyword's token: the streams
// (so the hashes and ids) are the reference's.
TEST(ParserWalk, TokensAtTheEdgesOfTheirRoomAreWrittenAsTheReferenceWritesThem) {
  const std::string n31(31, 'a'), n32(32, 'b'), n33(33, 'c');
  const struct {
    std::string_view ext;
    std::string source;
  } cases[] = {
      {"py", "def f(): return 1"},
      {"py", "def f(x):\n    return x"},
      {"py", "def " + n31 + "():\n    return " + n31 + "\n"},
      {"py", "def " + n32 + "():\n    return " + n32 + "\n"},
      {"py", "def " + n33 + "():\n    return " + n33 + "\n"},
      {"py", "def g():\n    return " + n32},
      {"py", "def g():\n    return '" + n33 + n33 + "'\n"},
      {"py", "def match(x):\n    match x:\n        case 1:\n            return match\n"},
      {"go", "package p\nfunc f() string { return \"interpreted string content\" }"},
      {"js", "function f({a, b}) { return a + b }"},
  };
  SemanticParser parser = reference_parser();
  for (const auto& c : cases) EXPECT_GT(expect_same_nodes(parser, c.source, c.ext, c.source), 0u) << c.source;
}

// The walk judges a Python function's or class's trivial body from the nodes
// it passes instead of a walk of the body of its own. Docstrings, comments,
// bodies on the def's line, decorators, nested definitions whose verdict
// reaches the outer one, statements that only start with a string, bodies
// broken by errors: the verdicts are the reference's, and these.
TEST(ParserWalk, TrivialBodiesAreJudgedAsTheReferenceJudgesThem) {
  const struct {
    std::string_view source;
    std::string_view stubs;  // is_stub of each definition in order, "1" or "0"
  } cases[] = {
      {"def f(): pass\n", "1"},
      {"def f():\n    \"\"\"Doc.\"\"\"\n    # note\n    return None\n", "1"},
      {"def f():\n    return None;\n", "1"},
      {"def f():\n    pass\n    pass\n", "0"},
      {"def f():\n    \"\"\"One.\"\"\"\n    \"\"\"Two.\"\"\"\n", "0"},
      {"def f():\n    \"a\" \"b\"\n    pass\n", "0"},
      {"def f():\n    \"a\" + x\n", "0"},
      {"def f():\n    \"a\".join(x)\n", "0"},
      {"def f():\n    ...\n", "0"},
      {"def f():\n    return  None\n", "0"},
      {"async def f() -> None:\n    pass\n", "1"},
      {"@dec\ndef f(a, b=1):\n    pass\n", "1"},
      {"class A(B, metaclass=M):\n    \"\"\"Doc.\"\"\"\n    pass\n", "1"},
      {"class A:\n    x = 1\n    def m(self):\n        pass\n", "11"},
      {"class A:\n    def m(self):\n        return 1\n    def n(self):\n        return None\n", "101"},
      {"def outer():\n    def inner(): pass\n", "11"},
      {"def outer():\n    class Inner:\n        x = 1\n", "00"},
      {"def f():\n    if x:\n        pass\n", "0"},
      {"def f():\n    pass\ndef g():\n    return 2\n", "10"},
      {"def f(:\n    pass\n", ""},
      {"def f():\n    pass\n  x = (\n", ""},
      {"class A:\n    def m(self) pass\n", ""},
  };
  SemanticParser parser = reference_parser();
  for (const auto& c : cases) {
    const std::string source(c.source);
    expect_same_nodes(parser, source, "py", source);
    if (c.stubs.empty()) continue;  // broken: the reference alone says
    auto nodes = parser.parse_file(source, "py");
    ASSERT_TRUE(nodes) << source;
    std::string stubs;
    for (const AstNode& n : *nodes) stubs += n.is_stub ? '1' : '0';
    EXPECT_EQ(stubs, c.stubs) << source;
  }
}

// The siblings before a definition that may be its doc comment are gathered
// as the walk passes them; any other sibling, a lone token among them, ends
// the run. With a token between the comment and the definition there is no
// doc comment; without one the comment is the doc.
TEST(ParserWalk, DocCommentsEndAtATokenBetweenThemAndTheDefinition) {
  const struct {
    std::string_view ext;
    std::string_view source;
    bool doc;  // of the last definition
  } cases[] = {
      {"java", "class A { /** Loads. */ ; void m() {} }\n", false},
      {"java", "class A { /** Loads. */ void m() {} }\n", true},
      {"js", "class K { /** Adds. */ ; m() {} }\n", false},
      {"js", "class K { /** Adds. */ m() {} }\n", true},
      {"cpp", "struct S {\n  /** Runs. */\n  public:\n  void f() {}\n};\n", false},
      {"cpp", "struct S {\n  public:\n  /** Runs. */\n  void f() {}\n};\n", true},
  };
  SemanticParser parser = reference_parser();
  for (const auto& c : cases) {
    const std::string source(c.source);
    expect_same_nodes(parser, source, c.ext, source);
    auto nodes = parser.parse_file(source, c.ext);
    ASSERT_TRUE(nodes && !nodes->empty()) << source;
    EXPECT_EQ(nodes->back().doc_comment.has_value(), c.doc) << source;
  }
}

TEST(ParserWalk, SameNodesAsTheReferenceOverThePythonStandardLibrary) {
  const stdfs::path root = "/usr/lib/python3.11";
  if (!stdfs::is_directory(root)) GTEST_SKIP() << "no Python standard library at " << root;
  std::vector<stdfs::path> files;
  for (const auto& entry : stdfs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".py") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  SemanticParser parser = reference_parser();
  std::size_t definitions = 0;
  for (const auto& path : files) {
    const std::string source = testing::read_text(path);
    if (!json::is_valid_utf8(source)) continue;
    definitions += expect_same_nodes(parser, source, "py", path.string());
    if (HasFailure()) break;
  }
  EXPECT_GT(definitions, 10000u);
}

}  // namespace
}  // namespace zelk::parser
