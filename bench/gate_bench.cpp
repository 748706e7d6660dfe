// The pre-tool-use hook's time per call in a git repository whose intent log
// holds 100,000 rows, beside the time of starting a trivial program (the
// floor any hook process pays). The hook body runs as its own process (the
// driver program), and in process; the intent-log read is shown both ways
// (the tail the gate reads against the whole log).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "guard/validate_tool/hook.hpp"
#include "guard/validate_tool/intent_cover.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_log/tail.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/repo.hpp"
#include "zelk/time.hpp"

#ifndef ZELK_VALIDATE_TOOL_DRIVER
#error "the hook driver's path is needed"
#endif

namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

constexpr int kRows = 100'000;

struct Repo {
  stdfs::path root;
  stdfs::path home;
  Repo() {
    std::string tmpl = (stdfs::temp_directory_path() / "zelk-gate-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    home = root / "home";
    stdfs::create_directories(home);
    stdfs::create_directories(root / "src");
    zelk::proc::Command init;
    init.program = "git";
    init.args = {"init", "-q", root.string()};
    (void)zelk::proc::run(init);
    (void)zelk::fs::write_bytes(root / "src" / "a.py",
                                "def keep(a):\n    return a\n\n\ndef scale(b):\n    return b * 2\n");
    (void)zelk::fs::write_bytes(root / "a.txt", "a");
    // A month of rows, the newest of them within the last hour.
    const std::uint64_t now = zelk::time::epoch_seconds(std::chrono::system_clock::now());
    std::string log;
    for (int k = 0; k < kRows; ++k) {
      zelk::intent_log::IntentRow row;
      row.timestamp = now - static_cast<std::uint64_t>(kRows - k) * 26;
      row.agent_id = "claude";
      row.intent = "claude Edit on src/module_" + std::to_string(k % 500) + ".py: tidy the helpers";
      row.file = "src/module_" + std::to_string(k % 500) + ".py";
      log += zelk::json::dump(row.to_json()) + "\n";
    }
    (void)zelk::fs::write_bytes(root / ".zelk" / "intent_log.jsonl", log);
  }
  ~Repo() {
    std::error_code ec;
    stdfs::remove_all(root, ec);
  }
};

const Repo& repo() {
  static const Repo r;
  return r;
}

std::string payload(const std::string& tool, const Json& input) {
  Json p{{"session_id", "s"}, {"transcript_path", "/dev/null"}, {"cwd", repo().root.string()},
         {"hook_event_name", "PreToolUse"}, {"tool_name", tool}, {"tool_input", input}};
  return p.dump();
}

// An unprotected command: the gate reads the policy and the intent log.
std::string move_call() { return payload("Bash", Json{{"command", "mv a.txt b.txt"}}); }
// An edit that removes a function: read, parse twice, compare, intent log.
std::string edit_call() {
  return payload("Edit", Json{{"file_path", (repo().root / "src" / "a.py").string()},
                              {"old_string", "def scale(b):\n    return b * 2\n"},
                              {"new_string", ""}});
}
// A harmless command: nothing beyond the splitter.
std::string ls_call() { return payload("Bash", Json{{"command", "ls -la && git status"}}); }

void run_process(benchmark::State& state, const std::string& program, const std::string& input) {
  zelk::proc::Command cmd;
  cmd.program = program;
  cmd.cwd = repo().root;
  cmd.env = {{"HOME", repo().home.string()}};
  cmd.stdin_data = input;
  for (auto _ : state) {
    auto out = zelk::proc::run(cmd);
    if (!out || out->exit_code != 0) state.SkipWithError("the program failed");
  }
}

void BM_StartTrivialProgram(benchmark::State& state) { run_process(state, "/bin/true", ""); }
// The hook program alone: started, given nothing, it answers at once.
void BM_HookProcessStartOnly(benchmark::State& state) { run_process(state, ZELK_VALIDATE_TOOL_DRIVER, ""); }
void BM_HookProcessHarmlessCommand(benchmark::State& state) {
  run_process(state, ZELK_VALIDATE_TOOL_DRIVER, ls_call());
}
void BM_HookProcessUnprotectedCommand(benchmark::State& state) {
  run_process(state, ZELK_VALIDATE_TOOL_DRIVER, move_call());
}
void BM_HookProcessEditRemovingAFunction(benchmark::State& state) {
  run_process(state, ZELK_VALIDATE_TOOL_DRIVER, edit_call());
}

void run_in_process(benchmark::State& state, const std::string& input) {
  zelk::repo::Context context = zelk::repo::Context::at(repo().root);
  context.home = repo().home;
  for (auto _ : state) {
    auto r = zelk::validate_tool::run(input, context);
    benchmark::DoNotOptimize(r);
  }
}
void BM_HookInProcessUnprotectedCommand(benchmark::State& state) { run_in_process(state, move_call()); }
void BM_HookInProcessEditRemovingAFunction(benchmark::State& state) { run_in_process(state, edit_call()); }

void BM_IntentLogLastHourTail(benchmark::State& state) {
  const auto log = zelk::intent_log::log_path(repo().root);
  const std::uint64_t since = zelk::time::epoch_seconds(std::chrono::system_clock::now()) - 3600;
  for (auto _ : state) {
    auto rows = zelk::intent_log::read_rows_since(log, since);
    benchmark::DoNotOptimize(rows);
  }
}
void BM_IntentLogWholeFile(benchmark::State& state) {
  const auto log = zelk::intent_log::log_path(repo().root);
  for (auto _ : state) {
    auto rows = zelk::intent_log::read_all_rows(log);
    benchmark::DoNotOptimize(rows);
  }
}

BENCHMARK(BM_StartTrivialProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HookProcessStartOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HookProcessHarmlessCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HookProcessUnprotectedCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HookProcessEditRemovingAFunction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HookInProcessUnprotectedCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HookInProcessEditRemovingAFunction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntentLogLastHourTail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntentLogWholeFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
