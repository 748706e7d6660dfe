// zelk egress end to end: the built broker holds its allow-list on loopback (port file, holding
// line, a refused host through curl), and the report reads the journal back as text and JSON.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

using zelk_e2e::Ran;

Ran zelk(const std::vector<std::string>& args, const stdfs::path& cwd, const stdfs::path& home) {
  return zelk_e2e::run_zelk(args, cwd, home);
}

// A broker started in the background; its first line on standard error is read, which it
// prints only once the port file is in place.
class RunningBroker {
 public:
  RunningBroker(const std::vector<std::string>& args, const stdfs::path& cwd, const stdfs::path& home) {
    std::vector<std::string> all = {ZELK_BIN, "egress", "broker"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = zelk_e2e::environment_block(zelk_e2e::quiet_env(home));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      ::close(fds[1]);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::execve(ZELK_BIN, argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    char ch = 0;
    while (::read(fds[0], &ch, 1) == 1) {
      if (ch == '\n') break;
      line_ += ch;
    }
    ::close(fds[0]);
  }
  ~RunningBroker() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  const std::string& line() const { return line_; }

 private:
  pid_t pid_ = -1;
  std::string line_;
};

class CliEgressE2E : public ::testing::Test {
 protected:
  zelk_test::TempDir dir;
  stdfs::path home = dir / "home";
  void SetUp() override { stdfs::create_directories(home); }
};

TEST_F(CliEgressE2E, BrokerAnnouncesHoldsAndJournals) {
  const auto port_file = dir / "missing/deeper/run.port";
  RunningBroker broker({"--allow", " a.example:443 ,, b.example:80 ", "--journal", "run.jsonl", "--port-file",
                        port_file.string()},
                       dir.path(), home);
  const std::string port = zelk_test::chomp(zelk_test::read_text(port_file));
  ASSERT_FALSE(port.empty()) << broker.line();
  EXPECT_EQ(zelk_test::read_text(port_file), port + "\n");
  EXPECT_FALSE(stdfs::exists(dir / "missing/deeper/run.port.part"));
  EXPECT_EQ(broker.line(),
            "zelk egress: holding the agent phase to 2 machines: a.example:443, b.example:80 (port " + port + ")");

  // A host off the list is refused with the 403 text and one journal line, relative to the
  // broker's directory.
  auto curl = zelk_test::run("curl", {"-s", "-x", "http://127.0.0.1:" + port, "http://refused.example:8080/x",
                                      "-w", "\n%{http_code}"});
  EXPECT_NE(curl.out.find("Zelk stopped this: refused.example:8080 is not on this project's allowlist."),
            std::string::npos)
      << curl.out;
  EXPECT_TRUE(curl.out.ends_with("\n403")) << curl.out;
  auto journal = zelk::json::parse(zelk_test::chomp(zelk_test::read_text(dir / "run.jsonl")));
  ASSERT_TRUE(journal);
  EXPECT_EQ((*journal)["host"], "refused.example");
  EXPECT_EQ((*journal)["port"], 8080);
  EXPECT_EQ((*journal)["via"], "http");

  // The report reads the journal back.
  auto text = zelk({"egress", "report", "--journal", "run.jsonl", "--allow", "a.example:443"}, dir.path(), home);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "\nThe allowlist stopped this run reaching refused.example.\n\n"
            "It wanted:\n  · wanted refused.example:8080 once\n\n"
            "If the work genuinely needs one of those, add it to `[env.network]` in .zelk/settings.toml and run "
            "`zelk env sign`. If you did not expect it, something in the run's context asked for it — that is what "
            "the list is for.\n\n"
            "It was allowed:\n  · a.example:443 — this project asked for it\n\n");
}

TEST_F(CliEgressE2E, BrokerWithoutAllowHoldsNothing) {
  RunningBroker broker({"--journal", (dir / "j.jsonl").string()}, dir.path(), home);
  EXPECT_TRUE(broker.line().starts_with(
      "zelk egress: holding the agent phase to nothing at all — the agent phase can reach no machine (port "))
      << broker.line();
}

TEST_F(CliEgressE2E, ReportsAndErrors) {
  // No journal is a run that was refused nothing.
  auto none = zelk({"egress", "report", "--journal", "nowhere.jsonl"}, dir.path(), home);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "\nThe agent phase reached nothing, and was allowed nothing.\n\n\n");

  auto json = zelk({"egress", "report", "--journal", "nowhere.jsonl", "--allow", "x.example", "--json"}, dir.path(),
                   home);
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\n  \"run\": \"this run\",\n  \"allowed\": [\n    {\n      \"endpoint\": {\n        \"host\": "
            "\"x.example\",\n        \"port\": 443\n      },\n      \"reason\": \"declared\"\n    }\n  ],\n  "
            "\"refused\": []\n}\n");

  // A bad piece of the list is the error exit, for both subcommands.
  for (const std::string sub : {"report", "broker"}) {
    auto bad = zelk({"egress", sub, "--journal", "j", "--allow", "ok.example,a.example:http"}, dir.path(), home);
    EXPECT_EQ(bad.status, 1) << sub;
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "Error: \"`http` is not a port\"\n") << sub;
  }
  // The journal is required.
  EXPECT_EQ(zelk({"egress", "report"}, dir.path(), home).status, 2);
}

}  // namespace
