// One save of a one-line edit in the collaboration mode: the file's text
// taken into its CRDT document as one splice, the update encoded and the
// document's whole state written to its store file, for a 5 KiB file against
// a 5 MiB one. The edit toggles one line in the middle, so every iteration
// changes the document.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "live/crdt/crdt_doc.hpp"

namespace {

namespace stdfs = std::filesystem;

std::string text_of_size(std::size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) out += fmt::format("    let value_{} = compute({}); // 日本 😀\n", i, i);
  out.resize(bytes);
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  return out;
}

void BM_CrdtOneLineEdit(benchmark::State& state) {
  const stdfs::path dir = stdfs::temp_directory_path() / fmt::format("zelk-crdt-bench-{}-{}", ::getpid(), state.range(0));
  stdfs::create_directories(dir);
  zelk::repo::Context context;
  context.cwd = dir;
  zelk::crdt::CrdtSession session(context);
  const std::string base = text_of_size(static_cast<std::size_t>(state.range(0)));
  std::size_t middle = base.find('\n', base.size() / 2);
  if (middle == std::string::npos) middle = base.size();
  const std::string edited = base.substr(0, middle) + "\n    edited();" + base.substr(middle);
  if (!session.ingest_disk("main", "big.rs", base)) state.SkipWithError("the first ingest made no update");
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    auto update = session.ingest_disk("main", "big.rs", flip ? edited : base);
    if (!update) state.SkipWithError("an edit made no update");
    benchmark::DoNotOptimize(update);
  }
  state.SetLabel(fmt::format("{} bytes", base.size()));
  stdfs::remove_all(dir);
}
BENCHMARK(BM_CrdtOneLineEdit)->Arg(5 * 1024)->Arg(5 * 1024 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
