// `zelk handover` and `zelk resume <branch>` end to end through the built
// program in a scratch repository: the hand-over block xmllint reads as
// well-formed, with and without a desktop derudur session whose turns carry
// quotes, angle brackets and ampersands, with its archive holding a broken
// line; the branch resume refusing a dirty tree, switching, and showing the
// condensed transcript of the session recorded on the branch.

#include <gtest/gtest.h>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk_repo_test.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

using zelk::Json;
using zelk_e2e::Ran;

// Counts matches that don't overlap: each search resumes behind the last hit, so "aa" is found
// once in "aaa". The text sought must not be empty, or the search would never move on.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The printed block: from the carry-over's root to the end of the taste block.
std::string block_of(const std::string& out) {
  // The opening tag is matched without its closing bracket, which leaves room for attributes. The
  // end marker includes its newline, so the cut keeps the last line whole. If either marker is
  // missing the result is empty.
  const std::size_t from = out.find("<zelk_semantic_context");
  const std::string end = "</learned_taste>\n";
  const std::size_t to = out.find(end);
  if (from == std::string::npos || to == std::string::npos) return "";
  return out.substr(from, to + end.size() - from);
}

// xmllint's complaint about the block's parts under one root, or "".
std::string xmllint_complaint(const std::string& block) {
  zelk_test::TempDir dir("zelk-handover-e2e");
  // The block has several elements side by side, while an XML document may have only one root,
  // hence the wrapper.
  const std::string text = "<handover>\n" + block + "</handover>\n";
  if (!zelk::fs::write_bytes(dir / "h.xml", text).has_value()) return "cannot write the document";
  zelk::proc::Command lint;
  lint.program = "xmllint";
  lint.args = {"--noout", (dir / "h.xml").string()};
  auto r = zelk::proc::run(lint);
  // A lint that couldn't be run at all is a complaint too, so a machine without xmllint fails the
  // test instead of passing it unnoticed.
  if (!r) return r.error().message;
  // The document follows xmllint's message so that a failing test shows the text the message
  // refers to.
  return r->exit_code == 0 ? std::string() : r->err + text;
}

class CliHandoverE2E : public zelk_e2e::RepoTest {
 protected:
  // Prepares one commit and one logged intent for every test. The checks are EXPECT because
  // gtest's ASSERT macros return from the function, which a constructor doesn't allow.
  CliHandoverE2E() {
    set_user("Ana Test", "ana@example.com");
    repo.write("app.py", "def parse_line(x):\n    return x\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "start"});
    // An intent whose text and type would break the carry-over's markup unescaped.
    const Json row = {{"timestamp", 1700000000}, {"agent_id", "claude"}, {"intent", "keep <a> & \"b\""},
                      {"intent_type", "Bug\"Fix<"}, {"file", "app.py"}};
    EXPECT_TRUE(zelk::fs::append_line(repo.root() / ".zelk" / "intent_log.jsonl", zelk::json::dump(row)).has_value());
  }

  // A derudur session of 45 hostile anchored turns in the archive (with a
  // broken line among them) and 12 working turns in the document.
  void write_session(const std::string& id) const {
    const stdfs::path dir = repo.home() / ".zelk" / "derudur-sessions";
    ASSERT_TRUE(zelk::fs::create_directories(dir).has_value());
    std::string archive;
    for (int i = 0; i < 45; ++i) {
      // Role, anchor and text each carry characters that markup must escape, so attribute values
      // and element text are both put to the test. The index in the anchor lets the tests tell
      // which turns were kept.
      const Json t = {{"role", "assis\"tant"}, {"anchor", "pin<" + std::to_string(i) + "&"},
                      {"text", "anchored " + std::to_string(i) + " < & >"}};
      archive += zelk::json::dump(t) + "\n";
      // The broken line stands between turns 20 and 21, so the archive has 46 lines but 45
      // readable turns; turns after the damage must still be read.
      if (i == 20) archive += "{\"role\": broken\n";
    }
    ASSERT_TRUE(zelk::fs::write_bytes(dir / (id + ".chat.jsonl"), archive).has_value());
    Json chat = Json::array();
    for (int i = 0; i < 12; ++i) chat.push_back({{"role", "us\"er"}, {"text", "working <" + std::to_string(i) + "> &"}});
    // chat_start equals the number of archived turns, so the 12 turns here continue at index 45
    // and the whole session has 57.
    const Json doc = {{"chat_start", 45}, {"chat", chat}};
    ASSERT_TRUE(zelk::fs::write_bytes(dir / (id + ".json"), zelk::json::dump(doc)).has_value());
  }
};

TEST_F(CliHandoverE2E, BlockIsWellFormedWithAndWithoutDerudurSession) {
  Ran plain = zelk({"handover", "cursor"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_TRUE(plain.out.starts_with("🔄 Generating dense XML context payload for cursor...\n")) << plain.out;
  EXPECT_NE(plain.out.find("keep &lt;a&gt; &amp;"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("</zelk_semantic_context>\n\n<learned_taste>\n  <!-- No taste rules learned yet. Make a "
                           "few commits and rerun handover. -->\n</learned_taste>\n"),
            std::string::npos)
      << plain.out;
  // Without the session option the block must not carry even an empty session element.
  EXPECT_EQ(plain.out.find("derudur_continuum"), std::string::npos);
  EXPECT_TRUE(plain.out.ends_with("\n✓ Handover block ready. Paste this into cursor's prompt or system rules.\n"));
  EXPECT_EQ(xmllint_complaint(block_of(plain.out)), "");

  // The quote in the id ends up in the file names and in the session attribute, where it has to
  // appear as &quot;.
  const std::string id = "desk\"1";
  write_session(id);
  Ran compact = zelk({"handover", "cursor", "--derudur-session", id});
  ASSERT_EQ(compact.status, 0) << compact.err;
  // The broken line is passed over with one warning, and the block is still printed.
  EXPECT_EQ(count(compact.err, "warn: skipping unreadable turn in "), 1u) << compact.err;
  // One newline in all means that the warning is the only thing on standard error.
  EXPECT_EQ(count(compact.err, "\n"), 1u) << compact.err;
  const std::string b = block_of(compact.out);
  EXPECT_NE(b.find("<derudur_continuum session=\"desk&quot;1\">"), std::string::npos) << b;
  // Of the 45 anchored turns the compact form keeps the newest 40, which are numbers 5 to 44. That
  // is why pin 5 is expected below, pin 4 is not, and the note speaks of 5 elided turns.
  EXPECT_EQ(count(b, "<turn role=\"assis&quot;tant\" anchor=\"pin&lt;"), 40u) << b;
  EXPECT_NE(b.find("anchor=\"pin&lt;5&amp;\">anchored 5 &lt; &amp; &gt;</turn>"), std::string::npos) << b;
  EXPECT_EQ(b.find("anchor=\"pin&lt;4&amp;\""), std::string::npos) << b;
  EXPECT_NE(b.find("    <!-- +5 older anchored turns elided; rerun with the full flag -->\n"), std::string::npos) << b;
  EXPECT_EQ(count(b, "<turn role=\"us&quot;er\">working &lt;"), 12u) << b;
  EXPECT_EQ(xmllint_complaint(b), "");

  Ran full = zelk({"handover", "cursor", "--derudur-session", id, "--full"});
  ASSERT_EQ(full.status, 0) << full.err;
  const std::string f = block_of(full.out);
  // With K = 24 the last 12 archived turns are working turns: 33 anchored stay, none elided.
  EXPECT_EQ(count(f, "anchor=\"pin&lt;"), 33u) << f;
  EXPECT_EQ(f.find("elided"), std::string::npos) << f;
  // Nothing is dropped in the full form: 45 archived and 12 live turns make 57. The last 24 are
  // working turns, the 12 live ones and archived numbers 33 to 44, which leaves 0 to 32 with their
  // anchors.
  EXPECT_EQ(count(f, "<turn role=\""), 57u) << f;
  EXPECT_EQ(xmllint_complaint(f), "");

  // A session that is not there only warns.
  Ran missing = zelk({"handover", "cursor", "--derudur-session", "gone"});
  // The session is an extra, so its absence costs neither the exit status nor a well-formed block.
  EXPECT_EQ(missing.status, 0);
  EXPECT_TRUE(missing.err.starts_with("warn: read derudur session gone: ")) << missing.err;
  EXPECT_EQ(xmllint_complaint(block_of(missing.out)), "");
}

// The rules the repository learned replace the none-learned comment: only the
// provisional and active ones, their statements escaped.
TEST_F(CliHandoverE2E, LearnedTasteRulesAreListed) {
  // Builds a complete rule record in which only the id, status, confidence and statement vary; the
  // rest is the same for all, so a difference in the output comes from those four.
  auto rule = [](const std::string& id, const std::string& status, double confidence, const std::string& statement) {
    return Json{{"id", id}, {"template", "error-style"}, {"language", "python"}, {"layer", "core"},
                {"statement", statement}, {"summary", Json::object()}, {"examples", Json::array()},
                {"positive_weight", 3.0}, {"negative_weight", 0.0}, {"confidence", confidence},
                {"status", status}, {"first_seen", 1}, {"last_seen", 2}, {"user_approved", false}};
  };
  // One rule for each of four statuses. The candidate has 0.9 and the deprecated rule 0.7, both
  // above the provisional rule's 0.5, so a filter on confidence instead of status would list the
  // wrong ones.
  const Json rules = {{"version", 1}, {"updated_at", 2},
                      {"rules", Json::array({rule("c1", "candidate", 0.9, "unsure"),
                                             rule("a1", "active", 0.914, "raise <ValueError> on bad input"),
                                             rule("p1", "provisional", 0.5, "return early"),
                                             rule("d1", "deprecated", 0.7, "old habit")})}};
  ASSERT_TRUE(zelk::fs::create_directories(repo.root() / ".zelk" / "taste").has_value());
  ASSERT_TRUE(zelk::fs::write_bytes(repo.root() / ".zelk" / "taste" / "rules.json", zelk::json::dump(rules)).has_value());

  Ran r = zelk({"handover", "cursor"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The expected text is one unbroken piece, so it also fixes the order and rules out anything
  // between the two rules. Confidence is printed with two decimals: 0.914 as 0.91 and 0.5 as 0.50.
  EXPECT_NE(r.out.find("</zelk_semantic_context>\n\n<learned_taste>\n"
                       "  <rule id=\"a1\" template=\"error-style\" language=\"python\" confidence=\"0.91\">"
                       "raise &lt;ValueError&gt; on bad input</rule>\n"
                       "  <rule id=\"p1\" template=\"error-style\" language=\"python\" confidence=\"0.50\">return early</rule>\n"
                       "</learned_taste>\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("No taste rules learned yet"), std::string::npos) << r.out;
  EXPECT_EQ(xmllint_complaint(block_of(r.out)), "");
}

TEST_F(CliHandoverE2E, OutsideARepositoryFails) {
  // Runs in a directory beside the repository. Standard output must stay empty, so that no part of
  // a block is printed before the failure.
  Ran r = zelk({"handover", "cursor"}, {}, repo.outside());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Not a Git repository. Run git init first, or use zelk init to set one up."), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(CliHandoverE2E, ResumeBranchRefusesChangesSwitchesAndShowsTheSession) {
  // The session files written below lie under .zelk/. Unless they are ignored they would count as
  // uncommitted changes, and every resume in this test would be refused.
  repo.write(".gitignore", ".zelk/\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "ignore the record"});
  // The first branch's name depends on git's configuration, so it is read rather than assumed.
  const std::string main = repo.git({"rev-parse", "--abbrev-ref", "HEAD"});
  repo.git({"checkout", "-q", "-b", "feat/auth"});
  repo.write("login.py", "def login():\n    return True\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "login"});
  // Back on the first branch login.py is gone from the working tree, so its presence later shows
  // whether the switch took place.
  repo.git({"checkout", "-q", main});
  // A session recorded on the branch, its transcript 16 condensed lines long.
  const stdfs::path zelk_dir = repo.root() / ".zelk";
  // The branch field is what ties this session to feat/auth; its id is also the name of the
  // transcript file written below.
  const Json session = {{"session_id", "s16"}, {"agent_id", "claude"}, {"phase", "Ended"}, {"started_at", 1},
                        {"last_activity", 2}, {"files_touched", Json::array({"login.py"})}, {"checkpoint_count", 1},
                        {"branch", "feat/auth"}, {"first_prompt", "add login"}};
  ASSERT_TRUE(zelk::fs::create_directories(zelk_dir / "sessions").has_value());
  ASSERT_TRUE(zelk::fs::write_bytes(zelk_dir / "sessions" / "s16.json", zelk::json::dump(session)).has_value());
  std::string transcript;
  // Each turn is short enough to give one condensed line. Sixteen is one more than the fifteen
  // that are shown, so the output should end with turn 14 and "1 more lines".
  for (int i = 0; i < 16; ++i) {
    transcript += zelk::json::dump(Json{{"role", "user"}, {"content", "turn " + std::to_string(i)}, {"timestamp", i},
                                        {"session_id", "s16"}}) +
                  "\n";
  }
  ASSERT_TRUE(zelk::fs::create_directories(zelk_dir / "transcripts").has_value());
  ASSERT_TRUE(zelk::fs::write_bytes(zelk_dir / "transcripts" / "s16.jsonl", transcript).has_value());

  // An untracked file alone is enough to make the tree dirty; no tracked file has to change.
  repo.write("scratch.txt", "untracked\n");
  Ran dirty = zelk({"resume", "feat/auth"});
  EXPECT_EQ(dirty.status, 0) << dirty.err;
  EXPECT_NE(dirty.out.find("You have uncommitted changes. Commit or stash them first."), std::string::npos) << dirty.out;
  // The refusal ends with status 0, so the branch and the missing login.py are what prove that
  // nothing was switched.
  EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}), main);
  EXPECT_FALSE(stdfs::exists(repo.root() / "login.py"));
  // With the stray file gone the tree is clean again, which the switch below depends on.
  stdfs::remove(repo.root() / "scratch.txt");

  Ran missing = zelk({"resume", "nope"});
  // Unlike the dirty tree, an unknown branch is an error with status 1.
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Branch 'nope' not found. Check with: git branch -a"), std::string::npos) << missing.err;

  Ran switched = zelk({"resume", "feat/auth"});
  ASSERT_EQ(switched.status, 0) << switched.err;
  EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}), "feat/auth");
  EXPECT_TRUE(stdfs::exists(repo.root() / "login.py"));
  // After the switch git still sees a clean tree, so resuming left no file of its own outside the
  // ignored directory.
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
  EXPECT_NE(switched.out.find("  ✓ Switched to feat/auth\n"), std::string::npos) << switched.out;
  EXPECT_NE(switched.out.find("    ● s16 — claude (1 files, 1 checkpoints)\n      ↳ \"add login\"\n"), std::string::npos)
      << switched.out;
  EXPECT_NE(switched.out.find("    [U] turn 0\n"), std::string::npos) << switched.out;
  EXPECT_TRUE(switched.out.ends_with("    [U] turn 14\n    ↳ ... (1 more lines)\n")) << switched.out;

  // Fifteen lines: all shown, no count of more.
  transcript = transcript.substr(0, transcript.rfind("{"));
  // The records are flat objects, so the last opening brace begins the sixteenth line. Cutting
  // there leaves turns 0 to 14, each with its newline, which is exactly the limit.
  ASSERT_TRUE(zelk::fs::write_bytes(zelk_dir / "transcripts" / "s16.jsonl", transcript).has_value());
  Ran again = zelk({"resume", "feat/auth"});
  ASSERT_EQ(again.status, 0) << again.err;
  // The branch is already checked out by now, so the transcript is shown without any word of
  // switching.
  EXPECT_EQ(again.out.find("Switch"), std::string::npos) << again.out;
  EXPECT_TRUE(again.out.ends_with("    [U] turn 14\n")) << again.out;
}

}  // namespace
