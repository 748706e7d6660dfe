// The readers of a 1,000,000-row intent log that the benchmark writes first,
// beside `grep -c` of the same file in the same run. Each measurement runs in
// a process of its own, so that its peak memory (the child's maximum resident
// set, as `/usr/bin/time -v` reports it) is its own.
//
// In process: typed queries over the log, a plain scan, and the whole-list
// reading (every row parsed into a list, then queried) for comparison; the
// time is taken inside the child around the work.
//
// As whole programs, timed from spawn to exit, in a git repository whose log
// ends at the present second (one row a second, so the MCP tools' windows of
// the last day and week hold 86,400 and 604,800 rows): the MCP query and
// summary tools (the summary also over the whole log) through `zelk mcp`
// with JSON-RPC on standard input, `zelk why`, `zelk ask` (a path and
// `recent`), `zelk carryover`, `zelk distill` and `zelk intent-vs-actual`
// (show and list). With ZELK_BENCH_BASELINE set
// to another build of `zelk`, each program runs with that build too, right
// after it.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
void write_log(const stdfs::path& path, std::uint64_t start) {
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
        intent, start + i, i % 40, i % 13, i / 500);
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
  std::size_t output_bytes = 0;
  bool ok = false;
};

// Runs argv with stdout to a pipe (and stdin from a file, in a directory,
// when given); the peak resident set from wait4.
ChildResult run_child(const std::vector<std::string>& argv, bool timed_inside, const std::string& cwd = {},
                      const std::string& input = {}) {
  ChildResult r;
  int out[2];
  if (::pipe(out) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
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
  r.output_bytes = text.size();
  if (timed_inside) {
    r.ok = r.ok && std::sscanf(text.c_str(), "%lf %lu", &r.seconds, &r.count) == 2;
  } else {
    r.seconds = wall;
    r.count = std::strtoull(text.c_str(), nullptr, 10);
  }
  return r;
}

void measured(benchmark::State& state, const std::vector<std::string>& argv, bool timed_inside,
              const std::string& cwd = {}, const std::string& input = {}) {
  for (auto _ : state) {
    ChildResult r = run_child(argv, timed_inside, cwd, input);
    if (!r.ok) {
      state.SkipWithError("the measured process failed");
      return;
    }
    state.SetIterationTime(r.seconds);
    state.counters["peak_MiB"] = r.peak_mib;
    if (timed_inside) state.counters["matches"] = static_cast<double>(r.count);
    else state.counters["out_bytes"] = static_cast<double>(r.output_bytes);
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

// Runs a program to its end with its output dropped; false when it fails.
bool run_quiet(const std::vector<std::string>& argv, const std::string& cwd) {
  return run_child(argv, false, cwd).ok;
}

// The repository the programs run in: two commits of one file a day apart
// (the later two days ago) and an uncommitted change to it, for `why`,
// `intent-vs-actual` and `distill`.
bool make_repo(const stdfs::path& repo, std::uint64_t now) {
  const std::string dir = repo.string();
  const std::vector<std::string> git = {"git", "-c", "user.name=bench", "-c", "user.email=bench@example.com"};
  auto with = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = git;
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  };
  auto write = [&](const std::string& text) {
    stdfs::create_directories(repo / "src/pkg3");
    std::FILE* f = std::fopen((repo / "src/pkg3/mod7.py").c_str(), "w");
    if (!f) return false;
    std::fputs(text.c_str(), f);
    return std::fclose(f) == 0;
  };
  auto commit_at = [&](std::uint64_t t, const std::string& msg) {
    const std::string date = "@" + std::to_string(t) + " +0000";
    ::setenv("GIT_AUTHOR_DATE", date.c_str(), 1);
    ::setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
    const bool ok = run_quiet(with({"add", "-A", "src"}), dir) && run_quiet(with({"commit", "-q", "-m", msg}), dir);
    ::unsetenv("GIT_AUTHOR_DATE");
    ::unsetenv("GIT_COMMITTER_DATE");
    return ok;
  };
  return run_quiet({"git", "init", "-q", dir}, "") &&
         write("def load_cache(path):\n    return open(path).read()\n") && commit_at(now - 3 * 86400, "cache") &&
         write("def load_cache(path):\n    return open(path).read()\n\ndef keep_entries(cache):\n    return cache\n") &&
         commit_at(now - 2 * 86400, "keep the cache entries") &&
         write("def load_cache(path):\n    return open(path).read()\n\ndef keep_entries(cache):\n    return list(cache)\n"
               "\ndef restart_worker():\n    return None\n");
}

// JSON-RPC lines for `zelk mcp`: initialize, then one tool call.
std::string mcp_input(const stdfs::path& dir, const std::string& name, const std::string& tool, const std::string& args) {
  const stdfs::path path = dir / ("mcp-" + name + ".jsonl");
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return {};
  std::fprintf(f, "%s\n%s\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"%s\","
               "\"arguments\":%s}}\n",
               R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
               R"({"jsonrpc":"2.0","method":"notifications/initialized"})", tool.c_str(), args.c_str());
  std::fclose(f);
  return path.string();
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--child") return child(argv[2], argv[3], argv[4]);
  zelk_bench::OwnHome home;
  g_self = stdfs::read_symlink("/proc/self/exe").string();
  const stdfs::path repo = home.dir() / "repo";
  g_log = repo / ".zelk" / "intent_log.jsonl";
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  std::printf("writing %zu rows ...\n", kRows);
  if (!make_repo(repo, now)) {
    std::fprintf(stderr, "cannot make the benchmark's repository\n");
    return 1;
  }
  write_log(g_log, now - kRows + 1);
  std::error_code ec;
  std::printf("log: %.1f MiB\n", static_cast<double>(stdfs::file_size(g_log, ec)) / (1024.0 * 1024.0));

  auto add = [](const std::string& name, std::vector<std::string> argv, bool inside, int repetitions,
                std::string cwd = {}, std::string input = {}) {
    benchmark::RegisterBenchmark(name.c_str(), [argv, inside, cwd, input](benchmark::State& s) {
      measured(s, argv, inside, cwd, input);
    })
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

  // The programs, each beside grep -c of the same file.
  struct Program {
    std::string name;
    std::vector<std::string> args;
    std::string input;  // standard input, for the MCP server
  };
  const std::vector<Program> programs = {
      {"mcp_intent_query", {"mcp"}, mcp_input(home.dir(), "query", "zelk_intent_query", "{}")},
      {"mcp_intent_query_bugfix", {"mcp"},
       mcp_input(home.dir(), "query-bugfix", "zelk_intent_query", R"({"intent_type":"BugFix"})")},
      {"mcp_intent_summary", {"mcp"}, mcp_input(home.dir(), "summary", "zelk_intent_summary", "{}")},
      {"mcp_intent_summary_all", {"mcp"},
       mcp_input(home.dir(), "summary-all", "zelk_intent_summary", R"({"since_hours":0,"sample_per_type":3})")},
      {"why", {"why", "src/pkg3/mod7.py"}, {}},
      {"ask_path", {"ask", "src/pkg3/mod7.py", "--json"}, {}},
      {"ask_recent", {"ask", "recent", "--json"}, {}},
      {"carryover", {"carryover", "--json"}, {}},
      {"distill", {"distill", "--json"}, {}},
      {"intent_vs_actual_show", {"intent-vs-actual", "show", "HEAD", "--json"}, {}},
      {"intent_vs_actual_list", {"intent-vs-actual", "list", "--json"}, {}},
  };
  std::vector<std::pair<std::string, std::string>> builds = {{"", ZELK_BIN}};
  if (const char* baseline = std::getenv("ZELK_BENCH_BASELINE"); baseline && *baseline)
    builds.emplace_back("baseline/", baseline);
  add("program/grep_count", {"grep", "-c", "-F", "\"intent_type\":\"BugFix\"", g_log.string()}, false, 5);
  // Each program with each build in turn, so that the baseline runs beside
  // the build under the same load of the machine.
  for (const Program& p : programs) {
    for (const auto& [prefix, bin] : builds) {
      std::vector<std::string> argv = {bin};
      argv.insert(argv.end(), p.args.begin(), p.args.end());
      add("program/" + prefix + p.name, argv, false, 5, repo.string(), p.input);
    }
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nmedians over the %zu-row log:\n", kRows);
  const auto grep = reporter.rows.find("program/grep_count");
  for (const auto& [name, v] : reporter.rows) {
    std::printf("  %-40s %7.3f s  %7.1f MiB peak", name.c_str(), v.first, v.second);
    if (grep != reporter.rows.end() && grep->second.first > 0 && name.starts_with("program/"))
      std::printf("  %5.2fx grep -c", v.first / grep->second.first);
    std::printf("\n");
  }
  return 0;
}
