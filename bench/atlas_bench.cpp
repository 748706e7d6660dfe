// The code atlas of a whole tree (ZELK_BENCH_CORPUS, default the Python
// packages of the system) beside a bare tree-sitter parse of the same files:
// the files the work-tree scan takes, each read and parsed with the grammar
// its extension chooses and nothing else. The atlas runs without the scan's
// file and time bounds, so both cover the whole tree; bench/parser_atlas.sh
// measures the `zelk atlas` command itself, bounds and all. The atlas parses
// on several threads, so its CPU time is that of the whole process and both
// ratios are printed: wall time (what a person waits) and CPU time (the work).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "code/atlas/atlas.hpp"
#include "code/parser/semantic_parser.hpp"
#include "code/worktree_scan/worktree_scan.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace {

namespace stdfs = std::filesystem;

stdfs::path corpus() {
  const char* dir = std::getenv("ZELK_BENCH_CORPUS");
  return dir && *dir ? dir : "/usr/lib/python3/dist-packages";
}

// The directories the scan leaves out.
bool skipped(const std::string& name) {
  return name.starts_with('.') || name == "dist" || name == "target" || name == "node_modules" || name == "build";
}

struct File {
  stdfs::path path;
  std::string extension;
};

const std::vector<File>& files() {
  static const std::vector<File> out = [] {
    std::vector<File> list;
    std::error_code ec;
    stdfs::recursive_directory_iterator it(corpus(), stdfs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        if (skipped(name)) it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      const std::size_t dot = name.rfind('.');
      if (dot == std::string::npos) continue;
      std::string ext = name.substr(dot + 1);
      if (zelk::worktree_scan::is_scanned_extension(ext)) list.push_back({it->path(), std::move(ext)});
    }
    return list;
  }();
  return out;
}

void BM_BareParse(benchmark::State& state) {
  auto parser = zelk::parser::SemanticParser::create();
  if (!parser) {
    state.SkipWithError(parser.error().message.c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const File& f : files()) {
      auto text = zelk::fs::read_file(f.path);
      if (!text || !zelk::json::is_valid_utf8(*text)) continue;
      bytes += text->size();
      auto tree = parser->parse_tree(*text, f.extension);
      benchmark::DoNotOptimize(tree);
    }
  }
  state.counters["files"] = static_cast<double>(files().size());
  state.counters["MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void BM_AtlasWholeTree(benchmark::State& state) {
  zelk::atlas::AtlasEnv env;
  env.scan.limits.max_files = std::numeric_limits<std::size_t>::max();
  env.scan.limits.max_ms = std::numeric_limits<std::uint64_t>::max();
  for (auto _ : state) {
    auto a = zelk::atlas::build_atlas(corpus(), env);
    state.counters["entries"] = static_cast<double>(a.counts.total);
    state.counters["files"] = static_cast<double>(a.counts.files);
    benchmark::DoNotOptimize(a);
  }
}

BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_AtlasWholeTree)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // A reporter made here takes no notice of --benchmark_color: colour only on
  // a terminal, so the lines read through a pipe start with their names.
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const double cpu = r.GetAdjustedCPUTime();
      const double wall = r.GetAdjustedRealTime();
      if (r.run_name.function_name == "BM_BareParse") bare_cpu = cpu, bare_wall = wall;
      if (r.run_name.function_name == "BM_AtlasWholeTree") atlas_cpu = cpu, atlas_wall = wall;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double bare_cpu = 0, atlas_cpu = 0, bare_wall = 0, atlas_wall = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("corpus: %s, %zu files\n", corpus().c_str(), files().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The bare parse runs on one thread: its wall and CPU times agree. The CPU
  // ratio holds better on a machine others share.
  if (reporter.bare_wall > 0 && reporter.atlas_wall > 0)
    std::printf("\natlas / bare parse (wall time): %.2fx\n", reporter.atlas_wall / reporter.bare_wall);
  if (reporter.bare_cpu > 0 && reporter.atlas_cpu > 0)
    std::printf("atlas / bare parse (CPU time, all threads): %.2fx\n", reporter.atlas_cpu / reporter.bare_cpu);
  return 0;
}
