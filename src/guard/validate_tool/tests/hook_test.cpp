#include "guard/validate_tool/hook.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "intent/intent_log/intent_log.hpp"
#include "guard/validate_tool/tests/gate_test_support.hpp"
#include "guard/validate_tool/tests/policy_recorder.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk/time.hpp"
#include "zelk_policy/schema.hpp"

namespace zelk::validate_tool {
namespace {

using gate_test::PolicyRecorder;
using gate_test::ScopedEnv;
using gate_test::TempDir;
using gate_test::write_text;
namespace stdfs = std::filesystem;
using Variables = decltype(repo::Context::env);

class RadarStandIn : public RadarEmitter {
 public:
  struct Call {
    stdfs::path root;
    EmitInput input;
    std::uint64_t window;
  };
  void emit_throttled(const stdfs::path& root, const EmitInput& input, std::uint64_t window_ms) override {
    calls.push_back({root, input, window_ms});
  }
  std::vector<Call> calls;
};

std::string line(const std::string& decision, const std::string& reason) {
  return R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":")" + decision +
         R"(","permissionDecisionReason":)" + zelk::json::quote(reason) + "}}\n";
}

const char* kNoPayload =
    "validate-tool received no parseable tool payload on stdin, so it cannot classify the action \u2014 confirm "
    "manually before proceeding.";

class GateHook : public ::testing::Test {
 protected:
  void SetUp() override {
    gate_test::git_init(repo.path());
    write_text(repo / "src" / "a.py", "def keep(a):\n    return a\n\n\ndef scale(b):\n    return b * 2\n");
    write_text(repo / "notes.ipynb", "{}");
    write_text(repo / ".zelk" / "memory.json", "{}");
    services.gate.policy = &policy;
    services.radar = &radar;
  }

  // A Claude Code PreToolUse payload.
  std::string payload(const std::string& tool, const Json& input, std::optional<std::string> cwd = std::nullopt) {
    Json p = Json::object();
    p["session_id"] = "5c1c3f0e-1d7e-4a55-9a63-1f1f3a1e2b3c";
    p["transcript_path"] = (home / "t.jsonl").string();
    p["cwd"] = cwd ? *cwd : repo.path().string();
    p["permission_mode"] = "default";
    p["hook_event_name"] = "PreToolUse";
    p["tool_name"] = tool;
    p["tool_input"] = input;
    p["tool_use_id"] = "toolu_01ABC";
    return p.dump();
  }
  // The hook as called from the repository's root, for the user whose home
  // is `home` (no global configuration there: strict mode off).
  HookResult hook(const std::string& stdin_text, const Variables& env = {}) {
    repo::Context context = repo::Context::at(repo.path());
    context.home = home.path();
    context.env = env;
    if (clock) context.clock = clock;
    return run(stdin_text, context, services);
  }

  TempDir repo;
  TempDir home;
  std::function<std::chrono::system_clock::time_point()> clock;  // empty: the system clock
  PolicyRecorder policy;
  RadarStandIn radar;
  HookServices services;
};

TEST_F(GateHook, ClaudeCodePayloads) {
  const std::string py = (repo / "src" / "a.py").string();
  const std::string memory = (repo / ".zelk" / "memory.json").string();
  const std::string sanctity =
      "denied (rule system-zelk-sanctity): Agent may not modify its own supervisor. .zelk/ writes are denied except to "
      "the ops-log directories.";
  struct Case {
    const char* name;
    std::string stdin_text;
    std::string want;
  } cases[] = {
      {"harmless Bash: left to the agent", payload("Bash", Json{{"command", "ls -la"}, {"description", "list"}}), ""},
      {"recursive delete", payload("Bash", Json{{"command", "rm -rf build"}}),
       line("ask",
            "Agent is about to run `rm -rf build` \u2014 a protected operation (no grant names this operation "
            "and target). Confirm here, or pre-authorize with `zelk grant issue --op delete --target \"rm -rf "
            "build\"`; logged intent alone never authorizes this.")},
      {"git option ahead of reset", payload("Bash", Json{{"command", "git -c core.pager=cat reset --hard"}}),
       line("ask",
            "Agent is about to run `git -c core.pager=cat reset --hard` \u2014 a protected operation (no grant "
            "names this operation and target). Confirm here, or pre-authorize with `zelk grant issue --op reset "
            "--target \"git -c core.pager=cat reset --hard\"`; logged intent alone never authorizes this.")},
      {"unprotected destructive shell", payload("Bash", Json{{"command", "mv src/a.py src/b.py"}}),
       line("ask",
            "Agent is about to run `mv src/a.py src/b.py`, but no logged intent mentions it \u2014 confirm this "
            "is intended.")},
      {"new file", payload("Write", Json{{"file_path", (repo / "src" / "new.py").string()}, {"content", "x = 1\n"}}),
       ""},
      {"overwrite dropping a function",
       payload("Write", Json{{"file_path", py}, {"content", "def keep(a):\n    return a\n"}}),
       line("ask",
            "Agent is about to remove symbol(s) `scale` from `a.py`, but no logged intent mentions it \u2014 "
            "confirm this is intended.")},
      {"scoped edit",
       payload("Edit", Json{{"file_path", py}, {"old_string", "return a"}, {"new_string", "return a + 0"}}), ""},
      {"relative edit under the payload's directory",
       payload("Edit",
               Json{{"file_path", "a.py"}, {"old_string", "def scale(b):\n    return b * 2\n"}, {"new_string", ""}},
               (repo / "src").string()),
       line("ask",
            "Agent is about to remove symbol(s) `scale` from `a.py`, but no logged intent mentions it \u2014 "
            "confirm this is intended.")},
      {"multi-edit removing a function",
       payload("MultiEdit", Json{{"file_path", py},
                                 {"edits", Json::array({Json{{"old_string", "def scale(b):\n    return b * 2\n"},
                                                             {"new_string", ""}}})}}),
       line("ask",
            "Agent is about to remove symbol(s) `scale` from `a.py`, but no logged intent mentions it \u2014 "
            "confirm this is intended.")},
      {"notebook edit",
       payload("NotebookEdit", Json{{"notebook_path", (repo / "notes.ipynb").string()}, {"new_source", "print(1)"}}),
       ""},
      {"overwrite of the supervisor's memory", payload("Write", Json{{"file_path", memory}, {"content", "{\"x\":1}"}}),
       line("deny", "Policy denies this: agent is about to overwrite the existing file `" + memory +
                        "` wholesale, but " + sanctity)},
      {"deleting the supervisor's memory", payload("mcp__filesystem__delete_file", Json{{"path", ".zelk/memory.json"}}),
       line("deny", "Policy denies this: agent is about to delete the file `.zelk/memory.json`, but " + sanctity)},
      {"overwrite of the memory by a path relative to a subdirectory",
       payload("Write", Json{{"file_path", "../.zelk/memory.json"}, {"content", "{}"}}, (repo / "src").string()),
       line("deny",
            "Policy denies this: agent is about to overwrite the existing file `../.zelk/memory.json` "
            "wholesale, but " +
                sanctity)},
      {"no tool_input", R"({"tool_name":"Bash","cwd":")" + repo.path().string() + R"("})", ""},
      {"blanks around the payload", "\n  " + payload("Read", Json{{"file_path", py}}) + "  \n", ""},
      {"empty", "", line("ask", kNoPayload)},
      {"not JSON", "tool_name: Bash", line("ask", kNoPayload)},
      {"truncated", payload("Bash", Json{{"command", "ls"}}).substr(0, 40), line("ask", kNoPayload)},
      {"number tool_name", R"({"tool_name":5,"tool_input":{}})", line("ask", kNoPayload)},
      {"array", R"([{"tool_name":"Bash"}])", line("ask", kNoPayload)},
      {"invalid UTF-8", std::string("{\"tool_name\":\"Bash\",\"x\":\"\xff\"}"), line("ask", kNoPayload)},
  };
  for (const auto& c : cases) {
    auto result = hook(c.stdin_text);
    EXPECT_EQ(result.stdout_text, c.want) << c.name;
    EXPECT_EQ(result.exit_code, 0) << c.name;
  }
}

TEST_F(GateHook, StrictModeFromTheGlobalConfigurationOfTheGivenHome) {
  const std::string locked = R"({"strict_gatekeeper_mode": true, "strict_mode_passcode_hash": ")" +
                             std::string(64, 'a') + R"(", "strict_mode_passcode_salt": ")" + std::string(32, 'b') +
                             R"("})";
  // The process's home and configuration folder lock strict mode; the
  // caller's home does not, and is the one that counts. The services are the
  // ones the program's entry hands in.
  TempDir decoy;
  write_text(decoy / ".zelk" / "credentials.json", locked);
  write_text(decoy / "xdg" / "zelk" / "credentials.json", locked);
  ScopedEnv process_home("HOME", decoy.path().string());
  ScopedEnv process_xdg("XDG_CONFIG_HOME", (decoy / "xdg").string());
  repo::Context context = repo::Context::at(repo.path());
  context.home = home.path();
  const HookServices entry = hook_services(context);
  const std::string remove_build = payload("Bash", Json{{"command", "rm -rf build"}});
  EXPECT_EQ(zelk::json::parse(run(remove_build, context, entry).stdout_text)
                ->at("hookSpecificOutput")
                .at("permissionDecision"),
            "ask");

  write_text(home / ".zelk" / "credentials.json", locked);
  EXPECT_EQ(run(remove_build, context, entry).stdout_text,
            line("deny",
                 "Strict gatekeeper mode is LOCKED. Agent is about to run `rm -rf build` \u2014 a protected operation "
                 "that requires a signed human grant (no grant names this operation and target). A human must run "
                 "`zelk grant issue --op delete --target \"rm -rf build\"` first; logged intent alone never "
                 "authorizes this."));
}

TEST_F(GateHook, CoveredRemovalIsLeftToTheAgentAndAnnounced) {
  intent_log::IntentRow row;
  row.intent = "Remove the unused scale function from a.py";
  row.timestamp = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  write_text(repo / ".zelk" / "intent_log.jsonl", zelk::json::dump(row.to_json()) + "\n");
  const std::string py = (repo / "src" / "a.py").string();
  // The agent wrote the cover itself: it takes the question away, and
  // leaves the call to the agent's own settings, but allows nothing.
  auto result = hook(payload("Write", Json{{"file_path", py}, {"content", "def keep(a):\n    return a\n"}}));
  EXPECT_EQ(result.stdout_text, "");
  ASSERT_EQ(radar.calls.size(), 1u);
  EXPECT_EQ(radar.calls[0].input.file, "src/a.py");
}

TEST_F(GateHook, DirectoriesAboveTheWorkTreeNameNothing) {
  // The agent writes the edited file's full path: the directories that hold
  // the repository are no words of the change.
  std::vector<std::string> above;
  for (const auto& part : repo.path().relative_path()) above.push_back(part.string());
  ASSERT_FALSE(above.empty());
  const std::string drop_scale =
      payload("Write", Json{{"file_path", (repo / "src" / "a.py").string()}, {"content", "def keep(a):\n    return a\n"}});
  for (const auto& word : above) {
    intent_log::IntentRow row;
    row.intent = "Clean up " + word;
    row.timestamp = time::epoch_seconds(std::chrono::system_clock::now());
    write_text(repo / ".zelk" / "intent_log.jsonl", zelk::json::dump(row.to_json()) + "\n");
    auto out = zelk::json::parse(hook(drop_scale).stdout_text);
    ASSERT_TRUE(out) << row.intent;
    EXPECT_EQ(out->at("hookSpecificOutput").at("permissionDecision"), "ask") << row.intent;
  }
}

TEST_F(GateHook, IntentWindowFollowsTheGivenClock) {
  // The caller's clock stands years away from the system's: an intent is
  // recent or stale by it alone, and the policy is asked at its time.
  const auto given = std::chrono::system_clock::time_point(std::chrono::seconds(2'000'000'000));
  clock = [given] { return given; };
  const std::uint64_t now = 2'000'000'000;
  const std::uint64_t system_now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const std::string drop_scale =
      payload("Write", Json{{"file_path", (repo / "src" / "a.py").string()}, {"content", "def keep(a):\n    return a\n"}});
  struct Case {
    const char* name;
    std::uint64_t logged;
    const char* want;
  } cases[] = {
      {"logged now by the given clock", now, ""},
      {"an hour old by it", now - 3600, ""},
      {"older than the window", now - 3601, "ask"},
      {"logged now by the system clock", system_now, "ask"},
  };
  for (const auto& c : cases) {
    intent_log::IntentRow row;
    row.intent = "Remove the unused scale function from a.py";
    row.timestamp = c.logged;
    write_text(repo / ".zelk" / "intent_log.jsonl", zelk::json::dump(row.to_json()) + "\n");
    const std::string printed = hook(drop_scale).stdout_text;
    const auto out = zelk::json::parse(printed);
    ASSERT_TRUE(printed.empty() || out) << c.name;
    EXPECT_EQ(printed.empty() ? "" : out->at("hookSpecificOutput").at("permissionDecision").get<std::string>(), c.want)
        << c.name;
    ASSERT_TRUE(policy.last_context) << c.name;
    EXPECT_EQ(policy.last_context->now.to_time_point(), given) << c.name;
  }
}

TEST_F(GateHook, PolicyThatCannotBeUsedAsks) {
  // One value of the wrong type in an otherwise good policy: its rules are
  // not replaced by the built-in ones behind the user's back.
  const std::string wrong_type =
      "version = \"1\"\nschema = 1\n\n[[rules]]\nid = \"no-src\"\nkind = \"path-write\"\npriority = \"1000\"\n"
      "verdict = \"deny\"\nmatch = { paths = [\"src/**\"] }\nreason = \"Sources are frozen.\"\n";
  ASSERT_TRUE(zelk_policy::schema::load_from_str(
      "version = \"1\"\nschema = 1\n\n[[rules]]\nid = \"no-src\"\nkind = \"path-write\"\npriority = 1000\n"
      "verdict = \"deny\"\nmatch = { paths = [\"src/**\"] }\nreason = \"Sources are frozen.\"\n"));
  const std::string new_file =
      payload("Write", Json{{"file_path", (repo / "src" / "new.py").string()}, {"content", "x = 1\n"}});
  const std::string memory =
      payload("Write", Json{{"file_path", (repo / ".zelk" / "memory.json").string()}, {"content", "{}"}});
  const std::string move = payload("Bash", Json{{"command", "mv src/a.py src/b.py"}});
  for (const std::string& text : {wrong_type, std::string("this is [not toml"), std::string("schema = 7\nversion = \"x\"\n")}) {
    write_text(repo / ".zelk" / "policy.toml", text);
    const std::string error = zelk_policy::schema::load_from_str(text).error().message();
    const std::string why = "the repository policy `.zelk/policy.toml` cannot be used (" + error + ")";
    EXPECT_EQ(hook(new_file).stdout_text,
              line("ask", "Agent is about to write `" + (repo / "src" / "new.py").string() + "`, but " + why +
                              " \u2014 confirm manually before proceeding."))
        << text;
    auto asked = zelk::json::parse(hook(move).stdout_text);
    ASSERT_TRUE(asked) << text;
    EXPECT_EQ(asked->at("hookSpecificOutput").at("permissionDecision"), "ask") << text;
    EXPECT_NE(asked->at("hookSpecificOutput").at("permissionDecisionReason").get<std::string>().find(why),
              std::string::npos)
        << text;
    // What the built-in policy denies stays denied.
    auto denied = zelk::json::parse(hook(memory).stdout_text);
    ASSERT_TRUE(denied) << text;
    EXPECT_EQ(denied->at("hookSpecificOutput").at("permissionDecision"), "deny") << text;
  }
}

TEST_F(GateHook, NoConfigurationIsReadWithoutALoader) {
  // The gate is handed the global configuration by its entry; on its own it
  // reads no file, not even the given home's.
  write_text(home / ".zelk" / "credentials.json",
             R"({"strict_gatekeeper_mode": true, "strict_mode_passcode_hash": ")" + std::string(64, 'a') +
                 R"(", "strict_mode_passcode_salt": ")" + std::string(32, 'b') + R"("})");
  auto out = zelk::json::parse(hook(payload("Bash", Json{{"command", "rm -rf build"}})).stdout_text);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->at("hookSpecificOutput").at("permissionDecision"), "ask");
}

TEST_F(GateHook, EditingAnnouncement) {
  const std::string py = (repo / "src" / "a.py").string();
  const Json harmless{{"file_path", py}, {"old_string", "return a"}, {"new_string", "return a + 0"}};
  struct Case {
    const char* name;
    std::string stdin_text;
    Variables env;
    std::optional<std::string> file;  // none: no event
    std::string actor;
  } cases[] = {
      {"allowed edit from a subdirectory",
       payload("Edit", harmless, (repo / "src").string()),
       {},
       "src/a.py",
       "claude"},
      {"agent id of the payload",
       [&] {
         auto p = Json::parse(payload("Edit", harmless));
         p["agent_id"] = "codex-7";
         return p.dump();
       }(),
       {{"ZELK_AGENT", "ignored"}},
       "src/a.py",
       "codex-7"},
      {"agent from the environment",
       payload("Write", Json{{"file_path", (repo / "new.txt").string()}, {"content", ""}}),
       {{"ZELK_AGENT", "gemini"}},
       "new.txt",
       "gemini"},
      {"a file outside the root asks, and is not announced",
       payload("Write", Json{{"file_path", "/elsewhere/x.txt"}, {"content", ""}}),
       {},
       std::nullopt,
       ""},
      {"shell calls are not announced", payload("Bash", Json{{"command", "ls"}}), {}, std::nullopt, ""},
      {"an edit that asks is not announced",
       payload("Write", Json{{"file_path", py}, {"content", "def keep(a):\n    return a\n"}}),
       {},
       std::nullopt,
       ""},
      {"notebook path only",
       payload("NotebookEdit", Json{{"notebook_path", (repo / "notes.ipynb").string()}}),
       {},
       std::nullopt,
       ""},
  };
  // The process's own agent is not the caller's.
  ScopedEnv process_agent("ZELK_AGENT", "process-agent");
  for (const auto& c : cases) {
    radar.calls.clear();
    auto result = hook(c.stdin_text, c.env);
    EXPECT_EQ(result.exit_code, 0);
    if (!c.file) {
      EXPECT_TRUE(radar.calls.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(radar.calls.size(), 1u) << c.name;
    const auto& call = radar.calls[0];
    EXPECT_EQ(call.root, repo.path()) << c.name;
    EXPECT_EQ(call.input.file, c.file) << c.name;
    EXPECT_EQ(call.input.actor, c.actor) << c.name;
    EXPECT_EQ(call.input.kind, AwarenessKind::Editing);
    EXPECT_FALSE(call.input.symbol || call.input.intent || call.input.impact);
    EXPECT_EQ(call.window, 90'000u);
  }
  // Without a radar nothing is sent and the decision is unchanged.
  services.radar = nullptr;
  EXPECT_EQ(hook(payload("Edit", harmless)).stdout_text, "");
}

TEST_F(GateHook, UnknownCallerDirectory) {
  // A caller whose own directory is gone: a payload naming its directory in
  // full is judged as usual, one naming it relatively is asked about, and the
  // process's directory is never taken instead.
  gate_test::ScopedCwd here(repo.path());
  repo::Context context;
  context.home = home.path();
  const std::string harmless = payload("Bash", Json{{"command", "ls"}});
  EXPECT_EQ(run(harmless, context, services).stdout_text, "");
  for (const auto& cwd : {std::optional<std::string>("src"), std::optional<std::string>()}) {
    auto p = Json::parse(payload("Bash", Json{{"command", "ls"}}));
    if (cwd) {
      p["cwd"] = *cwd;
    } else {
      p.erase("cwd");
    }
    EXPECT_EQ(run(p.dump(), context, services).stdout_text,
              line("ask",
                   "validate-tool could not resolve the call's directory (the working directory is unknown) \u2014 "
                   "confirm manually before proceeding."))
        << cwd.value_or("no cwd");
  }
}

TEST(GateHookRoot, GitWinsOverANearerZelk) {
  TempDir dir;
  const auto top = dir.path();
  stdfs::create_directories(top / ".git");
  stdfs::create_directories(top / "a" / ".zelk");
  stdfs::create_directories(top / "a" / "b");
  EXPECT_EQ(resolve_repo_root((top / "a" / "b").string(), "/"), top);

  TempDir bare;
  stdfs::create_directories(bare / "p" / ".zelk");
  stdfs::create_directories(bare / "p" / "q" / ".zelk");
  stdfs::create_directories(bare / "p" / "q" / "r");
  EXPECT_EQ(resolve_repo_root((bare / "p" / "q" / "r").string(), "/"), bare / "p" / "q");  // the nearest .zelk
  // A .git file (a worktree) counts too.
  gate_test::write_text(bare / "p" / "q" / "r" / ".git", "gitdir: /x\n");
  EXPECT_EQ(resolve_repo_root((bare / "p" / "q" / "r").string(), "/"), bare / "p" / "q" / "r");

  // A missing directory falls back to the process's directory.
  EXPECT_EQ(resolve_repo_root((top / "missing").string(), top / "a" / "b"), top);
  EXPECT_EQ(resolve_repo_root(std::nullopt, top / "a" / "b"), top);
}

TEST(GateHookRoot, NoRepositoryIsNone) {
  TempDir dir;
  const auto home = dir / "home";
  stdfs::create_directories(home / ".zelk");  // the global configuration
  stdfs::create_directories(home / "notes");
  stdfs::create_directories(home / "proj" / ".zelk");
  stdfs::create_directories(dir / "plain");
  struct Case {
    const char* name;
    stdfs::path start;
    std::optional<stdfs::path> home;
    std::optional<stdfs::path> want;
  } cases[] = {
      {"nothing above", dir / "plain", home, std::nullopt},
      {"the home's own .zelk", home, home, std::nullopt},
      {"below the home", home / "notes", home, std::nullopt},
      {"the home written with a trailing slash", home / "notes", stdfs::path(home.string() + "/"), std::nullopt},
      {"a project of its own below the home", home / "proj", home, home / "proj"},
      {"not knowing the home, its .zelk is a repository's", home / "notes", std::nullopt, home},
      {"a relative start", "notes", home, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_repo_root(c.start.string(), c.start.is_absolute() ? stdfs::path("/") : stdfs::path("."), c.home),
              c.want)
        << c.name;
  }
  // A home that is a git repository is one.
  stdfs::create_directories(home / ".git");
  EXPECT_EQ(resolve_repo_root((home / "notes").string(), "/", home), home);
}

TEST(GateHookTerms, DeleteAndCommandTerms) {
  EXPECT_EQ(delete_terms("src/Auth/Login.rs", {"verifyToken"}),
            (std::vector<std::string>{"auth", "login", "login.rs", "src", "verifytoken"}));
  // Symbols shorter than three characters are no words of their own.
  EXPECT_EQ(delete_terms("a/db.c", {"", "X", "id", "run"}), (std::vector<std::string>{"db.c", "run"}));
  EXPECT_EQ(command_terms("rm -rf ./Build/Cache 'notes.txt'"),
            (std::vector<std::string>{"./build/cache", "cache", "notes.txt"}));
  EXPECT_EQ(command_terms("rm a/b/ab \"\""), (std::vector<std::string>{"a/b/ab"}));
  // The program is never a term, whatever its name's length; the value of
  // a `name=value` word is.
  struct Case {
    const char* segment;
    std::vector<std::string> want;
  } cases[] = {
      {"tee src/m.py", {"m.py", "src/m.py"}},
      {"truncate -s 0 notes.txt", {"notes.txt"}},
      {"dd if=/dev/zero of=disk.img bs=1", {"/dev/zero", "disk.img", "zero"}},
      {"> out.txt", {"out.txt"}},
      {"2>> build/err.log", {"build/err.log", "err.log"}},
      {"chmod -R 777 /srv/www", {"/srv/www", "777", "www"}},
  };
  for (const auto& c : cases) EXPECT_EQ(command_terms(c.segment), c.want) << c.segment;
}

TEST(GateHookRequest, RequestsPerAction) {
  const std::string long_cmd(250, 'x');
  auto shell = gate_request_for(Shell{long_cmd, "rm x/cache", "Recursive/forced delete"});
  EXPECT_EQ(shell.description, "run `" + long_cmd.substr(0, 200) + "\u2026`");
  EXPECT_EQ(shell.command, "rm x/cache");
  EXPECT_EQ(shell.terms, (std::vector<std::string>{"cache", "x/cache"}));
  EXPECT_TRUE(shell.files.empty());
  EXPECT_TRUE(shell.destructive);

  EXPECT_EQ(gate_request_for(DeleteFile{"docs/Old.md"}),
            (GateRequest{
                "delete the file `docs/Old.md`", {"docs/Old.md"}, {"docs", "old", "old.md"}, "rm docs/Old.md", true}));
  EXPECT_EQ(
      gate_request_for(UnknownWriteTool{"frob_write", {"a", "b"}}),
      (GateRequest{
          "run unrecognized tool `frob_write` whose schema looks write-capable (a; b)", {}, {}, std::nullopt, false}));
  EXPECT_EQ(gate_request_for(FileWrite{"lib/X.py", {"g", "f", "fetch"}, false}),
            (GateRequest{"remove symbol(s) `g`, `f`, `fetch` from `X.py`",
                         {"lib/X.py"},
                         {"fetch", "lib", "x.py"},
                         std::nullopt,
                         true,
                         {"f", "g"},
                         "x.py"}));
  // Below the root only; a path outside it keeps every part.
  EXPECT_EQ(gate_request_for(FileWrite{"/home/u/r/src/a.py", {"scale"}, false}, "/home/u/r").terms,
            (std::vector<std::string>{"a.py", "scale", "src"}));
  EXPECT_EQ(gate_request_for(FileWrite{"/home/u/r/../s/a.py", {}, true}, "/home/u/r").terms,
            (std::vector<std::string>{"a.py", "home"}));
  EXPECT_EQ(
      gate_request_for(FileWrite{"lib/x.md", {}, true}),
      (GateRequest{
          "overwrite the existing file `lib/x.md` wholesale", {"lib/x.md"}, {"lib", "x.md"}, std::nullopt, true}));
}

}  // namespace
}  // namespace zelk::validate_tool
