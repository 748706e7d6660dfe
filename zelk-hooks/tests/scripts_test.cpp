// The staged scripts and modules at work: run with bash (and node for the
// modules) against stand-in `zelk` and `curl` programs that record how they
// were called.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "zelk/proc.hpp"
#include "zelk_hooks/hooks.hpp"

namespace hooks_test {
namespace {

using zelk::Json;
namespace zh = zelk_hooks;
using namespace std::chrono_literals;

// Every process a script starts, in the background too, inherits the write
// end of this pipe; once all of them are gone, reading it gives end of file.
// So a test waits for the scripts' background work itself, not for a while.
class Descendants {
 public:
  Descendants() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_ = fds[0];
    write_ = fds[1];
    ::fcntl(write_, F_SETFD, 0);  // inherited across exec
  }
  ~Descendants() {
    if (write_ >= 0) ::close(write_);
    ::close(read_);
  }
  Descendants(const Descendants&) = delete;
  Descendants& operator=(const Descendants&) = delete;
  // Waits until every process that holds the pipe has ended.
  void wait() {
    ::close(write_);
    write_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{read_, POLLIN, 0};
      ASSERT_GT(left.count(), 0) << "background processes of a script still run";
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[64];
      if (::read(read_, buf, sizeof buf) <= 0) return;
    }
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

class Scripts : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    bin = base / "bin";
    write(bin / "zelk",
          "#!/bin/bash\n"
          "printf '%s\\0' \"$@\" | jq -Rsc --arg agent \"${ZELK_AGENT:-}\" --arg pwd \"$PWD\" "
          "'{agent: $agent, args: (rtrimstr(\"\\u0000\") | split(\"\\u0000\"))} "
          "| if .args[0] == \"taste\" then . + {pwd: $pwd} else . end' >> \"$ZELK_FAKE_LOG\"\n");
    write(bin / "curl",
          "#!/bin/bash\n"
          "body=$(cat)\n"
          "printf '%s\\0' \"$@\" | jq -Rsc --arg body \"$body\" '{body: $body, args: (rtrimstr(\"\\u0000\") | split(\"\\u0000\"))}' "
          ">> \"$CURL_LOG\"\n"
          "printf '%s' \"${CURL_REPLY:-}\"\n");
    stdfs::permissions(bin / "zelk", static_cast<stdfs::perms>(0755));
    stdfs::permissions(bin / "curl", static_cast<stdfs::perms>(0755));
    zelk_log = base / "zelk.log";
    curl_log = base / "curl.log";
    claude_dir = base / "claude-scripts";
    ASSERT_TRUE(zh::stage_scripts(claude_dir, zh::claude::scripts(), zh::claude::kScriptRevision));
    shared_dir = home / ".zelk" / "plugins" / "zelk-agent" / "scripts";
    ASSERT_TRUE(zh::shared::stage_shared_scripts(ctx).has_value());

    ASSERT_TRUE(run_plain("git", {"init", "-q", repo.string()}));
    stdfs::create_directories(repo / "src");
  }

  bool run_plain(const std::string& program, std::vector<std::string> args) {
    zelk::proc::Command c;
    c.program = program;
    c.args = std::move(args);
    c.timeout = 30s;
    auto out = zelk::proc::run(c);
    return out && out->success();
  }

  zelk::proc::Output run(const stdfs::path& script, const std::string& input,
                         std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
                         std::optional<stdfs::path> cwd = std::nullopt) {
    zelk::proc::Command c;
    c.program = "bash";
    c.args = {script.string()};
    c.cwd = cwd.value_or(repo);
    c.stdin_data = input;
    c.timeout = 30s;
    c.env = {{"PATH", bin.string() + ":/usr/bin:/bin"},
             {"HOME", home.string()},
             {"ZELK_FAKE_LOG", zelk_log.string()},
             {"CURL_LOG", curl_log.string()},
             {"ZELK_CLI_AGENT_PROTOCOL_VERSION", std::nullopt},
             {"ZELK_HOOK_NOTIFY_URL", "http://127.0.0.1:9/hook"},
             {"ZELK_SYNC_TRANSCRIPT", std::nullopt},
             {"ZELK_HOOK_AGENT", std::nullopt}};
    for (auto& e : env) c.env.push_back(std::move(e));
    Descendants descendants;
    auto out = zelk::proc::run(c);
    descendants.wait();
    EXPECT_TRUE(out.has_value());
    EXPECT_EQ(out->exit_code, 0) << script << ": " << out->err;
    return out ? *out : zelk::proc::Output{};
  }

  // The lines of a log; the scripts that write it, and their background
  // children, have ended.
  static std::vector<Json> wait_lines(const stdfs::path& log, std::size_t = 0) {
    std::vector<Json> lines;
    std::istringstream in(read(log));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(Json::parse(line));
    return lines;
  }

  std::vector<Json> take_zelk_calls(std::size_t count = 0) {
    auto lines = wait_lines(zelk_log, count);
    stdfs::remove(zelk_log);
    return lines;
  }

  static std::vector<Json> of_command(const std::vector<Json>& calls, const std::string& sub) {
    std::vector<Json> out;
    for (const auto& c : calls)
      if (c["args"][0] == sub) out.push_back(c);
    return out;
  }

  stdfs::path bin, zelk_log, curl_log, claude_dir, shared_dir;
};

Json args(std::initializer_list<const char*> a) {
  Json out = Json::array();
  for (const char* s : a) out.push_back(s);
  return out;
}

TEST_F(Scripts, ClaudePostToolUseLogsIntentsWithoutTheHost) {
  const std::string file = (repo / "src" / "a.txt").string();
  struct Case {
    const char* name;
    std::string input;
    std::optional<Json> intent;  // the log-intent call, or none
    const char* agent;
  };
  const std::vector<Case> cases{
      {"edit", R"({"session_id":"s1","tool_name":"Edit","tool_input":{"file_path":")" + file + R"("}})",
       Json{{"agent", "Claude"},
            {"args", args({"log-intent", "Claude Edit on src/a.txt", "--tool", "Edit", "--file", "src/a.txt",
                           "--session", "s1"})}},
       "Claude"},
      {"listing is not a change", R"({"session_id":"s2","tool_name":"Bash","tool_input":{"command":"ls -la"}})",
       std::nullopt, "Claude"},
      {"git commit", R"({"session_id":"s3","tool_name":"Bash","tool_input":{"command":"git commit -m x"}})",
       Json{{"agent", "Claude"},
            {"args", args({"log-intent", "Claude Bash: git commit -m x", "--tool", "Bash", "--session", "s3"})}},
       "Claude"},
      {"in-place sed", R"({"session_id":"s4","tool_name":"Bash","tool_input":{"command":"sed -i s/a/b/ f"}})",
       Json{{"agent", "Claude"},
            {"args", args({"log-intent", "Claude Bash: sed -i s/a/b/ f", "--tool", "Bash", "--session", "s4"})}},
       "Claude"},
      {"cursor", R"({"generation_id":"g","conversation_id":"c5","tool_name":"Write","tool_input":{"file_path":")" +
                     file + R"("}})",
       Json{{"agent", "Cursor"},
            {"args", args({"log-intent", "Cursor Write on src/a.txt", "--tool", "Write", "--file", "src/a.txt",
                           "--session", "c5"})}},
       "Cursor"},
      {"sub-agent", R"({"session_id":"s6","agent_id":"w1","agent_type":"explore","tool_name":"Edit","tool_input":{"file_path":")" +
                        file + R"("}})",
       Json{{"agent", "Claude"},
            {"args", args({"log-intent", "Claude Edit on src/a.txt", "--tool", "Edit", "--file", "src/a.txt",
                           "--session", "s6", "--subagent-id", "w1", "--subagent-type", "explore"})}},
       "Claude"},
  };
  for (const auto& c : cases) {
    const auto out = run(claude_dir / "on-post-tool-use.sh", c.input);
    EXPECT_EQ(out.out, "") << c.name;
    const auto calls = take_zelk_calls(c.intent ? 2 : 1);
    const auto intents = of_command(calls, "log-intent");
    const auto beats = of_command(calls, "beat");
    if (c.intent) {
      ASSERT_EQ(intents.size(), 1u) << c.name;
      EXPECT_EQ(intents[0], *c.intent) << c.name;
    } else {
      EXPECT_TRUE(intents.empty()) << c.name;
    }
    ASSERT_EQ(beats.size(), 1u) << c.name;
    EXPECT_EQ(beats[0]["args"][4], c.agent) << c.name;
  }
  // Without the host nothing is sent to the listener.
  EXPECT_FALSE(stdfs::exists(curl_log));
}

TEST_F(Scripts, ClaudeHeartbeatStamp) {
  const std::string input = R"({"session_id":"a/../b c","tool_name":"Read","tool_input":{}})";
  const auto stamp = home / ".zelk" / "run" / "zelk-beat-a_.._b_c";
  struct Case {
    const char* stamp;
    bool beats;
  };
  const auto now = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
  for (const Case c : {Case{nullptr, true}, Case{"12a", true}, Case{"0042", true}, Case{now.c_str(), false}}) {
    if (c.stamp)
      write(stamp, c.stamp);
    else
      stdfs::remove_all(home / ".zelk" / "run");
    run(claude_dir / "on-post-tool-use.sh", input);
    const auto beats = of_command(take_zelk_calls(c.beats ? 1 : 0), "beat");
    EXPECT_EQ(beats.size(), c.beats ? 1u : 0u) << (c.stamp ? c.stamp : "no stamp");
    if (c.beats) {
      EXPECT_EQ(beats[0]["args"], args({"beat", "--session", "a/../b c", "--agent", "Claude"}));
      const std::string written = read(stamp);
      EXPECT_FALSE(written.empty());
      EXPECT_TRUE(std::all_of(written.begin(), written.end(), ::isdigit)) << written;
    }
  }
  // The stamp stays inside the user's run directory whatever the session id holds.
  for (const auto& entry : stdfs::directory_iterator(home / ".zelk" / "run"))
    EXPECT_EQ(entry.path().filename(), "zelk-beat-a_.._b_c");
}

TEST_F(Scripts, ClaudePreToolUseDecisions) {
  const std::string input = R"({"session_id":"s","cwd":"/w/proj","tool_name":"Bash","tool_input":{"command":"rm -rf x"}})";
  struct Case {
    const char* reply;
    std::string printed;
  };
  const std::vector<Case> cases{
      {R"({"permissionDecision":"deny","permissionDecisionReason":"not here"})",
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"not here"}})"
       "\n"},
      {R"({"permissionDecision":"allow","additionalContext":"ctx"})",
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow","permissionDecisionReason":""},"additionalContext":"ctx"})"
       "\n"},
      {R"({"permissionDecision":"maybe"})", ""},
      {R"({"additionalContext":"only"})", ""},
      {"", ""},
      {"<html>busy</html>", ""},
  };
  for (const auto& c : cases) {
    stdfs::remove(curl_log);
    const auto out = run(claude_dir / "on-pre-tool-use.sh", input,
                         {{"ZELK_CLI_AGENT_PROTOCOL_VERSION", "1"}, {"CURL_REPLY", c.reply}});
    EXPECT_EQ(out.out, c.printed) << c.reply;
    const auto posts = wait_lines(curl_log, 1);
    ASSERT_EQ(posts.size(), 1u) << c.reply;
    const Json body = Json::parse(posts[0]["body"].get<std::string>());
    EXPECT_EQ(body, Json::parse(R"({"v":1,"agent":"claude","event":"pre_tool_use","session_id":"s","cwd":"/w/proj","project":"proj","tool_name":"Bash","tool_input":{"command":"rm -rf x"}})"));
    const auto& a = posts[0]["args"];
    const auto max_time = std::find(a.begin(), a.end(), "--max-time");
    ASSERT_NE(max_time, a.end());
    EXPECT_EQ(*(max_time + 1), "600");
  }
  // Without the host the hook stays silent and asks nobody.
  stdfs::remove(curl_log);
  const auto out = run(claude_dir / "on-pre-tool-use.sh", input, {{"CURL_REPLY", cases[0].reply}});
  EXPECT_EQ(out.out, "");
  EXPECT_FALSE(stdfs::exists(curl_log));
}

TEST_F(Scripts, ClaudePromptIsTruncatedForTheHost) {
  const std::string prompt(250, 'p');
  run(claude_dir / "on-prompt-submit.sh", R"({"session_id":"s","prompt":")" + prompt + R"("})",
      {{"ZELK_CLI_AGENT_PROTOCOL_VERSION", "1"}, {"CURL_REPLY", R"({"additionalContext":"note"})"}});
  const auto posts = wait_lines(curl_log, 2);
  ASSERT_EQ(posts.size(), 2u);  // the notification, then the request for context
  for (const auto& post : posts) {
    const Json body = Json::parse(post["body"].get<std::string>());
    EXPECT_EQ(body["event"], "prompt_submit");
    EXPECT_EQ(body["query"], std::string(197, 'p') + "...");
  }
}

TEST_F(Scripts, ClaudeStopReportsTheLastTurn) {
  const auto transcript = base / "t.jsonl";
  write(transcript,
        R"({"type":"user","message":{"role":"user","content":"first question"}})" "\n"
        "torn line\n"
        R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"old answer"}]}})" "\n"
        R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"second"},{"type":"image"},{"type":"text","text":"question"}]}})" "\n"
        R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":"x"}]}})" "\n"
        R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"new"},{"type":"tool_use"},{"type":"text","text":"answer"}]}})" "\n");
  const std::string input =
      R"({"session_id":"s","cwd":"/w/p","transcript_path":")" + transcript.string() + R"(","stop_hook_active":false})";
  run(claude_dir / "on-stop.sh", input, {{"ZELK_CLI_AGENT_PROTOCOL_VERSION", "1"}, {"ZELK_SYNC_TRANSCRIPT", "1"}});
  const auto posts = wait_lines(curl_log, 1);
  ASSERT_EQ(posts.size(), 1u);
  const Json body = Json::parse(posts[0]["body"].get<std::string>());
  EXPECT_EQ(body["event"], "stop");
  EXPECT_EQ(body["query"], "second question");
  EXPECT_EQ(body["response"], "new answer");
  EXPECT_EQ(body["transcript_path"], transcript.string());
  auto syncs = of_command(take_zelk_calls(2), "transcript-sync");
  std::sort(syncs.begin(), syncs.end(), [](const Json& a, const Json& b) { return a["args"].size() < b["args"].size(); });
  ASSERT_EQ(syncs.size(), 2u);
  EXPECT_EQ(syncs[0]["args"], Json::parse(R"(["transcript-sync","--session","s","--transcript",")" +
                                          transcript.string() + R"("])"));
  EXPECT_EQ(syncs[1]["args"], Json::parse(R"(["transcript-sync","--session","s","--transcript",")" +
                                          transcript.string() + R"(","--subagents"])"));

  // A stop hook that is already active sends nothing.
  stdfs::remove(curl_log);
  run(claude_dir / "on-stop.sh", R"({"session_id":"s","stop_hook_active":true})",
      {{"ZELK_CLI_AGENT_PROTOCOL_VERSION", "1"}});
  EXPECT_FALSE(stdfs::exists(curl_log));
}

TEST_F(Scripts, GeminiPostToolUse) {
  const auto gemini = base / "gemini";
  for (const auto& f : zh::gemini::files()) ASSERT_TRUE(zh::write_script(gemini / f.name, f.contents));
  const std::string file = (repo / "src" / "a.txt").string();
  struct Case {
    std::string input;
    Json call;
  };
  const std::vector<Case> cases{
      {R"({"sessionId":"g1","tool_name":"write_file","tool_input":{"absolute_path":")" + file + R"("}})",
       Json{{"agent", "Gemini"},
            {"args", args({"log-intent", "Gemini write_file on src/a.txt", "--tool", "write_file", "--file",
                           "src/a.txt", "--session", "g1"})}}},
      {R"({"session_id":"g2","tool_name":"run_shell_command","tool_input":{"command":"mv a b"}})",
       Json{{"agent", ""}, {"args", args({"log-intent", "Gemini Bash: mv a b"})}}},
  };
  for (const auto& c : cases) {
    const auto out = run(gemini / "scripts" / "on-post-tool-use.sh", c.input);
    EXPECT_EQ(out.out, "{}\n");
    const auto calls = take_zelk_calls(1);
    ASSERT_EQ(calls.size(), 1u) << c.input;
    EXPECT_EQ(calls[0], c.call);
  }
}

// An edit of a file the last commit changed sends one taste signal from the top
// of its work tree; a file the commit left alone, or a checkout without a
// commit (every other case here), sends none.
TEST_F(Scripts, EditOfWhatTheLastCommitChangedIsATasteSignal) {
  write(repo / "src" / "a.txt", "one\n");
  write(repo / "src" / "b.txt", "two\n");
  ASSERT_TRUE(run_plain("git", {"-C", repo.string(), "add", "src/a.txt"}));
  ASSERT_TRUE(run_plain("git", {"-C", repo.string(), "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm",
                                "a"}));
  const auto gemini = base / "gemini";
  for (const auto& f : zh::gemini::files()) ASSERT_TRUE(zh::write_script(gemini / f.name, f.contents));
  const std::string a = (repo / "src" / "a.txt").string();
  const std::string b = (repo / "src" / "b.txt").string();
  auto signal = [&](const char* agent) {
    return Json{{"agent", ""},
                {"args", args({"taste", "signal", "--kind", "edit_on_top", "--file", "src/a.txt", "--agent", agent})},
                {"pwd", repo.string()}};
  };
  struct Case {
    const char* name;
    stdfs::path script;
    Json input;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::optional<Json> want;
  };
  const std::vector<Case> cases{
      {"claude edit", claude_dir / "on-post-tool-use.sh",
       Json{{"session_id", "s"}, {"tool_name", "Edit"}, {"tool_input", {{"file_path", a}}}}, {}, signal("Claude")},
      {"claude edit of a file outside the commit", claude_dir / "on-post-tool-use.sh",
       Json{{"session_id", "s"}, {"tool_name", "Edit"}, {"tool_input", {{"file_path", b}}}}, {}, std::nullopt},
      {"claude shell command", claude_dir / "on-post-tool-use.sh",
       Json{{"tool_name", "Bash"}, {"tool_input", {{"command", "rm src/a.txt"}}}}, {}, std::nullopt},
      {"gemini write", gemini / "scripts" / "on-post-tool-use.sh",
       Json{{"tool_name", "write_file"}, {"tool_input", {{"absolute_path", a}}}}, {}, signal("Gemini")},
      {"shared write from outside the work tree", shared_dir / "on-post-tool-use.sh",
       Json{{"tool", "write"}, {"args", {{"filePath", a}}}}, {{"ZELK_HOOK_AGENT", "Codex"}}, signal("Codex")},
      {"shared patch relative to its directory", shared_dir / "on-post-tool-use.sh",
       Json{{"tool_name", "apply_patch"},
            {"tool_input", {{"input", "*** Begin Patch\n*** Update File: a.txt\n*** Update File: b.txt\n*** End Patch"}}},
            {"cwd", (repo / "src").string()}},
       {{"ZELK_HOOK_AGENT", "Codex"}}, signal("Codex")},
  };
  for (const auto& c : cases) {
    run(c.script, c.input.dump(), c.env, c.name == std::string("shared write from outside the work tree") ? base : repo);
    const auto taste = of_command(take_zelk_calls(), "taste");
    if (c.want) {
      ASSERT_EQ(taste.size(), 1u) << c.name;
      EXPECT_EQ(taste[0], *c.want) << c.name;
    } else {
      EXPECT_TRUE(taste.empty()) << c.name;
    }
  }
}

TEST_F(Scripts, SharedScriptLogsPatchesEditsAndChangingCommands) {
  const std::string patch =
      "*** Begin Patch\n*** Add File: src/new.txt\n+hello\n*** Update File: src/a.txt\n@@\n-x\n+y\n*** End Patch";
  struct Case {
    const char* name;
    Json input;
    std::vector<Json> intents;
  };
  const std::vector<Case> cases{
      {"patch with two files",
       Json{{"tool_name", "apply_patch"}, {"tool_input", {{"input", patch}}}, {"session_id", "cx"},
            {"cwd", repo.string()}},
       {Json{{"agent", "Codex"},
             {"args", args({"log-intent", "Codex patch on src/new.txt", "--tool", "apply_patch", "--file",
                            "src/new.txt", "--session", "cx"})}},
        Json{{"agent", "Codex"},
             {"args", args({"log-intent", "Codex patch on src/a.txt", "--tool", "apply_patch", "--file", "src/a.txt",
                            "--session", "cx"})}}}},
      {"unified diff",
       Json{{"toolName", "patch"}, {"args", {{"diff", "--- a/src/a.txt\n+++ b/src/a.txt\n@@\n"}}},
            {"directory", (repo / "src").string()}},
       {Json{{"agent", "Codex"},
             {"args", args({"log-intent", "Codex patch on src/a.txt", "--tool", "patch", "--file", "src/a.txt"})}}}},
      {"write with a camel-case path",
       Json{{"tool", "write"}, {"args", {{"filePath", (repo / "src" / "a.txt").string()}}}, {"sessionID", "oc"}},
       {Json{{"agent", "Codex"},
             {"args", args({"log-intent", "Codex write on src/a.txt", "--tool", "write", "--file", "src/a.txt",
                            "--session", "oc"})}}}},
      {"changing shell command", Json{{"tool_name", "shell"}, {"tool_input", {{"cmd", "rm -f build.log"}}}},
       {Json{{"agent", "Codex"}, {"args", args({"log-intent", "Codex shell: rm -f build.log", "--tool", "shell"})}}}},
      {"reading shell command", Json{{"tool_name", "shell"}, {"tool_input", {{"command", "cat README"}}}}, {}},
  };
  for (const auto& c : cases) {
    const auto out = run(shared_dir / "on-post-tool-use.sh", c.input.dump(), {{"ZELK_HOOK_AGENT", "Codex"}}, base);
    EXPECT_EQ(out.out, "") << c.name;
    auto calls = take_zelk_calls(c.intents.size());
    std::sort(calls.begin(), calls.end(), [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
    auto want = c.intents;
    std::sort(want.begin(), want.end(), [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
    EXPECT_EQ(Json(calls), Json(want)) << c.name;
  }
  // Empty input ends the script at once.
  run(shared_dir / "on-post-tool-use.sh", "");
  EXPECT_TRUE(take_zelk_calls(0).empty());
}

TEST_F(Scripts, ModulesFeedTheSharedScript) {
  stdfs::create_directories(home / ".config" / "opencode");
  stdfs::create_directories(home / ".pi" / "agent");
  ASSERT_TRUE(zh::opencode::stamp_opencode_plugin(ctx));
  ASSERT_TRUE(zh::pi::stamp_pi_extension(ctx));
  // pi loads TypeScript itself; the module has no type annotations, so node runs a copy.
  stdfs::copy_file(home / ".pi" / "agent" / "extensions" / "zelk.ts", base / "pi-ext.mjs");
  const std::string file = (repo / "src" / "a.txt").string();
  const std::string harness = R"JS(
import opencode from ")JS" + (home / ".config" / "opencode" / "plugin" / "zelk.js").string() + R"JS(";
import piExtension from ")JS" + (base / "pi-ext.mjs").string() + R"JS(";
const file = process.argv[2];
const hooks = await opencode({ directory: process.argv[3] });
await hooks["tool.execute.after"]({ tool: "edit", sessionID: "ses_1", args: { filePath: file } }, {});
const handlers = {};
piExtension({ on: (name, fn) => { handlers[name] = fn; } });
const ctx = { sessionManager: { getSessionId: () => "pi-1" } };
handlers.tool_execution_start({ toolCallId: "t1", toolName: "write", args: { path: file } });
handlers.tool_execution_start({ toolCallId: "t2", toolName: "edit", args: { path: file } });
handlers.tool_execution_end({ toolCallId: "t2", isError: true }, ctx);
handlers.tool_execution_end({ toolCallId: "t1", isError: false }, ctx);
handlers.tool_execution_end({ toolCallId: "never-started" }, ctx);
)JS";
  write(base / "harness.mjs", harness);
  zelk::proc::Command c;
  c.program = "node";
  c.args = {(base / "harness.mjs").string(), file, repo.string()};
  c.cwd = repo;
  c.timeout = 30s;
  c.env = {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"HOME", home.string()}, {"ZELK_FAKE_LOG", zelk_log.string()}};
  auto out = zelk::proc::run(c);
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->success()) << out->err;

  // Node starts the shared script detached from our descriptors: wait for the
  // stand-in's two calls to show in its log.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  auto logged = [&] { const std::string t = read(zelk_log); return std::count(t.begin(), t.end(), '\n'); };
  while (logged() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);  // polls the log itself
  auto calls = take_zelk_calls(2);
  std::sort(calls.begin(), calls.end(), [](const Json& a, const Json& b) { return a["agent"] < b["agent"]; });
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (Json{{"agent", "OpenCode"},
                            {"args", args({"log-intent", "OpenCode edit on src/a.txt", "--tool", "edit", "--file",
                                           "src/a.txt", "--session", "ses_1"})}}));
  EXPECT_EQ(calls[1], (Json{{"agent", "Pi"},
                            {"args", args({"log-intent", "Pi write on src/a.txt", "--tool", "write", "--file",
                                           "src/a.txt", "--session", "pi-1"})}}));
}

}  // namespace
}  // namespace hooks_test
