// The sync daemon's unit and its direct start, with systemctl replaced and a
// fake program in the daemon's place.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "service/daemon_install/daemon_install.hpp"
#include "zelk/proc.hpp"
#include "zelk_test/support.hpp"

namespace di = zelk::daemon_install;
namespace stdfs = std::filesystem;

namespace {

struct Box {
  zelk_test::TempDir dir{"zelk-daemon"};
  stdfs::path home = dir / "a home 'q";
  stdfs::path fake = dir / "fake-zelk";
  std::vector<std::string> calls;
  int enable_status = 1;
  di::System sys;

  Box() {
    stdfs::create_directories(home);
    stdfs::create_directories(dir / "cwd");
    // The daemon: says which session it leads, then stays up.
    zelk_test::write_file(fake, "#!/bin/sh\necho \"started $1 sid=$(ps -o sid= -p $$ | tr -d ' ') pid=$$\"\nexec sleep 60\n");
    stdfs::permissions(fake, stdfs::perms(0755));
    sys.process.env["HOME"] = home.string();
    sys.process.cwd = dir / "cwd";
    sys.exe = [this] { return zelk::Result<stdfs::path>(fake); };
    sys.systemctl = [this](const std::vector<std::string>& args) -> zelk::Result<int> {
      std::string l;
      for (const auto& a : args) l += (l.empty() ? "" : " ") + a;
      calls.push_back(l);
      return args.size() > 1 && args[1] == "enable" ? enable_status : 0;
    };
  }
};

std::string wait_for_text(const stdfs::path& p, const std::string& part) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (stdfs::exists(p)) {
      std::string t = zelk_test::read_text(p);
      if (t.find(part) != std::string::npos) return t;
    }
    std::this_thread::yield();
  }
  return {};
}

pid_t pid_in(const std::string& text) { return static_cast<pid_t>(std::stol(text.substr(text.rfind("pid=") + 4))); }

}  // namespace

TEST(DaemonInstall, UnderSystemdTheUnitIsWrittenAndEnabled) {
  Box b;
  b.enable_status = 0;
  auto r = di::install(b.sys);
  ASSERT_TRUE(r) << r.error().message;
  const stdfs::path unit = b.home / ".config/systemd/user/zelk-daemon.service";
  EXPECT_EQ(*r, "systemd --user unit " + unit.string());
  EXPECT_EQ(b.calls, (std::vector<std::string>{"--user daemon-reload", "--user enable --now zelk-daemon.service"}));
  const std::string text = zelk_test::read_text(unit);
  EXPECT_NE(text.find("ExecStart=" + b.fake.string() + " daemon\n"), std::string::npos);
  EXPECT_NE(text.find("StandardOutput=append:" + b.home.string() + "/.zelk/daemon.out.log\n"), std::string::npos);
  EXPECT_FALSE(stdfs::exists(b.home / ".zelk/daemon.out.log"));
  // Again: the same answer.
  EXPECT_EQ(*di::install(b.sys), *r);

  if (!zelk::proc::which("systemd-analyze", std::getenv("PATH"))) GTEST_SKIP() << "no systemd-analyze here";
  stdfs::create_directories(b.home / ".zelk");
  auto verify = zelk_test::run("systemd-analyze", {"verify", unit.string()});
  std::string complaints;
  std::istringstream lines(verify.err + verify.out);
  for (std::string l; std::getline(lines, l);)
    if (l.find("zelk-daemon.service") != std::string::npos) complaints += l + "\n";
  EXPECT_EQ(complaints, "") << text;
}

TEST(DaemonInstall, WithoutSystemdTheDaemonStartsInASessionOfItsOwn) {
  Box b;
  auto r = di::install(b.sys);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(r->starts_with("nohup daemon (pid "));
  const std::string log = wait_for_text(b.home / ".zelk/daemon.out.log", "started daemon");
  ASSERT_FALSE(log.empty());
  const pid_t pid = pid_in(log);
  EXPECT_EQ(*r, "nohup daemon (pid " + std::to_string(pid) + ")");
  EXPECT_NE(log.find("sid=" + std::to_string(pid)), std::string::npos) << log;  // it leads its session
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(DaemonInstall, WithoutHomeTheLogGoesUnderTheCurrentDirectory) {
  Box b;
  b.sys.process.env.erase("HOME");
  auto r = di::install(b.sys);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(b.calls.empty());
  const std::string log = wait_for_text(b.dir / "cwd/.zelk/daemon.out.log", "started daemon");
  ASSERT_FALSE(log.empty());
  const pid_t pid = pid_in(log);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The caller and everything in its process group get the hang-up a closing
// terminal sends; the daemon does not.
TEST(DaemonInstall, TheDirectStartSurvivesAHangUpOfTheCallersGroup) {
  Box b;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    ::setpgid(0, 0);
    auto r = di::install(b.sys);
    const char ok = r && r->starts_with("nohup") ? 'y' : 'n';
    (void)!::write(report[1], &ok, 1);
    for (;;) ::pause();
  }
  ::close(report[1]);
  char ok = 0;
  ASSERT_EQ(::read(report[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  const std::string log = wait_for_text(b.home / ".zelk/daemon.out.log", "started daemon");
  ASSERT_FALSE(log.empty());
  const pid_t daemon = pid_in(log);
  // Outside the group the hang-up goes to, so it is never sent one.
  EXPECT_NE(::getpgid(daemon), caller);
  ASSERT_EQ(::kill(-caller, SIGHUP), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(caller, &status, 0), caller);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP);
  // Alive is any state but a zombie's or a dead one's: a daemon still busy
  // starting up is running, not sleeping.
  const std::string stat = zelk_test::read_text("/proc/" + std::to_string(daemon) + "/stat");
  ASSERT_NE(stat.rfind(')'), std::string::npos) << "the daemon died with its caller's group";
  const std::string state = stat.substr(stat.rfind(')') + 2, 1);
  EXPECT_TRUE(state != "Z" && state != "X" && !state.empty()) << "the daemon died with its caller's group (state " << state << ")";
  ::kill(daemon, SIGKILL);
}
