// The intent log readers over rows the built `zelk` wrote, judged by what
// `zelk intents query --json` reads from the same log.

#include <map>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "history/history_support.hpp"

#ifdef ZELK_BUILT_ZELK

namespace zelk_shell {
namespace {

class BuiltZelk : public HistoryCommands {
 protected:
  // Runs in the repository root, so the program works on the same repository whose path the
  // readers are given.
  zelk::proc::Output zelk(std::vector<std::string> args) { return zelk_test::run(ZELK_BUILT_ZELK, std::move(args), repo.root()); }
  zelk_test::GitRepo repo;
};

TEST_F(BuiltZelk, IntentLogReadersAgreeWithIntentsQuery) {
  spit(repo.root() / ".zelk" / "intent_log.jsonl", "");  // the repository has opted in
  for (int i = 0; i < 6; ++i) {
    // Odd rounds log under one agent and even rounds under the other, which gives three rows for
    // each. The variable is scoped to the round.
    zelk_test::ScopedEnv agent("ZELK_AGENT", i % 2 ? "claude" : "codex");
    const auto out = zelk({"log-intent", "--file", "src/a.rs", "--type", "BugFix", "reason number " + std::to_string(i)});
    ASSERT_EQ(out.exit_code, 0) << out.err;
  }
  // A neighbour whose name starts like the log's. Its text is not JSON, and the comparisons below
  // expect no row from it.
  spit(repo.root() / ".zelk" / "intent_log.jsonl.note", "not the log");
  const auto out = zelk({"intents", "query", "--since-hours", "0", "--limit", "500", "--json"});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  const Json query = Json::parse(out.out);
  using Row = std::tuple<std::int64_t, std::string, std::string>;
  // A multiset compares the rows without regard to order and still counts duplicates, so a row
  // read twice or dropped shows up.
  std::multiset<Row> theirs;
  for (const Json& e : query["entries"])
    theirs.emplace(e["timestamp"].get<std::int64_t>(), e["agent_id"].get<std::string>(), e["intent"].get<std::string>());
  ASSERT_EQ(theirs.size(), 6u);

  const Json all = ok("zelk_read_intent_log", {{"repoRoot", repo.root().string()}});
  std::multiset<Row> ours;
  for (const Json& e : all) ours.emplace(e["timestamp"].get<std::int64_t>(), e["agent"], e["intent"]);
  EXPECT_EQ(ours, theirs);
  // Newest first. Equal neighbours are allowed because several of the six rows can be written
  // within one second.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1]["timestamp"], all[i]["timestamp"]);

  // A start of 0 reaches back to the epoch, so this count covers the whole log despite the
  // command's name.
  EXPECT_EQ(ok("zelk_count_intents_today", {{"repoRoot", repo.root().string()}, {"sinceTs", 0}}),
            query["total_matches"]);
  const Json claude = ok("zelk_read_intent_log_v2", {{"repoRoot", repo.root().string()}, {"limit", 10}, {"agent", "claude"}});
  // Counted from the program's own rows: rounds 1, 3 and 5 make 3. That is below the limit of 10,
  // hence no further page.
  std::size_t want = 0;
  for (const Row& r : theirs) want += std::get<1>(r) == "claude";
  EXPECT_EQ(claude["entries"].size(), want);
  EXPECT_EQ(claude["has_more"], false);
}

}  // namespace
}  // namespace zelk_shell

#endif
