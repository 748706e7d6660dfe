// Start-up cost of the zelk program as whole processes, against /bin/true (the cost of starting
// any process on this machine) in the same run: `zelk --version` (start-up up to the parser's
// answer), `zelk log-intent` as the post-tool-use hook runs it, and the pre-tool-use gate
// (`zelk validate-tool`) on a Bash call and on an Edit, each given its hook payload on standard
// input, in a scratch git repository with a .zelk folder and a HOME of its own.
// bench/startup.sh measures the same commands with hyperfine and counts their libraries.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Times whole child processes: each benchmark names a command line and perhaps a payload file, and
// one shared loop starts the child, waits for it and checks its exit status. The fixture is built
// on first use, ahead of the timed loop, and reused by later benchmarks, so whatever a child
// leaves in the repository or HOME is still there for the next one. The same spawn helper runs the
// git commands that prepare the repository, so the fixture's environment has to be filled before
// them.
extern char** environ;

namespace {

namespace stdfs = std::filesystem;

int spawn(const std::vector<std::string>& argv_s, const char* cwd, const char* input,
          const std::vector<std::string>& env_s) {
  // The pointers borrow the callers' strings, which must outlive the call; the closing null marks
  // the end of the array for the child.
  std::vector<char*> argv;
  for (const auto& s : argv_s) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& s : env_s) env.push_back(const_cast<char*>(s.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // File actions run in the child in the order they were added, so the opens come before the
  // directory change and a relative input path would resolve against the parent's directory.
  posix_spawn_file_actions_addopen(&fa, 0, input ? input : "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (cwd) posix_spawn_file_actions_addchdir_np(&fa, cwd);
  pid_t pid = 0;
  // Stays -1 when no process could be started. WIFEXITED is false for that value, so run reports
  // an error instead of counting a very fast iteration.
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env.empty() ? environ : env.data()) == 0)
    waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  return status;
}

// The scratch repository, its HOME and the hook payloads, made once.
struct Scratch {
  stdfs::path root, repo, home;
  std::vector<std::string> env;
  Scratch() {
    std::string tmpl = (stdfs::temp_directory_path() / "zelk-startup-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    repo = root / "repo";
    home = root / "home";
    stdfs::create_directories(repo / "src");
    stdfs::create_directories(repo / ".zelk");
    stdfs::create_directories(home);
    // The inherited HOME is left out before the new one is appended, so children see exactly one.
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).substr(0, 5) != "HOME=") env.emplace_back(*e);
    env.push_back("HOME=" + home.string());
    std::ofstream(repo / "src" / "a.py") << "def keep(a):\n    return a\n\n\ndef scale(b):\n    return b * 2\n";
    std::ofstream(repo / "a.txt") << "a\n";
    const char* r = repo.c_str();
    // The new HOME holds no git configuration, so the commit's identity is set in the repository
    // itself.
    spawn({"git", "init", "-q"}, r, nullptr, env);
    spawn({"git", "config", "user.email", "dev@example.com"}, r, nullptr, env);
    spawn({"git", "config", "user.name", "dev"}, r, nullptr, env);
    spawn({"git", "add", "-A"}, r, nullptr, env);
    spawn({"git", "commit", "-qm", "init"}, r, nullptr, env);
    const std::string file = (repo / "src" / "a.py").string();
    // The payloads lie in root, beside the repository, and so stay out of its working tree.
    std::ofstream(root / "post.json") << R"({"session_id":"s1","transcript_path":"/dev/null","cwd":")" << repo.string()
                                      << R"(","hook_event_name":"PostToolUse","tool_name":"Edit","tool_input":{"file_path":")"
                                      << file << R"(","old_string":"return b * 2","new_string":"return b * 3"}})";
    std::ofstream(root / "bash.json") << R"({"session_id":"s1","transcript_path":"/dev/null","cwd":")" << repo.string()
                                      << R"(","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"mv a.txt b.txt"}})";
    // Here old_string is the whole of scale as written to src/a.py and new_string is empty, so the
    // edit removes the function. In a raw string \n stays two characters, which JSON reads as a
    // newline.
    std::ofstream(root / "edit.json") << R"({"session_id":"s1","transcript_path":"/dev/null","cwd":")" << repo.string()
                                      << R"(","hook_event_name":"PreToolUse","tool_name":"Edit","tool_input":{"file_path":")"
                                      << file << R"(","old_string":"def scale(b):\n    return b * 2\n","new_string":""}})";
  }
  ~Scratch() {
    std::error_code ec;
    stdfs::remove_all(root, ec);
  }
};

const Scratch& scratch() {
  static const Scratch s;
  return s;
}

void run(benchmark::State& state, const std::vector<std::string>& argv, const char* payload) {
  const Scratch& s = scratch();
  const std::string input = payload ? (s.root / payload).string() : std::string();
  for (auto _ : state) {
    const int status = spawn(argv, s.repo.c_str(), payload ? input.c_str() : nullptr, s.env);
    // A child killed by a signal has no exit code, so WIFEXITED is tested before WEXITSTATUS is
    // read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("non-zero exit");
      break;
    }
  }
}

void BM_BinTrue(benchmark::State& state) { run(state, {"/bin/true"}, nullptr); }
// Differs from BM_BinTrue only in having post.json opened as standard input, which gives a floor
// for the commands that take a payload.
void BM_BinTrueWithPayload(benchmark::State& state) { run(state, {"/bin/true"}, "post.json"); }
void BM_ZelkVersion(benchmark::State& state) { run(state, {ZELK_BIN, "--version"}, nullptr); }
void BM_ZelkLogIntentHook(benchmark::State& state) {
  run(state,
      {ZELK_BIN, "log-intent", "claude Edit on src/a.py", "--tool", "Edit", "--file", "src/a.py", "--session", "s1"},
      "post.json");
}
void BM_ZelkValidateToolBash(benchmark::State& state) { run(state, {ZELK_BIN, "validate-tool"}, "bash.json"); }
void BM_ZelkValidateToolEdit(benchmark::State& state) { run(state, {ZELK_BIN, "validate-tool"}, "edit.json"); }

}  // namespace

BENCHMARK(BM_BinTrue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BinTrueWithPayload)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZelkVersion)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZelkLogIntentHook)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZelkValidateToolBash)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZelkValidateToolEdit)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
