// The timeline against the built `zelk`: rows that zelk logs while the page
// merges and splits are never lost, and both programs read the same history.

#include <set>
#include <tuple>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "timeline/timeline_support.hpp"

namespace zelk_shell {
namespace {

// Runs the real program in the fixture's repository, so the page's commands and zelk work on one
// and the same log file.
class WithBuiltZelk : public Timeline {
 protected:
  WithBuiltZelk() { git_init(); }
  // HOME points into the test directory, and the cloud and agent variables are given no value, so
  // settings of the person running the tests do not change the outcome.
  zelk::proc::Command zelk(std::vector<std::string> args) const {
    zelk::proc::Command cmd;
    cmd.program = ZELK_BUILT_ZELK;
    cmd.args = std::move(args);
    cmd.cwd = dir.path();
    cmd.env = {{"HOME", dir.path().string()}, {"ZELK_CLOUD_URL", std::nullopt}, {"ZELK_CLOUD_TOKEN", std::nullopt},
               {"ZELK_AGENT", std::nullopt}};
    cmd.timeout = std::chrono::seconds(60);
    return cmd;
  }
  // A failed run is noted as a test failure with the program's stderr, but the function still
  // returns what was printed, or an empty string if the program could not be run.
  std::string zelk_out(std::vector<std::string> args) const {
    auto out = zelk::proc::run(zelk(std::move(args)));
    EXPECT_TRUE(out && out->success()) << (out ? out->err : out.error().message);
    return out ? out->out : std::string();
  }
};

TEST_F(WithBuiltZelk, SixteenLoggersLoseNoRowWhileThePageMergesAndSplits) {
  std::string seed;
  // Number and timestamp are the same for each seed, so the calls below can address seed 7 as
  // timestamp 7.
  for (int i = 1; i <= 40; ++i) seed += fmt::format(R"({{"timestamp":{},"agent_id":"page","intent":"seed {}"}})" "\n", i, i);
  spit(log(), seed);
  constexpr int kProcs = 16, kEach = 4;
  std::vector<std::thread> loggers;
  std::atomic<int> failures{0};
  // The loggers start before the page's first merge so that both sides write at once. The index is
  // captured by value, since the loop changes it while the threads run.
  for (int p = 0; p < kProcs; ++p)
    loggers.emplace_back([&, p] {
      for (int k = 0; k < kEach; ++k) {
        auto out = zelk::proc::run(zelk({"log-intent", fmt::format("logged by {} #{}", p, k)}));
        if (!out || !out->success()) ++failures;
      }
    });
  // Merges the pairs 1 and 2 up to 19 and 20, which turns twenty rows into ten. The splits then
  // add ten rows from seeds 21 to 30, and seeds 31 to 40 keep their text.
  for (int i = 1; i <= 20; i += 2) ok("zelk_intent_merge", {{"repoRoot", root()}, {"intentTsA", i}, {"intentTsB", i + 1}});
  for (int i = 21; i <= 30; ++i)
    ok("zelk_intent_split", {{"repoRoot", root()}, {"intentTs", i}, {"keepFiles", Json::array()},
                             {"moveFiles", Json::array()}, {"newIntent", fmt::format("split of {}", i)}});
  // The page goes on rewriting the log for as long as the loggers write.
  std::atomic<int> running{kProcs};
  // Joining blocks, so a thread of its own does it and counts down, which leaves this thread free
  // to keep rewriting the log until the last logger has ended.
  std::thread watcher([&] {
    for (auto& t : loggers) {
      t.join();
      --running;
    }
  });
  int rewrites = 0;
  while (running.load() > 0) {
    // A new file name on each pass gives row 40 a different path to take in each time.
    ok("zelk_intent_attribute", {{"repoRoot", root()}, {"filePaths", {fmt::format("f{}.rs", rewrites)}}, {"intentTs", 40}});
    ++rewrites;
  }
  watcher.join();
  ASSERT_EQ(failures.load(), 0);

  // A multiset keeps duplicates, so a lost row shows as 0 and one written twice as 2.
  std::multiset<std::string> texts;
  for (const Json& row : log_rows()) texts.insert(row["intent"].get<std::string>());
  for (int p = 0; p < kProcs; ++p)
    for (int k = 0; k < kEach; ++k) EXPECT_EQ(texts.count(fmt::format("logged by {} #{}", p, k)), 1u) << p << " " << k;
  // A merged row holds both texts with the later one first, so seeds 1 and 2 become "seed 2", a
  // newline and "seed 1".
  for (int i = 1; i <= 20; i += 2) EXPECT_EQ(texts.count(fmt::format("seed {}\nseed {}", i + 1, i)), 1u) << i;
  for (int i = 21; i <= 30; ++i) EXPECT_EQ(texts.count(fmt::format("split of {}", i)), 1u) << i;
  // 16 times 4 logged rows, 30 left from the 40 seeds after ten merges, and 10 from the splits:
  // 104 in all.
  EXPECT_EQ(log_rows().size(), std::size_t{kProcs * kEach + 30 + 10});
}

TEST_F(WithBuiltZelk, BothProgramsReadTheSameHistory) {
  // The page's row opens the log; zelk's own row joins it.
  services.context.env["ZELK_BIN"] = (dir.path() / "no-zelk").string();
  zelk_cli::forget_resolved_zelk();
  // Zelk stamps its row from the real clock, so the page's clock is set five seconds before now to
  // make its row the older one.
  clock_secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() - 5;
  ok("zelk_log_intent", {{"repoRoot", root()}, {"intent", "logged by the page"}, {"agentId", "desk"},
                         {"changeset", Json::parse(R"({"files":[{"path":"src/p.rs","status":"M"}]})")}});
  zelk_out({"log-intent", "logged by zelk", "--file", "src/z.rs"});

  // (intent, timestamp, agent) as each program reports them.
  using Seen = std::set<std::tuple<std::string, std::uint64_t, std::string>>;
  // The two programs use different key names, such as what, when and who, so each entry is reduced
  // to the same triple before comparing.
  auto seen = [](const Json& text, const Json& when, const Json& who) {
    return std::make_tuple(text.get<std::string>(), when.get<std::uint64_t>(), who.get<std::string>());
  };
  Seen page;
  for (const Json& r : ok("zelk_intent_recent", {{"repoRoot", root()}})) page.insert(seen(r["intent"], r["timestamp"], r["agent_id"]));
  Seen query;
  const Json listed = Json::parse(zelk_out({"intents", "query", "--json", "--since-hours", "0"}));
  for (const Json& e : listed["entries"])
    query.insert(seen(e["intent"], e["timestamp"], e["agent_id"]));
  Seen ask;
  const Json answer = Json::parse(zelk_out({"ask", "--json", "--limit", "10", "recent"}));
  // The answer can name other stores too; hits from those are left out.
  for (const Json& h : answer["hits"])
    if (h["store"] == "intent") ask.insert(seen(h["what"], h["when"], h["who"]));
  // The size is checked as well because three empty sets would also be equal.
  EXPECT_EQ(page.size(), 2u);
  EXPECT_EQ(page, query);
  EXPECT_EQ(page, ask);
}

}  // namespace
}  // namespace zelk_shell
