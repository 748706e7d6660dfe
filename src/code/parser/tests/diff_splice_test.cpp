/*
 * Checks what SemanticParser does with named definitions: comparing two versions of a file,
 * finding a definition's text, and putting a removed one back. The tests feed short sources,
 * mostly Python, through one shared parser and compare whole results, so order and blank lines
 * count as well as content. Failures are told apart from lookups that succeed but find nothing.
 */
#include <gtest/gtest.h>

#include "code/parser/semantic_parser.hpp"
#include "test_support.hpp"

namespace zelk::parser {
namespace {

using models::AstNode;

// Made on the first call and kept for the whole run, so a grammar set up by one test is reused by
// the next.
SemanticParser& parser() {
  static SemanticParser p = std::move(*SemanticParser::create());
  return p;
}

// A failed parse is recorded without ending the test, and the empty list lets the comparison go
// on.
std::vector<AstNode> nodes(std::string_view source, std::string_view ext = "py") {
  auto r = parser().parse_file(source, ext);
  EXPECT_TRUE(r);
  return r ? *r : std::vector<AstNode>{};
}

using Changes = std::vector<ChangeEntry>;

TEST(ParserDiffNodes, ModifiedRenamedAddedDeleted) {
  testing::ScopedHome home;
  struct Case {
    std::string old_src, new_src, ext;
    Changes expected;
  };
  // Expected entries follow the new file's order, with deletions last. In the first case b and c
  // differ in name and in body (2 against 3), so they are no rename. An inserted comment alone is
  // no change. In the last case the old bodies 1, 2 meet the new 0, 1, 2: 1 pairs with 0, 2 with
  // 1, and the third is left over as added.
  const std::vector<Case> cases = {
      {"def a():\n    return 1\n\ndef b():\n    return 2\n", "def a():\n    return 10\n\ndef c():\n    return 3\n", "py",
       {{"a", "modified"}, {"c", "added"}, {"b", "deleted"}}},
      {"def f(x):\n    return x * 2\n", "def g(x):\n    return x * 2\n", "py", {{"f -> g", "renamed"}}},
      // A rename with a changed body is one addition and one deletion.
      {"def f(x):\n    return x * 2\n", "def g(x):\n    return x * 3\n", "py", {{"g", "added"}, {"f", "deleted"}}},
      {"", "", "py", {}},
      {"", "def a():\n    pass\n\ndef b():\n    pass\n", "py", {{"a", "added"}, {"b", "added"}}},
      {"def a():\n    pass\n", "", "py", {{"a", "deleted"}}},
      {"def a():\n    return 1\n", "def a():\n    # comment only\n    return 1\n", "py", {}},
      // Nodes without identifier pair up by kind in list order.
      {"f(() => 1);\nf(() => 2);\n", "f(() => 0);\nf(() => 1);\nf(() => 2);\n", "ts",
       {{"anonymous", "modified"}, {"anonymous", "modified"}, {"anonymous", "added"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SemanticParser::diff_nodes(nodes(c.old_src, c.ext), nodes(c.new_src, c.ext)), c.expected)
        << c.old_src << " => " << c.new_src;
}

TEST(ParserRetrieveNode, MatchesByNameInDocumentOrder) {
  const std::string src =
      "def f():\n    return 1\n\nclass K:\n    def m(self):\n        def m():\n            pass\n\n"
      "def f():\n    return 2\n";
  auto matches = parser().retrieve_node_matches(src, "py", "f");
  ASSERT_TRUE(matches);
  ASSERT_EQ(matches->size(), 2u);
  EXPECT_EQ((*matches)[0].text, "def f():\n    return 1");
  // start and end are byte offsets into the source, end exclusive, and cutting that range must
  // reproduce text. The newline after the definition is not part of it.
  EXPECT_EQ(src.substr((*matches)[0].start, (*matches)[0].end - (*matches)[0].start), (*matches)[0].text);
  EXPECT_EQ((*matches)[1].text, "def f():\n    return 2");

  auto methods = parser().retrieve_node_matches(src, "py", "m");
  ASSERT_TRUE(methods);
  ASSERT_EQ(methods->size(), 1u);  // the nested m is inside the match
  EXPECT_TRUE((*methods)[0].text.starts_with("def m(self):"));

  auto c_fn = parser().retrieve_node_source("int add(int a) { return a; }\n", "c", "add");
  ASSERT_TRUE(c_fn);
  ASSERT_TRUE(*c_fn);
  EXPECT_EQ((*c_fn)->text, "int add(int a) { return a; }");

  // An unknown name is a success holding an empty optional, while an unsupported extension is an
  // error, so callers have to check both levels.
  auto none = parser().retrieve_node_source(src, "py", "missing");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto bad = parser().retrieve_node_source(src, "txt", "f");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Unsupported file extension: .txt");
}

TEST(ParserLineStart, FindsTheStartOfTheLine) {
  // The newline sits at index 2 and belongs to the line it ends, hence 0 for index 2 but 3 for
  // index 3, the first byte of the next line.
  EXPECT_EQ(line_start("ab\ncd", 4), 3u);
  EXPECT_EQ(line_start("ab\ncd", 3), 3u);
  EXPECT_EQ(line_start("ab\ncd", 2), 0u);
  EXPECT_EQ(line_start("", 0), 0u);
}

TEST(ParserSpliceNodeBack, BesideItsOldNeighbours) {
  testing::ScopedHome home;
  const std::string old_src =
      "def a():\n    return 1\n\ndef target():\n    x = 1\n    return x\n\ndef b():\n    return 2\n";
  struct Case {
    std::string current;
    std::string expected;
  };
  // target stands between a and b in the old source, so these are the neighbours looked for. The
  // appended text starts with two newlines even when the current source is empty, and "x = 1"
  // without a final newline still gets its blank line.
  const Case cases[] = {
      // The neighbour above still exists: after its last line, one blank line between.
      {"def a():\n    return 1\n\ndef b():\n    return 2\n",
       "def a():\n    return 1\n\ndef target():\n    x = 1\n    return x\n\ndef b():\n    return 2\n"},
      // Only the neighbour below: at the start of its first line.
      {"import os\n\ndef b():\n    return 2\n", "import os\n\ndef target():\n    x = 1\n    return x\n\ndef b():\n    return 2\n"},
      // No neighbour: appended.
      {"", "\n\ndef target():\n    x = 1\n    return x\n"},
      {"x = 1", "x = 1\n\ndef target():\n    x = 1\n    return x\n"},
  };
  for (const auto& c : cases) {
    auto r = parser().splice_node_back(c.current, old_src, "py", "target");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(*r);
    EXPECT_EQ(**r, c.expected) << c.current;
  }
  // A name absent from the old source gives an empty optional. An extension without a grammar
  // fails outright, even with an empty current source.
  auto missing = parser().splice_node_back("x = 1\n", old_src, "py", "nothing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_FALSE(parser().splice_node_back("", old_src, "md", "target"));
}

}  // namespace
}  // namespace zelk::parser
