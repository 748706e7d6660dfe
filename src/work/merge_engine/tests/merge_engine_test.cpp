// The semantic merge engine: how declarations are found and keyed, how the
// scaffolds merge, and what is left in conflict. The line merges are real
// `git merge-file` runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "work/merge_engine/merge_engine.hpp"

namespace zelk::merge_engine {
namespace {

// Pins the engine's behaviour bottom up: first the keys and hashes of declarations, then the text
// helpers, whole three-way merges, and last the walk over conflict blocks on hand-written input.
// The merge cases derive ours and theirs from one base text by small replacements, so the expected
// result can be built from the same replacements. No state passes between tests; they share only
// constants and the helpers keys_of, key and replace. The default tools below mean that git must
// be found through the inherited PATH and that /tmp must be writable.
const LineMergeTools kTools{};

// Reduces nodes to their (kind, name) pairs, so cases can compare keys without spelling out hashes
// and byte ranges. A failed collection is reported here and yields an empty list. EXPECT is used
// since gtest's ASSERT macros cannot return from a function with a result.
std::vector<NodeKey> keys_of(std::string_view src, std::string_view ext) {
  auto nodes = collect_top_nodes(src, ext);
  EXPECT_TRUE(nodes) << (nodes ? "" : nodes.error().message);
  std::vector<NodeKey> keys;
  if (nodes)
    for (const TopNode& n : *nodes) keys.push_back({n.kind, n.name});
  return keys;
}

NodeKey key(std::string kind, std::string name) { return {std::move(kind), std::move(name)}; }

TEST(MergeEngineKeys, EachLanguageKeysItsTopLevelDeclarations) {
  struct Case {
    const char* ext;
    const char* src;
    std::vector<NodeKey> want;
  };
  // The sources also hold statements that must yield no node: imports, Rust's const, Python's
  // plain assignment, the TypeScript let with two declarators, and the bare export list. Other
  // expectations fix the choice of key: a Go type group goes by its first name, A; an exported or
  // decorated declaration has the kind of the inner one; and var in jsx shares the kind
  // lexical_declaration.
  const Case cases[] = {
      {"rs",
       "use std::fmt;\nconst X: u8 = 1;\nstruct Foo;\nimpl fmt::Display   for\n   Foo { fn fmt(&self, f: &mut "
       "fmt::Formatter) -> fmt::Result { Ok(()) } }\nimpl Foo { fn a() {} }\nfn main() {}\nmacro_rules! m { () => {} "
       "}\n",
       {key("struct_item", "Foo"), key("impl_item", "fmt::Display for Foo"), key("impl_item", "Foo"),
        key("function_item", "main"), key("macro_definition", "m")}},
      {"py", "import os\n\n@dec\ndef f():\n    pass\n\nclass C:\n    def m(self):\n        pass\n\nx = 1\n",
       {key("function_definition", "f"), key("class_definition", "C")}},
      {"go",
       "package p\n\nimport \"fmt\"\n\ntype (\n\tA int\n\tB int\n)\n\nfunc (s *Server) Start() {}\n\nfunc main() { "
       "fmt.Println() }\n",
       {key("type_declaration", "A"), key("method_declaration", "(s *Server) Start"),
        key("function_declaration", "main")}},
      {"ts",
       "import x from 'y';\nexport const a = 1;\nconst b = 2;\nlet c = 1, d = 2;\nexport { b };\ninterface I {}\n"
       "type T = number;\nexport default function g() {}\nfunction* gen() {}\nabstract class K {}\nenum E { A }\n",
       {key("lexical_declaration", "a"), key("lexical_declaration", "b"), key("interface_declaration", "I"),
        key("type_alias_declaration", "T"), key("function_declaration", "g"),
        key("generator_function_declaration", "gen"), key("abstract_class_declaration", "K"),
        key("enum_declaration", "E")}},
      {"tsx", "export function App() { return <div/>; }\n", {key("function_declaration", "App")}},
      {"jsx", "var v = <b/>;\nclass W {}\n", {key("lexical_declaration", "v"), key("class_declaration", "W")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    // The vectors are compared in order, so this also requires nodes to come back in source order,
    // with no extra ones.
    EXPECT_EQ(keys_of(c.src, c.ext), c.want);
  }
}

TEST(MergeEngineKeys, NamesIgnoreLayoutButTextsHashExactly) {
  auto a = collect_top_nodes("impl Display for Foo {}\n", "rs");
  auto b = collect_top_nodes("impl   Display\n  for\tFoo {}\n", "rs");
  ASSERT_TRUE(a && b);
  // The name is built from white-space-normalized text, so both layouts give "Display for Foo" and
  // still match as one declaration across versions. The hash covers the exact bytes, so the layout
  // change still counts as an edit.
  EXPECT_EQ((*a)[0].name, (*b)[0].name);
  EXPECT_NE((*a)[0].hash, (*b)[0].hash);
  // A receiver renamed is another method.
  EXPECT_NE(keys_of("package p\nfunc (s *Server) Start() {}\n", "go"),
            keys_of("package p\nfunc (t *Server) Start() {}\n", "go"));
  // Decorators are part of the hash; re-indenting changes it.
  auto d1 = collect_top_nodes("@a\ndef f():\n    pass\n", "py");
  auto d2 = collect_top_nodes("@b\ndef f():\n    pass\n", "py");
  ASSERT_TRUE(d1 && d2);
  EXPECT_NE((*d1)[0].hash, (*d2)[0].hash);
  // Start 0 is the offset of "@a", not of "def": the node's range takes in the decorator, so
  // replacing the node by its placeholder takes the decorator along.
  EXPECT_EQ((*d1)[0].start, 0u);
  EXPECT_EQ(short_content_hash("").size(), 16u);
  // The leading 16 hex digits of the well-known SHA-256 of "abc". This fixes both the algorithm
  // and which end of the digest is kept.
  EXPECT_EQ(short_content_hash("abc"), "ba7816bf8f01cfea");
}

TEST(MergeEngineKeys, CollectRefusesWhatItCannotRead) {
  EXPECT_EQ(collect_top_nodes("x", "mjs").error().message, "unsupported extension .mjs");
  EXPECT_EQ(collect_top_nodes("fn (", "rs").error().message, "syntax errors in source");
  auto empty = collect_top_nodes("", "mjs");  // nothing to parse: no grammar needed
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(MergeEngineText, WhiteSpaceAndPlaceholders) {
  // The no-break space U+00A0 and the ideographic space U+3000 count as white space too, so the
  // pair between b and c becomes a single blank.
  EXPECT_EQ(normalize_ws("  a \t\n b\u00a0\u3000c  "), "a b c");
  EXPECT_EQ(normalize_ws(""), "");
  const std::string nonce = "0123456789abcdef";
  const std::string line = placeholder_line(nonce, "fedcba9876543210");
  // 13 characters of "@@ZELK:MERGE:", 16 of nonce, one colon, 16 of hash and two closing signs
  // make 48.
  EXPECT_EQ(line.size(), 48u);
  // The trailing \r is what remains on a line of a CRLF file once it is split at \n, so it must
  // not hide the placeholder.
  EXPECT_EQ(line_placeholder_hash("  " + line + "\r", nonce), "fedcba9876543210");
  EXPECT_FALSE(line_placeholder_hash(line, "1111111111111111"));
  // Any other text beside the placeholder disqualifies the line, so a caller may treat a
  // recognised line as standing for one whole node.
  EXPECT_FALSE(line_placeholder_hash(line + "x", nonce));
  EXPECT_FALSE(line_placeholder_hash("x" + line, nonce));
  EXPECT_NE(draw_nonce(), draw_nonce());
  // The map is empty, so the hash has no text to put back. The call must fail here instead of
  // letting a placeholder through into merged source.
  auto left = substitute_placeholders("a " + line, nonce, {});
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error().message, "unresolved placeholder after substitution");
}

// The fragments that the tests replace, such as "return 1", "return 2" and "x = 1", occur once
// each in this text. Keep that true when editing it, since replace touches only the first match.
const char* kBasePy =
    "import os\n\n\ndef a():\n    return 1\n\n\ndef b():\n    return 2\n\n\ndef c():\n    x = 1\n    y = 2\n    "
    "return x + y\n";

// Works on its own copy, so base stays intact across cases. Only the first occurrence changes. A
// missing fragment fails the test, as an unchanged side would otherwise make a merge case pass
// without testing anything.
std::string replace(std::string s, std::string_view from, std::string_view to) {
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(MergeEngineMerge, OutcomesByKindOfChange) {
  const std::string base = kBasePy;
  {
    SCOPED_TRACE("different functions changed: clean, both changes kept");
    auto out = semantic_merge_3way(base, replace(base, "return 1", "return 10"), replace(base, "return 2", "return 20"),
                                   "py", 7, kTools);
    ASSERT_TRUE(std::holds_alternative<Clean>(out));
    EXPECT_EQ(std::get<Clean>(out).text, replace(replace(base, "return 1", "return 10"), "return 2", "return 20"));
  }
  {
    SCOPED_TRACE("adjacent functions changed: git alone conflicts, the engine does not");
    auto o = replace(base, "return 2", "return 22");
    auto t = replace(base, "    x = 1\n", "    x = 5\n");
    auto out = semantic_merge_3way(base, o, t, "py", 7, kTools);
    ASSERT_TRUE(std::holds_alternative<Clean>(out));
    EXPECT_EQ(std::get<Clean>(out).text, replace(o, "    x = 1\n", "    x = 5\n"));
  }
  {
    SCOPED_TRACE("one function, different lines changed: the inner merge is clean");
    // Both sides change c, so the scaffolds clash on its one placeholder line. Merging the three
    // texts of c then succeeds, because the unchanged "y = 2" lies between the two edits.
    auto out = semantic_merge_3way(base, replace(base, "x = 1", "x = 3"), replace(base, "return x + y", "return x * y"),
                                   "py", 7, kTools);
    ASSERT_TRUE(std::holds_alternative<Clean>(out));
    EXPECT_EQ(std::get<Clean>(out).text, replace(replace(base, "x = 1", "x = 3"), "return x + y", "return x * y"));
  }
  {
    SCOPED_TRACE("one function changed twice: markers inside that node only, one conflict");
    auto o = replace(base, "return 2", "return 3");
    auto t = replace(base, "return 2", "return 4");
    // A marker size other than git's default 7 shows that the caller's value reaches the markers
    // in the final text.
    auto out = semantic_merge_3way(base, o, t, "py", 10, kTools);
    ASSERT_TRUE(std::holds_alternative<Conflicted>(out));
    const auto& c = std::get<Conflicted>(out);
    EXPECT_EQ(c.unresolved, 1u);
    ASSERT_EQ(c.conflicts.size(), 1u);
    EXPECT_EQ(c.conflicts[0].name, "b");
    // The node's text stops before the line end; that newline belongs to the surrounding text, so
    // it appears neither here nor in the hashed base text below.
    EXPECT_EQ(c.conflicts[0].ours, "def b():\n    return 3");
    EXPECT_EQ(c.conflicts[0].theirs, "def b():\n    return 4");
    EXPECT_EQ(c.conflicts[0].base_hash, short_content_hash("def b():\n    return 2"));
    EXPECT_NE(c.text.find("\n<<<<<<<<<< ours\n"), std::string::npos) << c.text;
    EXPECT_NE(c.text.find("\n>>>>>>>>>> theirs\n"), std::string::npos) << c.text;
    // Eleven signs would also contain the ten looked for above, so this check is what makes the
    // length exact.
    EXPECT_EQ(c.text.find("<<<<<<<<<<<"), std::string::npos);
    EXPECT_EQ(c.text.find("@@ZELK:MERGE:"), std::string::npos);
    // The unchanged "def b():" line stays above the opening marker: the conflict comes from the
    // line merge inside the node, not from setting two whole functions against each other.
    EXPECT_NE(c.text.find("def b():\n<<<<<<<<<< ours\n    return 3\n=========="), std::string::npos) << c.text;
  }
  {
    SCOPED_TRACE("both add different names at the end: both kept, ours first");
    auto o = base + "\n\ndef d():\n    return 4\n";
    auto t = base + "\n\ndef e():\n    return 5\n";
    // Both sides append at the same place, but the keys d and e differ, so the additions do not
    // compete and can both stay.
    auto out = semantic_merge_3way(base, o, t, "py", 7, kTools);
    ASSERT_TRUE(std::holds_alternative<Clean>(out));
    const auto& text = std::get<Clean>(out).text;
    EXPECT_LT(text.find("def d()"), text.find("def e()"));
    // Needed beside the order check: if e were missing, find would return npos, the largest value,
    // and the comparison above would still hold.
    EXPECT_NE(text.find("def e()"), std::string::npos);
  }
  {
    SCOPED_TRACE("the same new name twice: a conflict with the empty base hash");
    auto o = base + "\n\ndef d():\n    return 4\n";
    auto t = base + "\n\ndef d():\n    return 5\n";
    auto out = semantic_merge_3way(base, o, t, "py", 7, kTools);
    ASSERT_TRUE(std::holds_alternative<Conflicted>(out));
    const auto& c = std::get<Conflicted>(out);
    ASSERT_EQ(c.conflicts.size(), 1u);
    EXPECT_EQ(c.conflicts[0].name, "d");
    // Base has no d, so there is no base node to name; the hash of the empty text stands in for
    // it.
    EXPECT_EQ(c.conflicts[0].base_hash, short_content_hash(""));
  }
  {
    SCOPED_TRACE("deleted on one side, edited on the other");
    // The cut takes one separator along with the function, leaving the usual two blank lines
    // between a and c, so the deletion is the only change on this side.
    auto o = replace(base, "\n\ndef b():\n    return 2\n", "");
    auto t = replace(base, "return 2", "return 9");
    auto out = semantic_merge_3way(base, o, t, "py", 7, kTools);
    ASSERT_TRUE(std::holds_alternative<Conflicted>(out));
    const auto& c = std::get<Conflicted>(out);
    ASSERT_EQ(c.conflicts.size(), 1u);
    EXPECT_EQ(c.conflicts[0].name, "b");
    // An empty text is how a deletion shows up in the conflict record; theirs still carries the
    // edited function in full.
    EXPECT_EQ(c.conflicts[0].ours, "");
    EXPECT_EQ(c.conflicts[0].theirs, "def b():\n    return 9");
  }
  {
    SCOPED_TRACE("two different imports: a conflict without a node");
    auto out = semantic_merge_3way(base, replace(base, "import os", "import sys"),
                                   replace(base, "import os", "import re"), "py", 7, kTools);
    ASSERT_TRUE(std::holds_alternative<Conflicted>(out));
    EXPECT_EQ(std::get<Conflicted>(out).unresolved, 1u);
    // Imports are not nodes and stay as ordinary lines in the scaffold. Their clash therefore
    // counts in unresolved but has no NodeConflict, so the two numbers may differ.
    EXPECT_TRUE(std::get<Conflicted>(out).conflicts.empty());
  }
}

TEST(MergeEngineMerge, CrlfFilesMergeByNodeToo) {
  std::string base = "def a():\r\n    return 1\r\n\r\n\r\ndef b():\r\n    return 2\r\n";
  auto out = semantic_merge_3way(base, replace(base, "return 1", "return 10"), replace(base, "return 2", "return 20"),
                                 "py", 7, kTools);
  ASSERT_TRUE(std::holds_alternative<Clean>(out));
  // The expected text is built from the CRLF base, so a line ending changed anywhere by the merge
  // would fail here.
  EXPECT_EQ(std::get<Clean>(out).text, replace(replace(base, "return 1", "return 10"), "return 2", "return 20"));
  auto clash = semantic_merge_3way(base, replace(base, "return 2", "return 3"), replace(base, "return 2", "return 4"),
                                   "py", 7, kTools);
  ASSERT_TRUE(std::holds_alternative<Conflicted>(clash));
  EXPECT_EQ(std::get<Conflicted>(clash).conflicts.size(), 1u);
  EXPECT_EQ(std::get<Conflicted>(clash).text.find("@@ZELK"), std::string::npos);
}

TEST(MergeEngineMerge, FailureReasons) {
  // Maps a result that is not Failed to "-", which equals none of the expected reasons, so a wrong
  // outcome shows as a plain mismatch instead of an exception from std::get.
  auto reason = [](MergeOutcome o) { return std::holds_alternative<Failed>(o) ? std::get<Failed>(o).reason : "-"; };
  EXPECT_EQ(reason(semantic_merge_3way("", "", "", "py", 7, kTools)), "no top-level nodes found");
  // Only ours changed, which a line merge could settle, yet without a declaration in any version
  // the engine declines and leaves the choice to its caller.
  EXPECT_EQ(reason(semantic_merge_3way("import os\n", "# x\nimport os\n", "import os\n", "py", 7, kTools)),
            "no top-level nodes found");
  // A syntax error is reported with the version it came from, whereas the unsupported extension
  // below carries no such prefix.
  EXPECT_EQ(reason(semantic_merge_3way("def a():\n  pass\n", "def a():\n  pass\n", "def a(:\n", "py", 7, kTools)),
            "theirs: syntax errors in source");
  EXPECT_EQ(reason(semantic_merge_3way("a", "b", "c", "mjs", 7, kTools)), "unsupported extension .mjs");
  // One version with a node is enough: empty base and theirs are accepted, and the function added
  // by ours is taken over.
  auto from_empty = semantic_merge_3way("", "def a():\n  pass\n", "", "py", 7, kTools);
  ASSERT_TRUE(std::holds_alternative<Clean>(from_empty));
  EXPECT_EQ(std::get<Clean>(from_empty).text, "def a():\n  pass\n");
}

// Two inherent impls of one type in base: no inner merge is tried for that key.
TEST(MergeEngineMerge, DuplicateBaseKeysAreNotInnerMerged) {
  const std::string base = "struct Foo;\n\nimpl Foo {\n    fn a() {}\n}\n\nimpl Foo {\n    fn b() {}\n}\n";
  // Both impl blocks have the key (impl_item, Foo), so base lists two hashes under it and the key
  // alone cannot tell which one was edited.
  auto out = semantic_merge_3way(base, replace(base, "fn a() {}", "fn a() { 1; }"),
                                 replace(base, "fn a() {}", "fn a() { 2; }"), "rs", 7, kTools);
  ASSERT_TRUE(std::holds_alternative<Conflicted>(out));
  const auto& c = std::get<Conflicted>(out);
  ASSERT_EQ(c.conflicts.size(), 1u);
  EXPECT_EQ(c.conflicts[0].base_hash, short_content_hash(""));
  // With no inner merge the whole block stands between the markers, starting at "impl Foo {",
  // unlike the Python case above where the unchanged first line stays outside.
  EXPECT_NE(c.text.find("<<<<<<< ours\nimpl Foo {\n    fn a() { 1; }\n}"), std::string::npos) << c.text;
}

// The walk over git's blocks: a block without its closing marker is an error,
// and a marker of another size is no block at all (the engine then compares
// the blocks it saw with git's count and falls back).
TEST(MergeEngineMerge, MalformedAndForeignBlocks) {
  // An empty index is enough, as the inputs below contain no placeholders to look up.
  NodeIndex index;
  const std::string nonce = "0123456789abcdef";
  auto r = resolve_scaffold_conflicts("a\n<<<<<<< ours\nx\n=======\ny\n", 7, nonce, index, kTools);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "conflict block missing terminator");
  // Eight signs against a size of 7: the run must match exactly, not merely begin with enough
  // signs. The text is then ordinary, so its missing end marker is no error either.
  auto none = resolve_scaffold_conflicts("a\n<<<<<<<< ours\nb\n", 7, nonce, index, kTools);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->blocks, 0u);
  EXPECT_EQ(none->unresolved, 0u);
}

}  // namespace
}  // namespace zelk::merge_engine
