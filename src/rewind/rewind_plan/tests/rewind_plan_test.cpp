// Matches of an ambiguous name, the undo choice and the preview texts.

#include "rewind/rewind_plan/rewind_plan.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "code/parser/semantic_parser.hpp"
#include "zelk/json.hpp"

namespace zelk::rewind_plan {
namespace {

using rewind_search::Candidate;
using rewind_search::Origin;

TEST(RewindPlanMatches, LineAndSignatureOfEachDefinition) {
  const std::string text = "a\nb\nc\ndef parse(text):\n    pass\n";
  // source need not occur in the text above: the line comes from start alone and the signature
  // from source alone, so each can be varied by itself.
  struct Case {
    std::size_t start;
    std::string source;
    std::uint32_t line;
    std::string signature;
  } cases[] = {
      {0, "def f():\n  pass", 1, "def f():"},
      {6, "def parse(text):\n    pass", 4, "def parse(text):"},  // right after the third newline
      {999, "x", 6, "x"},                                        // past the end: every newline counts
      {0, "\n   \n  def parse(text):  \nbody", 1, "def parse(text):"},
      {0, "\r\n\t\r\nfn main() {}\r\n", 1, "fn main() {}"},
      {0, " \n\t\n", 1, ""},
  };
  for (const auto& c : cases) {
    // describe_matches reads just the text and the start, so the end offset can be arbitrary.
    auto got = describe_matches(text, {parser::NodeMatch{c.source, c.start, c.start + 1}});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (SymbolMatch{c.source, c.signature, c.line})) << c.source;
  }
  // The source "src" must not appear in the output.
  EXPECT_EQ(json::dump(to_json(SymbolMatch{"src", "def f():", 3})), R"({"line":3,"signature":"def f():"})");
}

TEST(RewindPlanMatches, AmbiguityMessageCutsLongSignatures) {
  // "def f(" and the 93 letters make 99 characters. The é takes two bytes in UTF-8, so the kept
  // part is 101 bytes long, and a cut after 100 bytes would split it.
  const std::string long_line = "def f(" + std::string(93, 'x') + "é, y):";  // é is the 100th character
  std::vector<SymbolMatch> matches{{"", "def f():", 2}, {"", long_line, 9}};
  EXPECT_EQ(ambiguity_message("f", 2, "m.py", matches),
            "'f' names 2 different things in m.py, so Zelk can't tell which one you mean:\n"
            "  line 2: def f():\n"
            "  line 9: def f(" + std::string(93, 'x') + "é…\n"
            "Nothing was changed. Open the file at one of those lines and bring that piece back from there.");
  // 100 characters in 101 bytes. The line feed right after the signature in the expected text
  // proves that no "…" was added.
  const std::string exactly_100 = std::string(99, 'y') + "é";
  EXPECT_NE(ambiguity_message("f", 1, "m.py", {{"", exactly_100, 1}}).find("  line 1: " + exactly_100 + "\n"),
            std::string::npos);
}

TEST(RewindPlanUndo, FirstPreRewindSnapshotInListOrder) {
  auto snap = [](std::uint64_t t, const char* trigger) {
    return Candidate{Origin{Origin::Snapshot{t, trigger}}, "b", std::string("f")};
  };
  // Not a snapshot, so undo_candidate has to step over it.
  Candidate hist{Origin{Origin::History{9, ""}}, "b", std::nullopt};
  EXPECT_EQ(undo_candidate({}), std::nullopt);
  EXPECT_EQ(undo_candidate({hist, snap(8, "pre_edit")}), std::nullopt);
  // The index counts the whole list, including the history entry and the "pre_edit" snapshot. The
  // second "pre_rewind" at index 3 is not reached.
  EXPECT_EQ(undo_candidate({hist, snap(8, "pre_edit"), snap(7, "pre_rewind"), snap(6, "pre_rewind")}), 2u);
}

TEST(RewindPlanPreview, RendersBothSidesOrTheAbsence) {
  Preview p;
  p.identifier = "add";
  p.file = "m.py";
  p.origin = "commit HEAD (01234567)";
  // The trailing blank line tells the two outputs apart: render trims it and counts 2 lines, while
  // to_json keeps the text as it is.
  p.restored = "def add(a, b):\n    return a - b\n\n";
  p.current = "def add(a, b):\n    return a + b";
  p.candidates_considered = 3;
  EXPECT_EQ(p.render(),
            "'add' in m.py would go back to an earlier version.\n"
            "  from: commit HEAD (01234567)\n"
            "  (3 saved versions exist; this is the most recent one that differs)\n"
            "\n--- now (2 lines)\ndef add(a, b):\n    return a + b\n"
            "\n+++ after (2 lines)\ndef add(a, b):\n    return a - b\n"
            "\nNothing else in m.py would change.\n");
  // The raw strings need the delimiter j, because the origin ends in a parenthesis followed by a
  // quote, which would close a plain raw string.
  EXPECT_EQ(json::dump(p.to_json()),
            R"j({"identifier":"add","file":"m.py","deleted":false,"origin":"commit HEAD (01234567)",)j"
            R"j("current":"def add(a, b):\n    return a + b","restored":"def add(a, b):\n    return a - b\n\n",)j"
            R"j("candidates_considered":3,"no_change":false})j");

  Preview gone = p;
  gone.current.reset();
  gone.deleted = true;
  // With a single candidate the line about saved versions disappears, and without a current text
  // so does the "now" part.
  gone.candidates_considered = 1;
  gone.restored = "x = 1";
  EXPECT_EQ(gone.render(),
            "'add' is not in m.py right now. Bringing it back would put it in again.\n"
            "  from: commit HEAD (01234567)\n"
            "\n+++ after (1 lines)\nx = 1\n"
            "\nNothing else in m.py would change.\n");
  EXPECT_EQ(gone.to_json()["current"], nullptr);

  Preview same = p;
  // Differs from the current text only in trailing whitespace, which no_change ignores. The count
  // of versions is still printed, but both bodies are left out.
  same.restored = *p.current + "\n   ";
  EXPECT_TRUE(same.to_json()["no_change"].get<bool>());
  EXPECT_EQ(same.render(),
            "'add' in m.py would go back to an earlier version.\n"
            "  from: commit HEAD (01234567)\n"
            "  (3 saved versions exist; this is the most recent one that differs)\n"
            "  This would change nothing — the saved version and the current one are the same.\n");
}

}  // namespace
}  // namespace zelk::rewind_plan
