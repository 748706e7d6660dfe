// The terminal daemon under load, as the built program: 50 sessions each
// printing 20 MiB hold the daemon's memory flat (the scrollback keeps at most
// 2 MiB a session, a session without subscribers keeps no events), and a
// subscriber that never reads is reported lagging while pings keep their
// round trip. Counters: the daemon's peak resident memory before and after
// the output, the ping round trip during the stall, the lag lines logged.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zelk_pty_daemon/proto.hpp"

extern char** environ;

namespace {

namespace proto = zelk_pty_daemon::proto;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, so the start-up loop can poll the log before
// the daemon has created it.
std::string read_file(const stdfs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Peak resident memory of a process in KiB (VmHWM).
double peak_kib(pid_t pid) {
  // The kernel keeps this figure as a high-water mark, so it never falls when memory is freed, and
  // it must be read while the process still runs.
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6));
  }
  return 0;
}

// Runs one daemon in a temporary home of its own. The constructor returns only once the log shows
// that it is listening, so requests can follow at once.
struct Daemon {
  stdfs::path home;
  std::string sock;
  pid_t pid = -1;
  Daemon() {
    std::string t = (stdfs::temp_directory_path() / "ptyd-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why t is a writable string.
    home = ::mkdtemp(t.data());
    // The path comes from the same directory that the child receives as HOME, so both sides agree
    // on the socket.
    sock = *proto::socket_path(home.string());
    const std::string log = (home / "daemon.log").string();
    pid = ::fork();
    if (pid == 0) {
      ::setenv("HOME", home.c_str(), 1);
      // The log becomes the child's standard error, where the parent looks for the listening line
      // and the benchmark later counts lag lines.
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      ::execl(ZELK_PTY_DAEMON_BIN, ZELK_PTY_DAEMON_BIN, nullptr);
      ::_exit(127);
    }
    while (read_file(log).find("listening at") == std::string::npos) std::this_thread::sleep_for(5ms);
  }
  ~Daemon() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    stdfs::remove_all(home, ec);
  }
  std::string log() const { return read_file(home / "daemon.log"); }
  // Each request uses its own connection, and a failure at any step comes back as an Err response.
  proto::Response ask(const proto::Request& r) const {
    auto fd = proto::connect(sock);
    if (!fd) return proto::resp::Err{fd.error().message};
    proto::Response out = proto::resp::Err{"no answer"};
    if (proto::send(*fd, r))
      if (auto got = proto::recv_response(*fd)) out = *got;
    ::close(*fd);
    return out;
  }
  // Skipping bash's startup files keeps the output to what the script prints. An empty id means
  // the session was not opened.
  std::string open(const std::string& script) const {
    proto::OpenReq o;
    o.agent_id = "bench";
    o.repo_root = home.string();
    o.bin = "bash";
    o.args = {"--noprofile", "--norc", "-c", script};
    auto r = ask(proto::req::Open{o});
    auto* opened = std::get_if<proto::resp::Opened>(&r);
    return opened ? opened->session_id : "";
  }
  std::size_t sessions() const {
    auto r = ask(proto::req::List{});
    auto* s = std::get_if<proto::resp::Sessions>(&r);
    return s ? s->ids.size() : 0;
  }
};

// 20971520 is 20 * 1024 * 1024. Raw mode stops the terminal from altering the output.
constexpr const char* kPrint20MiB = "stty raw -echo; head -c 20971520 /dev/zero";

void BM_FiftySessionsPrinting20MiB(benchmark::State& state) {
  for (auto _ : state) {
    Daemon d;
    const std::string first = d.open(kPrint20MiB);
    while (d.sessions() != 0) std::this_thread::sleep_for(10ms);
    // Read before the fifty sessions start, since the peak would include them afterwards.
    const double after_one = peak_kib(d.pid);
    for (int i = 0; i < 50; ++i) d.open(kPrint20MiB);
    while (d.sessions() != 0) std::this_thread::sleep_for(10ms);
    state.counters["peak_rss_one_session_mib"] = after_one / 1024;
    state.counters["peak_rss_fifty_sessions_mib"] = peak_kib(d.pid) / 1024;
    benchmark::DoNotOptimize(first);
  }
}
// One iteration is enough: it already pushes over 1000 MiB through a fresh daemon.
BENCHMARK(BM_FiftySessionsPrinting20MiB)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PingWhileASubscriberNeverReads(benchmark::State& state) {
  Daemon d;
  // The sleep keeps the session open after its output ends.
  const std::string id = d.open("stty raw -echo; head -c 20971520 /dev/zero; exec sleep 600");
  // This connection subscribes and is never read again, so its events pile up.
  auto stuck = proto::connect(d.sock);
  if (!stuck || !proto::send(*stuck, proto::req::Subscribe{id})) {
    state.SkipWithError("subscribe failed");
    return;
  }
  // Only the pings are timed, each including its connect and close.
  for (auto _ : state) {
    auto r = d.ask(proto::req::Ping{});
    benchmark::DoNotOptimize(r);
  }
  std::size_t lines = 0;
  const std::string log = d.log();
  // Stepping one character past each match finds the next one and not the same again.
  for (std::size_t at = 0; (at = log.find("subscriber lagged", at)) != std::string::npos; ++at) ++lines;
  state.counters["lag_lines"] = static_cast<double>(lines);
  state.counters["daemon_peak_rss_mib"] = peak_kib(d.pid) / 1024;
  d.ask(proto::req::Close{id});
  ::close(*stuck);
}
// The library may call the function several times while it settles the iteration count, each time
// with a new daemon.
BENCHMARK(BM_PingWhileASubscriberNeverReads)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
