// Round trip of one request through the server process, after initialize:
// write a line to its standard input, read the reply line from its output.
// Reports p50 and p99 beside the mean.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

// Owns one child process and the parent's ends of its two pipes. Requests go strictly one at a
// time, since a reply is matched to its request by order alone.
class Server {
 public:
  // Returns only once initialize is answered, which keeps process start-up out of the samples.
  explicit Server(const stdfs::path& dir) {
    int in[2], out[2];
    // Close-on-exec, so the server holds no write end of its own input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    // dup2 leaves close-on-exec off on descriptors 0 and 1, so these survive the exec while the
    // original pipe ends close.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      if (::chdir(dir.c_str()) != 0) _exit(127);
      ::setenv("HOME", dir.c_str(), 1);
      ::execl(ZELK_MCP_DRIVER, ZELK_MCP_DRIVER, static_cast<char*>(nullptr));
      // Reached only if exec fails; _exit skips the exit handlers and stream buffers copied from
      // the parent.
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    roundtrip(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"clientInfo":{"name":"bench"}}})");
  }
  // Closing the server's input comes first: it signals end of input, and waitpid blocks until the
  // process ends.
  ~Server() {
    ::close(to_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(from_);
  }
  // The newline ends the message, so the line must hold none itself. The reply's content is not
  // checked: an error reply completes the trip too.
  void roundtrip(const std::string& line) {
    std::string msg = line + "\n";
    if (::write(to_, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size())) std::abort();
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        // Bytes past the newline stay buffered for the next call.
        buf_.erase(0, nl + 1);
        return;
      }
      char chunk[65536];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      // Zero means the server closed its output, so no reply can come.
      if (n <= 0) std::abort();
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buf_;
};

// Built on the first call and shared by every later one in the process.
stdfs::path scratch() {
  static stdfs::path dir = [] {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/zelk-mcp-bench-XXXXXX";
    stdfs::path d = ::mkdtemp(tmpl);
    std::string cmd = "git init -q '" + d.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    stdfs::create_directories(d / ".zelk");
    // Closed when the lambda returns, so the entries are flushed before a server starts.
    std::ofstream log(d / ".zelk/intent_log.jsonl");
    const char* types[] = {"FeatureAdd", "BugFix", "Refactor", "Docs"};
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // Entries run from newest to oldest, a minute apart: the last is 999 minutes back. The four
    // types take turns, 250 entries each.
    for (int i = 0; i < 1000; ++i)
      log << R"({"agent_id":"bench","intent":"change number )" << i << R"(","timestamp":)" << now.count() - i * 60
          << R"(,"intent_type":")" << types[i % 4] << "\"}\n";
    std::ofstream(d / ".zelk/.intent_logged") << "1";
    return d;
  }();
  return dir;
}

// Starts a fresh server per call, outside the timed span, and keeps each sample in seconds.
void run(benchmark::State& state, const std::string& line) {
  Server server(scratch());
  std::vector<double> samples;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    server.roundtrip(line);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    samples.push_back(s);
  }
  // The percentiles are read by position, so order matters: 2000 samples give indexes 1000 and
  // 1980, 1000 samples give 500 and 990.
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["p50_ms"] = samples[samples.size() / 2] * 1e3;
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)] * 1e3;
  }
}

void BM_Ping(benchmark::State& state) { run(state, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"); }
void BM_UnknownTool(benchmark::State& state) {
  run(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zelk_nope","arguments":{}}})");
}
void BM_IntentSummary1000(benchmark::State& state) {
  run(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zelk_intent_summary","arguments":{"since_hours":0}}})");
}

// UseManualTime makes the library report the times run sets. The fixed count also fixes the sample
// size: 2000 leaves 19 samples above the p99 one.
BENCHMARK(BM_Ping)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_UnknownTool)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_IntentSummary1000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

}  // namespace

BENCHMARK_MAIN();
