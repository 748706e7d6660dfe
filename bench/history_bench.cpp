// The history readers at size, each fast path beside the slow way in the
// same run:
//
// - `prompt_before` on a 100 MB Claude Code log, which reads backwards from
//   the end until it meets the prompt, against the whole forward read of the
//   same file (`prompts`, every line looked at);
// - `index` of 2,000 Claude Code sessions of 300 lines, which reads the head of each file,
//   against `sessions`, which also counts every line of each.
//
// The ratios are printed after the runs, as "ratio ... = N".

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "bench_home.hpp"
#include "history/readers/history.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk::history;

std::string line(const char* type, const std::string& text, std::uint64_t ts, const char* cwd = "/work/app") {
  return fmt::format(
      R"({{"type":"{}","sessionId":"s","cwd":"{}","timestamp":{},"message":{{"role":"{}","content":"{}"}}}})"
      "\n",
      type, cwd, ts, type, text);
}

struct Fixture {
  zelk_bench::OwnHome home;
  stdfs::path big;
  Fixture() {
    const stdfs::path projects = home.home() / ".claude" / "projects";
    stdfs::create_directories(projects / "-work-app");
    big = projects / "-work-app" / "big.jsonl";
    std::FILE* f = std::fopen(big.c_str(), "w");
    const std::string filler(900, 'x');
    std::uint64_t ts = 1714557600, written = 0;
    while (written < 100u << 20) {
      const std::string l = (ts % 10 == 0) ? line("user", "prompt " + std::to_string(ts), ts)
                                           : line("assistant", filler, ts);
      std::fwrite(l.data(), 1, l.size(), f);
      written += l.size();
      ++ts;
    }
    std::fclose(f);
    stdfs::create_directories(projects / "-work-many");
    for (int i = 0; i < 2000; ++i) {
      std::FILE* s = std::fopen((projects / "-work-many" / fmt::format("s{:04}.jsonl", i)).c_str(), "w");
      for (int k = 0; k < 300; ++k) {
        const std::string l = line(k % 3 == 0 ? "user" : "assistant", "turn " + std::to_string(k), 1714557600 + k, "/work/many");
        std::fwrite(l.data(), 1, l.size(), s);
      }
      std::fclose(s);
    }
  }
  stdfs::path home_dir() const { return home.home(); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PromptBeforeFromTheEnd(benchmark::State& state) {
  auto r = claude(fixture().home_dir());
  auto s = r->session_by_id("big");
  for (auto _ : state) benchmark::DoNotOptimize(r->prompt_before(*s, 0));
}
BENCHMARK(BM_PromptBeforeFromTheEnd)->Unit(benchmark::kMillisecond);

void BM_WholeForwardRead(benchmark::State& state) {
  auto r = claude(fixture().home_dir());
  auto s = r->session_by_id("big");
  for (auto _ : state) benchmark::DoNotOptimize(r->prompts(*s));
}
BENCHMARK(BM_WholeForwardRead)->Unit(benchmark::kMillisecond);

void BM_Index2000(benchmark::State& state) {
  auto r = claude(fixture().home_dir());
  Scope scope;
  scope.directory = "/work/many";
  for (auto _ : state) {
    auto found = r->index(scope);
    if (found.size() != 2000) state.SkipWithError("index did not find the 2,000 sessions");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_Index2000)->Unit(benchmark::kMillisecond);

void BM_Sessions2000(benchmark::State& state) {
  auto r = claude(fixture().home_dir());
  Scope scope;
  scope.directory = "/work/many";
  for (auto _ : state) benchmark::DoNotOptimize(r->sessions(scope));
}
BENCHMARK(BM_Sessions2000)->Unit(benchmark::kMillisecond);

// Keeps each run's mean real time per iteration, then prints the ratios.
class Ratios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) seconds_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ratio = [&](const char* slow, const char* fast) {
      if (seconds_.count(slow) && seconds_.count(fast) && seconds_[fast] > 0)
        std::printf("ratio %s / %s = %.1f\n", slow, fast, seconds_[slow] / seconds_[fast]);
    };
    ratio("BM_WholeForwardRead", "BM_PromptBeforeFromTheEnd");
    ratio("BM_Sessions2000", "BM_Index2000");
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Ratios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
