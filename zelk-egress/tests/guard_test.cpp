/*
 * Follows the guard from its inputs to its effect: a run name and command are checked, declared
 * entries and a derived floor are planned into one allowlist, and the resulting script is parsed
 * and run by a real shell. plan feeds Guard::make, and script() gives the text that dash executes.
 * Most cases compare whole strings, so the wording of refusals, the order of endpoints and the
 * JSON layout are part of what they fix. The script case needs dash and a few common tools on the
 * PATH and keeps its files in a temporary directory.
 */
#include "zelk_egress/guard.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "zelk/proc.hpp"
#include "zelk_test/support.hpp"

namespace zelk_egress::guard {
namespace {

using policy::Allowed;
using policy::Endpoint;
using policy::Reason;

// Flattens a list to "endpoint=reason" pairs in list order, so one comparison checks hosts, ports,
// reasons and order. An empty list gives "", which the floor cases use for "nothing derived".
std::string show(const std::vector<Allowed>& list) {
  std::string out;
  for (const auto& a : list) {
    if (!out.empty()) out += " ";
    out += a.endpoint.display() + "=" + std::string(policy::to_json_value(a.reason));
  }
  return out;
}

TEST(EgressGuard, RunNamesAndCommands) {
  const std::string s64(64, 'a');
  struct Case {
    std::string name;
    bool valid;
  };
  // The 64-letter name sits on the length limit and one more letter crosses it. is_run_name does
  // no trimming: " a" fails here, although Guard::make accepts a padded name below.
  const std::vector<Case> cases = {
      {"a", true},         {"run-1.x_y", true}, {s64, true},      {s64 + "a", false},
      {".hidden", false},  {"a b", false},      {"a/b", false},   {"", false},
      {" a", false},       {"a\n", false},      {"ü", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_run_name(c.name), c.valid) << c.name;

  // The guard trims the name, keeps the command as given and words its two refusals.
  auto g = Guard::make("  run-7 ", " claude --go ", {});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->run(), "run-7");
  EXPECT_EQ(g->command(), " claude --go ");
  EXPECT_EQ(g->home_path(), "~/.config/zelk/egress/run-7.sh");
  EXPECT_EQ(Guard::make(".x", "c", {}).error().message, "\".x\" isn't a name a run can be filed under.");
  EXPECT_EQ(Guard::make("a\"b", "c", {}).error().message, "\"a\\\"b\" isn't a name a run can be filed under.");
  // Blanks alone count as no command, even though a real command keeps its surrounding blanks.
  EXPECT_EQ(Guard::make("ok", "   ", {}).error().message, "There is no command to run behind the wall.");
}

TEST(EgressGuard, FloorAndPlan) {
  struct Case {
    std::string agent;
    std::optional<std::string> remote;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"claude", std::nullopt, "api.anthropic.com:443=model console.anthropic.com:443=model"},
      {" kimi ", std::nullopt, "api.moonshot.cn:443=model api.moonshot.ai:443=model"},
      {"Claude", std::nullopt, ""},
      {"aider", "git@GitHub.com:org/repo.git", "github.com:22=remote"},
      {"aider", "https://github.com/org/repo", "github.com:443=remote"},
      {"aider", "http://example.com/x", "example.com:443=remote"},
      {"aider", "ssh://git@host.example:2222/r.git", "host.example:2222=remote"},
      {"aider", "ssh://git@host.example/r.git", "host.example:22=remote"},
      {"aider", "git://host.example/r.git", "host.example:9418=remote"},
      {"aider", "SSH://host.example/r.git", "host.example:443=remote"},
      {"aider", "https://host.example:x/r", ""},
      {"aider", "https://user@/r", ""},
      {"aider", "/srv/git/repo.git", ""},
      {"aider", "host/with/slash:path", ""},
      {"aider", "   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(show(floor(c.agent, c.remote)), c.want) << c.agent << " " << c.remote.value_or("-");

  // Declared entries come first among equals, hosts differing in case are one, the list is sorted.
  auto planned = plan({"API.anthropic.com", "z.example:80", "api.anthropic.com:443", "a.example:8080"},
                      floor("claude", "git@api.anthropic.com:x.git"));
  ASSERT_TRUE(planned);
  // Four declared and three floor entries become five, because api.anthropic.com:443 is named
  // three times and kept once as declared. Port 22 on that host is a separate endpoint.
  EXPECT_EQ(show(planned->allowed),
            "a.example:8080=declared api.anthropic.com:22=remote api.anthropic.com:443=declared "
            "console.anthropic.com:443=model z.example:80=declared");
  EXPECT_EQ(as_arg(*planned),
            "a.example:8080,api.anthropic.com:22,api.anthropic.com:443,console.anthropic.com:443,z.example:80");
  // One bad entry refuses the whole plan instead of being dropped from it.
  EXPECT_EQ(plan({"ok.example", "bad host"}, {}).error().message, "`bad host` is not a hostname");
}

TEST(EgressGuard, ShellQuoting) {
  // A POSIX shell expands nothing inside single quotes, so only the single quote itself needs
  // work: close the string, add an escaped quote, open it again. Empty text must still give '' or
  // the argument would vanish.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "''"}, {"plain", "'plain'"}, {"it's", "'it'\\''s'"}, {"$HOME `x` \"y\"", "'$HOME `x` \"y\"'"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(q(in), want) << in;
}

// The script parses as POSIX shell and, on a machine that can raise no wall, refuses with 78
// and never starts the command.
TEST(EgressGuard, ScriptRefusesWithoutAWall) {
  zelk_test::TempDir dir;
  const auto marker = dir / "started";
  auto planned = plan({"example.com:443"}, floor("claude", std::nullopt));
  ASSERT_TRUE(planned);
  // The apostrophe in "it's" would leave a quote open if the command were pasted into the script
  // unquoted, and the syntax check would then fail.
  auto g = Guard::make("r1", "touch '" + marker.string() + "'; echo it's on", *planned);
  ASSERT_TRUE(g);
  const auto script = dir / "r1.sh";
  zelk_test::write_text(script, g->script());
  EXPECT_TRUE(g->script().ends_with("exit \"$ZELK_EGRESS_RC\"\n"));

  // With -n dash reads the script without executing it, so branches this machine would not take
  // are parsed too.
  auto syntax = zelk_test::run("dash", {"-n", script.string()});
  EXPECT_EQ(syntax.exit_code, 0) << syntax.err;

  // A PATH of the few tools the script needs before it chooses a wall: no nft, no sg, no
  // sandbox-exec, no sudo.
  const auto bin = dir / "bin";
  std::filesystem::create_directories(bin);
  // getenv gives null when PATH is unset, and a std::string must not be built from null.
  const char* own_path = std::getenv("PATH");
  const std::optional<std::string> path_var = own_path ? std::optional<std::string>(own_path) : std::nullopt;
  for (const char* tool : {"id", "uname", "mkdir", "chmod", "rm", "cat", "touch", "sleep"}) {
    // A missing tool stops the test here, since the script could otherwise fail for a reason other
    // than the absent wall.
    const auto found = zelk::proc::which(tool, path_var);
    ASSERT_TRUE(found) << tool;
    std::filesystem::create_symlink(*found, bin / tool);
  }
  const auto home = dir / "home";
  std::filesystem::create_directories(home);
  zelk::proc::Command c;
  c.program = *zelk::proc::which("dash", path_var);
  c.args = {script.string()};
  // The script inherits nothing, so it looks tools up in the narrowed PATH and takes a HOME inside
  // the temporary directory instead of the user's own.
  c.clear_env = true;
  c.env = {{"PATH", bin.string()}, {"HOME", home.string()}};
  c.timeout = std::chrono::seconds(30);
  auto r = zelk::proc::run(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 78) << r->err;
  EXPECT_NE(r->err.find("Zelk did not start the agent."), std::string::npos) << r->err;
  EXPECT_NE(r->err.find("This machine cannot hold the agent phase to an allowlist"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The run's directory is made private before anything else happens.
  struct stat st {};
  ASSERT_EQ(::stat((home / ".config/zelk/egress").c_str(), &st), 0);
  // st_mode also holds the file type, so the mask leaves just the permission bits to compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(EgressGuard, CompactReportReply) {
  auto egress = policy::Egress::from_arg("a.example:443");
  ASSERT_TRUE(egress);
  const auto report = report::Report::read(
      "r1", *egress, "{\"at\":5,\"host\":\"b.example\",\"port\":80,\"via\":\"http\"}\n"
                     "{\"at\":9,\"host\":\"b.example\",\"port\":80,\"via\":\"connect\"}\n");
  auto text = report::compact_reply(report);
  ASSERT_TRUE(text);
  // The two refusals differ in via but share host and port, so they merge into one entry with 2
  // tries, first 5 and last 9.
  EXPECT_EQ(*text,
            "{\"run\":\"r1\",\"allowed\":[{\"endpoint\":{\"host\":\"a.example\",\"port\":443},\"reason\":\"declared\"}],"
            "\"refused\":[{\"host\":\"b.example\",\"port\":80,\"tries\":2,\"first\":5,\"last\":9}]}");
}

}  // namespace
}  // namespace zelk_egress::guard
