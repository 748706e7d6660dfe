// Parsing throughput of the semantic parser over a real corpus (the Python
// standard library, or the directory in ZELK_BENCH_CORPUS; the files of the
// extension in ZELK_BENCH_EXT, py by default, in its grammar), beside a bare
// tree-sitter parse of the same files and a bare parse followed by one walk
// of the tree with the public cursor. The three run in one process, in turn
// file by file, on one thread and on every core (each thread with its own
// parsers over the whole corpus). At the end the medians of the repetitions
// and the ratios to the bare parse are printed.

#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>
#include <zelk_treesitter/grammars.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_home.hpp"
#include "code/parser/semantic_parser.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace {

namespace stdfs = std::filesystem;

struct Corpus {
  std::vector<std::string> files;
  std::size_t bytes = 0;
};

// The extension of the corpus's files, without the dot.
const std::string& extension() {
  static const std::string ext = [] {
    const char* e = std::getenv("ZELK_BENCH_EXT");
    return std::string(e && *e ? e : "py");
  }();
  return ext;
}

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    const char* dir = std::getenv("ZELK_BENCH_CORPUS");
    stdfs::path root = dir && *dir ? dir : "/usr/lib/python3.11";
    std::error_code ec;
    std::vector<stdfs::path> paths;
    for (stdfs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec) && it->path().extension() == "." + extension())
        paths.push_back(it->path());
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
      auto text = zelk::fs::read_file(p);
      if (!text || !zelk::json::is_valid_utf8(*text)) continue;
      out.bytes += text->size();
      out.files.push_back(std::move(*text));
    }
    return out;
  }();
  return c;
}

// Visits every node once with the public cursor, as the least any walk does.
std::size_t cursor_pass(TSTree* tree) {
  TSTreeCursor c = ts_tree_cursor_new(ts_tree_root_node(tree));
  std::size_t nodes = 0;
  for (;;) {
    ++nodes;
    benchmark::DoNotOptimize(ts_node_symbol(ts_tree_cursor_current_node(&c)));
    if (ts_tree_cursor_goto_first_child(&c)) continue;
    bool done = false;
    while (!ts_tree_cursor_goto_next_sibling(&c)) {
      if (!ts_tree_cursor_goto_parent(&c)) {
        done = true;
        break;
      }
    }
    if (done) break;
  }
  ts_tree_cursor_delete(&c);
  return nodes;
}

// One pass over the corpus that, file by file, parses with bare tree-sitter,
// parses and walks with the cursor, and runs the semantic parser, in turn:
// each pair of measurements is taken under the same load of the machine.
void BM_ParsePaired(benchmark::State& state) {
  const Corpus& c = corpus();
  const auto grammar = zelk::parser::grammar_for(extension());
  if (!grammar) {
    state.SkipWithError("no grammar reads the extension in ZELK_BENCH_EXT");
    return;
  }
  TSParser* bare = ts_parser_new();
  ts_parser_set_language(bare, grammar->language);
  auto semantic = zelk::parser::SemanticParser::create(zelk::parser::Ecosystem::python, "/bench");
  if (!semantic) {
    state.SkipWithError(semantic.error().message.c_str());
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration t_bare{}, t_cursor{}, t_semantic{};
  std::size_t nodes = 0;
  for (auto _ : state) {
    for (const std::string& f : c.files) {
      const auto t0 = Clock::now();
      TSTree* tree = ts_parser_parse_string(bare, nullptr, f.data(), static_cast<uint32_t>(f.size()));
      benchmark::DoNotOptimize(tree);
      ts_tree_delete(tree);
      const auto t1 = Clock::now();
      tree = ts_parser_parse_string(bare, nullptr, f.data(), static_cast<uint32_t>(f.size()));
      benchmark::DoNotOptimize(cursor_pass(tree));
      ts_tree_delete(tree);
      const auto t2 = Clock::now();
      auto r = semantic->parse_file(f, extension());
      if (r) nodes += r->size();
      benchmark::DoNotOptimize(r);
      r = {};
      const auto t3 = Clock::now();
      t_bare += t1 - t0;
      t_cursor += t2 - t1;
      t_semantic += t3 - t2;
    }
  }
  ts_parser_delete(bare);
  auto rate = [&](Clock::duration d) {
    const double s = std::chrono::duration<double>(d).count();
    return s > 0 ? static_cast<double>(state.iterations() * c.bytes) / s / (1024.0 * 1024.0) : 0.0;
  };
  using benchmark::Counter;
  state.counters["bare_MiBps"] = Counter(rate(t_bare), Counter::kAvgThreads);
  state.counters["cursor_MiBps"] = Counter(rate(t_cursor), Counter::kAvgThreads);
  state.counters["semantic_MiBps"] = Counter(rate(t_semantic), Counter::kAvgThreads);
  state.counters["semantic_ratio"] =
      Counter(std::chrono::duration<double>(t_bare) / std::chrono::duration<double>(t_semantic), Counter::kAvgThreads);
  state.counters["cursor_ratio"] =
      Counter(std::chrono::duration<double>(t_bare) / std::chrono::duration<double>(t_cursor), Counter::kAvgThreads);
  state.counters["nodes"] = Counter(static_cast<double>(nodes), Counter::kAvgIterations);
}

int all_cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

constexpr int kRepetitions = 5;

BENCHMARK(BM_ParsePaired)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(all_cores());

// Keeps the medians of the counters of each thread count.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
      for (const auto& [name, counter] : r.counters) medians[r.threads][name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<int64_t, std::map<std::string, double>> medians;
};

}  // namespace

int main(int argc, char** argv) {
  zelk_bench::OwnHome home;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const Corpus& c = corpus();
  std::printf("corpus: %zu files, %.1f MiB\n", c.files.size(), static_cast<double>(c.bytes) / (1024.0 * 1024.0));
  if (c.files.empty()) {
    std::fprintf(stderr, "no .%s files found; set ZELK_BENCH_CORPUS to a directory of such files\n",
                 extension().c_str());
    return 1;
  }
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const auto& [threads, m] : reporter.medians) {
    auto get = [&](const char* name) {
      auto it = m.find(name);
      return it == m.end() ? 0.0 : it->second;
    };
    std::printf("\n%lld thread(s), medians of the repetitions, file by file in turn (MiB/s per thread):\n",
                static_cast<long long>(threads));
    std::printf("  tree-sitter parse:               %8.2f\n", get("bare_MiBps"));
    std::printf("  tree-sitter parse + cursor pass: %8.2f  (%.3fx of the bare parse)\n", get("cursor_MiBps"),
                get("cursor_ratio"));
    std::printf("  semantic parse:                  %8.2f  (%.3fx of the bare parse)\n", get("semantic_MiBps"),
                get("semantic_ratio"));
  }
  return 0;
}
