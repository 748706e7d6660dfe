// The dispatch assembly: repository roots, the noise filter, the window, the
// symbol delta and its ranking, and the edge cases of one repository's report.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "worklog/dispatch/dispatch.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace d = zelk::dispatch;
namespace stdfs = std::filesystem;
using zelk::Json;

namespace {

// HOME is put in the context only when given, so just the tests that expand `~` pass it.
zelk::repo::Context at(const stdfs::path& cwd, std::optional<std::string> home = std::nullopt) {
  zelk::repo::Context c;
  c.cwd = cwd;
  if (home) c.env["HOME"] = *home;
  return c;
}

zelk::intent_log::IntentRow row(std::string intent, std::optional<std::string> source) {
  zelk::intent_log::IntentRow r;
  r.intent = std::move(intent);
  r.source = std::move(source);
  return r;
}

}  // namespace

// Both noise rows come from hook_auto and have the capitalised tool name after a space. Changing
// one thing, the letter case, the tool, the source or the space, makes the row useful.
TEST(DispatchAssembly, NoiseFilter) {
  struct Case {
    std::string intent;
    std::optional<std::string> source;
    bool useful;
  } cases[] = {
      {"claude running Grep on src/", "hook_auto", false},
      {"ran Read on main.rs then", "hook_auto", false},
      {"NotebookRead on x", "hook_auto", true},  // no space before the name
      {"claude running grep on src/", "hook_auto", true},
      {"claude running Grep on src/", "agent", true},
      {"claude running Grep on src/", std::nullopt, true},
      {"claude running Edit on src/", "hook_auto", true},
  };
  for (const Case& c : cases) EXPECT_EQ(d::is_useful(row(c.intent, c.source)), c.useful) << c.intent;
}

// Units have fixed lengths: a month is 30 days (2,592,000 s) and a year 365 (31,536,000 s),
// whatever the calendar says. A span reaching back before 1970, such as 100000y, stops at 0
// instead of wrapping round. Dates mean midnight UTC and must exist, so 29 February passes for
// 2024 and fails for 2023.
TEST(DispatchAssembly, Windows) {
  const std::uint64_t now = 1'800'000'000;
  struct Case {
    std::string text;
    std::optional<std::uint64_t> since;
  } cases[] = {
      {"1w", now - 604'800}, {"2h", now - 7'200}, {"30d", now - 2'592'000}, {"1m", now - 2'592'000},
      {"1y", now - 31'536'000}, {"100000y", 0}, {"2026-01-01", 1'767'225'600}, {"2024-02-29", 1'709'164'800},
      {"2023-02-29", std::nullopt}, {"3x", std::nullopt}, {"w", std::nullopt}, {"", std::nullopt},
      {"-1d", std::nullopt}, {"1.5d", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(d::parse_since(c.text, now), c.since) << c.text;
}

// The unexported "a" comes last although it sorts first by name: the exported flag outweighs the
// name.
TEST(DispatchAssembly, Rank) {
  EXPECT_EQ(d::symbols::rank({{"b", true}, {"a", false}, {"c", true}}), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_TRUE(d::symbols::rank({}).empty());
}

TEST(DispatchAssembly, Roots) {
  zelk_test::GitRepo one;
  one.write("x", "1");
  one.git({"add", "."});
  one.git({"commit", "-qm", "x"});
  zelk_test::TempDir bare_dir;
  // The temporary GitRepo only lends its git command; the bare repository itself is created in
  // bare_dir.
  zelk_test::GitRepo{}.git({"init", "-q", "--bare", (bare_dir / "b.git").string()});
  const stdfs::path sub = one.root() / "deep" / "er";
  stdfs::create_directories(sub);

  // Without a list the working directory decides, and a folder two levels down still yields the
  // repository root.
  auto none = d::roots_from(std::nullopt, at(sub));
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(*none, std::vector<stdfs::path>{one.root()});

  // Both entries lead to one root: `~/../repo` through HOME, which relies on the fixture keeping
  // its home beside a folder named repo, and `sub` by walking up. The root is expected once, with
  // the blanks trimmed and the empty entries ignored.
  auto twice = d::roots_from(" ~/../repo , " + sub.string() + ",,", at(one.root(), one.home().string()));
  ASSERT_TRUE(twice) << twice.error().message;
  EXPECT_EQ(*twice, std::vector<stdfs::path>{one.root()});

  // A bare repository has its own message when it is the working directory, but as a list entry it
  // gets the general one. With two bad entries the message names the first.
  struct Bad {
    std::optional<std::string> list;
    stdfs::path cwd;
    std::string message;
  } bad[] = {
      {std::nullopt, one.outside(), "not inside a git repository — pass --repos"},
      {std::nullopt, bare_dir / "b.git", "a bare repository has no working tree"},
      {" , ,", one.root(), "no repositories in --repos"},
      {"/nonexistent/x, " + (bare_dir / "b.git").string(), one.root(),
       "`/nonexistent/x` is not inside a git repository"},
      {one.root().string() + "," + (bare_dir / "b.git").string(), one.root(),
       "`" + (bare_dir / "b.git").string() + "` is not inside a git repository"},
  };
  for (const Bad& b : bad) {
    auto r = d::roots_from(b.list, at(b.cwd));
    ASSERT_FALSE(r) << b.message;
    EXPECT_EQ(r.error().message, b.message);
  }
}

class DispatchRepo : public ::testing::Test {
 protected:
  // The commit time is passed in, so the windows and the six-hour intent limit can be tested to
  // the second. Everything in the working tree is staged, and --allow-empty permits a commit when
  // nothing was written.
  std::string commit(std::uint64_t at, const std::string& message) {
    repo.git({"add", "-A"});
    repo.git({"commit", "-qm", message, "--allow-empty"}, {.at = at, .input = std::nullopt});
    return repo.git({"rev-parse", "HEAD"});
  }
  d::RepoReport report(std::uint64_t since, std::uint64_t until, d::Counters* counters = nullptr) {
    return d::for_repo(repo.root(), std::nullopt, since, until, zelk::why::history::no_histories(), counters);
  }
  zelk_test::GitRepo repo;
};

TEST_F(DispatchRepo, TwoHundredCommitsAreDetailedTheRestCounted) {
  // 201 commits in one fast-import stream; the newest lies after `until`.
  std::string stream;
  // Commits 1 to 200 are dated 1,000,001 to 1,000,200 and commit 201 is dated 1,900,000, past the
  // `until` of 1,500,000. Each names its predecessor by mark, which makes one straight line. `data
  // 2` counts the bytes of the message, "c" and its newline.
  for (int i = 1; i <= 201; ++i) {
    stream += fmt::format("commit refs/heads/main\nmark :{}\ncommitter T <t@x> {} +0000\ndata 2\nc\n", i,
                          1'000'000 + (i == 201 ? 900'000 : i));
    if (i > 1) stream += fmt::format("from :{}\n", i - 1);
    stream += "\n";
  }
  repo.git({"fast-import", "--quiet"}, {.at = std::nullopt, .input = stream});
  // fast-import writes objects and refs but not the index or the working tree; the reset brings
  // both in line with main.
  repo.git({"reset", "-q", "--hard", "main"});
  const d::RepoReport r = report(0, 1'500'000);
  EXPECT_FALSE(r.problem);
  // 201 commits less the 200 places leaves one, the oldest, which is counted and not detailed.
  EXPECT_EQ(r.commits_not_detailed, 1u);
  // The newest is skipped yet used one of the 200 places.
  EXPECT_EQ(r.changes.size(), 199u);
  EXPECT_EQ(r.changes.front().at, 1'000'200u);
}

TEST_F(DispatchRepo, SymbolDeltaAndTheIntentWindowOfARootCommit) {
  const std::uint64_t t = 2'000'000;
  repo.write("a.py", "def kept():\n    return 1\n\ndef _gone():\n    return 2\n");
  const std::string root_sha = commit(t, "root");
  for (int i = 0; i < 61; ++i) repo.write(fmt::format("m/f{:02}.py", i), fmt::format("def f{:02}():\n    return 1\n", i));
  repo.write("a.py", "def kept():\n    return 1\n");
  // The length 13 takes in the literal's closing zero byte. The first two bytes are not valid
  // UTF-8, so the file yields no symbols, yet its name still makes it a source path that uses one
  // of the 60 places.
  repo.write("bin.rs", std::string("\xff\xfe fn x() {}", 13));
  commit(t + 100, "wide");
  // Same blobs again: parsed once thanks to the cache.
  repo.write("m/f00.py", "def f00():\n    return 2\n");
  commit(t + 200, "one more");
  // Written after the last commit, so the log is in no commit's file list. The two rows stand on
  // either side of the limit: 21,600 seconds before the root commit is still in time, 21,601 is
  // not.
  repo.write(".zelk/intent_log.jsonl",
             zelk::json::dump(Json{{"timestamp", t - 21'600}, {"agent_id", "codex"}, {"intent", "in time"}}) + "\n" +
                 zelk::json::dump(Json{{"timestamp", t - 21'601}, {"agent_id", "claude"}, {"intent", "too early"}}) +
                 "\n");
  d::Counters counters;
  const d::RepoReport r = report(0, t + 1'000, &counters);
  ASSERT_EQ(r.changes.size(), 3u);
  // Changes run newest first, so the root commit is the last of the three. It added a.py, but
  // without a parent there is nothing to compare with, and its lists stay empty.
  const auto& root = r.changes[2];
  EXPECT_EQ(root.sha, root_sha);
  EXPECT_TRUE(root.files.empty());
  EXPECT_TRUE(root.added.empty());
  ASSERT_TRUE(root.intent);
  EXPECT_EQ(root.intent->intent, "in time");
  const auto& wide = r.changes[1];
  EXPECT_EQ(wide.files.size(), 60u);
  EXPECT_EQ(wide.files_not_parsed, 3u);  // 63 paths: a.py, bin.rs and 61 under m/
  EXPECT_EQ(wide.files.front(), "a.py");
  // a.py sorts first and is therefore parsed. It still defines kept with the same body, so only
  // _gone is reported.
  EXPECT_EQ(wide.removed, (std::vector<std::string>{"_gone"}));
  EXPECT_EQ(wide.added.size(), 58u);  // m/f00.py .. m/f57.py within the 60
  EXPECT_TRUE(wide.changed.empty());
  EXPECT_EQ(r.changes[0].changed, (std::vector<std::string>{"f00"}));
  // The "wide" version of m/f00.py is needed twice, as the after side of that commit and as the
  // before side of the next, so at least one lookup is a hit.
  EXPECT_GT(counters.cache_hits, 0u);
}

// A failure is reported inside the RepoReport, not thrown. The branch asked for is kept even when
// it does not exist, and HEAD stands in when none was given.
TEST_F(DispatchRepo, ProblemsEndTheReport) {
  commit(100, "x");
  auto r = d::for_repo(repo.root(), std::string("no-such-branch"), 0, 1'000, zelk::why::history::no_histories());
  ASSERT_TRUE(r.problem);
  EXPECT_TRUE(r.problem->starts_with("fatal: ")) << *r.problem;
  EXPECT_EQ(r.branch, "no-such-branch");
  auto gone = d::for_repo(repo.outside() / "none", std::nullopt, 0, 1, zelk::why::history::no_histories());
  ASSERT_TRUE(gone.problem);
  EXPECT_TRUE(gone.problem->starts_with("not a git repository: ")) << *gone.problem;
  EXPECT_EQ(gone.branch, "HEAD");
}

namespace {

// One history with fixed sessions; every session's prompt is its id.
class FixedHistory : public zelk::why::history::History {
 public:
  explicit FixedHistory(std::vector<zelk::why::history::Session> s) : sessions_(std::move(s)) {}
  std::string id() const override { return "fixed"; }
  std::vector<zelk::why::history::Session> index(const zelk::why::history::Scope& scope) const override {
    std::vector<zelk::why::history::Session> out;
    for (const auto& s : sessions_)
      if (scope.keeps(s)) out.push_back(s);
    return out;
  }
  // The prompt is dated one second before the time asked for, so it precedes whichever commit is
  // being explained, and its text shows which session was picked.
  zelk::why::history::PromptBefore prompt_before(const zelk::why::history::Session& s, std::uint64_t t) const override {
    return {zelk::why::history::Prompt{"typed in " + s.id, t - 1}, 0};
  }

 private:
  std::vector<zelk::why::history::Session> sessions_;
};

class FixedHistories : public zelk::why::history::Histories {
 public:
  explicit FixedHistories(std::vector<zelk::why::history::Session> s) : sessions_(std::move(s)) {}
  // Finds nothing on purpose of the fake, so sessions can be reached only through installed().
  std::optional<std::pair<std::unique_ptr<zelk::why::history::History>, zelk::why::history::Session>> find_session(
      std::string_view) const override {
    return std::nullopt;
  }
  std::vector<std::unique_ptr<zelk::why::history::History>> installed() const override {
    std::vector<std::unique_ptr<zelk::why::history::History>> out;
    // Each call builds a new history with its own copy of the sessions, and the caller owns it.
    out.push_back(std::make_unique<FixedHistory>(sessions_));
    return out;
  }

 private:
  std::vector<zelk::why::history::Session> sessions_;
};

}  // namespace

TEST_F(DispatchRepo, PromptsThroughTheLoggedSessionElseTheLiveOne) {
  const std::uint64_t t = 3'000'000;
  repo.write("a.py", "def a():\n    return 1\n");
  commit(t, "first");
  repo.write("a.py", "def a():\n    return 2\n");
  commit(t + 100, "second");
  // Dated between the commits: too late to explain the first, and 50 seconds before the second,
  // which touches the same file.
  Json logged = {{"timestamp", t + 50}, {"agent_id", "codex"}, {"intent", "bump"}, {"file", "a.py"},
                 {"session_id", "s-logged"}};
  repo.write(".zelk/intent_log.jsonl", zelk::json::dump(logged) + "\n");
  const std::string root = repo.root().string();
  // At time t both s-logged (210 seconds long) and s-live (5,010 seconds) cover the first commit,
  // and the shorter wins. s-elsewhere is shorter still at 20 seconds, but ran in another
  // directory. At t + 100 only s-logged is still running.
  const FixedHistories histories({
      {"fixed", "s-logged", root, std::nullopt, t - 10, t + 200},
      {"fixed", "s-live", root + "/sub", std::nullopt, t - 5'000, t + 10},
      {"fixed", "s-elsewhere", "/somewhere/else", std::nullopt, t - 10, t + 10},
  });
  const d::RepoReport r = d::for_repo(repo.root(), std::nullopt, 0, t + 1'000, histories);
  ASSERT_EQ(r.changes.size(), 2u);
  // The newer commit's intent names its session.
  ASSERT_TRUE(r.changes[0].prompt);
  EXPECT_EQ(r.changes[0].prompt->text, "typed in s-logged");
  EXPECT_EQ(r.changes[0].prompt_basis, "the session the agent logged");
  // The root commit has no intent of its window (six hours before it): the
  // session that ran in the repository then, the shortest of those covering it.
  EXPECT_FALSE(r.changes[1].intent);
  ASSERT_TRUE(r.changes[1].prompt);
  EXPECT_EQ(r.changes[1].prompt->text, "typed in s-logged");
  EXPECT_EQ(r.changes[1].prompt_basis, "the session live in this repo at the time");
}
