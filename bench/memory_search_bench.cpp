// Memory search over 50 entries anchored to one code symbol: each search checks every anchor
// against the live code and must build the syntax parser (every grammar) once, not per result.
// Reports the parsers made per search beside the time.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "memory/provenance/provenance.hpp"
#include "memory/search/search.hpp"
#include "memory/store/store.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace mem = zelk::memory;

// Times searches for a term that the content of all 50 entries holds, every entry carrying the
// same symbol and hash. The checkout is written first, because the stamp names a function in its
// src/auth.rs and the store is opened on that directory; it is deleted when the benchmark function
// returns. A factory that counts its calls goes into each search, and that count becomes the
// reported counter.
struct Checkout {
  stdfs::path dir;
  Checkout() {
    char tmpl[] = "/tmp/zelk-memory-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    stdfs::create_directories(dir / ".git");
    stdfs::create_directories(dir / "src");
    std::ofstream(dir / "src/auth.rs") << "fn refresh(token: &str) -> bool {\n    let cache_ttl = 30;\n"
                                          "    token.len() > cache_ttl\n}\n";
  }
  ~Checkout() {
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }
};

void BM_SearchFiftyAnchored(benchmark::State& state) {
  Checkout c;
  const mem::MemoryStore store(zelk::repo::Context::at(c.dir));
  const auto stamped = mem::provenance::stamp_symbol(store.context(), "src/auth.rs#refresh");
  (void)store.change([&](mem::ProjectMemory& m) -> zelk::Result<bool> {
    for (int i = 0; i < 50; ++i) {
      mem::MemoryEntry e;
      // Starting at 10000000 keeps the ids distinct and equally long, from mem-10000000 to
      // mem-10000049.
      e.id = "mem-" + std::to_string(10000000 + i);
      e.content = "refresh keeps cache_ttl " + std::to_string(i);
      e.added_by = "bench";
      e.added_at = mem::unix_now(store.context());
      e.source_symbol = stamped.symbol;
      e.source_symbol_hash = stamped.hash;
      m.context.push_back(std::move(e));
    }
    return true;
  });
  std::atomic<long> parsers{0};
  const mem::provenance::ParserFactory counting = [&] {
    ++parsers;
    return zelk::parser::SemanticParser::create();
  };
  long searches = 0;
  for (auto _ : state) {
    auto results = mem::search::search_opts(store, "cache_ttl", false, {}, counting);
    benchmark::DoNotOptimize(results);
    if (results.size() != 50) state.SkipWithError("expected 50 results");
    ++searches;
  }
  // Both totals belong to this one call of the function, so the quotient is a plain average: 200
  // parsers over 200 searches give 1.0, while one parser per result would give 50.
  state.counters["parsers_per_search"] = static_cast<double>(parsers.load()) / static_cast<double>(searches);
}
BENCHMARK(BM_SearchFiftyAnchored)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
