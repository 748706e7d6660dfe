// The code atlas of a whole tree (ZELK_BENCH_CORPUS, default the Python
// packages of the system) beside a bare tree-sitter parse of the same files:
// the files the work-tree scan takes, each read and parsed with the grammar
// its extension chooses and nothing else. The atlas runs without the scan's
// file and time bounds, so both cover the whole tree; bench/parser_atlas.sh
// measures the `zelk atlas` command itself, bounds and all.
//
// A thread parses more slowly while others parse beside it (they share the
// caches, the memory bandwidth and the clock boost), so CPU time taken on
// different numbers of threads is not the same work. The atlas is therefore
// measured twice, each against a bare parse on as many threads:
//   - the atlas as it runs (atlas_scan_options().parse_threads parse threads
//     beside the walk's thread) against the bare parse on that many threads,
//     the files handed out one at a time through a shared index, each thread
//     with a parser of its own;
//   - the atlas parsing on the walk's thread alone against the bare parse on
//     one thread.
// The CPU times are those of the whole process (all threads). The atlas on
// its threads against the bare parse on one thread is printed too, marked as
// what it is: the wall time a person waits, and a CPU ratio that mixes the
// atlas's own work with the cost of parsing side by side.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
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

// The threads the atlas parses on.
std::size_t atlas_threads() { return std::max<std::size_t>(zelk::atlas::atlas_scan_options().parse_threads, 1); }

// Reads and parses the files from `next` on until none is left; the bytes
// parsed, or nullopt when no parser can be made.
std::optional<std::size_t> bare_parse(std::atomic<std::size_t>& next) {
  auto parser = zelk::parser::SemanticParser::create();
  if (!parser) return std::nullopt;
  std::size_t bytes = 0;
  for (std::size_t i = next++; i < files().size(); i = next++) {
    const File& f = files()[i];
    auto text = zelk::fs::read_file(f.path);
    if (!text || !zelk::json::is_valid_utf8(*text)) continue;
    bytes += text->size();
    auto tree = parser->parse_tree(*text, f.extension);
    benchmark::DoNotOptimize(tree);
  }
  return bytes;
}

// The bare parse on `threads` threads (1: the benchmark's own).
void bare_parse_on(benchmark::State& state, std::size_t threads) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::vector<std::optional<std::size_t>> parsed(threads);
    std::vector<std::thread> others;
    for (std::size_t t = 1; t < threads; ++t) others.emplace_back([&, t] { parsed[t] = bare_parse(next); });
    parsed[0] = bare_parse(next);
    for (std::thread& t : others) t.join();
    bytes = 0;
    for (const auto& p : parsed) {
      if (!p) {
        state.SkipWithError("no parser");
        return;
      }
      bytes += *p;
    }
  }
  state.counters["threads"] = static_cast<double>(threads);
  state.counters["files"] = static_cast<double>(files().size());
  state.counters["MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void atlas_on(benchmark::State& state, std::size_t threads) {
  zelk::atlas::AtlasEnv env;
  env.scan.limits.max_files = std::numeric_limits<std::size_t>::max();
  env.scan.limits.max_ms = std::numeric_limits<std::uint64_t>::max();
  env.scan.parse_threads = threads;
  for (auto _ : state) {
    auto a = zelk::atlas::build_atlas(corpus(), env);
    state.counters["entries"] = static_cast<double>(a.counts.total);
    state.counters["files"] = static_cast<double>(a.counts.files);
    benchmark::DoNotOptimize(a);
  }
  state.counters["threads"] = static_cast<double>(threads);
}

void BM_BareParse(benchmark::State& state) { bare_parse_on(state, 1); }
void BM_BareParseAtlasThreads(benchmark::State& state) { bare_parse_on(state, atlas_threads()); }
void BM_AtlasWholeTree(benchmark::State& state) { atlas_on(state, atlas_threads()); }
void BM_AtlasOneThread(benchmark::State& state) { atlas_on(state, 1); }

// Each pair of like with like runs side by side, so a change of load on a
// shared machine falls on both of a pair alike.
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_AtlasOneThread)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_BareParseAtlasThreads)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_AtlasWholeTree)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // A reporter made here takes no notice of --benchmark_color: colour only on
  // a terminal, so the lines read through a pipe start with their names.
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
  struct Times {
    double cpu = 0, wall = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const Times t{r.GetAdjustedCPUTime(), r.GetAdjustedRealTime()};
      const std::string& name = r.run_name.function_name;
      if (name == "BM_BareParse") bare_one = t;
      if (name == "BM_BareParseAtlasThreads") bare_many = t;
      if (name == "BM_AtlasWholeTree") atlas_many = t;
      if (name == "BM_AtlasOneThread") atlas_one = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  Times bare_one, bare_many, atlas_one, atlas_many;
};

void print_ratio(const char* label, double atlas, double bare) {
  if (atlas > 0 && bare > 0) std::printf("%s: %.2fx\n", label, atlas / bare);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("corpus: %s, %zu files\n", corpus().c_str(), files().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Like with like first: the same number of parse threads on both sides.
  const std::size_t n = atlas_threads();
  std::printf("\n");
  char label[160];
  std::snprintf(label, sizeof label, "atlas on %zu parse thread(s) / bare parse on %zu thread(s) (CPU time, all threads)", n, n);
  print_ratio(label, reporter.atlas_many.cpu, reporter.bare_many.cpu);
  std::snprintf(label, sizeof label, "atlas on %zu parse thread(s) / bare parse on %zu thread(s) (wall time)", n, n);
  print_ratio(label, reporter.atlas_many.wall, reporter.bare_many.wall);
  print_ratio("atlas on 1 thread / bare parse on 1 thread (CPU time)", reporter.atlas_one.cpu, reporter.bare_one.cpu);
  // The atlas as it runs against the one-thread parse: what a person waits
  // for, and a CPU ratio that also holds the cost of parsing side by side.
  std::snprintf(label, sizeof label, "atlas on %zu parse thread(s) / bare parse on 1 thread (wall time)", n);
  print_ratio(label, reporter.atlas_many.wall, reporter.bare_one.wall);
  std::snprintf(label, sizeof label,
                "atlas on %zu parse thread(s) / bare parse on 1 thread (CPU time, all threads; unlike thread counts)", n);
  print_ratio(label, reporter.atlas_many.cpu, reporter.bare_one.cpu);
  return 0;
}
