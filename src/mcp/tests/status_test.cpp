/*
 * Checks the text of the zelk_status tool: where it agrees to report, which sections it shows and
 * in what order. The main test asks the same server twice. The first call sees a bare repository
 * and also starts the session; the test then writes counters, intents, a second agent, a message
 * and hook files straight to disk. The second reply must pick all of that up, so the first call
 * has to come before the writes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using namespace zelk::mcp;
namespace stdfs = std::filesystem;

// Provides a repository with one commit and a context whose home and data directories lie inside
// the test's own home. It holds no server, so a test can build one from a changed copy of ctx.
struct Fixture {
  zelk_test::GitRepo repo;
  McpContext ctx;
  Fixture() {
    repo.write("a.txt", "a\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "one"});
    ctx.cwd = repo.root();
    ctx.pid = static_cast<int>(::getpid());
    ctx.env["HOME"] = repo.home().string();
    ctx.env["XDG_DATA_HOME"] = (repo.home() / "data").string();
    ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  // Servers are declared after the fixture in the tests, so they are destroyed before the
  // descriptor is closed.
  ~Fixture() { ::close(ctx.err_fd); }
  // Sends the request without an "arguments" member.
  Json call(McpServer& server) {
    return server.handle_request(RpcRequest{"2.0", "tools/call", 1, Json{{"name", "zelk_status"}}})["result"];
  }
};

// The positions of the lines, in the given order; -1 for a missing one.
std::vector<long> positions(const std::string& text, const std::vector<std::string>& lines) {
  std::vector<long> out;
  for (const auto& l : lines) {
    // The leading newline ties the match to the start of a line. The first line has none before
    // it, hence the separate check for 0. In "a: 1\nb: 2", "a:" gives 0 and "b:" gives 4, the
    // place of the newline, which is enough for comparing order.
    auto p = text.find("\n" + l);
    if (text.starts_with(l)) p = 0;
    out.push_back(p == std::string::npos ? -1 : static_cast<long>(p));
  }
  return out;
}

// Even a directory inside the repository is turned down: cwd has to be its top.
TEST(McpStatus, OnlyAtTheTopOfARepository) {
  Fixture f;
  stdfs::create_directories(f.repo.root() / "sub");
  zelk_test::TempDir outside;
  for (const stdfs::path& dir : {f.repo.root() / "sub", outside.path()}) {
    McpContext ctx = f.ctx;
    ctx.cwd = dir;
    McpServer server(ctx);
    Json r = f.call(server);
    EXPECT_EQ(r.value("isError", false), true) << dir;
    EXPECT_EQ(r["content"][0]["text"], "Not a git repository.") << dir;
  }
}

TEST(McpStatus, ReportsTheRepositoryTheSessionAndTheOtherAgents) {
  Fixture f;
  McpServer server(f.ctx);
  const std::string first = f.call(server)["content"][0]["text"].get<std::string>();
  const std::vector<std::string> keys = {"strict_mode: false", "strict_mode_locked: false", "dev_mode: false",
                                         "authority:", "latest_checkpoint_id: null", "logic_nodes_tracked: 0",
                                         "total_checkpoints: 0", "session: null", "signing:", "sentinel:"};
  auto pos = positions(first, keys);
  // Presence is checked before order, so a missing key is named by itself.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_NE(pos[i], -1) << keys[i] << "\n" << first;
    if (i) {
      EXPECT_LT(pos[i - 1], pos[i]) << keys[i];
    }
  }
  EXPECT_NE(first.find("status: missing"), std::string::npos) << first;
  // The authority report of this checkout: no hook, no agent wiring.
  const std::string hook = (f.repo.root() / ".git/hooks/pre-commit").string();
  EXPECT_NE(first.find("authority:\n  strict: false\n  locked: false\n  commit_gate:\n    installed: false\n"
                       "    path: " + hook + "\n"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("grants_enforced: false"), std::string::npos);
  EXPECT_NE(first.find("You are the only active agent"), std::string::npos);
  // Sections with nothing to tell are left out altogether. The newline in the search limits it to
  // keys at the start of a line.
  for (const char* absent : {"live_impacts", "conflicts", "peer_build", "typed_intents_24h", "PENDING_MESSAGES",
                             "project_memory", "team"})
    EXPECT_EQ(first.find(std::string("\n") + absent), std::string::npos) << absent;

  // The first call's notices started this process's session and presence.
  const stdfs::path live = f.repo.root() / ".zelk/live";
  // The blank and newline around the number must be tolerated, as "pending: 7" is expected later,
  // while the negative count in the next file must give no conflicts section.
  zelk_test::write_text(live / "impacts_pending", " 7\n");
  zelk_test::write_text(live / "conflicts_pending", "-3");
  zelk_test::write_text(live / "peer_build", R"({"z":1,"a":2})");
  // Uses the real clock, since the report places intents and messages relative to the present.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Three entries with a type, of two kinds, and one without: typed_total 3, type_count 2, untyped
  // 1.
  std::string log;
  for (const char* type : {"BugFix", "BugFix", "Refactor"})
    log += zelk::json::dump(Json{{"agent_id", "a"}, {"intent", "x"}, {"timestamp", now}, {"intent_type", type}}) +
           "\n";
  log += zelk::json::dump(Json{{"agent_id", "a"}, {"intent", "y"}, {"timestamp", now}}) + "\n";
  zelk_test::write_text(f.repo.root() / ".zelk/intent_log.jsonl", log);
  Json other = {{"session_id", "other-session"}, {"agent_id", "codex"}, {"pid", ::getpid()},
                {"last_heartbeat", now}, {"claims", Json::array()}, {"worktree", nullptr}, {"branch", "main"}};
  zelk_test::write_text(f.repo.root() / ".zelk/sentinel/claims/other-session.json", zelk::json::dump(other));
  // The content is one character longer than the 200 that are shown before "...". Sent 61 seconds
  // ago, it reads as "1m ago" and stays so for almost another minute, which leaves room for a slow
  // run. Only the sender has read it, so it counts as unread here.
  zelk_test::write_text(f.repo.root() / ".zelk/sentinel/messages/msg-0000abcd.json",
                        zelk::json::dump(Json{{"id", "msg-0000abcd"}, {"from_session", "other-session"},
                                              {"from_agent", "codex"}, {"content", std::string(201, 'q')},
                                              {"timestamp", now - 61}, {"read_by", {"other-session"}}}));

  // This hook and the settings file below are what turn installed and grants_enforced from false
  // in the first report to true in the second.
  zelk_test::write_text(f.repo.root() / ".git/hooks/pre-commit", "#!/bin/sh\nzelk capture-context\n");
  zelk_test::write_text(f.repo.root() / ".claude/settings.local.json",
                        R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"zelk validate-tool"}]}]}})");

  const std::string second = f.call(server)["content"][0]["text"].get<std::string>();
  for (const char* want : {"    installed: true\n", "    grants_enforced: true\n", "Never on an agent's say-so"})
    EXPECT_NE(second.find(want), std::string::npos) << want << "\n" << second;
  // These are looked for anywhere in the text, whatever their order; the order of sections is
  // checked separately below.
  for (const char* want :
       {"agent_id: MCP Agent", "phase: Active", "turns: 0", "subagent_count: 0", "checkpoints: 0", "api_calls: 0",
        "total: $0.0000", "model: claude-sonnet", "pending: 7", "hint: Call zelk_live_impacts for details", "z: 1",
        "typed_total: 3", "untyped: 1", "type_count: 2", "other_agents: 1", "session_id: other-session",
        "BLOCKING: true", "unread_count: 1", "msg-0000abcd,codex,ALL agents (broadcast),1m ago,qqq"})
    EXPECT_NE(second.find(want), std::string::npos) << want << "\n" << second;
  EXPECT_NE(second.find(std::string(200, 'q') + "..."), std::string::npos);
  EXPECT_EQ(second.find("\nconflicts"), std::string::npos);
  // Mixes sections that are always expected with those that appeared only through the files
  // written above, to fix where the latter are inserted.
  auto order = positions(second, {"session:", "live_impacts:", "peer_build:", "typed_intents_24h:", "signing:",
                                  "sentinel:", "PENDING_MESSAGES:"});
  for (std::size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1], order[i]) << i << "\n" << second;
}

}  // namespace
