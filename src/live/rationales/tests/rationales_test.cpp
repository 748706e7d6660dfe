/*
 * Exercises enrichment, persisting and backfilling against a temporary checkout, with a scripted
 * callable in place of a language model. The first test follows one set of changes through blank
 * intent, missing key and model answer; the second compares the log byte for byte; the third runs
 * appends and backfills at the same time. Each test builds its own checkout, so no log or
 * credentials carry over between them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "live/rationales/rationales.hpp"
#include "zelk/fs.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace rat = zelk::rationales;
using zelk::buffer::ChangeType;
using zelk::buffer::FunctionChange;

FunctionChange change(std::string name, ChangeType type = ChangeType::modified) {
  FunctionChange c;
  c.name = std::move(name);
  c.kind = "function_item";
  c.change_type = type;
  return c;
}

// Points both the working directory and the home at one temporary directory, so configuration and
// log are looked up there and not in the real home of whoever runs the tests.
struct Checkout {
  zelk_test::TempDir dir{"zelk-rationales"};
  zelk::repo::Context context;
  Checkout() {
    context.cwd = dir.path();
    context.home = dir.path();
  }
  // Kept out of the constructor so that a test can first observe the behaviour without a provider
  // key.
  void with_key() {
    zelk_test::write_file(dir / ".zelk" / "credentials.json", R"({"gemini_api_key":"k"})");
  }
  std::filesystem::path log() const { return dir / ".zelk" / "commit_rationales.jsonl"; }
};

TEST(Rationales, TheIntentFirstThenTheModelsAnswer) {
  Checkout c;
  int calls = 0;
  std::string user_seen;
  std::string answer;
  // Captures by reference, so the test can set the answer after building the callable and read the
  // call count and user text afterwards.
  const rat::Generate model = [&](std::string_view system, std::string_view user) -> std::optional<std::string> {
    ++calls;
    EXPECT_EQ(system, rat::kSystemText);
    user_seen = std::string(user);
    return answer;
  };
  std::vector<FunctionChange> changes = {change("parse"), change("lex", ChangeType::added)};
  // An intent of blanks must return before the fallback loop, leaving the rationale unset.
  rat::enrich_with_rationales(c.context, changes, "   ", model);
  EXPECT_FALSE(changes[0].rationale);

  rat::enrich_with_rationales(c.context, changes, "  speed up parsing ", model);
  EXPECT_EQ(changes[0].rationale, "speed up parsing");
  EXPECT_EQ(calls, 0) << "no provider key configured";

  c.with_key();
  // Fresh changes are needed because the previous call already filled in rationales. The third one
  // is absent from the answer below, which shows that an unnamed change keeps the intent.
  changes = {change("parse"), change("lex", ChangeType::added), change("gone", ChangeType::deleted)};
  // One answer covers several cases: fences to strip, a reason with blanks to trim, and a reason
  // of the wrong type beside a valid summary.
  answer = "```json\n{\"parse\": {\"reason\": \" Fewer copies. \", \"summary\": \"Parses a file.\"},"
           " \"lex\": {\"reason\": 5, \"summary\": \"Splits tokens.\"}}\n```";
  rat::enrich_with_rationales(c.context, changes, "speed up parsing", model);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(user_seen, "Intent: speed up parsing\n\nChanges:\n- modified function_item parse\n"
                       "- added function_item lex\n- deleted function_item gone\n");
  EXPECT_EQ(changes[0].rationale, "Fewer copies.");
  EXPECT_EQ(changes[0].summary, "Parses a file.");
  EXPECT_EQ(changes[1].rationale, "speed up parsing") << "a reason that is no string changes nothing";
  EXPECT_EQ(changes[1].summary, "Splits tokens.");
  EXPECT_EQ(changes[2].rationale, "speed up parsing");
  EXPECT_FALSE(changes[2].summary);
}

TEST(Rationales, PersistAndBackfillKeepWhatTheyCannotRead) {
  Checkout c;
  ASSERT_TRUE(rat::persist_rationales(c.dir.path(), std::nullopt, {change("bare")}, 10));
  EXPECT_FALSE(std::filesystem::exists(c.dir / ".zelk")) << "nothing to record creates nothing";

  auto why = change("parse");
  why.rationale = "faster";
  ASSERT_TRUE(rat::persist_rationales(c.dir.path(), std::string("abc123"), {why}, 10));
  const std::string committed = zelk_test::read_text(c.log());
  EXPECT_EQ(committed, R"({"commit_sha":"abc123","timestamp":10,"function_name":"parse","kind":"function_item","rationale":"faster"})"
                       "\n");
  ASSERT_TRUE(rat::backfill_commit_shas(c.dir.path(), "def456"));
  EXPECT_EQ(zelk_test::read_text(c.log()), committed) << "no pending line: the file is left byte for byte";

  // The committed text already ends in a line break, so the extra one makes a blank line. The
  // rewrite should drop that line and keep the unreadable one after it unchanged.
  zelk_test::write_file(c.log(), committed + "\n{written by a newer zelk\n");
  auto summary_only = change("lex");
  summary_only.summary = "Splits tokens.";
  ASSERT_TRUE(rat::persist_rationales(c.dir.path(), std::nullopt, {summary_only}, 20));
  ASSERT_TRUE(rat::backfill_commit_shas(c.dir.path(), "def456"));
  EXPECT_EQ(zelk_test::read_text(c.log()),
            committed + "{written by a newer zelk\n" +
                R"({"commit_sha":"def456","timestamp":20,"function_name":"lex","kind":"function_item","summary":"Splits tokens."})"
                "\n");
}

TEST(Rationales, AppendsBesideABackfillLoseNoLine) {
  Checkout c;
  // Eight writers with 25 lines each must leave exactly 200 lines; a rewrite that overwrote a
  // concurrent append would leave fewer.
  constexpr int kWriters = 8;
  constexpr int kEach = 25;
  std::atomic<int> done{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        auto ch = change("f" + std::to_string(w) + "_" + std::to_string(i));
        ch.rationale = "r";
        EXPECT_TRUE(rat::persist_rationales(c.dir.path(), std::nullopt, {ch}, 1));
      }
      ++done;
    });
  }
  while (done.load() < kWriters) {
    auto ok = rat::backfill_commit_shas(c.dir.path(), "c1");
    // The first backfill may run before any writer has created the log, so a missing file is
    // accepted here and other errors are not.
    EXPECT_TRUE(ok || ok.error().reason == zelk::Reason::not_found);
  }
  for (auto& t : writers) t.join();
  // Lines appended after the loop's last rewrite are still pending, so one more pass after the
  // joins is needed before checking that none remain.
  ASSERT_TRUE(rat::backfill_commit_shas(c.dir.path(), "c2"));
  auto lines = zelk::fs::read_lines(c.log());
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->size(), static_cast<std::size_t>(kWriters * kEach));
  for (const auto& line : *lines) EXPECT_EQ(line.find("pending"), std::string::npos) << line;
}

}  // namespace
