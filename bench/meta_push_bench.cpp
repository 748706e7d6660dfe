// The intent and proof planes written for a range: a repository of C commits, one a minute, and
// an intent log of R rows spread over them, against ten times the rows and ten times the commits.
// The work is meant to grow with the rows and the commits (about ten times), not with their
// product (a hundred times). Each iteration starts from no notes at all.

#include <benchmark/benchmark.h>
#include <git2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_home.hpp"
#include "meta/notes/notes.hpp"
#include "zelk/git.hpp"

namespace {

namespace stdfs = std::filesystem;

constexpr std::int64_t kStart = 1'750'000'000;

// C commits through one `git fast-import`, and R log rows, each inside a commit's minute.
stdfs::path make_repo(const stdfs::path& dir, int commits, int rows) {
  const stdfs::path repo = dir / ("r" + std::to_string(commits));
  stdfs::create_directories(repo / ".zelk");
  std::string script;
  for (int i = 0; i < commits; ++i) {
    const std::string when = std::to_string(kStart + 60 * i) + " +0000";
    const std::string msg = "change " + std::to_string(i);
    script += "commit refs/heads/main\ncommitter B <b@example.com> " + when + "\ndata " +
              std::to_string(msg.size()) + "\n" + msg + "\n";
    const std::string body = std::to_string(i) + "\n";
    script += "M 100644 inline f.txt\ndata " + std::to_string(body.size()) + "\n" + body + "\n";
  }
  std::FILE* f = std::fopen((dir / "import").c_str(), "w");
  std::fwrite(script.data(), 1, script.size(), f);
  std::fclose(f);
  const std::string cmd = "git init -q -b main " + repo.string() + " && git -C " + repo.string() +
                          " fast-import --quiet < " + (dir / "import").string() + " && git -C " + repo.string() +
                          " checkout -q main";
  if (std::system(cmd.c_str()) != 0) std::abort();
  std::FILE* log = std::fopen((repo / ".zelk" / "intent_log.jsonl").c_str(), "w");
  for (int r = 0; r < rows; ++r) {
    const std::int64_t ts = kStart - 30 + (static_cast<std::int64_t>(r) * 60 * commits) / rows;
    std::fprintf(log, "{\"agent_id\":\"a%d\",\"intent\":\"reason %d\",\"timestamp\":%lld}\n", r % 7, r,
                 static_cast<long long>(ts));
  }
  std::fclose(log);
  return repo;
}

void BM_MetaPush(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const int commits = static_cast<int>(state.range(1));
  zelk_bench::OwnHome home;
  const stdfs::path repo_dir = make_repo(home.dir(), commits, rows);
  git_libgit2_init();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string clear = "git -C " + repo_dir.string() +
                              " update-ref -d refs/notes/zelk-intent 2>/dev/null; git -C " + repo_dir.string() +
                              " update-ref -d refs/notes/zelk-proof 2>/dev/null; true";
    if (std::system(clear.c_str()) != 0) std::abort();
    auto repo = zelk::git::open(repo_dir, zelk::git::Search::exact);
    if (!repo) std::abort();
    state.ResumeTiming();
    auto intent = zelk::meta::notes::write_notes_for_range(repo->get(), std::nullopt, kStart + 86400);
    auto proof = zelk::meta::notes::write_proof_for_range(repo->get(), std::nullopt, kStart + 86400);
    if (!intent || !proof) state.SkipWithError("push failed");
    benchmark::DoNotOptimize(intent);
  }
  state.counters["rows"] = rows;
  state.counters["commits"] = commits;
}
BENCHMARK(BM_MetaPush)->Args({200, 20})->Args({2000, 200})->Args({20000, 2000})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
