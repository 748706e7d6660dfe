/*
 * Feeds short snippets in many languages to the semantic parser and checks the flat list of
 * definition nodes it returns: kinds, names, line ranges, hashes, ids, dependencies, signatures,
 * doc comments, and the stub and secret flags. Snippets mostly go through one helper to a single
 * parser built on first use, so the tests also run over whatever state that parser keeps between
 * files. Tests that need an ecosystem, a working directory or an allowlist create a parser of
 * their own. The hash tests rebuild the expected token stream by hand and hash it, so a change to
 * the stream's format shows up here even when the parser agrees with itself.
 */
#include <gtest/gtest.h>

#include <set>

#include "code/parser/node_rules.hpp"
#include "code/parser/semantic_parser.hpp"
#include "test_support.hpp"
#include "zelk_test/secret_shapes.hpp"
#include "zelk/crypto.hpp"
#include "zelk/text.hpp"

namespace zelk::parser {
namespace {

using models::AstNode;
using testing::ScopedHome;
using testing::TempDir;
using testing::write_file;

// The parser is a function-local static, built on the first call and then reused by every test in
// the process. It is created with the default arguments, so tests of located dependencies or of an
// allowlist cannot use it.
SemanticParser& shared_parser() {
  static SemanticParser parser = [] {
    auto p = SemanticParser::create();
    // A throw here leaves the static uninitialised, so the next call tries to create the parser
    // again.
    if (!p) throw std::runtime_error(p.error().message);
    return std::move(*p);
  }();
  return parser;
}

// Parses with the shared parser and turns a failure into a test failure plus an empty list.
// Callers that index into the result should first assert its size, since the test goes on after a
// failed parse.
std::vector<AstNode> parse(std::string_view source, std::string_view ext) {
  auto nodes = shared_parser().parse_file(source, ext);
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning a
  // vector cannot do.
  EXPECT_TRUE(nodes) << (nodes ? "" : nodes.error().message);
  return nodes ? std::move(*nodes) : std::vector<AstNode>{};
}

// The part of a node that the language table states. It is filled by position, in the table and
// again from the parsed nodes, so the order of the fields matters.
struct Expected {
  std::string kind;
  // Empty for a node without a name of its own, such as an arrow function; the variable it is
  // assigned to is a separate node that carries the name.
  std::optional<std::string> identifier;
  // Lines count from 1 and both ends are included: a definition written on one line has equal
  // start and end.
  std::uint32_t start_line;
  std::uint32_t end_line;
  // False only when a function encloses the definition. A class does not count: in the Python case
  // method m of class A is top level, while inner, defined inside m, is not.
  bool top_level;
};

// Renders a whole list as text, one node a line, so that a single comparison covers count, order
// and fields, and a mismatch prints both lists in full.
std::string describe(const std::vector<Expected>& nodes) {
  std::string out;
  for (const auto& n : nodes)
    out += fmt::format("{} {} {}-{} {}\n", n.kind, n.identifier.value_or("<none>"), n.start_line, n.end_line,
                       n.top_level ? "top" : "nested");
  return out;
}

struct LanguageCase {
  std::string ext;
  std::string source;
  std::vector<Expected> nodes;
};

// Nodes are expected in document order, an outer definition before those inside it. The tables
// also fix what gives no node: Python lambdas, Rust enums and traits, TypeScript generators and
// interfaces, Go function literals. Some kinds follow the grammar and not the keyword: a Swift
// struct or enum and a Kotlin interface all come out as class_declaration. A C++ template gives
// two nodes on the same lines, the template and the function or struct it wraps.
TEST(SemanticParser, FindsTheDefinitionsOfEachLanguage) {
  ScopedHome home;
  const std::vector<LanguageCase> cases = {
      {"py",
       "class A:\n    def m(self):\n        def inner():\n            return 1\n        return inner\n\n"
       "    def n(self):\n        f = lambda: 1\n        return f\n\nasync def top():\n    pass\n",
       {{"class_definition", "A", 1, 9, true},
        {"function_definition", "m", 2, 5, true},
        {"function_definition", "inner", 3, 4, false},
        {"function_definition", "n", 7, 9, true},
        {"function_definition", "top", 11, 12, true}}},
      {"rs",
       "use std::fmt;\n\nstruct Point { x: i32 }\n\nimpl Point {\n    fn new() -> Self { Point { x: 0 } }\n}\n\n"
       "enum E { A }\ntrait T {}\n\nfn run() {\n    let c = |v: i32| { fn inner() {} v };\n}\n",
       {{"struct_item", "Point", 3, 3, true},
        {"impl_item", "Point", 5, 7, true},
        {"function_item", "new", 6, 6, true},
        {"function_item", "run", 12, 14, true},
        {"function_item", "inner", 13, 13, false}}},
      {"ts",
       "const x = 1;\nconst f = () => 1;\nfunction g(a: number): number { return a; }\n"
       "class K {\n  m() { const y = 2; return y; }\n}\nfunction* gen() {}\n",
       {{"variable_declarator", "x", 1, 1, true},
        {"variable_declarator", "f", 2, 2, true},
        {"arrow_function", std::nullopt, 2, 2, true},
        {"function_declaration", "g", 3, 3, true},
        {"class_declaration", "K", 4, 6, true},
        {"method_definition", "m", 5, 5, true},
        {"variable_declarator", "y", 5, 5, false}}},
      {"tsx",
       "const App = () => <div>{1}</div>;\ninterface P { a: number }\n",
       {{"variable_declarator", "App", 1, 1, true}, {"arrow_function", std::nullopt, 1, 1, true}}},
      {"js",
       "function outer() {\n  const inner = function () { let z = 1; };\n}\nclass C { run() {} }\n",
       {{"function_declaration", "outer", 1, 3, true},
        {"variable_declarator", "inner", 2, 2, false},
        {"variable_declarator", "z", 2, 2, false},
        {"class_declaration", "C", 4, 4, true},
        {"method_definition", "run", 4, 4, true}}},
      {"jsx", "const B = () => <b/>;\n",
       {{"variable_declarator", "B", 1, 1, true}, {"arrow_function", std::nullopt, 1, 1, true}}},
      {"go",
       "package main\n\ntype Point struct{ X int }\n\nfunc (p Point) Len() int { return p.X }\n\n"
       "func main() {\n\tf := func() {}\n\tf()\n}\n",
       {{"type_declaration", "Point", 3, 3, true},
        {"method_declaration", "Len", 5, 5, true},
        {"function_declaration", "main", 7, 10, true}}},
      {"java",
       "interface Shape {}\nclass A {\n  void load() { class Local {} }\n  A() {}\n}\n",
       {{"interface_declaration", "Shape", 1, 1, true},
        {"class_declaration", "A", 2, 5, true},
        {"method_declaration", "load", 3, 3, true},
        {"class_declaration", "Local", 3, 3, false},
        {"constructor_declaration", "A", 4, 4, true}}},
      {"cs",
       "interface IShape {}\nstruct P {}\nclass A {\n  void Load() {}\n  A() {}\n}\n",
       {{"interface_declaration", "IShape", 1, 1, true},
        {"struct_declaration", "P", 2, 2, true},
        {"class_declaration", "A", 3, 6, true},
        {"method_declaration", "Load", 4, 4, true},
        {"constructor_declaration", "A", 5, 5, true}}},
      {"rb",
       "module M\n  class C\n    def m\n    end\n    def self.s\n    end\n  end\nend\n",
       {{"module", "M", 1, 8, true},
        {"class", "C", 2, 7, true},
        {"method", "m", 3, 4, true},
        {"singleton_method", "s", 5, 6, true}}},
      {"cpp",
       "template <class T> T max(T a, T b) { return a > b ? a : b; }\nclass C {\n  int get() { return 1; }\n};\n"
       "struct S {};\nint *Foo::add(int a) { return a; }\ntemplate <typename T> struct Box { T v; };\n",
       {{"template_declaration", "max", 1, 1, true},
        {"function_definition", "max", 1, 1, true},
        {"class_specifier", "C", 2, 4, true},
        {"function_definition", "get", 3, 3, true},
        {"struct_specifier", "S", 5, 5, true},
        {"function_definition", "add", 6, 6, true},
        {"template_declaration", "Box", 7, 7, true},
        {"struct_specifier", "Box", 7, 7, true}}},
      {"c",
       "struct S { int x; };\nint add(int a, int b) { return a + b; }\nstatic char *name(void) { return 0; }\n",
       {{"struct_specifier", "S", 1, 1, true},
        {"function_definition", "add", 2, 2, true},
        {"function_definition", "name", 3, 3, true}}},
      {"php",
       "<html><?php\nfunction f() { return 1; }\nclass A {\n  public function m() {}\n}\n?></html>\n",
       {{"function_definition", "f", 2, 2, true},
        {"class_declaration", "A", 3, 5, true},
        {"method_declaration", "m", 4, 4, true}}},
      {"swift",
       "protocol P {}\nstruct S {}\nenum E { case a }\nclass C {\n  func m() {}\n}\nfunc top() {}\n",
       {{"protocol_declaration", "P", 1, 1, true},
        {"class_declaration", "S", 2, 2, true},
        {"class_declaration", "E", 3, 3, true},
        {"class_declaration", "C", 4, 6, true},
        {"function_declaration", "m", 5, 5, true},
        {"function_declaration", "top", 7, 7, true}}},
      {"kt",
       "interface I\nobject O\nclass C {\n  fun m() { fun local() {} }\n}\nfun top() = 1\n",
       {{"class_declaration", "I", 1, 1, true},
        {"object_declaration", "O", 2, 2, true},
        {"class_declaration", "C", 3, 5, true},
        {"function_declaration", "m", 4, 4, true},
        {"function_declaration", "local", 4, 4, false},
        {"function_declaration", "top", 6, 6, true}}},
      {"kts", "fun main() {}\n", {{"function_declaration", "main", 1, 1, true}}},
  };
  for (const auto& c : cases) {
    std::vector<Expected> got;
    for (const AstNode& n : parse(c.source, c.ext)) {
      // The line numbers are optional in the node, so they must be known to be present before the
      // next line dereferences them.
      ASSERT_TRUE(n.start_line && n.end_line);
      got.push_back({n.kind, n.identifier, *n.start_line, *n.end_line, n.top_level});
      // The prefix node1_ has 6 characters and 16 hex digits follow, which makes 22; for the
      // content hash it is 5 and 16, so 21.
      EXPECT_EQ(n.node_id.size(), 22u);
      EXPECT_TRUE(n.node_id.starts_with("node1_"));
      EXPECT_EQ(n.content_hash.size(), 21u);
      EXPECT_TRUE(n.content_hash.starts_with("ast1_"));
      // The result is a flat list: nested definitions are entries of their own and not children,
      // and only top_level tells that a function encloses them.
      EXPECT_TRUE(n.children.empty());
      EXPECT_FALSE(n.derived_from);
      EXPECT_EQ(n.confidence, 1.0f);
      // This entry point is given no path, so the field stays unset; parse_file_with_path is the
      // one that fills it.
      EXPECT_FALSE(n.file_path);
    }
    EXPECT_EQ(describe(got), describe(c.nodes)) << "extension " << c.ext;
  }
}

TEST(SemanticParser, ExtensionsAndParseErrors) {
  // Extensions are matched by exact case, without the dot. The empty extension is refused like an
  // unknown one, and its message then ends in the bare dot.
  for (std::string_view ext : {"PY", "mjs", "md", ""}) {
    auto r = shared_parser().parse_file("x", ext);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, fmt::format("Unsupported file extension: .{}", ext));
  }
  // Every extension of the one source list has a grammar that parses it.
  for (std::string_view ext : zelk::text::source_extensions()) {
    EXPECT_TRUE(SemanticParser::supports_extension(ext)) << ext;
    // The source x need not be valid in each language: the parse has to succeed, whatever nodes it
    // yields.
    EXPECT_TRUE(shared_parser().parse_file("x", ext)) << ext;
  }
  // An empty file is a successful parse with no nodes, not an error.
  EXPECT_TRUE(parse("", "py").empty());
  // Syntax errors leave the definitions the grammar still recognises.
  auto nodes = parse("def ok():\n    return 1\n\ndef broken(:\n", "py");
  // Only the first definition is checked. What error recovery makes of the broken one is left
  // open.
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(nodes[0].identifier, "ok");
  // A header is C: a C++ class in it gives no class node.
  for (const AstNode& n : parse("class X { int a; };\n", "h")) EXPECT_NE(n.kind, "class_specifier");
}

TEST(SemanticParser, PathIsCopiedUnchanged) {
  auto nodes = shared_parser().parse_file_with_path("def f():\n    return 1\n", "py", "src/a.py");
  ASSERT_TRUE(nodes);
  ASSERT_EQ(nodes->size(), 1u);
  EXPECT_EQ((*nodes)[0].file_path, "src/a.py");
  // An empty path is still a path: the field then holds an empty string, which differs from the
  // unset field that parse_file leaves.
  auto empty = shared_parser().parse_file_with_path("def f():\n    return 1\n", "py", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)[0].file_path, "");
}

// The expected form of the hashes, computed here from the full digest: its first 16 hex digits,
// which are 64 bits.
std::string short_hash(std::string_view bytes) { return zelk::crypto::sha256_hex(bytes).substr(0, 16); }

// Pins the exact bytes that go into both hashes. Stored hashes and ids would stop matching if the
// separators, the kind names or the placeholder changed, and this test would then fail.
TEST(ParserNodeHashes, FollowTheCanonicalTokenStream) {
  auto nodes = parse("def f(x): return x", "py");
  ASSERT_EQ(nodes.size(), 1u);
  // One token of the stream: its kind, the byte 0x1f, its text, the byte 0x1e. The separators keep
  // neighbouring tokens apart, so that the texts ab and c do not run together into the same bytes
  // as a and bc.
  auto tok = [](std::string_view kind, std::string_view text) {
    return std::string(kind) + '\x1f' + std::string(text) + '\x1e';
  };
  // The eight tokens of the snippet in order: def, f, (, x, ), :, return, x. Spaces leave no
  // trace. A keyword or punctuation mark has its own text as its kind, hence the repeated
  // arguments.
  std::string plain = tok("def", "def") + tok("identifier", "f") + tok("(", "(") + tok("identifier", "x") +
                      tok(")", ")") + tok(":", ":") + tok("return", "return") + tok("identifier", "x");
  // The same stream with the definition's own name replaced by the placeholder. The parameter x
  // keeps its text in both places: only the own name is blinded.
  std::string blinded = tok("def", "def") + tok("identifier", "__QXV_IDENTIFIER__") + tok("(", "(") +
                        tok("identifier", "x") + tok(")", ")") + tok(":", ":") + tok("return", "return") +
                        tok("identifier", "x");
  EXPECT_EQ(nodes[0].content_hash, "ast1_" + short_hash(plain));
  // The id also covers the node's kind, set before the stream with the same separator. The
  // separator has to end its string literal, because a hex escape would swallow any hex digits
  // that follow it.
  EXPECT_EQ(nodes[0].node_id, "node1_" + short_hash("function_definition\x1f" + blinded));
  // Ties the library's short hash to the one computed here.
  EXPECT_EQ(sha256_hex16("abc"), short_hash("abc"));

  // A definition's hashes are its own stream's, whatever comes before it in
  // the file: other definitions, nested ones, or code outside any.
  const std::string method = "class K:\n    def m(self):\n        return g(1)\n";
  // Gives two nodes, the class K and then its method m, which serve as the measure for the runs
  // below.
  const auto alone = parse(method, "py");
  ASSERT_EQ(alone.size(), 2u);
  // The prefixes add one, two and no definitions. None has the shape of K or m, so the step that
  // tells equal ids apart within a file has no reason to touch the two compared here.
  for (const std::string before : {"def f(x): return x\n", "class A:\n    def a(self): pass\n", "x = [f(1) for f in y]\n"}) {
    const auto after = parse(before + method, "py");
    // Must be fatal: with fewer than two nodes the unsigned subtraction below would wrap round and
    // index far outside the list.
    ASSERT_GE(after.size(), 2u) << before;
    for (std::size_t i = 0; i < 2; ++i) {
      // Counts from the end, since the prefix decides how many nodes come first. With one
      // definition before, the list has 3 nodes and the compared ones are 1 and 2.
      const AstNode& got = after[after.size() - 2 + i];
      EXPECT_EQ(got.content_hash, alone[i].content_hash) << before << *got.identifier;
      EXPECT_EQ(got.node_id, alone[i].node_id) << before << *got.identifier;
    }
  }
}

// For each language: a definition, the same with layout and comment edits,
// and the same with one token changed.
struct HashCase {
  std::string ext;
  std::string base;
  std::string relaid;
  std::string edited;
};

TEST(ParserNodeHashes, IgnoreLayoutAndCommentsButNotCode) {
  ScopedHome home;
  const std::vector<HashCase> cases = {
      {"py", "def f(a):\n    return g(a, \"x\")\n",
       "def f(a):\n  # note\n\n  return g( a,\n     \"x\" )  # more\n", "def f(a):\n    return g(a, \"y\")\n"},
      {"rs", "fn f(a: i32) -> i32 { g(a, \"x\") }\n", "fn f(a: i32)\n  -> i32 {\n  // note\n  g(a, /* c */ \"x\")\n}\n",
       "fn f(a: i32) -> i32 { g(a, \"y\") }\n"},
      {"ts", "function f(a: number) { return g(a, 'x'); }\n",
       "function f(a: number) {\n  // note\n  return g(a, /* c */ 'x');\n}\n", "function f(a: number) { return g(a, 'y'); }\n"},
      {"tsx", "function f(a: number) { return g(a); }\n", "function f(a: number) {\n\n  return g(a); // c\n}\n",
       "function f(a: number) { return h(a); }\n"},
      {"js", "function f(a) { return g(a, 'x'); }\n", "function f(a) {\n  /* c */ return g(a,'x');\n}\n",
       "function f(a) { return g(a, 'x', 1); }\n"},
      {"go", "package m\nfunc f(a int) int { return g(a) }\n", "package m\nfunc f(a int) int {\n\t// c\n\treturn g(a)\n}\n",
       "package m\nfunc f(a int) int { return g(a + 1) }\n"},
      {"java", "class A { int f(int a) { return g(a); } }\n", "class A {\n  // c\n  int f(int a) {\n    return g(a); /* d */\n  }\n}\n",
       "class A { int f(int a) { return g(a, 2); } }\n"},
      {"cs", "class A { int F(int a) { return G(a); } }\n", "class A {\n  // c\n  int F(int a) {\n    return G(a);\n  }\n}\n",
       "class A { int F(int a) { return G(-a); } }\n"},
      {"rb", "def f(a)\n  g(a, 'x')\nend\n", "def f(a)\n  # c\n\n    g(a, 'x')\nend\n", "def f(a)\n  g(a, 'y')\nend\n"},
      {"cpp", "int f(int a) { return g(a); }\n", "int f(int a)\n{\n  // c\n  return g(a); /* d */\n}\n",
       "int f(int a) { return g(a) + 1; }\n"},
      {"c", "int f(int a) { return g(a, \"x\"); }\n", "int f(int a) {\n  /* c */\n  return g(a,\n  \"x\");\n}\n",
       "int f(int a) { return g(a, \"y\"); }\n"},
      {"php", "<?php\nfunction f($a) { return g($a); }\n", "<?php\nfunction f($a) {\n  // c\n  return g( $a );\n}\n",
       "<?php\nfunction f($a) { return g($a, 1); }\n"},
      {"swift", "func f(a: Int) -> Int { return g(a) }\n",
       "func f(a: Int) -> Int {\n  // c\n  /* d\n  */ return g(a)\n}\n", "func f(a: Int) -> Int { return g(a + 1) }\n"},
      {"kt", "fun f(a: Int): Int { return g(a) }\n", "fun f(a: Int): Int {\n  // c\n  /* d */ return g(a)\n}\n",
       "fun f(a: Int): Int { return g(a * 2) }\n"},
  };
  for (const auto& c : cases) {
    auto base = parse(c.base, c.ext), relaid = parse(c.relaid, c.ext), edited = parse(c.edited, c.ext);
    ASSERT_FALSE(base.empty()) << c.ext;
    // Equal counts show that the layout or the edit added and lost no definition, so the last
    // nodes of the lists correspond.
    ASSERT_EQ(base.size(), relaid.size()) << c.ext;
    ASSERT_EQ(base.size(), edited.size()) << c.ext;
    // The last node is the innermost definition, the function itself.
    const AstNode &b = base.back(), &r = relaid.back(), &e = edited.back();
    EXPECT_EQ(b.content_hash, r.content_hash) << c.ext;
    EXPECT_EQ(b.node_id, r.node_id) << c.ext;
    EXPECT_NE(b.content_hash, e.content_hash) << c.ext;
    // The edits change a callee, an argument or an operator, never the function's own name. A
    // changed name would alter the content hash alone and leave the id equal.
    EXPECT_NE(b.node_id, e.node_id) << c.ext;
  }
}

// The first pair differs only in the letter before the escape, the second only in the word before
// the interpolated x. A stream that kept just the escape or the interpolation of such a string
// would give both sides one hash.
TEST(ParserNodeHashes, StringTextAroundEscapesAndInterpolationsCounts) {
  const std::pair<std::string, std::string> cases[] = {
      {"def f():\n    return \"a\\nb\"\n", "def f():\n    return \"c\\nb\"\n"},
      {"def f(x):\n    return f\"hello {x}\"\n", "def f(x):\n    return f\"bye {x}\"\n"},
  };
  for (const auto& [a, b] : cases) {
    EXPECT_NE(parse(a, "py")[0].content_hash, parse(b, "py")[0].content_hash) << a;
    // Blank lines after the definition do not change its hash.
    EXPECT_EQ(parse(a, "py")[0].content_hash, parse(a + "\n\n", "py")[0].content_hash);
  }
}

// Both functions call themselves, so the own name stands in the head and again in the body. The
// ids are equal only if each occurrence is blinded, while the content hash keeps the name and must
// differ.
TEST(ParserNodeHashes, TheOwnNameIsBlindedInTheNodeId) {
  auto f = parse("def f(x):\n    return f(x - 1)\n", "py");
  auto g = parse("def g(x):\n    return g(x - 1)\n", "py");
  ASSERT_EQ(f.size(), 1u);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(f[0].node_id, g[0].node_id);
  EXPECT_NE(f[0].content_hash, g[0].content_hash);

  // Same body, different names, in two files: equal node ids.
  auto a = parse("def a(x):\n    return x + 1\n", "py");
  auto b = parse("def b(x):\n    return x + 1\n", "py");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].node_id, b[0].node_id);

  // A node without identifier hashes its kind and plain stream.
  auto arrow = parse("const h = () => 1;\n", "ts");
  // The variable h comes first and the arrow function assigned to it second, so index 1 is the
  // node without a name.
  ASSERT_EQ(arrow.size(), 2u);
  EXPECT_FALSE(arrow[1].identifier);
  auto tok = [](std::string_view kind, std::string_view text) {
    return std::string(kind) + '\x1f' + std::string(text) + '\x1e';
  };
  // Four tokens: the two parentheses, the arrow and the number. With no name to blind, content
  // hash and id are built from the same stream, and the id merely puts the kind before it.
  std::string plain = tok("(", "(") + tok(")", ")") + tok("=>", "=>") + tok("number", "1");
  EXPECT_EQ(arrow[1].content_hash, "ast1_" + short_hash(plain));
  EXPECT_EQ(arrow[1].node_id, "node1_" + short_hash("arrow_function\x1f" + plain));
}

// Blinding gives definitions of one shape the same id, which must not happen within a file. The
// first of them keeps the plain id and the later ones get another, so that an id from a file with
// twins still matches the one the definition has alone.
TEST(ParserNodeHashes, DefinitionsOfOneFileHaveDistinctIds) {
  const std::string twin = "def a(x):\n    return x + 1\n";
  // The id of the definition when nothing else is in the file, and on the next line the same for
  // one that has no twin in any case below.
  const std::string alone = parse(twin, "py")[0].node_id;
  const std::string other = parse("def c(y):\n    return y * 2\n", "py")[0].node_id;
  struct Case {
    const char* what;
    std::string source;
  };
  const Case cases[] = {
      {"two names, one shape", twin + "\ndef b(x):\n    return x + 1\n\ndef c(y):\n    return y * 2\n"},
      {"one name and shape twice", twin + "\ndef a(x):\n    return x + 1\n\ndef c(y):\n    return y * 2\n"},
      {"the same method in two classes", twin + "\ndef c(y):\n    return y * 2\n\nclass P:\n    def a(x):\n"
                                                "        return x + 1\n\nclass Q:\n    def a(x):\n"
                                                "        return x + 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto nodes = parse(c.source, "py");
    std::set<std::string> ids;
    for (const AstNode& n : nodes) ids.insert(n.node_id);
    // A set drops duplicates, so equal sizes mean that no two nodes share an id. The third case is
    // the hardest: a occurs three times, and the classes P and Q also match once their own names
    // are blinded, yet all six nodes need ids of their own.
    EXPECT_EQ(ids.size(), nodes.size());
    // The first of the twins and the node without a twin keep the ids they
    // have alone.
    EXPECT_EQ(nodes[0].node_id, alone);
    for (const AstNode& n : nodes)
      if (n.identifier == "c") {
        EXPECT_EQ(n.node_id, other);
      }
    for (const AstNode& n : nodes) {
      // An id changed to make it distinct keeps the usual prefix and length, so it cannot be told
      // from a plain one by its form.
      EXPECT_EQ(n.node_id.size(), 22u);
      EXPECT_TRUE(n.node_id.starts_with("node1_"));
    }
    // The same text gives the same ids again.
    const auto again = parse(c.source, "py");
    // Parsing again with the same parser must not count the twins of the first run: the telling
    // apart starts anew with each file.
    for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(again[i].node_id, nodes[i].node_id);
  }
  // A later twin's id does not hang on what lies between: it stays when a
  // definition is added above it.
  const auto two = parse(twin + "\ndef b(x):\n    return x + 1\n", "py");
  const auto three = parse(twin + "\ndef z():\n    return 0\n\ndef b(x):\n    return x + 1\n", "py");
  // In both files b is the second definition of its shape, at index 1 in the first and at index 2
  // in the second, because z has moved it down. An id made from the position in the list would
  // differ here.
  EXPECT_EQ(two[1].node_id, three[2].node_id);
}

// Dependencies are the callee texts and whole import statements inside a definition, in the order
// in which a walk from the top meets them.
TEST(ParserDependencies, CallsAndImportsInDocumentOrder) {
  auto names = [](const AstNode& n) {
    std::vector<std::string> out;
    for (const auto& d : n.dependencies) out.push_back(d.name);
    return out;
  };
  auto py = parse(
      "def outer(a, b):\n    from os import path\n    print(a)\n    os.path.join(a, b)\n    f\"{hidden(a)}\"\n"
      "    outer2(inner2(a))\n    def nested():\n        deep()\n",
      "py");
  ASSERT_EQ(py.size(), 2u);
  // An outer call comes before the one in its arguments, so outer2 precedes inner2. The call to
  // hidden is missing because strings are not searched, interpolations included. The call to deep
  // counts for outer although it stands in the nested function.
  EXPECT_EQ(names(py[0]), (std::vector<std::string>{"from os import path", "print", "os.path.join", "outer2",
                                                    "inner2", "deep"}));
  // The nested function lists the same call again as its own.
  EXPECT_EQ(names(py[1]), (std::vector<std::string>{"deep"}));
  auto rs = parse("fn f() { use std::io; self.load(x); // call()\n }\n", "rs");
  ASSERT_EQ(rs.size(), 1u);
  // An import is kept as its full text, with the semicolon, and a method call with its receiver.
  // The call in the comment is not listed.
  EXPECT_EQ(names(rs[0]), (std::vector<std::string>{"use std::io;", "self.load"}));
}

TEST(ParserDependencies, LocatedByTheLanguageServerClient) {
  // Without an ecosystem there is no location, even for a plain symbol that the other ecosystems
  // would resolve.
  EXPECT_FALSE(LspClient::resolve_symbol(Ecosystem::none, "print", "unknown.rs", "/w"));
  EXPECT_EQ(LspClient::resolve_symbol(Ecosystem::rust, "axum::Router::new", "unknown.rs", "/w"),
            "https://github.com/tokio-rs/axum");
  // A known crate name in the symbol decides the location whatever the ecosystem: here a Rust
  // crate is found under Python.
  EXPECT_EQ(LspClient::resolve_symbol(Ecosystem::python, "git2::Repository::open", "unknown.rs", "/w"),
            "https://github.com/rust-lang/git2-rs");
  // A symbol that matches no known name falls back to the given file in the given directory.
  EXPECT_EQ(LspClient::resolve_symbol(Ecosystem::node, "run", "unknown.rs", "/w"), "file:///w/unknown.rs");
  // The locator a walk keeps gives what resolve_symbol gives, symbol by symbol.
  for (Ecosystem eco : {Ecosystem::none, Ecosystem::python, Ecosystem::node, Ecosystem::rust}) {
    const SymbolLocator locator(eco, "unknown.rs", "/w");
    // Apart from plain hits these are edge forms: an empty symbol, a crate name that is not at the
    // start, two crate names in one symbol, a single colon and a bare name. The expected value
    // comes from resolve_symbol, so the two ways are held equal without stating the answers.
    for (std::string_view symbol : {"print", "", "axum::Router::new", "x.git2::open", "git2::axum::", "axum:", "git2"})
      EXPECT_EQ(locator.locate(symbol), LspClient::resolve_symbol(eco, symbol, "unknown.rs", "/w")) << symbol;
  }

  // The parser locates in the directory it is given, whatever the process's
  // working directory is.
  TempDir dir;
  // The empty file is enough: the ecosystem is detected from the name alone.
  write_file(dir.path() / "requirements.txt", "");
  auto parser = SemanticParser::create(detect_ecosystem(dir.path()), dir.path().string());
  ASSERT_TRUE(parser);
  EXPECT_EQ(parser->ecosystem(), Ecosystem::python);
  auto nodes = parser->parse_file("def f():\n    g()\n    axum::x()\n", "py");
  ASSERT_TRUE(nodes);
  ASSERT_EQ(nodes->size(), 1u);
  ASSERT_GE((*nodes)[0].dependencies.size(), 1u);
  // The first dependency is the call to g, which matches no known crate. Its location therefore
  // shows the directory passed to create, with the file name unknown.rs even though the source is
  // Python.
  EXPECT_EQ((*nodes)[0].dependencies[0].uri, "file://" + dir.path().string() + "/unknown.rs");
  // Without an ecosystem nothing is located.
  auto plain = shared_parser().parse_file("def f():\n    g()\n", "py");
  ASSERT_TRUE(plain);
  // The access with at throws if the call to g was not recorded, so a missing dependency cannot
  // pass for one without a location.
  EXPECT_FALSE((*plain)[0].dependencies.at(0).uri);
}

TEST(ParserEcosystem, DetectedFromTheDirectory) {
  struct Case {
    std::vector<std::string> files;
    Ecosystem expected;
  };
  // The first two rows fix the order of precedence: Python's marker file wins over Node's, and
  // Node's over Rust's. Without a marker the extension of a source file decides. The last row
  // shows that .pyc is not taken for .py.
  const Case cases[] = {
      {{"package.json", "setup.py"}, Ecosystem::python},
      {{"package.json", "Cargo.toml"}, Ecosystem::node},
      {{"Cargo.toml"}, Ecosystem::rust},
      {{"main.rs"}, Ecosystem::rust},
      {{"a.ts"}, Ecosystem::node},
      {{"README.md", "x.pyc"}, Ecosystem::none},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& f : c.files) write_file(dir.path() / f, "");
    EXPECT_EQ(detect_ecosystem(dir.path()), c.expected) << c.files.front();
  }
  // A directory that does not exist gives the same answer as one without any hint, and no error.
  EXPECT_EQ(detect_ecosystem("/nonexistent/zelk"), Ecosystem::none);
}

TEST(ParserNodeText, SignatureAndDocComment) {
  struct Case {
    std::string ext;
    std::string source;
    std::optional<std::string> signature;
    std::optional<std::string> doc;
  };
  // The signature is the first line without the colon or brace that opens a body on later lines; a
  // definition written on one line keeps its body. Doc lines are joined by a space, so two lines
  // give "Runs it. Twice." A plain comment is no doc and also ends the run: of the lines ## a, #
  // b, ## c only c remains.
  const Case cases[] = {
      {"py", "def load(self, path):\n    pass\n", "def load(self, path)", std::nullopt},
      {"rs", "impl Foo for Bar {\n}\n", "impl Foo for Bar", std::nullopt},
      {"rs", "/// Runs it.\n/// Twice.\npub fn run() -> Result<(), Error> {\r\n}\n", "pub fn run() -> Result<(), Error>",
       "Runs it. Twice."},
      {"rs", "//! Crate.\nfn a() {}\n", "fn a() {}", "//! Crate."},
      {"py", "## a\n# b\n## c\ndef f():\n    pass\n", "def f()", "c"},
      {"java", "class A {\n  /** Loads the file. */\n  void load() {}\n}\n", "void load() {}", "Loads the file."},
      {"c", "// plain comment\nint f(void) { return 0; }\n", "int f(void) { return 0; }", std::nullopt},
      {"ts", "/**\n * Adds.\n */\nfunction add() {}\n", "function add() {}", "* Adds."},
  };
  for (const auto& c : cases) {
    auto nodes = parse(c.source, c.ext);
    ASSERT_FALSE(nodes.empty()) << c.source;
    // The last node is the one wanted: in the Java case the method load follows its class in the
    // list.
    const AstNode& n = nodes.back();
    EXPECT_EQ(n.signature, c.signature) << c.source;
    EXPECT_EQ(n.doc_comment, c.doc) << c.source;
  }
}

TEST(ParserStubDetection, MarkersMacrosAndTrivialBodies) {
  ScopedHome home;
  struct Case {
    std::string ext;
    std::string source;
    bool stub;
  };
  const Case cases[] = {
      {"py", "def f():\n    \"\"\"Doc.\"\"\"\n    pass\n", true},
      {"py", "def f():\n    pass  # later\n", true},
      {"py", "def f():\n    return None\n", true},
      {"py", "class A:\n    pass\n", true},
      {"py", "def f():\n    return 0\n", false},
      {"py", "def f():\n    a = 1\n    return a\n", false},
      {"py", "def f():\n    # TODO: finish\n    return 1\n", true},
      {"py", "def f():\n    # see (FIXME)\n    return 1\n", true},
      {"py", "def f():\n    # TODOS XTODO MY_TODO todo\n    return 1\n", false},
      {"py", "def f():\n    return \"TODO\"\n", false},
      {"rs", "fn f() { todo!() }\n", true},
      {"rs", "fn f() { unimplemented!() }\n", true},
      {"rs", "fn f() { std::todo!() }\n", true},
      {"rs", "fn f() { panic!() }\n", true},
      {"rs", "fn f() { let a = 1; panic!(\"no\"); }\n", false},
      {"rs", "fn f() { let v = vec![todo!()]; v }\n", true},
      {"ts", "function f() { return null; }\n", false},
      {"ts", "function f() { /* TODO */ return 1; }\n", true},
      {"go", "package m\nfunc f() {\n\t// FIXME\n}\n", true},
  };
  for (const auto& c : cases) {
    auto nodes = parse(c.source, c.ext);
    ASSERT_FALSE(nodes.empty()) << c.source;
    EXPECT_EQ(nodes.front().is_stub, c.stub) << c.source;
  }
  // An outer function is a stub when a function nested in it is.
  auto nested = parse("def outer():\n    def inner():\n        pass\n    return inner\n", "py");
  ASSERT_EQ(nested.size(), 2u);
  // The outer body has two statements and no marker, so its verdict can only come from the nested
  // function.
  EXPECT_TRUE(nested[0].is_stub);
  EXPECT_TRUE(nested[1].is_stub);
}

// The commit check judges code by the same table of credential shapes every
// outgoing text is scrubbed with: each shape written into a function marks
// it; code that only handles a secret by name does not.
TEST(ParserSecretDetection, KnownShapesExclusionsAndAllowlist) {
  ScopedHome home;
  for (const auto& shape : zelk_test::secret_shapes()) {
    // Triple quotes let the inserted text contain line breaks and single quote marks without
    // ending the Python string.
    const auto nodes = parse("def f():\n    k = \"\"\"" + shape.text + "\"\"\"\n    return k\n", "py");
    ASSERT_FALSE(nodes.empty()) << shape.name;
    EXPECT_TRUE(nodes[0].contains_secret) << shape.name;
  }
  // Joined at run time, so this source file never contains the whole token as one piece of text.
  const std::string token = "gh" + std::string("p_") + std::string(36, 'a');
  struct Case {
    std::string source;
    bool secret;
  };
  // A name such as password or token is harmless until a literal is assigned to it: a call or a
  // variable on the right does not count. The names secret_patterns and token_re exempt the
  // literal they hold, because such code describes credentials instead of using one.
  const Case cases[] = {
      {"def f():\n    h = \"Bearer \" + t\n", false},
      {"def f():\n    password = get_password()\n", false},
      {"def f():\n    self.token = token\n", false},
      {"def f():\n    return \"disk-usage sk-abc\"\n", false},
      {"def f():\n    password = \"hunter2\"\n", true},
      {"def f():\n    k = \"" + token + "\"\n", true},
      {"def f():\n    secret_patterns = [\"" + token + "\"]\n", false},
      {"def f():\n    token_re = \"" + token + "\"\n", false},
      // One parser reads the cases in turn: the exemption of the file before
      // lies at these same bytes and must not reach this one.
      {"def f():\n    k = \"" + token + "\"\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.source, "py")[0].contains_secret, c.secret) << c.source;
  // The exemptions are looked for once a definition holds a credential, also
  // when that is not the file's first definition.
  const auto later = parse("def a():\n    return 1\ndef b():\n    secret_patterns = [\"" + token + "\"]\n", "py");
  ASSERT_EQ(later.size(), 2u);
  // The credential sits in the second function, so the exemption has to be found although the
  // first gave no cause to look for one.
  EXPECT_FALSE(later[1].contains_secret);

  // The allowlist is the caller's: a configuration in HOME is not read.
  const std::string holds = "    return \"" + token + "\"\n";
  write_file(home.path() / ".zelk" / "credentials.json", R"({"secret_allowlist": ["allowed"]})");
  // The file just written lists this very name, yet the function is still marked: the shared
  // parser was given no allowlist.
  EXPECT_TRUE(parse("def allowed():\n" + holds, "py")[0].contains_secret);
  auto listed = SemanticParser::create(Ecosystem::none, "", {"allowed", "also"});
  ASSERT_TRUE(listed);
  // Returns a default node after a recorded failure, so the checks below can go on without
  // indexing an empty list.
  auto first = [&](std::string_view source, std::string_view ext) {
    auto nodes = listed->parse_file(source, ext);
    EXPECT_TRUE(nodes && !nodes->empty());
    return nodes && !nodes->empty() ? (*nodes)[0] : AstNode{};
  };
  EXPECT_FALSE(first("def allowed():\n" + holds, "py").contains_secret);
  // Same body as the line above under another name: the allowlist goes by the definition's
  // identifier and not by its content.
  EXPECT_TRUE(first("def other():\n" + holds, "py").contains_secret);
  // A node without identifier cannot be exempted.
  auto arrow = listed->parse_file("const allowed = () => \"" + token + "\";\n", "ts");
  ASSERT_TRUE(arrow);
  ASSERT_EQ(arrow->size(), 2u);
  // Both nodes contain the token. The variable is exempt by its listed name, while the arrow
  // function inside it has no name to look up and stays marked.
  EXPECT_FALSE((*arrow)[0].contains_secret);
  EXPECT_TRUE((*arrow)[1].contains_secret);
  // A credential only counts inside the node's own bytes.
  auto pair = listed->parse_file("def a():\n    return 1\nk = \"" + token + "\"\ndef b():\n    return 2\n", "py");
  ASSERT_TRUE(pair);
  ASSERT_EQ(pair->size(), 2u);
  // The token stands at module level between a and b. Neither range covers it, so neither function
  // is marked.
  EXPECT_FALSE((*pair)[0].contains_secret);
  EXPECT_FALSE((*pair)[1].contains_secret);
}

TEST(SemanticParser, DeepNestingDoesNotExhaustTheStack) {
  // A walk that called itself for each child would need a stack frame for each of the 20000 levels
  // and could overflow the stack.
  std::string expr(20000, '(');
  expr += "1";
  expr += std::string(20000, ')');
  auto nodes = parse("def f():\n    return " + expr + "\n", "py");
  // The function is still found as a single node, so the depth neither stops the walk nor loses
  // the definition.
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].identifier, "f");
}

}  // namespace
}  // namespace zelk::parser
