// Whether a stated reason is connected to a change: whole-word mentions,
// coverage by the logged files, the order of the checks and the hint lines.

#include <gtest/gtest.h>

#include "intent/intent_alignment/intent_alignment.hpp"

namespace zelk::intent_alignment {
namespace {

// Every row calls mentions directly, so the haystack must already be lower case in the table,
// while the name may have any case or padding. Cases come in pairs where one differs only at a
// word edge: "load" is found in "load, then retry" but not in "loader" or "reload".
TEST(IntentAlignmentMentions, WholeWordsInUnicode) {
  struct Case {
    const char* haystack;  // already lower case, as `searchable` gives it
    const char* name;
    bool found;
  };
  // Lower-casing maps one letter to another and never expands one. "GRÖSSE" becomes "grösse",
  // which is not the "größe" in the haystack, while "Größe" becomes exactly that and is found.
  const Case cases[] = {
      {"fix the parse step", "parse", true},
      {"reparse everything", "parse", false},
      {"reload the cache", "load", false},
      {"loader", "load", false},
      {"load, then retry", "load", true},
      {"fix parseconfig defaults", "ParseConfig", true},  // the name is lower-cased
      {"fix parse", "  parse\t", true},                   // and trimmed
      {"anything", "   ", false},
      {"anything", "", false},
      {"call run()x here", "run()", true},  // a name ending in punctuation needs a word character after it
      {"call run() now", "run()", false},
      {"axb changed", "a.b", false},  // meta-characters are literal
      {"a.b changed", "a.b", true},
      {"(x|y) grouped", "x|y", true},
      {"x only", "x|y", false},  // no alternation
      {"see a[1]b", "a[1]b", true},
      {"back\\slash here", "back\\slash", true},
      {"die größe ändern", "GRÖSSE", false},  // lower-casing is not case folding
      {"die größe ändern", "Größe", true},
      {"die größe ändern", "ÄNDERN", true},  // non-ASCII upper case lowers too
      {"ein café", "caf", false},            // é is a word character
      {"naïve_fn kept", "naïve_fn", true},
      {"größere", "größe", false},
  };
  // The message puts both strings in quotes, so a failing row with a blank or padded name can
  // still be told apart.
  for (const auto& c : cases) {
    EXPECT_EQ(mentions(c.haystack, c.name), c.found) << "'" << c.name << "' in '" << c.haystack << "'";
  }
}

// These rows pin the order of the steps in normalize. "  ././x \n" is trimmed to "././x" first,
// and then loses "./" twice to give "x"; without the trim, the leading spaces would hide the
// prefix.
TEST(IntentAlignmentNormalize, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"./SRC/A.rs", "src/a.rs"},
      {"src\\A.rs", "src/a.rs"},
      {".\\src\\a.rs", "./src/a.rs"},  // "./" goes before back-slashes become slashes
      {"  ././x \n", "x"},
      {"src/Ä.rs", "src/ä.rs"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.in), c.out) << c.in;
}

// The file list is set but must not show up in the text. If it did, a path that was merely logged
// would count as a mention in the reason.
TEST(IntentAlignmentStated, SearchableText) {
  Stated s;
  s.text = "Fix ParseConfig";
  s.files = {"Src/Hidden.rs"};
  // With no logged text there is no trailing line feed either.
  EXPECT_EQ(s.searchable(), "fix parseconfig");
  s.logged_text = "Tidy the LOADER";
  // The line feed keeps the last word of the reason and the first of the logged text apart. Joined
  // directly they would read "parseconfigtidy", and neither word would be found whole.
  EXPECT_EQ(s.searchable(), "fix parseconfig\ntidy the loader");
}

// Builds a Stated inside a table row. The defaults let a row give only the parts its check depends
// on: no files means coverage cannot hold, and no logged text means only the reason is searched.
Stated stated(std::string text, std::vector<std::string> files = {}, std::optional<std::string> logged = {}) {
  Stated s;
  s.text = std::move(text);
  s.files = std::move(files);
  s.logged_text = std::move(logged);
  return s;
}

// Most rows are built so that a later check would also succeed, or an earlier one nearly does,
// which makes a change in the order of the checks visible.
TEST(IntentAlignmentAlign, ChecksInOrder) {
  struct Case {
    const char* name;
    Stated stated;
    std::vector<std::string> symbols;
    std::vector<std::string> files;
    // Equality covers both the alternative held and its text, so a NamesFile row also fails when
    // the path comes back normalised instead of as given.
    Alignment expected;
  };
  // In "partial coverage, file named", src/b.rs is not among the stated files, so coverage fails.
  // The file step then passes over src/a.rs, whose stem "a" is too short, and finds "b.rs" in the
  // reason. In "no changed files" coverage would hold trivially for an empty list, yet the row
  // expects Unconnected. Extra stated files, such as src/extra.rs, do not prevent coverage.
  const Case cases[] = {
      {"a symbol before coverage", stated("fix parse_config defaults", {"src/a.rs"}), {"load", "parse_config"},
       {"src/a.rs"}, {NamesSymbol{"parse_config"}}},
      {"the first mentioned symbol in the caller's order", stated("load and parse"), {"parse", "load"}, {},
       {NamesSymbol{"parse"}}},
      {"symbols are found in the logged intent too", stated("tidy", {}, "Rework the LOADER"), {"loader"},
       {"src/x.rs"}, {NamesSymbol{"loader"}}},
      {"coverage before file mentions", stated("see src/a.rs", {"src/a.rs", "src/extra.rs"}), {"nothing"},
       {"src/a.rs"}, {LoggedAgainst{}}},
      {"coverage compares normalised paths", stated("why", {"./SRC/A.rs", "src\\B.rs"}), {}, {"src/a.rs", "src/b.rs"},
       {LoggedAgainst{}}},
      {"a dot and back-slash prefix stays", stated("why", {".\\src\\a.rs"}), {}, {"src/a.rs"}, {Unconnected{}}},
      {"coverage needs every changed file: the file step still connects", stated("touch a", {"src/a.rs"}), {},
       {"src/a.rs", "src/b.rs"}, {Unconnected{}}},
      {"partial coverage, file named", stated("also b.rs", {"src/a.rs"}), {}, {"src/a.rs", "src/b.rs"},
       {NamesFile{"src/b.rs"}}},
      {"no changed files", stated("src/a.rs everywhere", {"src/a.rs"}), {}, {}, {Unconnected{}}},
      {"the stem names the file", stated("retry uploads when the link drops"), {}, {"src/net/Retry.rs"},
       {NamesFile{"src/net/Retry.rs"}}},
      {"the path names the file", stated("see src/net/retry.rs"), {}, {"src/net/Retry.rs"},
       {NamesFile{"src/net/Retry.rs"}}},
      {"the last component names the file", stated("edit Retry.rs only"), {}, {"src/net/Retry.rs"},
       {NamesFile{"src/net/Retry.rs"}}},
      {"nothing named", stated("make uploads robust"), {}, {"src/net/Retry.rs"}, {Unconnected{}}},
      {"a stem under three bytes does not count", stated("io is faster"), {}, {"a/io.c"}, {Unconnected{}}},
      {"a three-byte stem counts", stated("the net layer"), {}, {"a/net.c"}, {NamesFile{"a/net.c"}}},
      {"the first connected file in order", stated("alpha and beta"), {}, {"x/gamma.rs", "x/beta.rs", "x/alpha.rs"},
       {NamesFile{"x/beta.rs"}}},
      {"the file as given, case kept", stated("in windows.c"), {}, {"Src\\Windows.c"}, {NamesFile{"Src\\Windows.c"}}},
      {"empty everything", stated(""), {}, {}, {Unconnected{}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(align(c.stated, c.symbols, c.files), c.expected) << c.name;
  }
}

// Symbols and files share one wording, so the text alone does not tell which of the two was
// matched; the variant does.
TEST(IntentAlignmentReason, Texts) {
  EXPECT_EQ(Alignment{NamesSymbol{"parse"}}.reason(), "the reason names parse");
  EXPECT_EQ(Alignment{NamesFile{"src/a.rs"}}.reason(), "the reason names src/a.rs");
  EXPECT_EQ(Alignment{LoggedAgainst{}}.reason(), "the reason was logged against exactly these files");
  EXPECT_EQ(Alignment{Unconnected{}}.reason(), "nothing ties the reason to the change");
  EXPECT_TRUE(Alignment{LoggedAgainst{}}.connected());
  EXPECT_FALSE(Alignment{Unconnected{}}.connected());
}

// Only the first and third hint lines depend on the input; the second and fourth are fixed.
TEST(IntentAlignmentHints, Lines) {
  const std::string second =
      "Either say which file the change is in, as part of your reason — a sentence that mentions it counts.";
  const std::string fourth =
      "You do not have to name the function. A reason that says why is worth more than one that repeats what the "
      "diff already shows.";
  // With symbols present the first line lists them and leaves the files out. The third line takes
  // just the first file, src/a.rs, as its example.
  EXPECT_EQ(how_to_connect({"parse", "load"}, {"src/a.rs", "src/b.rs"}),
            (std::vector<std::string>{"What changed: parse, load", second,
                                      "Or record the reason against the files it covers: zelk log-intent --writes "
                                      "src/a.rs \"<why>\"",
                                      fourth}));
  auto no_symbols = how_to_connect({}, {"src/a.rs", "src/b.rs"});
  // An assertion that stops the test here keeps the indexing below from reading past the end of a
  // shorter vector.
  ASSERT_EQ(no_symbols.size(), 4u);
  EXPECT_EQ(no_symbols[0], "What changed: src/a.rs, src/b.rs");
  auto nothing = how_to_connect({}, {});
  ASSERT_EQ(nothing.size(), 4u);
  // With neither symbols nor files the first line keeps its trailing space, and the third falls
  // back to a placeholder path.
  EXPECT_EQ(nothing[0], "What changed: ");
  EXPECT_EQ(nothing[2], "Or record the reason against the files it covers: zelk log-intent --writes src/file.py \"<why>\"");
}

// Both node fields are optional and are collected independently: a node without an identifier
// still adds its file, and one without a file still adds its symbol.
TEST(IntentAlignmentChange, FromChangedNodes) {
  auto node = [](std::optional<std::string> id, std::optional<std::string> file) {
    models::AstNode n;
    n.identifier = std::move(id);
    n.file_path = std::move(file);
    return n;
  };
  const std::vector<models::AstNode> nodes = {node("parse", "src/a.rs"), node(std::nullopt, "src/b.rs"),
                                              node("parse", "src/a.rs"), node("load", std::nullopt),
                                              node("emit", "src/b.rs"), node("run", "src/c.rs")};
  Change change = change_of(nodes);
  // Six nodes give five symbols, because the second has no identifier; "parse" stays twice. The
  // files shrink to three, since src/a.rs and src/b.rs each occur twice.
  EXPECT_EQ(change.symbols, (std::vector<std::string>{"parse", "parse", "load", "emit", "run"}));
  EXPECT_EQ(change.files, (std::vector<std::string>{"src/a.rs", "src/b.rs", "src/c.rs"}));
  EXPECT_TRUE(change_of({}).symbols.empty());
}

}  // namespace
}  // namespace zelk::intent_alignment
