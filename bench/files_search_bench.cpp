// The desktop file tree and search commands on a 50,000-file repository
// (50 folders of 10 folders of 100 files, 20 lines each, one file in a
// hundred changed since the commit): `list_dir` over every folder,
// `fs_find_files` and `fs_grep_content` through the same bodies the page's
// commands run, against `find` and `grep -rn` over the same tree in the same
// run. A query matching every line reports the peak memory the search adds
// (VmHWM after a reset, in KiB) and the hits it kept.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_home.hpp"
#include "cmd_files/editor.hpp"
#include "cmd_search/cmd_search.hpp"
#include "zelk/proc.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace cs = zelk_shell_lib::cmd_search;
namespace cf = zelk_shell_lib::cmd_files;

constexpr int kTop = 50, kSub = 10, kFiles = 100, kLines = 20;

struct Tree {
  zelk_bench::OwnHome home;
  stdfs::path root;
  std::vector<std::string> folders;  // every folder, the root first
  bool ok = false;
};

bool git(const stdfs::path &root, std::vector<std::string> args) {
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = {"-c", "user.name=bench", "-c", "user.email=bench@example.invalid", "-c", "commit.gpgsign=false"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.cwd = root;
  auto out = zelk::proc::run(cmd);
  return out && out->success();
}

void build(Tree &made) {
  made.root = made.home.dir() / "repo";
  made.folders.push_back(made.root.string());
  for (int a = 0; a < kTop; ++a) {
    const stdfs::path top = made.root / fmt::format("pkg{:02}", a);
    made.folders.push_back(top.string());
    for (int b = 0; b < kSub; ++b) {
      const stdfs::path dir = top / fmt::format("mod{}", b);
      stdfs::create_directories(dir);
      made.folders.push_back(dir.string());
      for (int c = 0; c < kFiles; ++c) {
        std::ofstream f(dir / fmt::format("file{:03}.py", c));
        for (int l = 0; l < kLines; ++l)
          f << fmt::format("def handler_{}_{}(value):  # line {} of pkg{:02}/mod{}\n", c, l, l, a, b);
        // One file in a thousand names the rare needle once.
        if (c == 7 && b == 3) f << "    return NeedleWord(value)\n";
      }
    }
  }
  made.ok =
      git(made.root, {"init", "-q"}) && git(made.root, {"add", "-A"}) && git(made.root, {"commit", "-q", "-m", "tree"});
  for (int a = 0; a < kTop; ++a)
    for (int b = 0; b < kSub; ++b) {
      std::ofstream f(made.root / fmt::format("pkg{:02}/mod{}/file000.py", a, b), std::ios::app);
      f << "# changed\n";
    }
}

Tree &tree() {
  static Tree t;
  static const bool built = (build(t), true);
  (void)built;  // only the one-time build matters
  return t;
}

// A whole process, its output taken as the bodies take git's.
std::size_t run_program(const std::string &program, std::vector<std::string> args, const stdfs::path &cwd) {
  zelk::proc::Command cmd;
  cmd.program = program;
  cmd.args = std::move(args);
  cmd.cwd = cwd;
  auto out = zelk::proc::run(cmd);
  return out ? out->out.size() : 0;
}

// The peak resident size since the last reset, in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}
long current_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}
void reset_peak() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return;
  [[maybe_unused]] const auto n = ::write(fd, "5", 1);
  ::close(fd);
}

bool ready(benchmark::State &state) {
  if (tree().ok) return true;
  state.SkipWithError("could not build the repository (git missing?)");
  return false;
}

void BM_ListDirEveryFolder(benchmark::State &state) {
  if (!ready(state)) return;
  std::size_t entries = 0;
  for (auto _ : state) {
    entries = 0;
    for (const auto &folder : tree().folders) {
      auto listed = cf::list_dir(folder, tree().root);
      if (listed) entries += listed->size();
    }
  }
  state.counters["folders"] = static_cast<double>(tree().folders.size());
  state.counters["entries"] = static_cast<double>(entries);
}

// The yardstick: one `find` naming every entry of every folder.
void BM_FindEveryEntry(benchmark::State &state) {
  if (!ready(state)) return;
  for (auto _ : state)
    benchmark::DoNotOptimize(run_program("find", {".", "-path", "./.git", "-prune", "-o", "-print"}, tree().root));
}

void BM_FindFiles(benchmark::State &state) {
  if (!ready(state)) return;
  std::size_t files = 0;
  for (auto _ : state) files = cs::find_files(tree().root).size();
  state.counters["files"] = static_cast<double>(files);
}

void BM_FindProgram(benchmark::State &state) {
  if (!ready(state)) return;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        run_program("find", {".", "-path", "./.git", "-prune", "-o", "-type", "f", "-print"}, tree().root));
}

// The queries: 0 a literal in one file in a thousand, 1 the same
// case-insensitive as a whole word, 2 a regular expression.
struct Query {
  const char *text;
  cs::GrepOpts opts;
  std::vector<std::string> grep_args;
};
const Query &query(std::int64_t i) {
  static const Query kQueries[] = {
      {"NeedleWord", {.case_sensitive = true}, {"-rn", "-F", "-e", "NeedleWord"}},
      {"needleword", {.whole_word = true}, {"-rn", "-i", "-w", "-F", "-e", "needleword"}},
      {"Needle[A-Z][a-z]+\\(", {.regex = true, .case_sensitive = true}, {"-rn", "-E", "-e", "Needle[A-Z][a-z]+\\("}},
  };
  return kQueries[i];
}

void BM_GrepContent(benchmark::State &state) {
  if (!ready(state)) return;
  const Query &q = query(state.range(0));
  std::size_t hits = 0;
  for (auto _ : state) {
    auto r = cs::grep_content(tree().root, q.text, q.opts);
    hits = r ? (*r)["hits"].size() : 0;
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_GrepProgram(benchmark::State &state) {
  if (!ready(state)) return;
  std::vector<std::string> args = query(state.range(0)).grep_args;
  args.insert(args.begin(), "--exclude-dir=.git");
  args.push_back(".");
  for (auto _ : state) benchmark::DoNotOptimize(run_program("grep", args, tree().root));
}

// Every one of the million lines matches; the body keeps the first 2,000
// and stops git.
void BM_GrepEveryLine(benchmark::State &state) {
  if (!ready(state)) return;
  std::size_t hits = 0;
  long added = 0;
  for (auto _ : state) {
    reset_peak();
    const long before = current_kib();
    auto r = cs::grep_content(tree().root, "line", {});
    added = peak_kib() - before;
    hits = r ? (*r)["hits"].size() : 0;
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["peak_added_kib"] = static_cast<double>(added);
}

void BM_GrepProgramEveryLine(benchmark::State &state) {
  if (!ready(state)) return;
  for (auto _ : state)
    benchmark::DoNotOptimize(run_program("grep", {"--exclude-dir=.git", "-rn", "-F", "-e", "line", "."}, tree().root));
}

BENCHMARK(BM_ListDirEveryFolder)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_FindEveryEntry)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_FindFiles)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_FindProgram)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_GrepContent)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_GrepProgram)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_GrepEveryLine)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_GrepProgramEveryLine)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
