// zelk grant and the gate end to end: a grant issued by a human in a pseudo-terminal, refused to
// anyone else, and spent exactly once by concurrent gate runs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

// Wraps a word for the shell in single quotes, where nothing but the quote itself is special. A
// quote inside closes the string, adds an escaped quote and opens it again, so it's becomes
// 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class CliGrantE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("a.txt", "a\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "one"});
    zelk_test::write_text(repo.root() / ".zelk" / ".gitignore", "awareness/\n");
    // The key file holds 32 fixed bytes, and the ignore file written before it keeps git from
    // listing awareness/ as untracked.
    zelk_test::write_text(repo.root() / ".zelk" / "awareness" / "identity.key", std::string(32, 'g'));
  }
  zelk::proc::Output zelk(const std::vector<std::string>& args, const zelk_e2e::Env& extra = {},
                          std::optional<std::string> input = std::nullopt) const {
    return zelk_e2e::run_zelk(args, repo.root(), repo.home(), extra, std::move(input));
  }
  // The command in a pseudo-terminal, the typed text on its input.
  zelk::proc::Output in_terminal(const std::vector<std::string>& args, const std::string& typed,
                                 const zelk_e2e::Env& extra = {}) const {
    // script's -c takes one command string and hands it to a shell, so each argument is quoted on
    // its own; otherwise "git reset --hard" would arrive as three words. With -e the exit status
    // is the command's own, and the session record goes to /dev/null.
    std::string line = quoted(ZELK_BIN);
    for (const auto& a : args) line += " " + quoted(a);
    return zelk_e2e::run_program("script", {"-qec", line, "/dev/null"}, repo.root(),
                                 zelk_e2e::joined(zelk_e2e::quiet_env(repo.home()), extra), typed);
  }
  zelk_test::GitRepo repo;
};

TEST_F(CliGrantE2E, OnlyAHumanAtATerminalIssuesAndTheGateSpendsTheGrantOnce) {
  const std::vector<std::string> issue = {"grant", "issue", "--op", "reset", "--target", "git reset --hard", "--no-pin"};
  auto piped = zelk(issue, {}, std::string("reset\n"));
  EXPECT_EQ(piped.exit_code, 1);
  EXPECT_NE(piped.err.find("only runs for a human at an interactive terminal"), std::string::npos) << piped.err;
  // Here the terminal is real and the right word is typed, yet ZELK_AGENT, set though empty, is
  // enough for a refusal. The message is looked for in out because a pseudo-terminal merges both
  // output streams.
  auto agent = in_terminal(issue, "reset\n", {{"ZELK_AGENT", ""}});
  EXPECT_NE(agent.out.find("only runs for a human at an interactive terminal"), std::string::npos) << agent.out;
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "grants" / "pending"));

  auto issued = in_terminal(issue, "reset\n");
  ASSERT_EQ(issued.exit_code, 0) << issued.out;
  EXPECT_NE(issued.out.find("Type the operation (reset) to confirm:"), std::string::npos) << issued.out;
  // The terminal turns each newline into \r\n, hence the carriage return that the piped runs below
  // don't show.
  EXPECT_NE(issued.out.find("expires in 15 minute(s), one-time\r\n"), std::string::npos) << issued.out;
  auto listed = zelk({"grant", "list"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find(" reset `git reset --hard`  by unknown  [valid]\n"), std::string::npos) << listed.out;
  // The status screen names the standing grant among what would stop a change.
  auto status = zelk({"status"});
  EXPECT_NE(status.out.find("↳ Standing grant: reset `git reset --hard`, issued by unknown, "), std::string::npos)
      << status.out;

  zelk::Json p = zelk::Json::object();
  p["session_id"] = "s-1";
  p["cwd"] = repo.root().string();
  p["hook_event_name"] = "PreToolUse";
  p["tool_name"] = "Bash";
  p["tool_input"] = zelk::Json{{"command", "git reset --hard"}};
  const std::string payload = zelk::json::dump(p);
  constexpr int kRuns = 8;
  // Sized before the threads start, so each thread writes only its own element and no lock is
  // needed; the results are read after all have joined.
  std::vector<std::string> decisions(kRuns);
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i)
    runs.emplace_back([&, i] {
      auto r = zelk({"validate-tool"}, {}, payload);
      auto doc = zelk::json::parse(r.out);
      // Output that doesn't parse is kept as it stands, so it can't count as "allow".
      decisions[i] = doc ? (*doc)["hookSpecificOutput"]["permissionDecision"].get<std::string>() : r.out;
    });
  for (auto& t : runs) t.join();
  // Two allows would mean that two runs spent the same grant; none would mean it was never
  // honoured. The log must agree, with a single line.
  EXPECT_EQ(std::count(decisions.begin(), decisions.end(), "allow"), 1) << decisions[0] << decisions[1];
  const std::string log = zelk_test::read_text(repo.root() / ".zelk" / "grants" / "consumed.jsonl");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(zelk({"grant", "list", "--json"}).out, "[]\n");
  EXPECT_NE(zelk({"status"}).out.find("↳ No grant is standing right now.\n"), std::string::npos);
}

}  // namespace
