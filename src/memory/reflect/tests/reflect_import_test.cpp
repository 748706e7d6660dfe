// Reflection over a fixture of intent rows and snapshot names, and import of a fixture of fact files.

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "memory/episodic/episodic.hpp"
#include "memory/import/import.hpp"
#include "memory/reflect/reflect.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::memory {
namespace {

// 08:00 UTC on its day (1800000000 mod 86400 is 28800), so signals a few minutes earlier share the
// same day number.
constexpr std::uint64_t kNow = 1'800'000'000;

// A temporary git checkout with a fixed clock. The model fails and there is no signing key, so the
// writes under test must succeed without either.
struct Repo {
  zelk_test::TempDir dir;
  reconcile::WriteServices services;
  Repo() {
    zelk_test::git_init(dir.path());
    services.model = [](std::string_view) -> Result<std::string> { return fail("no model"); };
    services.key = [] { return std::optional<zelk_attestation::SigningKey>(); };
  }
  repo::Context context() const {
    auto c = repo::Context::at(dir.path());
    c.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
    return c;
  }
  // Adds one JSON line to the intent log by rewriting the file with the new row at its end, so
  // rows stay in call order.
  void intent(std::uint64_t ts, std::string file, std::string type, std::string text) {
    Json row{{"timestamp", ts}, {"intent", text}, {"agent_id", "a"}, {"file", file}, {"intent_type", type}};
    std::string old = zelk_test::read_text(dir / ".zelk/intent_log.jsonl");
    zelk_test::write_text(dir / ".zelk/intent_log.jsonl", old + row.dump() + "\n");
  }
  // The body is a bare "{}" because reflection takes both path and time from the file name.
  void snapshot(std::string encoded, std::uint64_t millis) {
    zelk_test::write_text(dir / ".zelk/snapshots" / (encoded + "__" + std::to_string(millis) + ".json"), "{}");
  }
};

TEST(MemoryReflect, RulesFireOnTheirEvidenceAndTheWatermarkStopsRepeats) {
  Repo r;
  const std::uint64_t day = 86400;
  // Fixes at 0, 4.5 and 9 days before now: three fixes on three distinct days, enough for two
  // rules at once.
  for (int i = 0; i < 3; ++i) r.intent(kNow - day * 9 * static_cast<std::uint64_t>(i) / 2, "src/parser.cpp", "BugFix", "fix the tokenizer");
  // Two fixes on one day stay below both thresholds, so src/other.cpp must not appear.
  r.intent(kNow - 10, "src/other.cpp", "BugFix", "one");
  r.intent(kNow - 11, "src/other.cpp", "BugFix", "two");
  r.intent(kNow - 12, (r.dir / "src/abs.cpp").string(), "Refactor", "absolute path inside");
  r.intent(kNow - 13, "../outside.cpp", "BugFix", "outside");
  // Eight snapshots within eight seconds reach the churn threshold, but they share one day and so
  // give no sustained focus.
  for (int i = 0; i < 8; ++i) r.snapshot("src__hot.rs", (kNow - 100 - static_cast<std::uint64_t>(i)) * 1000);
  r.snapshot("src__lib.rs", 1700000000123);  // outside the 30-day window
  r.snapshot("notes", 5);                   // no "__"
  // The helper appends its own "__5", so the time is read as 5 milliseconds, second 0, and the
  // name falls to the cutoff.
  r.snapshot("a__12x", 5);
  const MemoryStore store(r.context());
  std::ostringstream out;
  auto dry = reflect::run(store, std::nullopt, false, false, r.services, out, term::Paint{});
  ASSERT_TRUE(dry) << dry.error().message;
  std::vector<std::string> rules;
  for (const auto& c : dry->candidates) rules.push_back(c.rule + " " + c.file);
  // Files come in path order, and within a file the rules follow their order in run().
  EXPECT_EQ(rules, (std::vector<std::string>{"churn src/hot.rs", "bugfix-recurrence src/parser.cpp",
                                             "sustained-focus src/parser.cpp"}));
  // Seven intent rows, the one outside the repository included, plus eight snapshots.
  EXPECT_EQ(dry->signals, 15u);
  EXPECT_EQ(dry->candidates[1].content,
            "src/parser.cpp is a fragile spot: 3 bug-fix intents over 9d — latest: \"fix the tokenizer\"");
  EXPECT_EQ(dry->candidates[1].tags, (std::vector<std::string>{"reflection", "bugfix-recurrence", "file:src/parser.cpp"}));
  EXPECT_TRUE(store.load().gotchas.empty());
  EXPECT_NE(out.str().find("re-run without --dry-run to promote"), std::string::npos);

  std::ostringstream applied;
  auto first = reflect::run(store, std::nullopt, true, true, r.services, applied, term::Paint{});
  ASSERT_TRUE(first) << first.error().message;
  // Two of the three go to gotchas; sustained-focus goes to the context section.
  EXPECT_EQ(first->promoted, 3u);
  EXPECT_EQ(json::parse(applied.str())->at("promoted"), 3);
  EXPECT_EQ(store.load().gotchas.size(), 2u);
  const auto mark = json::parse(zelk_test::read_text(r.dir / ".zelk/memory-reflect.json"));
  ASSERT_TRUE(mark);
  EXPECT_EQ((*mark)["runs"], 1);
  // The newest signal is the first parser row, at kNow itself.
  EXPECT_EQ((*mark)["last_ts"], kNow);

  std::ostringstream again;
  auto second = reflect::run(store, std::nullopt, false, false, r.services, again, term::Paint{});
  ASSERT_TRUE(second);
  // The evidence is unchanged and none of it is strictly newer than the mark, so the same history
  // yields nothing.
  EXPECT_EQ(second->patterns_found, 0u);
  EXPECT_NE(again.str().find("nothing new since the last reflection"), std::string::npos);
  EXPECT_EQ(reflect::quote(std::string(200, 'x')).size(), std::string(" \xE2\x80\x94 latest: \"\"").size() + 160);
}

TEST(MemoryImport, FactFilesFoldThroughTheReconciledWrite) {
  Repo r;
  const auto src = r.dir / "facts";
  // Byte order mark and mixed line endings must not hide the front matter. The nested type
  // "feedback" wins over the top-level "project", as the tag below shows, and the session id ends
  // up in added_by.
  zelk_test::write_text(src / "a.md", "\xEF\xBB\xBF---\r\ntype: project\nmetadata:\n  type: feedback\n  originSessionId: s-1\n---\nAlways run the linter\n");
  // The body is blank, so the description becomes the content.
  zelk_test::write_text(src / "b.md", "---\ndescription: Only a description\ntype: 'user'\n---\n   \n");
  // Front matter that is not closed is kept as plain text, opening dashes included.
  zelk_test::write_text(src / "c.md", "---\nnever closed\nbody text\n");
  zelk_test::write_text(src / "d.md", "plain fact, no front matter\n");
  // Counted in the total but not imported: it has neither body nor description.
  zelk_test::write_text(src / "e.md", "---\ntype: 42\n---");
  zelk_test::write_text(src / "MEMORY.md", "index\n");
  zelk_test::write_text(src / "f.MD", "skipped\n");
  const MemoryStore store(r.context());
  auto dry = import::run_import(store, src, false, r.services);
  ASSERT_TRUE(dry);
  // a.md to e.md. The index MEMORY.md and the upper-case extension of f.MD are left out of the
  // count.
  EXPECT_EQ(dry->total, 5u);
  EXPECT_EQ(dry->imported, 4u);
  EXPECT_EQ(dry->by_section, (std::map<std::string, std::size_t>{{"context", 2}, {"conventions", 2}}));
  EXPECT_TRUE(store.load().context.empty());

  auto first = import::run_import(store, src, true, r.services);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->imported, 4u);
  const ProjectMemory m = store.load();
  ASSERT_EQ(m.conventions.size(), 2u);
  EXPECT_EQ(m.conventions[0].content, "Always run the linter");
  EXPECT_EQ(m.conventions[0].tags, (std::vector<std::string>{"feedback", "imported:claude-code"}));
  EXPECT_EQ(m.conventions[0].added_by, "claude-code:s-1");
  EXPECT_EQ(m.conventions[1].content, "Only a description");
  ASSERT_EQ(m.context.size(), 2u);
  EXPECT_EQ(m.context[0].content, "---\nnever closed\nbody text");
  EXPECT_EQ(m.context[1].tags, (std::vector<std::string>{"note", "imported:claude-code"}));

  auto second = import::run_import(store, src, true, r.services);
  ASSERT_TRUE(second);
  // A second import of the same files finds the four facts already stored and adds none.
  EXPECT_EQ(second->deduped, 4u);
  EXPECT_EQ(second->imported, 0u);

  std::ostringstream out;
  // An unsupported source is reported as a message, not as a failed result.
  ASSERT_TRUE(import::run_command(store, std::nullopt, "codex", false, false, r.services, out, term::Paint{}));
  EXPECT_EQ(out.str(), "Importing from 'codex' is not yet supported — only Claude Code for now.\n");
  std::ostringstream missing;
  // A missing directory is also a normal outcome, and "Claude" is accepted in this case.
  ASSERT_TRUE(import::run_command(store, (r.dir / "README").string(), "Claude", true, false, r.services, missing,
                                  term::Paint{}));
  EXPECT_EQ(missing.str(), "No memory directory at " + (r.dir / "README").string() + " — nothing to import.\n");

  zelk_test::TempDir home;
  // The directory is created first, under the encoded name of the project path. Slash, space, dot
  // and the two-byte "é" each turn into a single dash.
  std::filesystem::create_directories(home / ".claude/projects/-home-dev-my-repo-x-/memory");
  EXPECT_EQ(import::default_source_dir("/home/dev/my repo.xé", home.path()),
            home / ".claude/projects/-home-dev-my-repo-x-/memory");
}

TEST(MemoryEpisodic, AgesAndTruncation) {
  struct Case {
    std::uint64_t age;
    const char* label;
  };
  // Each pair sits on the two sides of a unit change, and the division rounds down: 3599 seconds
  // are 59 minutes, 86399 are 23 hours.
  for (const auto& c : {Case{59, "just now"}, Case{60, "1m ago"}, Case{3599, "59m ago"}, Case{3600, "1h ago"},
                        Case{86399, "23h ago"}, Case{86400, "1d ago"}})
    EXPECT_EQ(episodic::humanize_age(100000, 100000 - c.age), c.label) << c.age;
  // An event later than now must not wrap the unsigned difference into a huge age.
  EXPECT_EQ(episodic::humanize_age(10, 20), "just now");
  EXPECT_EQ(episodic::truncate(std::string(280, 'a')), std::string(280, 'a'));
  // The limit covers the kept text only; the ellipsis comes on top of the 280 characters.
  EXPECT_EQ(episodic::truncate(std::string(281, 'a')), std::string(280, 'a') + "…");
  Repo r;
  auto none = episodic::recall(r.context(), std::nullopt, std::string(""), 0);
  EXPECT_EQ(none.narration, "No episodic events in the last 168 hours matching ''.");
}

}  // namespace
}  // namespace zelk::memory
