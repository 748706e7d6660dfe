// The session table's join and order, and the order of subagent runs.

#include <gtest/gtest.h>
#include <sys/time.h>

#include <sstream>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "history/cmd_sessions/cmd_sessions.hpp"
#include "history/subagents/subagents.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk::cmd_sessions;
using zelk::session::AgentSession;
using zelk::session::SessionPhase;

// Fields left unset keep their defaults, so a test that needs a branch, a pid or tokens sets them
// on the returned value. The agent is "claude" unless a test replaces it.
AgentSession recorded(const std::string& id, std::uint64_t last, SessionPhase phase = SessionPhase::Idle) {
  AgentSession s;
  s.session_id = id;
  s.agent_id = "claude";
  s.phase = phase;
  s.last_activity = last;
  return s;
}

TEST(SessionTable, JoinsDerivedSessionsAndOrdersNewestFirst) {
  // The id is trimmed before it is used as the key, so " r2 " lands under "r2". A blank id, a time
  // of 0 and a line that is not JSON add no session and do not stop the reading.
  const auto derived = sessions_from_intents(
      R"({"session_id":" r2 ","timestamp":5000,"intent":"x"})" "\n"
      R"({"session_id":"d1","timestamp":1000})" "\n"
      R"({"session_id":"d1","timestamp":900})" "\n"
      R"({"session_id":"   ","timestamp":4000})" "\n"
      R"({"session_id":"z","timestamp":0})" "\n"
      "not json\n");
  ASSERT_EQ(derived.size(), 2u);
  EXPECT_EQ(derived.at("d1").intents, 2u);
  // The two d1 rows stand newest first in the log, so first and last have to come from comparing
  // times (900 and 1000), not from file order.
  EXPECT_EQ(derived.at("d1").first, 900u);
  EXPECT_EQ(derived.at("d1").last, 1000u);
  // r1 and the derived-only d1 share a time: recorded first, then derived.
  const auto table = rows({recorded("r1", 1000), recorded("r2", 100), recorded("r3", 1000, SessionPhase::Ended)},
                          derived, 2000, [](std::uint32_t) { return false; });
  // Three recorded sessions and two derived ones make four rows, because r2 is in both sets and
  // its halves are joined into one row.
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0].recorded->session_id, "r2");  // placed by its later intent
  EXPECT_EQ(table[0].activity, 5000u);
  EXPECT_EQ(table[1].recorded->session_id, "r1");
  EXPECT_EQ(table[2].recorded->session_id, "r3");
  EXPECT_FALSE(table[3].recorded);
  EXPECT_EQ(table[3].derived->session_id, "d1");
  // The clock is 2000 and the pid check answers false throughout, so r1, 1000 seconds old, is idle
  // by age alone, while r3 with the same time is ended by its recorded phase. The row without a
  // recorded half gets its status from its own time.
  EXPECT_EQ(table[1].status, "IDLE");
  EXPECT_EQ(table[2].status, "ENDED");
  EXPECT_EQ(table[3].status, "IDLE");
}

TEST(SubagentRuns, ReadSidecarsAndOrderByLastWriteThenId) {
  zelk_test::TempDir dir;
  // The workers of a log live beside it, in a folder named after the log without its extension:
  // sess.jsonl leads to sess/subagents.
  const stdfs::path log = dir.path() / "sess.jsonl";
  zelk_test::write_text(log, "{}\n");
  const stdfs::path sub = dir.path() / "sess" / "subagents";
  // Writes a transcript, then its sidecar if there is one, and sets the time last, since writing
  // the transcript again would move it. The lambda must return void for ASSERT_EQ to compile, and
  // a failure there leaves only the lambda, not the test.
  auto add = [&](const std::string& id, std::optional<std::uint64_t> mtime, const std::string& meta) {
    zelk_test::write_text(sub / (id + ".jsonl"), "{}\n");
    if (!meta.empty()) zelk_test::write_text(sub / (id + ".meta.json"), meta);
    if (mtime) {
      struct timeval tv[2] = {{static_cast<time_t>(*mtime), 0}, {static_cast<time_t>(*mtime), 0}};
      ASSERT_EQ(::utimes((sub / (id + ".jsonl")).c_str(), tv), 0);
    }
  };
  // The sidecar here uses camelCase keys and the one for "a" below uses snake_case, so both
  // spellings are covered. The one for "a" also has a padded model, which comes out trimmed, and a
  // blank description, which comes out empty.
  add("c", 100, R"({"agentType":"Explore","description":"look","spawnDepth":2,"isFork":true,"parentAgentId":"p"})");
  add("b", 50, "");
  add("a", 50, R"({"agent_type":"general-purpose","worktree_branch":"wt","model":" opus ","description":"  "})");
  const auto runs = zelk::subagents::runs_of(log);
  ASSERT_EQ(runs.size(), 3u);
  // Added as c, b, a and read back as a, b, c: the oldest write comes first, and the tie at 50
  // between a and b is settled by id.
  EXPECT_EQ(runs[0].agent_id, "a");
  EXPECT_EQ(runs[1].agent_id, "b");
  EXPECT_EQ(runs[2].agent_id, "c");
  // Comparing the dumped text pins the key order as well as the values. Keys such as model and
  // worktree_branch are left out when the sidecar has none, while description, spawn_depth and
  // is_fork are written even at their defaults.
  EXPECT_EQ(zelk::json::dump(runs[2].to_json()),
            R"({"agent_id":"c","agent_type":"Explore","description":"look","spawn_depth":2,"is_fork":true,)"
            R"("parent_agent_id":"p","last_write":100})");
  EXPECT_EQ(zelk::json::dump(runs[0].to_json()),
            R"({"agent_id":"a","agent_type":"general-purpose","description":"","spawn_depth":1,"is_fork":false,)"
            R"("model":"opus","worktree_branch":"wt","last_write":50})");
  // Without a sidecar: a worker one level down, of the kind "subagent".
  EXPECT_EQ(zelk::json::dump(runs[1].to_json()),
            R"({"agent_id":"b","agent_type":"subagent","description":"","spawn_depth":1,"is_fork":false,"last_write":50})");
  // Neither this log nor a folder for it exists, and the answer is an empty list, not an error.
  EXPECT_TRUE(zelk::subagents::runs_of(dir.path() / "none.jsonl").empty());
}

// Claude Code names a worker's transcript "agent-<id>.jsonl": the id is what follows, and a name that is
// the prefix alone names no worker.
TEST(SubagentRuns, TheAgentPrefixIsNotPartOfTheId) {
  zelk_test::TempDir dir;
  const stdfs::path log = dir.path() / "sess.jsonl";
  zelk_test::write_text(log, "{}\n");
  const stdfs::path sub = dir.path() / "sess" / "subagents";
  // "agents" checks that the dash belongs to the prefix: it starts with "agent" but keeps its
  // whole name as the id. "agent-" gives no run, so four files yield three ids.
  for (const char* name : {"agent-a1b2", "agent-", "plain", "agents"}) zelk_test::write_text(sub / (std::string(name) + ".jsonl"), "{}\n");
  std::vector<std::string> ids;
  for (const auto& r : zelk::subagents::runs_of(log)) ids.push_back(r.agent_id);
  // The files are written one after another without set times, so the order of the runs depends on
  // the clock. Sorting keeps the check about the ids alone.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a1b2", "agents", "plain"}));
}

// What each row of the log adds to its session: the agent, the developer,
// the files and the headline, by the rules the list shows them with.
TEST(DerivedSessions, AgentsDevelopersFilesAndTheHeadline) {
  const auto derived = sessions_from_intents(
      // No usable time: not counted at all.
      R"({"session_id":"t","timestamp":"5","intent":"x"})" "\n"
      R"({"session_id":"t","timestamp":-3,"intent":"x"})" "\n"
      R"({"session_id":"t","timestamp":1.5,"intent":"x"})" "\n"
      // Placeholder agents never fill it; the first real one does and stays.
      R"({"session_id":"a","timestamp":50,"agent_id":"unknown","intent":"","developer":"  "})" "\r\n"
      R"({"session_id":" a","timestamp":40,"agent_id":"hook_auto","intent":"Claude Bash: ls","file":" x.cpp "})" "\n"
      "   \n"
      R"({"session_id":"a ","timestamp":60,"agent_id":"codex","intent":"ran tests","writes_paths":["y.cpp"," x.cpp",7,null,"  "]})" "\n"
      R"({"session_id":"a","timestamp":70,"agent_id":"claude","intent":"tidy the parser","developer":" Ann "})" "\n"
      R"({"session_id":"a","timestamp":30,"agent_id":"  ","intent":"rename the flag","developer":"Bob","developer_handle":"ann@x"})" "\n"
      R"({"session_id":"a","timestamp":20,"intent":"Codex Shell: make"})" "\n"
      // Same authorship: the earlier time wins, whatever the file order.
      R"({"session_id":"b","timestamp":90,"intent":"first in the file"})" "\n"
      R"({"session_id":"b","timestamp":80,"intent":"earlier in time"})" "\n"
      R"({"session_id":"b","timestamp":80,"intent":"a tie keeps the first"})" "\n");
  // Only "a" and "b" remain: the "t" rows have a string, a negative and a fractional time, and
  // none of these opens a session.
  ASSERT_EQ(derived.size(), 2u);
  const auto& a = derived.at("a");
  EXPECT_EQ(a.session_id, "a");
  // "First" means first in the log, not earliest in time: codex at 60 stands before claude at 70.
  // The rows at 50 and 40 come earlier still but carry placeholders.
  EXPECT_EQ(a.agent, "codex");
  // The padded ids " a" and "a " fall together with "a", the row ending in a carriage return is
  // read like the others, and the line of spaces is not counted.
  EXPECT_EQ(a.intents, 6u);
  EXPECT_EQ(a.first, 20u);
  EXPECT_EQ(a.last, 70u);
  // Paths come from both `file` and `writes_paths`, are trimmed and kept once, so x.cpp given
  // twice is one entry. The number, the null and the blank string in the array are passed over.
  EXPECT_EQ(a.files, (std::set<std::string>{"x.cpp", "y.cpp"}));
  // The earliest intent a person wrote; machine lines never replace it.
  EXPECT_EQ(a.intent, "rename the flag");
  // The row at 20 is earlier, but "Codex Shell: make" is a machine line, so the intent at 30
  // holds. It also displaces the one at 70, which was read before it.
  EXPECT_EQ(a.intent_ts, 30u);
  EXPECT_TRUE(a.intent_by_person);
  // Name and handle are filled separately, each by the first row with a usable value: the name
  // from the row at 70, after a blank one at 50, and the handle from the row at 30, whose own name
  // came too late.
  EXPECT_EQ(a.developer, "Ann");
  EXPECT_EQ(a.developer_handle, "ann@x");
  const auto& b = derived.at("b");
  EXPECT_EQ(b.intent, "earlier in time");
  EXPECT_EQ(b.agent, "");
  EXPECT_EQ(b.intents, 3u);
}

// `zelk sessions` on a scratch checkout: the header, the entries and their
// detail lines, the state of each, and what is left out past twenty.
struct SessionList {
  // A fixed clock makes ages exact, so tests can sit on the very second where a state changes.
  static constexpr std::uint64_t kNow = 1'700'000'000;
  zelk_test::GitRepo repo;
  zelk::repo::Context ctx;
  // The pids that list() reports as running. A test fills it to make a session count as alive
  // without a real process.
  std::set<std::uint32_t> live;

  SessionList() {
    ctx.cwd = repo.root();
    ctx.root = repo.root();
    ctx.home = repo.home();
    ctx.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
  }
  // Each call builds a new store over the same context, so what save() wrote is found again by
  // list() through the checkout. Its own pid check says no to everything; liveness on the screen
  // comes from the check list() passes to run().
  zelk::session::SessionDerudur store() const {
    return zelk::session::SessionDerudur(ctx, 1, [](std::uint32_t) { return false; });
  }
  void save(const AgentSession& s) const { ASSERT_TRUE(store().save_session(s)); }
  std::string list(bool prune = false, bool colour = false) const {
    std::ostringstream out;
    const auto st = store();
    auto alive = [this](std::uint32_t pid) { return live.contains(pid); };
    run({ctx, st, out, colour, alive}, prune);
    return out.str();
  }
};

TEST(SessionListScreen, NothingRecordedYet) {
  SessionList l;
  EXPECT_EQ(l.list(), "\n📋 Zelk Agent Sessions\n\n"
                      "  ↳ No sessions recorded yet.\n"
                      "  ↳ A session appears here as soon as an agent does something in this repository — zelk init "
                      "is enough, no account needed.\n");
  l.ctx.env["ZELK_ACCESSIBLE"] = "1";
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this. The title marker turns into plain text here, while the prune line keeps its own symbol
  // and appears even when nothing was removed.
  EXPECT_EQ(l.list(true).rfind("\n[SESSIONS] Zelk Agent Sessions\n\n  🧹 Removed 0 ended session(s) older than 7 days.\n\n", 0), 0u);
  EXPECT_EQ(l.list(false, true).rfind("\n[SESSIONS] \x1b[1;36mZelk Agent Sessions\x1b[0m\n\n", 0), 0u);
}

TEST(SessionListScreen, EntriesWithTheirDetailsAndStates) {
  SessionList l;
  const std::uint64_t now = SessionList::kNow;
  AgentSession full = recorded("s-full", now - 10);
  full.agent_id = "unknown";  // the derived session names the agent
  full.branch = "feature/x";
  full.model_name = "opus";
  full.files_touched = {"a.cpp"};
  full.checkpoint_count = 3;
  // Prints as "12k tokens": the counts are shown in whole thousands.
  full.token_usage = zelk::session::TokenUsage{12'000, 345};
  // 81 characters, the 80th a two-byte one: it is kept whole.
  full.first_prompt = std::string(79, 'p') + "é" + "z";
  full.summary = zelk::session::SessionSummary{"i", "parser tidied", {}, {}, {}};
  // The fourth value decides the state shown: 5 for the first makes it done, nullopt for the
  // second means it is still running.
  full.subagents = {{"w1", "Explore", 1, 5, {}}, {"w2", "general", 2, std::nullopt, {}}};
  full.developer_handle = "ann@example.org";
  l.save(full);
  // Exactly 1800 seconds old is still idle; s-quiet below, one second older, shows as ended
  // although its stored phase is Idle.
  AgentSession small = recorded("s-small", now - 1800);
  // A placeholder agent with no log rows to name a better one prints as "an agent". Its 999 tokens
  // print as "0k tokens", unlike s-done, whose zero tokens leave that part out.
  small.agent_id = "hook_auto";
  small.token_usage = zelk::session::TokenUsage{999, 0};
  small.developer = "ANN";
  l.save(small);
  AgentSession quiet = recorded("s-quiet", now - 1801);
  l.save(quiet);
  // Seven days without activity would end it by age, but its pid is in `live`, so it shows as
  // active.
  AgentSession working = recorded("s-live", now - 7 * 86400);
  working.pid = 4242;
  l.save(working);
  // Shares the running pid with s-live and still shows as ended: a recorded end outweighs a live
  // process.
  AgentSession done = recorded("s-done", now - 5, zelk::session::SessionPhase::Ended);
  done.pid = 4242;
  done.token_usage = zelk::session::TokenUsage{0, 0};
  l.save(done);
  l.live = {4242};
  // The log supplies the agent for s-full and moves it from now - 10 to now - 2, to the top. One
  // file on record and two others in the log show as 2 files, not 3. The escape character in the
  // second intent must reach the screen as U+FFFD, so logged text cannot drive the terminal.
  l.repo.write(".zelk/intent_log.jsonl",
               fmt::format(R"({{"session_id":"s-full","timestamp":{},"agent_id":"codex","file":"b.cpp","writes_paths":["c.cpp"]}})"
                           "\n"
                           R"({{"session_id":"d-only","timestamp":{},"agent_id":"gemini","intent":"tidy\u001b[2J the docs"}})"
                           "\n",
                           now - 2, now - 3));

  const std::string text = l.list();
  // No row names a developer yet: the handle of s-full and the name "ANN" of s-small count as one
  // person, whatever the letter case.
  EXPECT_EQ(text,
            "\n📋 Zelk Agent Sessions\n\n"
            "  ● s-full [IDLE] — codex on feature/x (2 files, 3 checkpoints | 12k tokens)\n"
            "    ↳ model: opus\n"
            "    ↳ \"" + std::string(79, 'p') + "é\"\n"
            "    ↳ parser tidied\n"
            "    ↳ subagents: Explore(done), general(running)\n"
            "  ● d-only [IDLE] — gemini (0 files, 0 checkpoints)\n"
            "    ↳ \"tidy\xEF\xBF\xBD[2J the docs\"\n"
            "    ↳ from 1 logged step — no app or account was involved\n"
            "  ● s-done [ENDED] — claude (0 files, 0 checkpoints)\n"
            "  ● s-small [IDLE] — an agent (0 files, 0 checkpoints | 0k tokens)\n"
            "  ● s-quiet [ENDED] — claude (0 files, 0 checkpoints)\n"
            "  ● s-live [ACTIVE] — claude (0 files, 0 checkpoints)\n")
      << text;

  // A second developer anywhere in the list names the developer on every row that has one.
  AgentSession other = recorded("s-other", now - 100 * 86400);
  other.developer = "Bob";
  l.save(other);
  const std::string two = l.list();
  // A handle is shortened to the part before the @, while a plain name is printed as it was
  // stored. s-quiet has neither and so gets no "for".
  EXPECT_NE(two.find("  ● s-full [IDLE] — codex for ann on feature/x ("), std::string::npos) << two;
  EXPECT_NE(two.find("  ● s-small [IDLE] — an agent for ANN ("), std::string::npos) << two;
  EXPECT_NE(two.find("  ● s-quiet [ENDED] — claude (0 files"), std::string::npos) << two;
}

TEST(SessionListScreen, TwentyShownThenTheRestCountedAndOldOnesNamed) {
  SessionList l;
  // Sessions sit 100 seconds apart, so s18 is 1800 seconds old and still idle, and s19 at 1900 is
  // the first to show as ended.
  for (int i = 0; i < 21; ++i) l.save(recorded(fmt::format("s{:02}", i), SessionList::kNow - 100 * static_cast<std::uint64_t>(i)));
  AgentSession old = recorded("s-old", SessionList::kNow - 8 * 86400, zelk::session::SessionPhase::Ended);
  l.save(old);
  const std::string text = l.list();
  EXPECT_EQ(text.rfind("\n📋 Zelk Agent Sessions\n\n  🧹 1 ended session(s) older than 7 days are still on disk — "
                       "remove them with zelk sessions --prune\n\n  ● s00 [IDLE]",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("  ● s19 [ENDED]"), std::string::npos);
  EXPECT_EQ(text.find("  ● s20 "), std::string::npos);
  // 22 sessions less the 20 shown leave s20 and s-old. The notice at the top still counts s-old,
  // though its row is cut off.
  EXPECT_TRUE(text.ends_with("\n\n  ↳ 2 more, not shown.\n")) << text;
  EXPECT_TRUE(l.list(true).starts_with("\n📋 Zelk Agent Sessions\n\n  🧹 Removed 1 ended session(s) older than 7 days.\n\n  ● s00"));
  // Pruning deletes the session's file, so the next listing has nothing old left to mention.
  EXPECT_FALSE(stdfs::exists(l.store().sessions_dir() / "s-old.json"));
  EXPECT_EQ(l.list().find("still on disk"), std::string::npos);
}

}  // namespace
