// Intent logging throughput: `log_intent` (the row `zelk log-intent` writes,
// with --file, --type and a session) from one process and from 16 at once,
// each beside a bare append of the same rows to the same kind of log. Every
// run uses a fresh repository under a home of the benchmark's own.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_home.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_logging/logging.hpp"
#include "zelk/proc.hpp"

namespace {

namespace stdfs = std::filesystem;

// The process's context, asked about `dir`.
zelk::repo::Context context_at(const std::filesystem::path& dir) {
  zelk::repo::Context c = zelk::repo::Context::from_process();
  c.cwd = dir;
  return c;
}

// Borrowed pointer to the home that main owns on its stack. main sets it before the benchmarks
// run, because fresh_repository dereferences it without a check.
zelk_bench::OwnHome* g_home = nullptr;

// Discards what is written to it.
class NullBuffer : public std::streambuf {
 protected:
  // With no buffer area set, written characters end up here. Returning the character instead of
  // eof tells the stream the write succeeded, so it stays usable.
  int overflow(int c) override { return c; }
};

stdfs::path fresh_repository() {
  // Static, so repetitions and both benchmarks share one sequence (repo1, repo2, ...) and no run
  // starts with rows left in the log by an earlier one.
  static int count = 0;
  const stdfs::path root = g_home->dir() / ("repo" + std::to_string(++count));
  stdfs::create_directories(root / ".zelk");
  auto git = [&](std::vector<std::string> args) {
    zelk::proc::Command c;
    c.program = "git";
    c.args = std::move(args);
    c.cwd = root;
    (void)zelk::proc::run(c);
  };
  git({"init", "-q"});
  // Has to follow the init: without a scope option, git config writes to the repository's own
  // file.
  git({"config", "user.email", "dev@example.com"});
  return root;
}

// Builds the same arguments for the same pair of numbers: process 3, row 12 gives a text ending in
// "row 3.12", file src/cache_4.py and session bench-session-3.
zelk::intent_logging::LogIntentArgs args_for(int process, int i) {
  zelk::intent_logging::LogIntentArgs a;
  a.intent = "Make the cache keep its entries across restarts, row " + std::to_string(process) + "." +
             std::to_string(i);
  a.file = "src/cache_" + std::to_string(i % 8) + ".py";
  a.type = "BugFix";
  a.source = "bench";
  a.session = "bench-session-" + std::to_string(process);
  return a;
}

// Runs `rows` writes in each of `processes` child processes at once; the
// time from the first start to the last exit.
template <class Write>
double run_processes(int processes, int rows, Write&& write) {
  // Children report on ready that they are up. go carries no data: its closing is the start
  // signal.
  int ready[2], go[2];
  if (::pipe(ready) != 0 || ::pipe(go) != 0) return 0;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      ::close(ready[0]);
      char c = 0;
      (void)!::write(ready[1], &c, 1);
      (void)!::read(go[0], &c, 1);  // all start together
      // A child blocked on go gets here at end of file, which needs every copy of the write end
      // closed; that is why each child closes its own first. It leaves through _exit so that
      // destructors and buffered output inherited from the parent don't run a second time.
      for (int i = 0; i < rows; ++i) write(p, i);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  // One byte per child. Once all have arrived, the cost of forking is over and only the parent
  // still holds go open.
  for (int p = 0; p < processes; ++p) {
    char c;
    (void)!::read(ready[0], &c, 1);
  }
  const auto start = std::chrono::steady_clock::now();
  ::close(go[1]);
  // Waiting in fork order is fine: a child that ends early stays collectable, and the total is
  // still set by the slowest.
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(go[0]);
  ::close(ready[0]);
  ::close(ready[1]);
  return seconds;
}

// ZELK_BENCH_ROWS sets the rows each process writes.
int rows_per_process(int processes) {
  // Text that isn't a number, zero and negative values fall through to the defaults.
  if (const char* v = std::getenv("ZELK_BENCH_ROWS"); v && std::atoi(v) > 0) return std::atoi(v);
  return processes == 1 ? 4000 : 1000;
}

void report(benchmark::State& state, double seconds, int processes, const stdfs::path& root) {
  state.SetIterationTime(seconds);
  // The rate uses the requested rows, 16 x 1000 = 16000 by default for 16 processes, while
  // rows_logged is read back from the log, so a child that stopped early shows there.
  const double rows = static_cast<double>(processes) * rows_per_process(processes);
  state.counters["rows_per_s"] = rows / seconds;
  state.counters["rows_logged"] = static_cast<double>(zelk::intent_log::read_all_rows(zelk::intent_log::log_path(root)).size());
}

void BM_LogIntent(benchmark::State& state) {
  const int processes = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const stdfs::path root = fresh_repository();
    // A process reads its context once, as the program does.
    const zelk::repo::Context context = context_at(root);
    const double seconds = run_processes(processes, rows_per_process(processes), [&](int p, int i) {
      NullBuffer discard;
      std::ostream err(&discard);
      auto r = zelk::intent_logging::log_intent(args_for(p, i), context, err);
      if (r.outcome != zelk::intent_logging::LogIntentOutcome::logged) ::_exit(1);
    });
    report(state, seconds, processes, root);
  }
}

void BM_BareAppend(benchmark::State& state) {
  const int processes = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const stdfs::path root = fresh_repository();
    // A row as log_intent writes it, stamp included.
    NullBuffer discard;
    std::ostream err(&discard);
    // One real write, outside the timed part, supplies the row to copy. Its log is then removed so
    // that rows_logged counts bare appends alone.
    const zelk::Json sample = zelk::intent_logging::log_intent(args_for(0, 0), context_at(root), err).row;
    std::filesystem::remove(zelk::intent_log::log_path(root));
    const double seconds = run_processes(processes, rows_per_process(processes), [&](int p, int i) {
      zelk::Json row = sample;
      row["intent"] = args_for(p, i).intent;
      if (!zelk::intent_log::append(root, row)) ::_exit(1);
    });
    report(state, seconds, processes, root);
  }
}

// Manual time keeps repository set-up and the reading back out of the result; the repetitions
// produce the median that MedianReporter picks up.
BENCHMARK(BM_LogIntent)->Arg(1)->Arg(16)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareAppend)->Arg(1)->Arg(16)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
      auto it = r.counters.find("rows_per_s");
      // The key is name and argument, such as "BM_LogIntent/16", and must match the strings main
      // looks up.
      if (it != r.counters.end()) medians[r.run_name.function_name + "/" + r.run_name.args] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  zelk_bench::OwnHome home;
  g_home = &home;
  ::setenv("ZELK_AGENT", "bench", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nrows per second, medians:\n");
  for (const char* procs : {"1", "16"}) {
    // A benchmark left out by a filter has no entry, so the lookup yields 0; the ratio below
    // guards against dividing by it.
    const double logged = reporter.medians[std::string("BM_LogIntent/") + procs];
    const double bare = reporter.medians[std::string("BM_BareAppend/") + procs];
    std::printf("  %2s process(es): log_intent %9.0f   bare append %9.0f   (%.2fx of the bare append)\n", procs,
                logged, bare, bare > 0 ? logged / bare : 0.0);
  }
  return 0;
}
