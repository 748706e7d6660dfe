// The session table's join and order, and the order of subagent runs.

#include <gtest/gtest.h>
#include <sys/time.h>

#include <nlohmann/json.hpp>

#include "history/cmd_sessions/cmd_sessions.hpp"
#include "history/subagents/subagents.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk::cmd_sessions;
using zelk::session::AgentSession;
using zelk::session::SessionPhase;

AgentSession recorded(const std::string& id, std::uint64_t last, SessionPhase phase = SessionPhase::Idle) {
  AgentSession s;
  s.session_id = id;
  s.agent_id = "claude";
  s.phase = phase;
  s.last_activity = last;
  return s;
}

TEST(SessionTable, JoinsDerivedSessionsAndOrdersNewestFirst) {
  const auto derived = sessions_from_intents(
      R"({"session_id":" r2 ","timestamp":5000,"intent":"x"})" "\n"
      R"({"session_id":"d1","timestamp":1000})" "\n"
      R"({"session_id":"d1","timestamp":900})" "\n"
      R"({"session_id":"   ","timestamp":4000})" "\n"
      R"({"session_id":"z","timestamp":0})" "\n"
      "not json\n");
  ASSERT_EQ(derived.size(), 2u);
  EXPECT_EQ(derived.at("d1").intents, 2u);
  EXPECT_EQ(derived.at("d1").first, 900u);
  EXPECT_EQ(derived.at("d1").last, 1000u);
  // r1 and the derived-only d1 share a time: recorded first, then derived.
  const auto table = rows({recorded("r1", 1000), recorded("r2", 100), recorded("r3", 1000, SessionPhase::Ended)},
                          derived, 2000, [](std::uint32_t) { return false; });
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0].recorded->session_id, "r2");  // placed by its later intent
  EXPECT_EQ(table[0].activity, 5000u);
  EXPECT_EQ(table[1].recorded->session_id, "r1");
  EXPECT_EQ(table[2].recorded->session_id, "r3");
  EXPECT_FALSE(table[3].recorded);
  EXPECT_EQ(table[3].derived->session_id, "d1");
  EXPECT_EQ(table[1].status, "IDLE");
  EXPECT_EQ(table[2].status, "ENDED");
  EXPECT_EQ(table[3].status, "IDLE");
}

TEST(SubagentRuns, ReadSidecarsAndOrderByLastWriteThenId) {
  zelk_test::TempDir dir;
  const stdfs::path log = dir.path() / "sess.jsonl";
  zelk_test::write_text(log, "{}\n");
  const stdfs::path sub = dir.path() / "sess" / "subagents";
  auto add = [&](const std::string& id, std::optional<std::uint64_t> mtime, const std::string& meta) {
    zelk_test::write_text(sub / (id + ".jsonl"), "{}\n");
    if (!meta.empty()) zelk_test::write_text(sub / (id + ".meta.json"), meta);
    if (mtime) {
      struct timeval tv[2] = {{static_cast<time_t>(*mtime), 0}, {static_cast<time_t>(*mtime), 0}};
      ASSERT_EQ(::utimes((sub / (id + ".jsonl")).c_str(), tv), 0);
    }
  };
  add("c", 100, R"({"agentType":"Explore","description":"look","spawnDepth":2,"isFork":true,"parentAgentId":"p"})");
  add("b", 50, "");
  add("a", 50, R"({"agent_type":"general-purpose","worktree_branch":"wt","model":" opus ","description":"  "})");
  const auto runs = zelk::subagents::runs_of(log);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].agent_id, "a");
  EXPECT_EQ(runs[1].agent_id, "b");
  EXPECT_EQ(runs[2].agent_id, "c");
  EXPECT_EQ(zelk::json::dump(runs[2].to_json()),
            R"({"agent_id":"c","agent_type":"Explore","description":"look","spawn_depth":2,"is_fork":true,)"
            R"("parent_agent_id":"p","last_write":100})");
  EXPECT_EQ(zelk::json::dump(runs[0].to_json()),
            R"({"agent_id":"a","agent_type":"general-purpose","description":"","spawn_depth":1,"is_fork":false,)"
            R"("model":"opus","worktree_branch":"wt","last_write":50})");
  // Without a sidecar: a worker one level down, of the kind "subagent".
  EXPECT_EQ(zelk::json::dump(runs[1].to_json()),
            R"({"agent_id":"b","agent_type":"subagent","description":"","spawn_depth":1,"is_fork":false,"last_write":50})");
  EXPECT_TRUE(zelk::subagents::runs_of(dir.path() / "none.jsonl").empty());
}

// Claude Code names a worker's transcript "agent-<id>.jsonl": the id is what follows, and a name that is
// the prefix alone names no worker.
TEST(SubagentRuns, TheAgentPrefixIsNotPartOfTheId) {
  zelk_test::TempDir dir;
  const stdfs::path log = dir.path() / "sess.jsonl";
  zelk_test::write_text(log, "{}\n");
  const stdfs::path sub = dir.path() / "sess" / "subagents";
  for (const char* name : {"agent-a1b2", "agent-", "plain", "agents"}) zelk_test::write_text(sub / (std::string(name) + ".jsonl"), "{}\n");
  std::vector<std::string> ids;
  for (const auto& r : zelk::subagents::runs_of(log)) ids.push_back(r.agent_id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a1b2", "agents", "plain"}));
}

}  // namespace
