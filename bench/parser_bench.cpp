// Parsing throughput of the semantic parser over a real corpus (the Python
// standard library, or the directory in ZELK_BENCH_CORPUS), beside a bare
// tree-sitter parse of the same files. Prints both throughputs and their ratio.

#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>
#include <zelk_treesitter/grammars.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "code/parser/semantic_parser.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace {

namespace stdfs = std::filesystem;

struct Corpus {
  std::vector<std::string> files;
  std::size_t bytes = 0;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    const char* dir = std::getenv("ZELK_BENCH_CORPUS");
    stdfs::path root = dir && *dir ? dir : "/usr/lib/python3.11";
    std::error_code ec;
    std::vector<stdfs::path> paths;
    for (stdfs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec) && it->path().extension() == ".py") paths.push_back(it->path());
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

void BM_TreeSitterParse(benchmark::State& state) {
  const Corpus& c = corpus();
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_python());
  for (auto _ : state) {
    for (const std::string& f : c.files) {
      TSTree* tree = ts_parser_parse_string(parser, nullptr, f.data(), static_cast<uint32_t>(f.size()));
      benchmark::DoNotOptimize(tree);
      ts_tree_delete(tree);
    }
  }
  ts_parser_delete(parser);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}

void BM_SemanticParse(benchmark::State& state) {
  const Corpus& c = corpus();
  auto parser = zelk::parser::SemanticParser::create();
  if (!parser) {
    state.SkipWithError(parser.error().message.c_str());
    return;
  }
  std::size_t nodes = 0;
  for (auto _ : state) {
    for (const std::string& f : c.files) {
      auto r = parser->parse_file(f, "py");
      if (r) nodes += r->size();
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.counters["nodes"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_TreeSitterParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SemanticParse)->Unit(benchmark::kMillisecond);

// Keeps the throughput of each run so that the ratio can be printed at the end.
class ThroughputReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      std::string name = r.benchmark_name();
      if (name.find("TreeSitter") != std::string::npos) bare_ = it->second.value;
      if (name.find("Semantic") != std::string::npos) semantic_ = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double bare_ = 0, semantic_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const Corpus& c = corpus();
  std::printf("corpus: %zu files, %.1f MiB\n", c.files.size(), static_cast<double>(c.bytes) / (1024.0 * 1024.0));
  if (c.files.empty()) {
    std::fprintf(stderr, "no .py files found; set ZELK_BENCH_CORPUS to a directory of Python files\n");
    return 1;
  }
  ThroughputReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double mib = 1024.0 * 1024.0;
  std::printf("\ntree-sitter parse: %.1f MiB/s\nsemantic parse:    %.1f MiB/s\n", reporter.bare_ / mib,
              reporter.semantic_ / mib);
  if (reporter.semantic_ > 0)
    std::printf("ratio (tree-sitter / semantic): %.2fx slower for the semantic parse\n",
                reporter.bare_ / reporter.semantic_);
  return 0;
}
