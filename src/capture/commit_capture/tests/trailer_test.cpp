/*
 * Checks the text handling behind the commit hooks by comparing results with literal strings and
 * values, without a repository or a terminal. One table drives with_trailer through messages as
 * git hands them to a hook, with comment lines, a scissors line or a trailer from an earlier
 * commit. The other tests cover how a time budget and a yes/no answer are read, and which lines of
 * a message survive as its text. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "capture/commit_capture/capture.hpp"
#include "capture/commit_capture/hook_guard.hpp"
#include "capture/commit_capture/trailer.hpp"

namespace {

using zelk::commit_trailer::with_trailer;

// The name is printed when a row fails; it takes no part in the comparison.
struct Case {
  const char* name;
  const char* message;
  const char* expected;
};

// The number of line feeds tells which path ran. Without a trailer block or comments, "\n\n" is
// appended to the message as it stands, so "Fix the parser\n" gets two blank lines and "Fix" only
// one. With comments below, the text is cut after its last line, one blank line and the trailer go
// in, and the rest follows after a further line feed.
TEST(CommitCaptureTrailer, PlacesTheTrailerWhereGitKeepsIt) {
  const Case cases[] = {
      {"one line", "Fix the parser\n", "Fix the parser\n\n\nZelk-Checkpoint: ID\n"},
      {"no final line feed", "Fix", "Fix\n\nZelk-Checkpoint: ID\n"},
      {"joins the sign-off block", "Fix\n\nSigned-off-by: A <a@x>\n",
       "Fix\n\nSigned-off-by: A <a@x>\nZelk-Checkpoint: ID\n"},
      {"a subject with a colon is no trailer block", "fix: parser\n", "fix: parser\n\n\nZelk-Checkpoint: ID\n"},
      {"before git's comments", "Fix\n\n# Please enter the commit message\n# Lines starting with '#'\n",
       "Fix\n\nZelk-Checkpoint: ID\n\n\n# Please enter the commit message\n# Lines starting with '#'\n"},
      {"before the scissors of -v",
       "Fix\n# comment\n# ------------------------ >8 ------------------------\ndiff --git a/x b/x\n+Signed: no\n",
       "Fix\n\nZelk-Checkpoint: ID\n\n# comment\n# ------------------------ >8 ------------------------\n"
       "diff --git a/x b/x\n+Signed: no\n"},
      {"sign-off with comments below",
       "Fix\n\nSigned-off-by: A <a@x>\n\n# Please enter\n",
       "Fix\n\nSigned-off-by: A <a@x>\nZelk-Checkpoint: ID\n\n\n# Please enter\n"},
      // Nothing of the author's own: git aborts the commit, which must stay so.
      {"only comments", "\n# Please enter the commit message\n", "\n# Please enter the commit message\n"},
      {"only a sign-off", "\n\nSigned-off-by: A <a@x>\n# Please enter\n",
       "\n\nSigned-off-by: A <a@x>\n# Please enter\n"},
      {"empty", "", ""},
      // An amended or reworded commit keeps its old message: one trailer, the new id.
      {"replaces its own trailer", "Fix\n\nZelk-Checkpoint: OLD\n", "Fix\n\nZelk-Checkpoint: ID\n"},
      {"replaces it inside a sign-off block",
       "Fix\n\nSigned-off-by: A <a@x>\nZelk-Checkpoint: OLD\n\n# Please enter\n",
       "Fix\n\nSigned-off-by: A <a@x>\nZelk-Checkpoint: ID\n\n# Please enter\n"},
      {"any case, blanks before the colon, no final line feed", "Fix\n\nzelk-checkpoint : OLD",
       "Fix\n\nZelk-Checkpoint: ID"},
      {"two old trailers become one", "Fix\n\nZelk-Checkpoint: A\nAcked-by: B\nZelk-Checkpoint: C\n",
       "Fix\n\nZelk-Checkpoint: ID\nAcked-by: B\n"},
      {"a mention in the body is no trailer", "Fix\n\nZelk-Checkpoint: OLD explained\n\nMore text\n",
       "Fix\n\nZelk-Checkpoint: OLD explained\n\nMore text\n\n\nZelk-Checkpoint: ID\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_trailer(c.message, "ID"), c.expected) << c.name;
}

TEST(CommitCaptureHookGuard, ReadsBudgetAndAnswers) {
  using zelk::hook_guard::budget_seconds;
  using zelk::hook_guard::parse_answer;
  EXPECT_EQ(budget_seconds(std::nullopt), 60u);
  EXPECT_EQ(budget_seconds(" 5 "), 5u);
  EXPECT_EQ(budget_seconds("soon"), 60u);
  // Zero is a value of its own and gives no budget at all, whereas text that can't be read falls
  // back to 60.
  EXPECT_EQ(budget_seconds("0"), std::nullopt);
  // A sign without digits, a trailing unit and a number too large to hold all count as unreadable.
  for (const char* odd : {"-5", "5s", "", "+", "99999999999999999999999"}) EXPECT_EQ(budget_seconds(odd), 60u) << odd;
  EXPECT_EQ(budget_seconds("+7"), 7u);
  // The second argument is the answer for empty input only: " n" overrides a default of true, and
  // "maybe" gives nullopt, not the default.
  EXPECT_EQ(parse_answer("", false), false);
  EXPECT_EQ(parse_answer("YES", false), true);
  EXPECT_EQ(parse_answer(" n", true), false);
  EXPECT_EQ(parse_answer("maybe", true), std::nullopt);
  const zelk::hook_guard::Question q{"Continue?", true, true, "continuing"};
  EXPECT_EQ(zelk::hook_guard::fallback_notice(q),
            "[Zelk] Nothing is attached to answer \"Continue?\" — continuing. Run this in a terminal to be asked, or "
            "set ZELK_SKIP=1 to skip Zelk's pre-commit checks.\n");
}

}  // namespace

namespace {

TEST(CommitCaptureMessage, KeepsTheLinesThatAreNotComments) {
  using zelk::commit_capture::commit_message_lines;
  using V = std::vector<std::string_view>;
  EXPECT_EQ(commit_message_lines("# only\n# comments\n"), V{});
  // Only a '#' in the first column marks a comment, so the indented one stays. The blank line in
  // the middle is kept, "\r\n" is removed whole, and the final line feed adds no empty entry.
  EXPECT_EQ(commit_message_lines("Merge branch 'x'\n\n# Conflicts:\n#\tb.py\n  # kept\r\n"),
            (V{"Merge branch 'x'", "", "  # kept"}));
  EXPECT_EQ(commit_message_lines("a\r\nb"), (V{"a", "b"}));
  // Dropping the comments leaves a blank line at the end, which message_text removes too.
  EXPECT_EQ(zelk::commit_capture::message_text("Merge branch 'x'\n\n# Conflicts:\n#\tb.py\n"), "Merge branch 'x'");
}

}  // namespace
