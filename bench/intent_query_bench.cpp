// Typed queries over a 1,000,000-row intent log that the benchmark writes
// first, beside `grep -c` for the same type and a plain scan of the same file.
// Each measurement runs in a process of its own, so that its peak memory
// (the child's maximum resident set) is its own; the time is taken inside the
// child around the work. The whole-list reading (every row parsed into a
// list, then queried) runs last, for comparison.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_home.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_query/intent_query.hpp"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using zelk::intent_query::kIntentTypes;

constexpr std::size_t kRows = 1'000'000;
constexpr std::uint64_t kStart = 1'750'000'000;

stdfs::path g_log;
std::string g_self;

// Rows as the writers leave them: stamped, with a file and a session; one in
// eight untyped, one in twenty with a quoted word (an escape in its line).
void write_log(const stdfs::path& path) {
  stdfs::create_directories(path.parent_path());
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return;
  std::string line;
  for (std::size_t i = 0; i < kRows; ++i) {
    const std::string_view type = kIntentTypes[i % std::size(kIntentTypes)];
    const std::string intent =
        i % 20 == 0 ? fmt::format("Make \\\"retry\\\" honour the deadline in the scheduler, step {}", i)
                    : fmt::format("Make the cache keep its entries across restarts of the worker, step {}", i);
    line = fmt::format(
        R"({{"agent_id":"claude-code","intent":"{}","timestamp":{},"source":"hook_auto","file":"src/pkg{}/mod{}.py",)"
        R"("session_id":"sess-{}",)",
        intent, kStart + i, i % 40, i % 13, i / 500);
    if (i % 8 != 7) line += fmt::format(R"("intent_type":"{}",)", type);
    line += fmt::format(
        R"("developer":"dev@example.com","developer_handle":"dev","scope":{{"scope_version":1,)"
        R"("repo_id":"9f2c61d0a4b7e385","checkout_id":"51ab0e77c2d94f16","session_id":"sess-{}","agent":"claude-code"}}}})",
        i / 500);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), f);
  }
  std::fclose(f);
}

struct ChildResult {
  double seconds = 0;      // as the child measured it; wall time around it for programs
  std::uint64_t count = 0;  // matches
  double peak_mib = 0;
  bool ok = false;
};

// Runs argv with stdout to a pipe; the peak resident set from wait4.
ChildResult run_child(const std::vector<std::string>& argv, bool timed_inside) {
  ChildResult r;
  int out[2];
  if (::pipe(out) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return r;
  }
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  r.ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
  if (timed_inside) {
    r.ok = r.ok && std::sscanf(text.c_str(), "%lf %lu", &r.seconds, &r.count) == 2;
  } else {
    r.seconds = wall;
    r.count = std::strtoull(text.c_str(), nullptr, 10);
  }
  return r;
}

void measured(benchmark::State& state, const std::vector<std::string>& argv, bool timed_inside) {
  for (auto _ : state) {
    ChildResult r = run_child(argv, timed_inside);
    if (!r.ok) {
      state.SkipWithError("the measured process failed");
      return;
    }
    state.SetIterationTime(r.seconds);
    state.counters["peak_MiB"] = r.peak_mib;
    state.counters["matches"] = static_cast<double>(r.count);
  }
}

// The child's side: one measurement, printed as "seconds matches".
int child(std::string_view mode, const stdfs::path& log, const std::string& type) {
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t count = 0;
  const std::uint64_t now = kStart + kRows;
  if (mode == "query") {
    zelk::intent_query::IntentFilter filter;
    filter.intent_type = type;
    auto r = zelk::intent_query::query_log(log, filter, 50, now);
    count = r.total_matches;
    benchmark::DoNotOptimize(r);
  } else if (mode == "all-rows") {
    auto r = zelk::intent_query::query_rows(zelk::intent_log::read_all_rows(log), type, 0, 50, now);
    count = r.total_matches;
    benchmark::DoNotOptimize(r);
  } else if (mode == "scan") {
    // A plain scan: read the file, find each line, test it for the needle.
    const std::string needle = "\"intent_type\":\"" + type + "\"";
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 2;
    std::vector<char> buf(1 << 20);
    std::string carry;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) {
      std::string_view data(buf.data(), static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = data.find('\n')) != std::string_view::npos; data.remove_prefix(nl + 1)) {
        std::string_view line = data.substr(0, nl);
        if (!carry.empty()) {
          carry.append(line);
          line = carry;
        }
        if (::memmem(line.data(), line.size(), needle.data(), needle.size()) != nullptr) ++count;
        carry.clear();
      }
      carry.append(data);
    }
    ::close(fd);
  } else {
    return 2;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f %llu\n", seconds, static_cast<unsigned long long>(count));
  return 0;
}

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
      auto peak = r.counters.find("peak_MiB");
      rows[r.run_name.function_name] = {r.GetAdjustedRealTime() / 1000.0,
                                        peak == r.counters.end() ? 0.0 : peak->second.value};
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::pair<double, double>> rows;  // seconds, MiB
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--child") return child(argv[2], argv[3], argv[4]);
  zelk_bench::OwnHome home;
  g_self = stdfs::read_symlink("/proc/self/exe").string();
  g_log = home.dir() / "repo" / ".zelk" / "intent_log.jsonl";
  std::printf("writing %zu rows ...\n", kRows);
  write_log(g_log);
  std::error_code ec;
  std::printf("log: %.1f MiB\n", static_cast<double>(stdfs::file_size(g_log, ec)) / (1024.0 * 1024.0));

  auto add = [](const std::string& name, std::vector<std::string> argv, bool inside, int repetitions) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [argv, inside](benchmark::State& s) { measured(s, argv, inside); })
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->Unit(benchmark::kMillisecond);
  };
  for (std::string_view type : kIntentTypes) {
    const std::string t(type);
    add("typed_query/" + t, {g_self, "--child", "query", g_log.string(), t}, true, 3);
    if (t == "BugFix" || t == "Deps") {
      add("grep_count/" + t, {"grep", "-c", "-F", "\"intent_type\":\"" + t + "\"", g_log.string()}, false, 3);
      add("plain_scan/" + t, {g_self, "--child", "scan", g_log.string(), t}, true, 3);
    }
  }
  add("whole_list_query/BugFix", {g_self, "--child", "all-rows", g_log.string(), "BugFix"}, true, 1);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nmedians over the %zu-row log (limit 50, whole log):\n", kRows);
  for (const auto& [name, v] : reporter.rows)
    std::printf("  %-28s %7.3f s  %7.1f MiB peak\n", name.c_str(), v.first, v.second);
  return 0;
}
