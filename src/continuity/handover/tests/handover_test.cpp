// The hand-over block: a derudur session's chat read from its archive and its
// document, the continuum's limits and escaping (judged by xmllint), the
// learned-taste block and the whole body in a repository.

#include <sstream>

#include <gtest/gtest.h>

#include "continuity/handover/derudur_chat.hpp"
#include "continuity/handover/handover.hpp"
#include "taste/taste_core/taste.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace fs = zelk::fs;
namespace handover = zelk::handover;
using zelk::Json;

// Counts occurrences that do not overlap. `what` must not be empty, since the search moves on by
// its length.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Whether xmllint takes the fragments, under one root, as a well-formed
// document (its complaint otherwise).
std::string xmllint_complaint(const std::string& fragments) {
  zelk_test::TempDir dir("zelk-handover-xml");
  const std::string text = "<handover>\n" + fragments + "</handover>\n";
  // Every way to fail yields a non-empty string, so the callers' comparison with "" also fails
  // when the document cannot be written.
  if (!fs::write_bytes(dir / "h.xml", text).has_value()) return "cannot write the document";
  zelk::proc::Command lint;
  lint.program = "xmllint";
  lint.args = {"--noout", (dir / "h.xml").string()};
  auto r = zelk::proc::run(lint);
  // An error from running xmllint is handed back as a complaint, so a missing tool is not mistaken
  // for well-formed XML.
  if (!r) return r.error().message;
  // The complaint is followed by the whole document, so a failed expectation shows the text that
  // the reported line numbers refer to.
  return r->exit_code == 0 ? std::string() : r->err + text;
}

Json turn(const std::string& text, std::optional<std::string> anchor = std::nullopt) {
  Json t = {{"role", "user"}, {"text", text}};
  // Without an anchor the key is left out altogether. The null anchor is a separate case, built by
  // hand in `ExactLinesDefaultsAndCuts`.
  if (anchor) t["anchor"] = *anchor;
  return t;
}

// `anchors` anchored turns a0.. then `plain` turns w0.. without an anchor.
std::vector<Json> chat(int anchors, int plain) {
  // The text of each turn names its position, so a test can tell from "a5" or "w0" which turns
  // were kept.
  std::vector<Json> turns;
  for (int i = 0; i < anchors; ++i) turns.push_back(turn("a" + std::to_string(i), "pin"));
  for (int i = 0; i < plain; ++i) turns.push_back(turn("w" + std::to_string(i)));
  return turns;
}

TEST(HandoverContinuum, LimitsOfAnchoredAndWorkingTurns) {
  struct Case {
    const char* name;
    std::vector<Json> turns;
    bool full;
    std::size_t anchored_lines;
    std::size_t working_lines;
    std::string elision;  // the comment, or "" for none
    std::string first_anchored;
  };
  // In compact form 45 + 24 turns leave 69 - 12 = 57 before the window. All 45 anchors lie there,
  // 5 are elided and a5 comes first. In full form 69 - 24 = 45, so again every anchor is listed,
  // now from a0. With 20 + 2 turns the window starts at 10: a0 to a9 are anchored, and a10 to a19
  // are among the 12 working turns.
  const Case cases[] = {
      // Fewer turns than K: every turn is a working turn, anchored or not.
      {"ten turns", chat(3, 7), false, 0, 10, "", ""},
      {"45 anchored, compact", chat(45, 24), false, 40, 12, "+5 older anchored turns elided; rerun with the full flag", ">a5<"},
      {"45 anchored, full", chat(45, 24), true, 45, 24, "", ">a0<"},
      // An anchored turn among the last K is a working turn only.
      {"anchored in the window", chat(20, 2), false, 10, 12, "", ">a0<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = handover::continuum("s1", c.turns, c.full);
    EXPECT_EQ(count(out, "anchor=\"pin\""), c.anchored_lines) << out;
    // Working turns carry no anchor attribute, so the bracket straight after the role tells them
    // apart from the anchored lines.
    EXPECT_EQ(count(out, "<turn role=\"user\">"), c.working_lines) << out;
    if (c.elision.empty()) {
      EXPECT_EQ(out.find("elided"), std::string::npos) << out;
    } else {
      // Ties the comment to its place as well: after the kept turns and directly before the
      // closing tag.
      EXPECT_NE(out.find("    <!-- " + c.elision + " -->\n  </anchored>\n"), std::string::npos) << out;
    }
    if (!c.first_anchored.empty()) {
      // The expected value starts with ">" because it is matched right behind the anchor
      // attribute, so ">a5<" cannot match a longer text.
      EXPECT_NE(out.find("  <anchored>\n    <turn role=\"user\" anchor=\"pin\"" + c.first_anchored), std::string::npos)
          << out;
    }
    EXPECT_EQ(xmllint_complaint(out), "");
  }
}

TEST(HandoverContinuum, ExactLinesDefaultsAndCuts) {
  std::vector<Json> turns = chat(0, 12);
  // Each insert goes to the front, so the list ends up as the string, the null anchor, the anchor
  // 7 and then the twelve plain turns. That makes 15, and the compact window starts at index 3,
  // right behind these three.
  turns.insert(turns.begin(), Json{{"anchor", 7}});           // anchored, with every default
  turns.insert(turns.begin(), Json{{"role", "x"}, {"anchor", nullptr}});  // a null anchor is none
  turns.insert(turns.begin(), Json("not an object"));
  // Replaces the last plain turn. The role 3 is no string and must come out as "user", and 601
  // characters are one more than the compact limit.
  turns.back() = Json{{"role", 3}, {"text", std::string(601, 'b')}};
  const std::string compact = handover::continuum("id\"q", turns, false);
  // Compares everything before the working turns exactly, so neither the string nor the turn with
  // the null anchor can slip in unnoticed.
  EXPECT_EQ(compact.substr(0, compact.find("  <working>")),
            "<derudur_continuum session=\"id&quot;q\">\n"
            "  <anchored>\n"
            "    <turn role=\"user\" anchor=\"user_pin\"></turn>\n"
            "  </anchored>\n");
  // The ellipsis stands behind the 600 kept characters and is not counted among them.
  EXPECT_NE(compact.find("    <turn role=\"user\">" + std::string(600, 'b') + "…</turn>\n  </working>\n"
                         "</derudur_continuum>\n"),
            std::string::npos)
      << compact;
  const std::string full = handover::continuum("id", turns, true);
  EXPECT_NE(full.find(">" + std::string(601, 'b') + "</turn>"), std::string::npos) << full;
  // With K = 24 the three leading turns are working turns too.
  EXPECT_NE(full.find("  <anchored>\n  </anchored>\n"), std::string::npos) << full;
}

TEST(HandoverContinuum, HostileRoleAnchorAndTextStayWellFormed) {
  std::vector<Json> turns;
  for (int i = 0; i < 3; ++i) {
    // The anchor and the role are attribute values and the text is element content, so both places
    // are tested. The text also holds a carriage return and the control character 0x01, which have
    // different replacements.
    turns.push_back({{"role", "as\"sistant"}, {"anchor", "<pin & \"keep\">"}, {"text", "a < b && c > \"d\"\r\x01"}});
  }
  // This turn has no anchor and ends up at index 3 of 16, before the window that starts at 4, so
  // it is left out there. Its copy, put over the last plain turn below, is the one that gets
  // printed.
  turns.push_back({{"role", "us\"er"}, {"text", "</turn><evil>&"}});
  // Twelve working turns after the anchored ones, the last one hostile too.
  std::vector<Json> all = turns;
  for (auto& t : chat(0, 12)) all.push_back(t);
  all.back() = turns.back();
  const std::string out = handover::continuum("s\"<&>", all, false);
  // The session id is an attribute value as well and is escaped like the others.
  EXPECT_NE(out.find("<derudur_continuum session=\"s&quot;&lt;&amp;&gt;\">"), std::string::npos) << out;
  EXPECT_NE(out.find("<turn role=\"as&quot;sistant\" anchor=\"&lt;pin &amp; &quot;keep&quot;&gt;\">"
                     "a &lt; b &amp;&amp; c &gt; &quot;d&quot;&#13;\xEF\xBF\xBD</turn>"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<turn role=\"us&quot;er\">&lt;/turn&gt;&lt;evil&gt;&amp;</turn>"), std::string::npos) << out;
  EXPECT_EQ(xmllint_complaint(out), "");
}

TEST(HandoverTaste, RulesOrTheNoneLearnedComment) {
  EXPECT_EQ(handover::taste_block({}),
            "\n<learned_taste>\n"
            "  <!-- No taste rules learned yet. Make a few commits and rerun handover. -->\n"
            "</learned_taste>\n");
  std::vector<handover::TasteRule> rules;
  // Has a character to escape in the id, the template and the statement, and a confidence that
  // needs rounding to two decimals.
  rules.push_back({"r\"1", "no-<unwrap>", "rust", 0.856, "prefer ? & <anyhow>"});
  // Makes 25 rules in all. The 20 shown are the one above and n0 to n18, so n19 is the first to be
  // left out.
  for (int i = 0; i < 24; ++i) rules.push_back({"n" + std::to_string(i), "t", "go", 1, "s"});
  const std::string out = handover::taste_block(rules);
  EXPECT_NE(out.find("  <rule id=\"r&quot;1\" template=\"no-&lt;unwrap&gt;\" language=\"rust\" confidence=\"0.86\">"
                     "prefer ? &amp; &lt;anyhow&gt;</rule>\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(count(out, "<rule "), 20u);
  EXPECT_NE(out.find("id=\"n18\""), std::string::npos);
  EXPECT_EQ(out.find("id=\"n19\""), std::string::npos);
  EXPECT_EQ(xmllint_complaint(out), "");
}

// Runs `transcript` for the session "s" in a temporary directory that each test gets anew. `read`
// keeps the warnings of its latest call in `warnings`, and `texts` reduces the turns to strings
// that are easy to compare.
class DerudurChat : public ::testing::Test {
 protected:
  std::vector<Json> read(const Json& doc, const std::optional<std::string>& archive) {
    // With no archive given, nothing is written and nothing is removed, so an archive from an
    // earlier call in the same test would still be there.
    if (archive) {
      EXPECT_TRUE(fs::write_bytes(dir / "s.chat.jsonl", *archive).has_value());
    }
    std::ostringstream err;
    auto turns = handover::transcript(dir.path(), "s", doc, err);
    warnings = err.str();
    return turns;
  }
  static std::vector<std::string> texts(const std::vector<Json>& turns) {
    std::vector<std::string> out;
    // A turn without a text shows as "?". A text that is there must be a string, or the conversion
    // throws.
    for (const auto& t : turns) out.push_back(t.is_object() && t.contains("text") ? t["text"].get<std::string>() : "?");
    return out;
  }

  zelk_test::TempDir dir{"zelk-derudur"};
  std::string warnings;
};

TEST_F(DerudurChat, ChatStartDecidesWhetherTheArchiveIsRead) {
  const std::string archive = "{\"text\":\"old1\"}\n{\"text\":\"old2\"}\n";
  const Json chat_only = Json::array({{{"text", "new"}}});
  // None of these values is a positive whole number. The null stands for a document without the
  // key, which the loop leaves unset.
  for (const Json& start : {Json(0), Json(), Json(-1), Json(1.5), Json("2")}) {
    SCOPED_TRACE(start.dump());
    Json doc = {{"chat", chat_only}};
    if (!start.is_null()) {
      doc["chat_start"] = start;
    }
    EXPECT_EQ(texts(read(doc, archive)), std::vector<std::string>{"new"});
    // The archive exists and is readable in each round, so the missing old turns and the silence
    // together show that it was not opened.
    EXPECT_EQ(warnings, "");
  }
  struct Case {
    const char* name;
    std::string archive;
    Json chat_start;
    std::vector<std::string> want;
    std::size_t warning_lines;
  };
  // The count is an upper limit. A count of 5 with one line gives that one turn without a warning,
  // and a count of 2 leaves old3 unread. In the third case the blank lines pass silently and
  // "{broken" warns, yet neither counts, so old2 is still reached. A single byte that is not UTF-8
  // rejects the whole archive with one warning.
  const Case cases[] = {
      {"fewer readable than counted", "{\"text\":\"old1\"}\n", 5, {"old1", "new"}, 0},
      {"more lines than counted", "{\"text\":\"old1\"}\n{\"text\":\"old2\"}\n{\"text\":\"old3\"}", 2,
       {"old1", "old2", "new"}, 0},
      {"blank, CRLF and a broken line", "\n  \r\n{\"text\":\"old1\"}\r\n{broken\n{\"text\":\"old2\"}\n{\"text\":\"old3\"}",
       2, {"old1", "old2", "new"}, 1},
      {"last line without a line feed", "{\"text\":\"old1\"}\n{\"text\":\"old2\"}", 9, {"old1", "old2", "new"}, 0},
      {"not UTF-8", "{\"text\":\"\xff\"}\n", 1, {"new"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts(read({{"chat", chat_only}, {"chat_start", c.chat_start}}, c.archive)), c.want);
    // Each warning ends with a line feed, so counting line feeds counts the warnings.
    EXPECT_EQ(count(warnings, "\n"), c.warning_lines) << warnings;
  }
  // A document without "chat" has no newer turns, and the archive alone makes up the result.
  EXPECT_EQ(texts(read({{"chat_start", 1}}, "{\"text\":\"old1\"}\n")), std::vector<std::string>{"old1"});
}

TEST_F(DerudurChat, WarningTexts) {
  // Has to come before the call that writes an archive, because the directory lasts for the whole
  // test and this case needs the file to be missing.
  EXPECT_EQ(texts(read({{"chat", {{{"text", "new"}}}}, {"chat_start", 5}}, std::nullopt)),
            std::vector<std::string>{"new"});
  EXPECT_EQ(warnings, "warn: derudur session s archives 5 turns in " + (dir / "s.chat.jsonl").string() +
                          " — unreadable\n");
  read({{"chat_start", 1}}, "nope\n");
  // Only the start is compared, because the rest is the parser's own message.
  EXPECT_TRUE(warnings.starts_with("warn: skipping unreadable turn in " + (dir / "s.chat.jsonl").string() + ": "))
      << warnings;
}

// The whole body in a repository: the carry-over, then the continuum, then the
// taste block; unreadable session files only warn.
TEST(HandoverRun, BlockOrderAndUnreadableSessions) {
  zelk_test::GitRepo repo;
  repo.write("a.py", "def f():\n    return 1\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "start"});
  zelk::repo::Context ctx = zelk::repo::Context::at(repo.root());
  ctx.home = repo.home();
  const auto sessions = zelk::repo::HomeLayout(repo.home()).derudur_sessions();
  ASSERT_TRUE(fs::create_directories(sessions).has_value());
  ASSERT_TRUE(fs::write_bytes(sessions / "good.json", R"({"chat":[{"role":"user","text":"hi & bye"}]})").has_value());
  ASSERT_TRUE(fs::write_bytes(sessions / "bad.json", "{not json").has_value());
  // Holds valid session JSON, so a lookup that reached it would produce a continuum, which the
  // loop at the end rules out.
  ASSERT_TRUE(fs::write_bytes(repo.home() / ".zelk" / "outside.json", R"({"chat":[]})").has_value());

  // Runs with an empty `publish`, so nothing is sent, and without colour, so the output can be
  // compared as plain text. `err` is replaced on each call.
  auto run = [&](std::optional<std::string> id, std::string& err) {
    std::ostringstream out, e;
    handover::run_handover(ctx, {"cursor", id, false, {}}, 1, {out, e, false});
    err = e.str();
    return out.str();
  };
  std::string err;
  const std::string plain = run(std::nullopt, err);
  EXPECT_TRUE(plain.starts_with("🔄 Generating dense XML context payload for cursor...\n\n<zelk_semantic_context "))
      << plain;
  // The empty line between the two blocks is the line feed that `taste_block` starts with.
  EXPECT_NE(plain.find("</zelk_semantic_context>\n\n<learned_taste>\n"), std::string::npos) << plain;
  // The three line feeds are the end of the block, the one printed after it and the one that opens
  // the closing line.
  EXPECT_TRUE(plain.ends_with("</learned_taste>\n\n\n✓ Handover block ready. Paste this into cursor's prompt or "
                              "system rules.\n"))
      << plain;
  EXPECT_EQ(err, "");

  const std::string with = run("good", err);
  EXPECT_NE(with.find("</zelk_semantic_context>\n<derudur_continuum session=\"good\">\n"), std::string::npos) << with;
  EXPECT_NE(with.find("<turn role=\"user\">hi &amp; bye</turn>\n  </working>\n</derudur_continuum>\n\n<learned_taste>"),
            std::string::npos)
      << with;
  EXPECT_EQ(err, "");
  const std::size_t from = with.find("<zelk_semantic_context");
  // 17 is the length of the closing tag with its line feed. The slice leaves out the lines for the
  // user, which are not XML.
  const std::size_t to = with.find("</learned_taste>\n") + 17;
  EXPECT_EQ(xmllint_complaint(with.substr(from, to - from)), "");

  const struct {
    const char* id;
    const char* warning;
  } failing[] = {
      {"missing", "warn: read derudur session missing: "},
      {"bad", "warn: parse derudur session bad: "},
      // The id names a file of the sessions directory and never one outside it.
      {"../outside", "warn: read derudur session ../outside: "},
  };
  // A session that cannot be used costs only its own part: each round must warn, leave the
  // continuum out and still print the closing line.
  for (const auto& f : failing) {
    SCOPED_TRACE(f.id);
    const std::string out = run(f.id, err);
    EXPECT_TRUE(err.starts_with(f.warning)) << err;
    EXPECT_EQ(out.find("derudur_continuum"), std::string::npos) << out;
    EXPECT_NE(out.find("Handover block ready"), std::string::npos);
  }
}

// The block lists the rules the repository learned: only provisional and
// active ones, in the stored order, the first 20, also when handover runs in a
// sub-directory of the working tree.
TEST(HandoverRun, LearnedRulesOfTheWorkingTree) {
  zelk_test::GitRepo repo;
  repo.write("sub/a.py", "def f():\n    return 1\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "start"});
  namespace taste = zelk::taste;
  auto rule = [](std::string id, taste::RuleStatus status, double confidence, std::string statement) {
    taste::Rule r;
    r.id = std::move(id);
    r.template_ = "early-return";
    r.language = "python";
    r.status = status;
    r.confidence = confidence;
    r.statement = std::move(statement);
    return r;
  };
  // Stores 25 rules. Without the candidate and the deprecated one 23 qualify, and the first 20 of
  // those are "first" and r0 to r18. The candidate has the highest confidence, which shows that
  // confidence neither admits nor orders a rule.
  taste::RuleSet set;
  set.rules.push_back(rule("cand", taste::RuleStatus::candidate, 0.99, "not yet"));
  set.rules.push_back(rule("first", taste::RuleStatus::provisional, 0.5, "return <early>"));
  set.rules.push_back(rule("old", taste::RuleStatus::deprecated, 0.9, "gone"));
  for (int i = 0; i < 22; ++i) set.rules.push_back(rule("r" + std::to_string(i), taste::RuleStatus::active, 0.875, "s"));
  // Saved at the root while the context below points to "sub", so the rules are found only if the
  // search goes up to the working tree.
  ASSERT_TRUE(taste::save_rules(repo.root(), set).has_value());

  zelk::repo::Context ctx = zelk::repo::Context::at(repo.root() / "sub");
  ctx.home = repo.home();
  std::ostringstream out, err;
  handover::run_handover(ctx, {"cursor", std::nullopt, false, {}}, 1, {out, err, false});
  const std::string text = out.str();
  const std::size_t from = text.find("\n<learned_taste>\n");
  ASSERT_NE(from, std::string::npos) << text;
  const std::string block = text.substr(from, text.find("</learned_taste>\n") + 17 - from);
  // Fixes the order and the rounding: 0.875 lies exactly between two values and is printed as
  // "0.88".
  EXPECT_TRUE(block.starts_with("\n<learned_taste>\n"
                                "  <rule id=\"first\" template=\"early-return\" language=\"python\" confidence=\"0.50\">"
                                "return &lt;early&gt;</rule>\n"
                                "  <rule id=\"r0\" template=\"early-return\" language=\"python\" confidence=\"0.88\">s</rule>\n"))
      << block;
  EXPECT_EQ(count(block, "<rule "), 20u);
  EXPECT_NE(block.find("id=\"r18\""), std::string::npos);
  EXPECT_EQ(block.find("id=\"r19\""), std::string::npos);
  for (const char* left_out : {"cand", "old", "No taste rules"}) EXPECT_EQ(block.find(left_out), std::string::npos) << left_out;
  EXPECT_EQ(xmllint_complaint(block.substr(1)), "");
}

}  // namespace
