// The commit-time guards: which staged files no stated intent explains, which
// removals an intent accounts for, the instructions and the printed reports.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "guard/commit_guards/deletion_guard.hpp"
#include "guard/commit_guards/why_gate.hpp"

namespace {

using namespace zelk;

// Builds one log line ending in a newline. The extra text is spliced in unescaped after the
// intent, so it has to begin with a comma and be valid JSON members; the doubled braces are fmt's
// escape for single ones.
std::string row(std::uint64_t ts, std::string intent, std::string extra = "") {
  return fmt::format("{{\"timestamp\":{},\"agent_id\":\"a\",\"intent\":\"{}\"{}}}\n", ts, intent, extra);
}

TEST(WhyGate, NormalizeAndCover) {
  // The first entry needs all three steps: trimming exposes the leading "./" pairs and the
  // trailing slash. "./" shows that a path can shrink to nothing.
  const std::pair<const char*, const char*> norm[] = {{" ././a/b/ ", "a/b"}, {"./", ""}, {"a//", "a"}, {"x", "x"}};
  for (const auto& [in, out] : norm) EXPECT_EQ(why_gate::normalize_path(in), out) << in;
  const std::set<std::string> covered{"api.rs", "src/lib.rs"};
  // Covering works in one direction only. The bare member api.rs covers a longer path after a
  // slash, but not myapi.rs, where the preceding byte is 'y'; the member src/lib.rs does not cover
  // the shorter lib.rs.
  EXPECT_TRUE(why_gate::covered_by(covered, "src/net/api.rs"));
  EXPECT_TRUE(why_gate::covered_by(covered, "src/lib.rs"));
  EXPECT_FALSE(why_gate::covered_by(covered, "src/net/myapi.rs"));
  EXPECT_FALSE(why_gate::covered_by(covered, "lib.rs"));
}

TEST(WhyGate, UnexplainedWritesTable) {
  struct Case {
    const char* name;
    std::string log;
    std::vector<std::string> staged;
    std::uint64_t since;
    std::vector<std::string> want;
  };
  // Each case pairs a log and staged paths with the paths that should remain unexplained. The
  // first two fix the time boundary: with since at 100, a row at 99 is ignored and one at 100
  // counts. The writes_paths case mixes in a number and an empty string, which must be skipped
  // without losing x.py. The last one puts a malformed line beside a good row, and the good row
  // still covers a.rs.
  const Case cases[] = {
      {"a second too early covers nothing", row(99, "fix the parser", ",\"file\":\"src/a.rs\""), {"src/a.rs"}, 100,
       {"src/a.rs"}},
      {"exactly at the commit time counts", row(100, "fix the parser", ",\"file\":\"src/a.rs\""), {"src/a.rs"}, 100, {}},
      {"file written loosely", row(100, "fix", ",\"file\":\"./src/a.rs/\""), {"src/a.rs"}, 100, {}},
      {"suffix after a slash only", row(100, "fix", ",\"file\":\"a.rs\""), {"src/a.rs", "src/ba.rs"}, 100,
       {"src/ba.rs"}},
      {"writes_paths", row(100, "fix", ",\"writes_paths\":[\"x.py\",3,\"\"]"), {"x.py", "y.py"}, 100, {"y.py"}},
      {"no stated reason", row(100, "Edited a.rs; no reason was stated.", ",\"file\":\"a.rs\""), {"a.rs"}, 100,
       {"a.rs"}},
      {"tool row without change", row(100, "Edit", ",\"file\":\"a.rs\",\"tool\":\"Edit\""), {"a.rs"}, 100, {"a.rs"}},
      {"empty paths never reported, duplicates kept", "", {"./", " a ", "a"}, 0, {"a", "a"}},
      {"no commits: every stated row", row(1, "fix", ",\"file\":\"a.rs\"") + "not json\n", {"a.rs"}, 0, {}},
  };
  // The case name is printed on failure, since the loop gives every row of the table the same
  // source position.
  for (const auto& c : cases) EXPECT_EQ(why_gate::unexplained_writes(c.log, c.staged, c.since), c.want) << c.name;
}

TEST(WhyGate, InstructionAndReport) {
  // Thirteen is the smallest count that passes the limit of 12 paths and brings out the ellipsis.
  std::vector<std::string> thirteen;
  for (int i = 1; i <= 13; ++i) thirteen.push_back(fmt::format("f{}", i));
  const std::string fix = why_gate::fix_instruction(thirteen);
  EXPECT_TRUE(fix.ends_with("--writes f1,f2,f3,f4,f5,f6,f7,f8,f9,f10,f11,f12,…")) << fix;
  EXPECT_EQ(why_gate::fix_instruction({}),
            "zelk log-intent --type <FeatureAdd|BugFix|Refactor|…> \"<what changed and why>\" --writes <paths>");

  EXPECT_EQ(why_gate::unexplained_report({}, true, {}).text, "");
  // Sixteen is one more than the 15 listed paths, so the tail has to read "1 more". The default
  // style adds no colour codes, which lets the marks be compared as bare text.
  std::vector<std::string> sixteen;
  for (int i = 1; i <= 16; ++i) sixteen.push_back(fmt::format("p{}", i));
  const auto soft = why_gate::unexplained_report(sixteen, false, {});
  EXPECT_FALSE(soft.halt);
  EXPECT_NE(soft.text.find(" Unexplained Writes: 16 file(s) in this commit carry no stated reason.\n"), std::string::npos);
  EXPECT_NE(soft.text.find("    ✗ 15. p15\n    · ... and 1 more\n"), std::string::npos) << soft.text;
  EXPECT_NE(soft.text.find("Strict mode is OFF, so this is not enforced. Make it a hard gate with: zelk config set "
                           "strict-mode true\n"),
            std::string::npos);
  const auto hard = why_gate::unexplained_report({"a"}, true, {});
  EXPECT_TRUE(hard.halt);
  // Matching the end of the text checks that the halt line comes last, with no strict-mode advice
  // after it.
  EXPECT_TRUE(hard.text.ends_with("\n✗ Commit halted — files with no reason on record.\n")) << hard.text;
}

// Sets only the identifier, the one field detect_deleted_nodes reads; nullopt stands for an
// unnamed node.
models::AstNode node(std::optional<std::string> name) {
  models::AstNode n;
  n.identifier = std::move(name);
  return n;
}

TEST(DeletionGuard, DetectAndAccount) {
  // The list holds a repeated name, an unnamed node, both kinds of excluded name and one survivor,
  // so only parse_header (once) and old_name remain, in their original order. new_name exists only
  // afterwards and must not show up.
  const std::vector<models::AstNode> before = {node("parse_header"), node(std::nullopt), node("__init__"),
                                               node("anonymous"),    node("kept"),       node("parse_header"),
                                               node("old_name")};
  EXPECT_EQ(deletion_guard::detect_deleted_nodes(before, {"kept", "new_name"}),
            (std::vector<std::string>{"parse_header", "old_name"}));

  struct Case {
    const char* name;
    std::vector<std::string> deleted, paths;
    const char* intent;
    bool accounted;
  };
  // The second case differs in letter case between symbol and text and has no paths, so only the
  // lower-cased name can match. In the third, "moved" contains none of the removal stems, so
  // naming the symbol does not help. In the fourth, "a" does occur in "refactor" but is under 3
  // bytes, and "src" is absent; the fifth adds "src" to the text and passes.
  const Case cases[] = {
      {"segment of the changed path", {"parse_header"}, {"src/parser/mod.rs"}, "cleanup of the parser", true},
      {"names the symbol", {"Parse_Header"}, {}, "Removed parse_header, unused", true},
      {"moved, no removal word", {"parse_header"}, {"src/parser/mod.rs"}, "moved parse_header to parser/util", false},
      {"short segment ignored", {"x"}, {"a/src"}, "refactor", false},
      {"three-byte segment matches", {"x"}, {"src/a.rs"}, "refactor src", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(deletion_guard::is_deletion_accounted(c.deleted, c.paths, c.intent), c.accounted) << c.name;
}

TEST(DeletionGuard, OnlyRowsSinceTheLastCommitSpeak) {
  // The older row has both a removal word and the segment "parser", the newer has neither. With
  // since at 100 only the newer is read and the removal stays unaccounted; with 0 the older one
  // accounts for it.
  const std::string log = row(50, "refactor the parser") + row(200, "tune the lexer");
  const std::string text = deletion_guard::intent_text_since("", log, 100);
  EXPECT_EQ(text.find("refactor"), std::string::npos);
  EXPECT_NE(text.find("tune the lexer"), std::string::npos);
  EXPECT_FALSE(deletion_guard::is_deletion_accounted({"parse_header"}, {"src/parser/mod.rs"}, text));
  EXPECT_TRUE(deletion_guard::is_deletion_accounted({"parse_header"}, {"src/parser/mod.rs"},
                                                    deletion_guard::intent_text_since("", log, 0)));
  // An empty log still leaves the separating space after the note.
  EXPECT_TRUE(deletion_guard::intent_text_since("drop parse_header", "", 0).starts_with("drop parse_header "));
}

TEST(DeletionGuard, InstructionsAndReport) {
  // Nine names are one more than the eight the command lists.
  std::vector<std::string> nine;
  for (int i = 1; i <= 9; ++i) nine.push_back(fmt::format("n{}", i));
  EXPECT_EQ(deletion_guard::rejection_instruction(nine, {}),
            "zelk log-intent --type Refactor \"Removed n1, n2, n3, n4, n5, n6, n7, n8, …and 1 more because <state why "
            "they are no longer needed>\"");
  EXPECT_EQ(deletion_guard::rejection_instruction({"solo"}, {"a.rs"}),
            "zelk log-intent --type Refactor \"Removed solo because <state why it is no longer needed>\" --writes a.rs");
  // Both names are excluded, so the placeholder wording appears instead of an empty list.
  EXPECT_EQ(deletion_guard::rejection_instruction({"__x", "anonymous"}, {}),
            "zelk log-intent --type Refactor \"Removed <file/directory> because <state why it is no longer needed>\"");
  std::vector<std::string> thirteen;
  for (int i = 1; i <= 13; ++i) thirteen.push_back(fmt::format("p{}", i));
  EXPECT_EQ(deletion_guard::writes_flag(thirteen), " --writes p1,p2,p3,p4,p5,p6,p7,p8,p9,p10,p11,p12,…");
  EXPECT_EQ(deletion_guard::writes_flag({}), "");

  // Strict mode halts without asking, and the non-strict report below does the reverse; the two
  // flags are never set together.
  const auto hard = deletion_guard::deletion_report({"a", "b"}, {"x.rs"}, true, {});
  EXPECT_TRUE(hard.halt);
  EXPECT_FALSE(hard.ask);
  EXPECT_NE(hard.text.find("Logic Node Deletion Guard: 2 logic nodes REMOVED\n"), std::string::npos);
  EXPECT_NE(hard.text.find("    ✗ 1. a\n    ✗ 2. b\n"), std::string::npos);
  EXPECT_NE(hard.text.find("\n✗ Commit halted. 2 logic node(s) would be lost with no reason on record.\n"),
            std::string::npos);
  const auto soft = deletion_guard::deletion_report({"a"}, {}, false, {});
  EXPECT_FALSE(soft.halt);
  EXPECT_TRUE(soft.ask);
  EXPECT_EQ(soft.prompt, "Continue? 1 logic node(s) will be removed");
  EXPECT_NE(soft.declined.find("Commit cancelled — the removal was left unaccounted.\n"), std::string::npos);
  // No deletions means no text, even in strict mode.
  EXPECT_EQ(deletion_guard::deletion_report({}, {}, true, {}).text, "");
}

}  // namespace
