// One save through the continuous tracker in live mode (snapshot, parse,
// change cache, live event, auto-save note) in a git repository whose intent
// log holds 1,000,000 rows, against the same save with no intent log. The
// tracker reads the latest intent from the log's end, so the two should be
// close; a tracker that read the whole log per save would not be.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "code/parser/semantic_parser.hpp"
#include "live/tracker/tracker.hpp"
#include "zelk/proc.hpp"
#include "zelk/repo.hpp"

namespace {

namespace stdfs = std::filesystem;

struct Scratch {
  stdfs::path root;
  explicit Scratch(bool big_log) {
    root = stdfs::temp_directory_path() / ("zelk-live-save-bench-" + std::to_string(::getpid()) + (big_log ? "-log" : "-bare"));
    stdfs::remove_all(root);
    stdfs::create_directories(root / ".zelk");
    auto git = [&](std::vector<std::string> args) {
      zelk::proc::Command c;
      c.program = "git";
      c.args = std::move(args);
      c.cwd = root;
      (void)zelk::proc::run(c);  // a set-up step; the measured run reports its own failure
    };
    git({"init", "-q"});
    git({"-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q", "--allow-empty", "-m", "init"});
    if (big_log) {
      std::ofstream log(root / ".zelk" / "intent_log.jsonl");
      for (int i = 0; i < 1'000'000; ++i)
        log << R"({"timestamp":1700000000,"agent_id":"bench","intent":"refine step )" << i << R"(","files":["a.py"]})" << "\n";
    }
  }
  ~Scratch() { stdfs::remove_all(root); }
};

void save(benchmark::State& state, bool big_log) {
  Scratch s(big_log);
  zelk::repo::Context ctx;
  ctx.cwd = s.root;
  ctx.home = s.root;
  auto parser = zelk::parser::SemanticParser::create();
  if (!parser) {
    state.SkipWithError("no parser");
    return;
  }
  std::ostringstream out, err;
  zelk::tracker::ContinuousTracker tracker(ctx, std::move(*parser), true, out, err);
  int n = 0;
  for (auto _ : state) {
    std::ofstream(s.root / "a.py") << "def f():\n    return " << n++ << "\n";
    tracker.handle_file(s.root / "a.py");
  }
}

void BM_SaveWithMillionRowLog(benchmark::State& state) { save(state, true); }
void BM_SaveWithoutLog(benchmark::State& state) { save(state, false); }

BENCHMARK(BM_SaveWithMillionRowLog)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SaveWithoutLog)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
