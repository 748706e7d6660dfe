// The pre-tool-use hook's time per call in a git repository whose intent log
// holds 100,000 rows, beside the time of starting a trivial program (the
// floor any hook process pays). The hook runs as the agents run it, the whole
// `zelk validate-tool` process with the services its entry hands in, and in
// process with the same services; the intent-log read is shown both ways (the
// tail the gate reads against the whole log).
//
// The whole-process cases run one call per repetition, so their medians are
// the p50 of single calls; /bin/true runs the same way in the same run, which
// keeps the pair comparable on a loaded machine.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "guard/validate_tool/hook.hpp"
#include "guard/validate_tool/intent_cover.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_log/tail.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/repo.hpp"
#include "zelk/time.hpp"

#ifndef ZELK_BIN
#error "the zelk program's path is needed"
#endif

namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

constexpr int kRows = 100'000;
constexpr int kModuleFunctions = 200;  // ten lines each: a 2,000-line module

// One top-level definition of the large module: every twentieth a class,
// the others functions with bodies of some substance, ten lines each.
std::string module_definition(int k) {
  const std::string n = std::to_string(k);
  if (k % 20 == 0) {
    return "class Group" + n + ":\n    \"\"\"Helpers of group " + n + ".\"\"\"\n\n    limit = " + n + "\n    name = \"group\"" +
           "\n\n    def size(self):\n        return self.limit\n\n\n";
  }
  return "def step_" + n + "(items, factor=" + n + "):\n    \"\"\"Scale the items of step " + n +
         ".\"\"\"\n    items = list(items)\n    total = 0\n    for item in items:\n        if item % 3 == " + std::to_string(k % 3) +
         ":\n            total += item * factor\n    return helper(total, \"step_" + n + "\")\n\n\n";
}

// A Python module of 2,000 lines.
std::string large_module() {
  std::string text;
  for (int k = 0; k < kModuleFunctions; ++k) text += module_definition(k);
  return text;
}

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
    // A repository the benchmark cannot lay out would measure nothing.
    auto put = [](const stdfs::path& path, std::string_view text) {
      if (!zelk::fs::write_bytes(path, text)) std::abort();
    };
    put(root / "src" / "a.py", "def keep(a):\n    return a\n\n\ndef scale(b):\n    return b * 2\n");
    put(root / "src" / "large.py", large_module());
    put(root / "a.txt", "a");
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
// An edit inside one function's body in the 2,000-line module: nothing is
// removed, the common edit of an agent.
std::string large_body_edit_call() {
  return payload("Edit", Json{{"file_path", (repo().root / "src" / "large.py").string()},
                              {"old_string", "            total += item * factor\n    return helper(total, \"step_101\")"},
                              {"new_string", "            total += item * factor + 1\n    return helper(total, \"step_101\")"}});
}
// An edit removing one function of the 2,000-line module: the gate asks.
std::string large_removal_call() {
  return payload("Edit", Json{{"file_path", (repo().root / "src" / "large.py").string()},
                              {"old_string", module_definition(101)},
                              {"new_string", ""}});
}

void run_process(benchmark::State& state, const std::string& program, const std::vector<std::string>& args,
                 const std::string& input) {
  zelk::proc::Command cmd;
  cmd.program = program;
  cmd.args = args;
  cmd.cwd = repo().root;
  cmd.env = {{"HOME", repo().home.string()}};
  cmd.stdin_data = input;
  for (auto _ : state) {
    auto out = zelk::proc::run(cmd);
    if (!out || out->exit_code != 0) state.SkipWithError("the program failed");
  }
}

void run_gate(benchmark::State& state, const std::string& input) {
  run_process(state, ZELK_BIN, {"validate-tool"}, input);
}

void BM_StartTrivialProgram(benchmark::State& state) { run_process(state, "/bin/true", {}, ""); }
// The hook program alone: started, given nothing, it answers at once.
void BM_HookProcessStartOnly(benchmark::State& state) { run_gate(state, ""); }
void BM_HookProcessHarmlessCommand(benchmark::State& state) { run_gate(state, ls_call()); }
void BM_HookProcessUnprotectedCommand(benchmark::State& state) { run_gate(state, move_call()); }
void BM_HookProcessEditRemovingAFunction(benchmark::State& state) { run_gate(state, edit_call()); }
void BM_HookProcessEditLargeModuleBody(benchmark::State& state) { run_gate(state, large_body_edit_call()); }
void BM_HookProcessEditLargeModuleRemoval(benchmark::State& state) { run_gate(state, large_removal_call()); }

void run_in_process(benchmark::State& state, const std::string& input) {
  zelk::repo::Context context = zelk::repo::Context::at(repo().root);
  context.home = repo().home;
  const auto services = zelk::validate_tool::hook_services(context);
  for (auto _ : state) {
    auto r = zelk::validate_tool::run(input, context, services);
    benchmark::DoNotOptimize(r);
  }
}
void BM_HookInProcessUnprotectedCommand(benchmark::State& state) { run_in_process(state, move_call()); }
void BM_HookInProcessEditRemovingAFunction(benchmark::State& state) { run_in_process(state, edit_call()); }
void BM_HookInProcessEditLargeModuleBody(benchmark::State& state) { run_in_process(state, large_body_edit_call()); }
void BM_HookInProcessEditLargeModuleRemoval(benchmark::State& state) {
  run_in_process(state, large_removal_call());
}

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

// One call per repetition: the median and p90 are those of single calls.
void per_call(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(60)->ReportAggregatesOnly(true);
  b->ComputeStatistics("p90", [](const std::vector<double>& v) {
    if (v.empty()) return 0.0;
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    return sorted[(sorted.size() * 9 + 9) / 10 - 1];
  });
}

BENCHMARK(BM_StartTrivialProgram)->Apply(per_call);
BENCHMARK(BM_HookProcessStartOnly)->Apply(per_call);
BENCHMARK(BM_HookProcessHarmlessCommand)->Apply(per_call);
BENCHMARK(BM_HookProcessUnprotectedCommand)->Apply(per_call);
BENCHMARK(BM_HookProcessEditRemovingAFunction)->Apply(per_call);
BENCHMARK(BM_HookProcessEditLargeModuleBody)->Apply(per_call);
BENCHMARK(BM_HookProcessEditLargeModuleRemoval)->Apply(per_call);
BENCHMARK(BM_StartTrivialProgram)->Name("BM_StartTrivialProgram/again")->Apply(per_call);
BENCHMARK(BM_HookInProcessUnprotectedCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HookInProcessEditRemovingAFunction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HookInProcessEditLargeModuleBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HookInProcessEditLargeModuleRemoval)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntentLogLastHourTail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntentLogWholeFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
