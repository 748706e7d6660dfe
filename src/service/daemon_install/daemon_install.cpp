#include "service/daemon_install/daemon_install.hpp"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "runner/runner_service/runner_service.hpp"
#include "zelk/fs.hpp"
#include "zelk/proc.hpp"
#include "zelk/proc_spawn.hpp"

namespace zelk::daemon_install {

namespace stdfs = std::filesystem;

System System::real(repo::Context process) {
  System s;
  s.process = std::move(process);
  s.exe = []() -> Result<stdfs::path> {
    std::error_code ec;
    auto p = stdfs::canonical("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    return p;
  };
  s.systemctl = [](const std::vector<std::string>& args) -> Result<int> {
    proc::Command c;
    c.program = "systemctl";
    c.args = args;
    auto child = proc::spawn(c, true, true);
    if (!child) return std::unexpected(child.error());
    return child->wait();
  };
  return s;
}

Result<std::string> unit_text(const stdfs::path& home, const stdfs::path& program) {
  namespace rs = runner_service;
  if (auto ok = rs::unit_safe("home directory", home.string()); !ok) return std::unexpected(ok.error());
  if (auto ok = rs::unit_safe("program path", program.string()); !ok) return std::unexpected(ok.error());
  // ExecStart= splits words and unquotes them; the append: paths are read to
  // the end of the line as they stand.
  return fmt::format(
      "[Unit]\nDescription=Zelk sync daemon\nAfter=network-online.target\n\n[Service]\nExecStart={} daemon\n"
      "Restart=on-failure\nRestartSec=5\nStandardOutput=append:{}/.zelk/daemon.out.log\n"
      "StandardError=append:{}/.zelk/daemon.err.log\n\n[Install]\nWantedBy=default.target\n",
      rs::quote(program.string()), rs::literal(home.string()), rs::literal(home.string()));
}

namespace {

bool try_unit(const System& sys, const stdfs::path& program, stdfs::path& unit_path) {
  auto home = sys.process.var("HOME");
  if (!home) return false;
  const stdfs::path dir = stdfs::path(*home) / ".config/systemd/user";
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return false;
  auto text = unit_text(*home, program);
  if (!text) return false;
  unit_path = dir / kUnitName;
  fs::WriteOptions w;
  w.mode = 0644;
  if (!fs::write_bytes(unit_path, *text, w)) return false;
  (void)sys.systemctl({"--user", "daemon-reload"});  // its outcome shows in the enable that follows
  auto enabled = sys.systemctl({"--user", "enable", "--now", std::string(kUnitName)});
  return enabled && *enabled == 0;
}

}  // namespace

Result<std::string> install(const System& sys) {
  auto program = sys.exe();
  if (!program) return fail("locate zelk binary: " + program.error().message);
  if (stdfs::path unit; try_unit(sys, *program, unit)) return fmt::format("systemd --user unit {}", unit.string());

  auto home = sys.process.var("HOME");
  const stdfs::path dir = home ? stdfs::path(*home) / ".zelk" : sys.process.cwd / ".zelk";
  std::error_code ec;
  stdfs::create_directories(dir, ec);  // a failure shows when the log is opened
  const stdfs::path log = dir / "daemon.out.log";
  fs::UniqueFd out(fs::open_retry(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return fail("log: " + fs::errno_text(errno));
  proc::Command c;
  c.program = program->string();
  c.args = {"daemon"};
  c.cwd = sys.process.cwd;
  // A session of its own: in the caller's process group the daemon would die
  // with the terminal that ran the sign-in.
  c.new_session = true;
  c.output_fd = out.get();
  auto child = proc::spawn(c);
  if (!child) return fail("spawn daemon: " + child.error().message);
  return fmt::format("nohup daemon (pid {})", child->pid());
}

}  // namespace zelk::daemon_install
