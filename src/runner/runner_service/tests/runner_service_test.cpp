// The runner's systemd unit: its text (judged by systemd-analyze where it is
// installed), the account and home behind sudo, the token file search and the
// systemctl calls, with the programs replaced by a recording fake.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "runner/runner_service/runner_service.hpp"
#include "zelk/proc.hpp"
#include "zelk_test/support.hpp"

namespace rs = zelk::runner_service;
namespace stdfs = std::filesystem;

namespace {

struct FakeBox {
  zelk_test::TempDir dir{"zelk-unit"};
  stdfs::path home = dir / "home" / "dev";
  std::vector<std::string> calls;
  // program -> (exit code, stdout, stderr)
  std::map<std::string, std::tuple<int, std::string, std::string>> answers;
  rs::System sys;

  FakeBox() {
    stdfs::create_directories(home);
    stdfs::create_directories(dir / "run-systemd");
    sys.process.env["HOME"] = home.string();
    sys.process.env["USER"] = "dev";
    sys.systemd_marker = dir / "run-systemd";
    sys.system_unit_dir = dir / "etc-systemd";
    sys.machine_token_file = dir / "etc-zelk-runner" / "runner.env";
    sys.box = {dir / "meminfo", dir / "passwd"};
    zelk_test::write_file(sys.box.meminfo, "MemTotal: 8388608 kB\nSwapTotal: 0 kB\n");
    zelk_test::write_file(sys.box.passwd, "dev:x:1000:1000::/home/dev:/bin/bash\n");
    sys.exe = [] { return zelk::Result<stdfs::path>(stdfs::path("/usr/local/bin/zelk")); };
    sys.run = [this](const std::string& program, const std::vector<std::string>& args) -> zelk::Result<zelk::proc::Output> {
      std::string line = program;
      for (const auto& a : args) line += " " + a;
      calls.push_back(line);
      auto it = answers.find(program);
      zelk::proc::Output o;
      o.exit_code = 0;
      if (it != answers.end()) std::tie(o.exit_code, o.out, o.err) = it->second;
      else if (program == "hostname") o.out = "box1\n";
      return o;
    };
  }
  void token_at_home() { zelk_test::write_file(home / ".config/zelk/runner.env", "ZELK_RUNNER_TOKEN=t\n"); }
};

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace

TEST(RunnerUnit, QuoteAndLiteral) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"/home/dev", "/home/dev"},
      {"acme/api", "acme/api"},
      {"400%", "400%%"},
      {"/home/a b", "\"/home/a b\""},
      {"/home/a\"b\\c", "\"/home/a\\\"b\\\\c\""},
      {"/home/é", "\"/home/é\""},
      {"$HOME", "\"$$HOME\""},
  };
  for (const Case& c : cases) EXPECT_EQ(rs::quote(c.in), c.want) << c.in;
  EXPECT_EQ(rs::literal("/home/50% off"), "/home/50%% off");
}

TEST(RunnerUnit, AHostileNameAndHomeStillMakeOneValidUnit) {
  zelk_test::TempDir dir;
  const stdfs::path home = dir / "a b'q";
  stdfs::create_directories(home / ".config/zelk");
  zelk_test::write_file(home / ".config/zelk/runner.env", "ZELK_RUNNER_TOKEN=t\n");
  rs::UnitSpec spec;
  spec.name = "50% box";
  spec.env_file = home / ".config/zelk/runner.env";
  spec.agent_env_file = home / ".config/zelk/agent.env";
  spec.path = "/usr/bin:/bin:" + home.string() + "/.local/bin";
  spec.working_dir = home;
  spec.exe = "/bin/true";
  spec.serve_args = {"--repo", "acme/api", "--agent", "claude code"};
  spec.log_file = home / "zelk-runner.log";
  spec.user_unit = false;
  spec.user = "root";
  spec.cpu_quota = "200%";
  auto text = rs::render_unit(spec);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_TRUE(has_line(*text, "Description=Zelk cloud runner (50%% box)"));
  EXPECT_TRUE(has_line(*text, "WorkingDirectory=" + home.string()));
  EXPECT_TRUE(has_line(*text, "ExecStart=/bin/true runner serve --repo acme/api --agent \"claude code\""));
  EXPECT_TRUE(has_line(*text, "CPUQuota=200%"));
  EXPECT_EQ(text->find("MemoryMax="), std::string::npos);

  if (!zelk::proc::which("systemd-analyze", std::getenv("PATH"))) GTEST_SKIP() << "no systemd-analyze here";
  for (bool user_unit : {false, true}) {
    spec.user_unit = user_unit;
    auto t = rs::render_unit(spec);
    ASSERT_TRUE(t);
    const stdfs::path unit = dir / "zelk-runner.service";
    zelk_test::write_file(unit, *t);
    auto verify = zelk_test::run("systemd-analyze", {"verify", unit.string()});
    // Only the unit's own lines count: a machine without a running manager
    // also reports that it cannot start one.
    std::string complaints;
    std::istringstream lines(verify.err + verify.out);
    for (std::string l; std::getline(lines, l);)
      if (l.find("zelk-runner.service") != std::string::npos) complaints += l + "\n";
    EXPECT_EQ(complaints, "") << *t;
  }
}

TEST(RunnerUnit, ControlCharactersAreRefused) {
  rs::UnitSpec spec;
  spec.name = "box\nExecStartPre=/bin/rm -rf /";
  spec.exe = "/bin/true";
  auto text = rs::render_unit(spec);
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().message.find("control character"), std::string::npos);
  spec.name = "box";
  spec.serve_args = {"--repo", "a/b\rc"};
  EXPECT_FALSE(rs::render_unit(spec));
}

TEST(RunnerUnit, InstallWritesTheUnitAndCallsSystemctl) {
  FakeBox b;
  b.token_at_home();
  rs::InstallOptions o;
  o.user = true;
  o.cpu_quota = "auto";
  auto done = rs::install(b.sys, o);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->unit_path, b.home / ".config/systemd/user/zelk-runner.service");
  ASSERT_TRUE(done->limits);
  EXPECT_TRUE(done->no_swap);
  const std::string text = zelk_test::read_text(done->unit_path);
  EXPECT_TRUE(has_line(text, "Description=Zelk cloud runner (box1)"));
  EXPECT_TRUE(has_line(text, "ExecStart=/usr/local/bin/zelk runner serve --all-projects"));
  EXPECT_TRUE(has_line(text, "EnvironmentFile=-" + (b.home / ".config/zelk/agent.env").string()));
  EXPECT_TRUE(has_line(text, "WantedBy=default.target"));
  EXPECT_EQ(text.find("User="), std::string::npos);
  EXPECT_NE(text.find("CPUQuota="), std::string::npos);
  EXPECT_NE(text.find("TasksMax="), std::string::npos);
  EXPECT_NE(text.find("LimitFSIZE="), std::string::npos);
  EXPECT_EQ(text.find("MemoryMax="), std::string::npos);
  const std::vector<std::string> tail(b.calls.end() - 3, b.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"loginctl enable-linger dev", "systemctl --user daemon-reload",
                                            "systemctl --user enable --now zelk-runner.service"}));
  EXPECT_EQ(stdfs::status(b.home / ".config/zelk/runner.env").permissions() & stdfs::perms::all, stdfs::perms(0600));
}

TEST(RunnerUnit, SudoAccountHomeAndTokenSearch) {
  FakeBox b;
  const stdfs::path dev_home = b.dir / "home-of-dev";
  stdfs::create_directories(dev_home);
  b.sys.process.env["SUDO_USER"] = " dev ";
  b.sys.process.env["USER"] = "root";
  b.answers["getent"] = {0, "dev:x:1000:1000:Dev:" + dev_home.string() + ":/bin/bash\n", ""};
  ASSERT_TRUE(rs::home_dir(b.sys));
  EXPECT_EQ(*rs::home_dir(b.sys), dev_home);
  // Only the machine-wide file exists: a system unit takes it, a user unit never.
  zelk_test::write_file(b.sys.machine_token_file, "ZELK_RUNNER_TOKEN=t\n");
  auto sys_unit = rs::install(b.sys, {});
  ASSERT_TRUE(sys_unit) << sys_unit.error().message;
  const std::string text = zelk_test::read_text(sys_unit->unit_path);
  EXPECT_TRUE(has_line(text, "User=dev"));
  EXPECT_TRUE(has_line(text, "EnvironmentFile=" + b.sys.machine_token_file.string()));
  EXPECT_TRUE(has_line(text, "WorkingDirectory=" + dev_home.string()));
  rs::InstallOptions user;
  user.user = true;
  auto refused = rs::install(b.sys, user);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("no runner token found. Looked in: " +
                                         (dev_home / ".config/zelk/runner.env").string() + ".\n"),
            std::string::npos)
      << refused.error().message;
  // root behind sudo is no sudo account.
  b.sys.process.env["SUDO_USER"] = "root";
  EXPECT_EQ(*rs::home_dir(b.sys), b.home);
}

TEST(RunnerUnit, FailuresSayWhatHappened) {
  FakeBox b;
  b.token_at_home();
  b.answers["systemctl"] = {1, "", "Failed to connect to bus\n"};
  rs::InstallOptions o;
  o.user = true;
  auto done = rs::install(b.sys, o);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "systemctl --user daemon-reload failed: Failed to connect to bus");
  b.answers["systemctl"] = {1, "", ""};
  EXPECT_EQ(rs::install(b.sys, o).error().message, "systemctl --user daemon-reload failed");

  stdfs::remove(b.sys.systemd_marker);
  const std::string no_systemd = rs::install(b.sys, o).error().message;
  EXPECT_NE(no_systemd.find("isn't running systemd"), std::string::npos);
  EXPECT_EQ(rs::uninstall(b.sys, true).error().message, no_systemd);
  EXPECT_EQ(rs::service_status(b.sys, false).error().message, no_systemd);
}

TEST(RunnerUnit, UninstallRemovesTheUnit) {
  FakeBox b;
  b.token_at_home();
  rs::InstallOptions o;
  o.user = true;
  auto done = rs::install(b.sys, o);
  ASSERT_TRUE(done);
  b.calls.clear();
  b.answers["systemctl"] = {5, "", "Unit not loaded"};  // disable fails: ignored
  ASSERT_TRUE(rs::uninstall(b.sys, true));
  EXPECT_FALSE(stdfs::exists(done->unit_path));
  EXPECT_EQ(b.calls.front(), "systemctl --user disable --now zelk-runner.service");
  b.answers["systemctl"] = {3, "● zelk-runner.service\n", "inactive\n"};
  EXPECT_EQ(*rs::service_status(b.sys, true), "● zelk-runner.service\ninactive");
}
