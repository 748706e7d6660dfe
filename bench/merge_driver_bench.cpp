// The semantic merge of a 2,000-function Python file against git's own line
// merge of the same three versions: both in process (the engine, and the
// `git merge-file` run it makes for the scaffolds), and as whole processes
// (`zelk merge-driver` as git starts it, beside `git merge-file`). Every
// tenth function is changed on our side and the one after it on theirs, so
// git's line merge meets neighbouring changes while the engine merges clean.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <variant>

#include "work/merge_engine/merge_engine.hpp"
#include "zelk/fs.hpp"
#include "zelk/proc.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace engine = zelk::merge_engine;

constexpr int kFunctions = 2000;

std::string file(int ours_bump, int theirs_bump) {
  std::string out = "import os\n\n\n";
  for (int i = 0; i < kFunctions; ++i) {
    int v = i;
    if (ours_bump && i % 10 == 0) v += ours_bump;
    if (theirs_bump && i % 10 == 1) v += theirs_bump;
    out += fmt::format("def f{}(x):\n    y = x * {}\n    return y + {}\n\n\n", i, v, i);
  }
  return out;
}

const std::string& base() {
  static const std::string s = file(0, 0);
  return s;
}
const std::string& ours() {
  static const std::string s = file(1000, 0);
  return s;
}
const std::string& theirs() {
  static const std::string s = file(0, 2000);
  return s;
}

void BM_EngineSemanticMerge(benchmark::State& state) {
  const engine::LineMergeTools tools;
  for (auto _ : state) {
    auto out = engine::semantic_merge_3way(base(), ours(), theirs(), "py", 7, tools);
    if (!std::holds_alternative<engine::Clean>(out)) state.SkipWithError("the engine did not merge cleanly");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EngineSemanticMerge)->Unit(benchmark::kMillisecond);

void BM_GitMergeFileInProcess(benchmark::State& state) {
  const engine::LineMergeTools tools;
  for (auto _ : state) {
    auto out = engine::merge_file_strings(ours(), base(), theirs(), 7, tools);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GitMergeFileInProcess)->Unit(benchmark::kMillisecond);

// Whole processes over files, as git runs a merge driver.
void whole_process(benchmark::State& state, bool driver) {
  const stdfs::path dir = stdfs::temp_directory_path() / fmt::format("zelk-merge-bench-{}", driver);
  stdfs::create_directories(dir);
  for (auto _ : state) {
    state.PauseTiming();
    if (!zelk::fs::write_bytes(dir / "base", base()) || !zelk::fs::write_bytes(dir / "ours", ours()) ||
        !zelk::fs::write_bytes(dir / "theirs", theirs())) {
      state.SkipWithError("cannot write the merge's input files");
      break;
    }
    state.ResumeTiming();
    zelk::proc::Command c;
    c.cwd = dir;
    if (driver) {
      c.program = ZELK_BIN;
      c.args = {"merge-driver", "base", "ours", "theirs", "--marker-size", "7", "--path", "m.py"};
    } else {
      c.program = "git";
      c.args = {"merge-file", "ours", "base", "theirs"};
    }
    auto r = zelk::proc::run(c);
    benchmark::DoNotOptimize(r);
  }
  std::error_code ec;
  stdfs::remove_all(dir, ec);
}
void BM_ZelkMergeDriverProcess(benchmark::State& state) { whole_process(state, true); }
void BM_GitMergeFileProcess(benchmark::State& state) { whole_process(state, false); }
BENCHMARK(BM_ZelkMergeDriverProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitMergeFileProcess)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
