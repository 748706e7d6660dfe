// The work-tree scan and the code atlas over a real tree (the Python packages
// of the system, or the directory in ZELK_BENCH_CORPUS), with the bounds the
// atlas command scans with. The atlas is built in memory: nothing is written
// into the tree.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "code/atlas/atlas.hpp"
#include "code/worktree_scan/worktree_scan.hpp"

namespace {

std::filesystem::path corpus() {
  const char* dir = std::getenv("ZELK_BENCH_CORPUS");
  return dir && *dir ? dir : "/usr/lib/python3/dist-packages";
}

void BM_TreeScan(benchmark::State& state) {
  zelk::worktree_scan::ScanOptions options;
  options.limits = zelk::worktree_scan::kTreeScan;
  for (auto _ : state) {
    auto r = zelk::worktree_scan::scan(corpus(), options);
    state.counters["files"] = static_cast<double>(r.files);
    state.counters["nodes"] = static_cast<double>(r.nodes.size());
    state.counters["stopped"] = r.stopped ? 1 : 0;
  }
}

void BM_ImpactScan(benchmark::State& state) {
  zelk::worktree_scan::ScanOptions options;
  options.limits = zelk::worktree_scan::kImpactScan;
  for (auto _ : state) {
    auto r = zelk::worktree_scan::scan(corpus(), options);
    state.counters["files"] = static_cast<double>(r.files);
    state.counters["stopped"] = r.stopped ? 1 : 0;
  }
}

void BM_Atlas(benchmark::State& state) {
  zelk::atlas::AtlasEnv env;
  for (auto _ : state) {
    auto a = zelk::atlas::build_atlas(corpus(), env);
    state.counters["entries"] = static_cast<double>(a.counts.total);
    state.counters["files"] = static_cast<double>(a.counts.files);
    benchmark::DoNotOptimize(zelk::atlas::render_markdown(a, false));
  }
}

BENCHMARK(BM_TreeScan)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_ImpactScan)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Atlas)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
