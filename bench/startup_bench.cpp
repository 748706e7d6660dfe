// Start-up cost of the zelk program: `zelk --version` (start-up up to the parser's answer)
// against /bin/true (the cost of starting any process on this machine).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

void spawn_and_wait(benchmark::State& state, std::vector<std::string> argv_s) {
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("non-zero exit");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&fa);
}

void BM_ZelkVersion(benchmark::State& state) { spawn_and_wait(state, {ZELK_BIN, "--version"}); }
void BM_BinTrue(benchmark::State& state) { spawn_and_wait(state, {"/bin/true"}); }

}  // namespace

BENCHMARK(BM_BinTrue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZelkVersion)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
