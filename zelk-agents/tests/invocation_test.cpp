// The command line of every built-in agent, per mode, approval and effort.
#include <gtest/gtest.h>

#include "support.hpp"
#include "zelk_agents/approval.hpp"
#include "zelk_agents/providers.hpp"
#include "zelk_agents/registry.hpp"

namespace zelk_agents {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using M = InvokeMode;
using A = ApprovalPolicy;
using E = ReasoningEffort;
using SV = std::vector<std::string>;

// A request with the prompt "P", built up field by field.
struct Req {
  // The lambda sets the prompt in the member initialiser, so even a bare `{}` in the table below
  // is a complete request with prompt "P". Fields that no setter touches keep the defaults of
  // InvokeRequest.
  InvokeRequest r = [] {
    InvokeRequest x;
    x.prompt = "P";
    return x;
  }();
  // Each setter returns the object itself so that calls can be chained on a temporary. The chain
  // ends in an lvalue, so a table row copies the finished request before the temporary dies.
  Req& mode(M v) {
    r.mode = v;
    return *this;
  }
  Req& model(std::string v) {
    r.model = std::move(v);
    return *this;
  }
  Req& resume(std::string v) {
    r.resume = std::move(v);
    return *this;
  }
  Req& effort(E v) {
    r.effort = v;
    return *this;
  }
  Req& approval(A v) {
    r.approval = v;
    return *this;
  }
  // Kept apart from effort because rows set both to pin which one wins: Claude with High and fast
  // gets the bare prompt, while pi with the same pair gets "--thinking minimal".
  Req& fast(bool v) {
    r.fast = v;
    return *this;
  }
  // Changes Claude's command line only in Stream mode, where "-p" then stands without a prompt and
  // "--input-format stream-json" follows. The row that sets it without Stream mode still expects
  // "P" as an argument.
  Req& stream_json_input(bool v) {
    r.stream_json_input = v;
    return *this;
  }
  Req& prompt(std::string v) {
    r.prompt = std::move(v);
    return *this;
  }
  // The reference points into this object, so the Req must outlive its use. In the loop below it
  // belongs to a row of the table, which lives to the end of the test.
  const InvokeRequest& build() const { return r; }
};

// One row of the table: a provider, the request it gets and the exact arguments expected back. The
// provider pointer does not own anything, so the object it points to has to outlive the row.
struct Case {
  const AgentProvider* provider;
  Req req;
  SV args;
  // The default lets rows leave it out. Only Claude's Stream rows set it; Gemini and Cursor rows
  // expect false even where their arguments ask for stream-json.
  bool stream_json = false;
};

// A single argument holding a space-separated list, not six arguments. Claude gets it in the rows
// that set no mode, and not in Stream or Pty mode.
const std::string kTools = "Bash Edit Write Read Glob Grep";
// The prompt expected from Cursor and Kimi under the Plan policy. They get no plan flag, so the
// instruction is put in front of the prompt, with a blank line between.
const std::string kPlanned = std::string(kPlanPreamble) + "\n\nP";

// Compares whole argument vectors, so a changed order, a repeated flag or an extra empty string
// fails just as a missing flag does. The rules that the rows pin are noted at each provider.
TEST(BuiltinInvocations, ExactArgumentLists) {
  // The position of "--resume" depends on the mode: before "-p" by default, last in Stream mode.
  // High effort becomes "think harder" in front of the prompt, and fast suppresses it. Pty mode
  // passes no prompt, so effort has nothing to act on there and Max with fast gives an empty list.
  const ClaudeCode claude;
  // Overrides and sandbox flags come before "exec", while "--json" and "resume S" come after it.
  // Max effort is capped at "high", and fast gives "minimal". An empty prompt is still passed as
  // its own argument. In Pty mode only the resume pair is left, even with a model and a policy
  // set.
  const Codex codex;
  // Without a mode, a missing or Default policy yields "--yolo", but in Stream and Pty mode a
  // missing policy adds no flag. A resume value is dropped in the default mode. In Pty mode
  // "/tmp/session.json" goes to "--session-file", whereas "abc" and even "" go to "--resume".
  const GeminiCli gemini;
  // Fast on its own adds no "--variant", but together with an effort it turns the value into
  // "minimal". AcceptEdits adds no flag. Pty mode drops "run" and the log options yet keeps
  // "--auto" and the session.
  const OpenCode opencode;
  // Effort and Bypass leave no trace in the arguments. Plan works through the prompt alone, so in
  // Pty mode, which has none, the list is empty. Model comes before resume in Stream mode and
  // after it in Pty mode.
  const Cursor cursor;
  // Plan is again carried by the prompt, and Max effort with Bypass adds nothing. The session
  // comes first in Pty mode and last otherwise.
  const KimiCoder kimi;
  // The prompt is the last argument, after "-p" and any "--mode json". Fast changes an effort that
  // is set to "minimal" but adds nothing on its own. Plan limits the tools to a list passed as one
  // comma-separated argument.
  const Pi pi;
  // For the model names it knows, effort is folded into the name: "gemini-3.1-pro" with Medium
  // becomes "gemini-3.1-pro-high" and no "--effort" is added. The match is case-sensitive, so
  // "Gemini-3.1-Pro" stays as it is and gets "--effort low". For other names Max becomes "high"
  // and fast becomes "low". Resume is dropped, and Pty mode passes no arguments at all.
  const Antigravity agy;

  // Built after the providers because the rows store their addresses.
  const std::vector<Case> cases = {
      // Claude Code
      {&claude,
       Req().model("M").approval(A::Plan),
       {"--model", "M", "--permission-mode", "plan", "-p", "P", "--allowedTools", kTools}},
      {&claude,
       Req().model("M").resume("S").approval(A::Plan),
       {"--model", "M", "--permission-mode", "plan", "--resume", "S", "-p", "P", "--allowedTools", kTools}},
      {&claude,
       Req().mode(M::Stream).model("M").resume("S").approval(A::Plan),
       {"--model", "M", "--permission-mode", "plan", "-p", "P", "--output-format", "stream-json", "--verbose",
        "--resume", "S"},
       true},
      {&claude,
       Req().mode(M::Stream).model("M").approval(A::Plan).stream_json_input(true),
       {"--model", "M", "--permission-mode", "plan", "-p", "--input-format", "stream-json", "--output-format",
        "stream-json", "--verbose"},
       true},
      {&claude,
       Req().mode(M::Pty).model("M").resume("S").approval(A::Plan),
       {"--model", "M", "--permission-mode", "plan", "--resume", "S"}},
      {&claude, Req().effort(E::High), {"-p", "think harder\n\nP", "--allowedTools", kTools}},
      {&claude, Req().effort(E::High).fast(true), {"-p", "P", "--allowedTools", kTools}},
      {&claude, Req().mode(M::Pty).effort(E::Max).fast(true), {}},
      {&claude, Req().approval(A::Default), {"-p", "P", "--allowedTools", kTools}},
      {&claude,
       Req().mode(M::Stream).approval(A::AcceptEdits),
       {"--permission-mode", "acceptEdits", "-p", "P", "--output-format", "stream-json", "--verbose"},
       true},
      {&claude,
       Req().approval(A::Bypass).stream_json_input(true),
       {"--permission-mode", "bypassPermissions", "-p", "P", "--allowedTools", kTools}},
      // Codex
      {&codex,
       Req().mode(M::Stream).model("M").resume("S").effort(E::Max).approval(A::AcceptEdits),
       {"-c", "model=M", "-c", "model_reasoning_effort=high", "--sandbox", "workspace-write", "exec", "--json",
        "resume", "S", "P"}},
      {&codex, {}, {"exec", "P"}},
      {&codex, Req().fast(true), {"-c", "model_reasoning_effort=minimal", "exec", "P"}},
      {&codex, Req().approval(A::Plan), {"--sandbox", "read-only", "exec", "P"}},
      {&codex,
       Req().effort(E::Low).approval(A::Bypass),
       {"-c", "model_reasoning_effort=low", "--dangerously-bypass-approvals-and-sandbox", "exec", "P"}},
      {&codex, Req().prompt(""), {"exec", ""}},
      {&codex, Req().mode(M::Pty), {}},
      {&codex, Req().mode(M::Stream).approval(A::Plan), {"--sandbox", "read-only", "exec", "--json", "P"}},
      {&codex, Req().mode(M::Pty).model("M").resume("S").approval(A::Plan), {"resume", "S"}},
      // Gemini CLI
      {&gemini, {}, {"-p", "P", "--yolo"}},
      {&gemini, Req().approval(A::Plan), {"-p", "P", "--approval-mode", "plan"}},
      {&gemini, Req().approval(A::Default), {"-p", "P", "--yolo"}},
      {&gemini,
       Req().mode(M::Stream).approval(A::AcceptEdits),
       {"-p", "P", "--output-format", "stream-json", "--approval-mode", "auto_edit"}},
      {&gemini, Req().resume("S"), {"-p", "P", "--yolo"}},
      {&gemini,
       Req().mode(M::Stream).model("M").resume("S"),
       {"-m", "M", "-p", "P", "--output-format", "stream-json", "--resume", "S"}},
      {&gemini,
       Req().mode(M::Stream).effort(E::Medium),
       {"-p", "Think step by step before acting.\n\nP", "--output-format", "stream-json"}},
      {&gemini,
       Req().mode(M::Pty).resume("/tmp/session.json").approval(A::Bypass),
       {"--approval-mode", "yolo", "--session-file", "/tmp/session.json"}},
      {&gemini, Req().mode(M::Pty).model("M").resume("abc"), {"-m", "M", "--resume", "abc"}},
      {&gemini, Req().mode(M::Pty).resume(""), {"--resume", ""}},
      {&gemini, Req().approval(A::Bypass), {"-p", "P", "--approval-mode", "yolo"}},
      {&gemini, Req().mode(M::Pty).approval(A::AcceptEdits), {"--approval-mode", "auto_edit"}},
      // OpenCode
      {&opencode,
       Req().mode(M::Stream).model("M").resume("S").effort(E::High).approval(A::Plan),
       {"run", "--print-logs", "--log-level", "ERROR", "-m", "M", "--variant", "high", "--agent", "plan", "--format",
        "json", "-s", "S", "P"}},
      {&opencode, Req().fast(true), {"run", "--print-logs", "--log-level", "ERROR", "P"}},
      {&opencode, Req().effort(E::Max), {"run", "--print-logs", "--log-level", "ERROR", "--variant", "max", "P"}},
      {&opencode,
       Req().effort(E::Low).approval(A::AcceptEdits).fast(true),
       {"run", "--print-logs", "--log-level", "ERROR", "--variant", "minimal", "P"}},
      {&opencode, Req().mode(M::Pty), {}},
      {&opencode, Req().approval(A::Bypass), {"run", "--print-logs", "--log-level", "ERROR", "--auto", "P"}},
      {&opencode, Req().mode(M::Pty).resume("S").approval(A::Bypass), {"--auto", "-s", "S"}},
      // Cursor
      {&cursor,
       Req().mode(M::Stream).model("M").resume("S"),
       {"-p", "P", "--output-format", "stream-json", "--model", "M", "--resume", "S"}},
      {&cursor, Req().approval(A::Plan), {"-p", kPlanned}},
      {&cursor, Req().mode(M::Stream).approval(A::Plan), {"-p", kPlanned, "--output-format", "stream-json"}},
      {&cursor, Req().mode(M::Pty).approval(A::Plan), {}},
      {&cursor, Req().effort(E::High).approval(A::Bypass), {"-p", "P"}},
      {&cursor, Req().mode(M::Pty).model("M").resume("S"), {"--resume", "S", "--model", "M"}},
      // Kimi
      {&kimi, Req().mode(M::Pty).model("M").resume("S"), {"--session", "S", "--model", "M"}},
      {&kimi, Req().model("M").resume("S").approval(A::Plan), {"-p", kPlanned, "--model", "M", "--session", "S"}},
      {&kimi,
       Req().mode(M::Stream).model("M").resume("S").effort(E::Max).approval(A::Bypass),
       {"-p", "P", "--output-format", "stream-json", "--model", "M", "--session", "S"}},
      // pi
      {&pi,
       Req().mode(M::Stream).model("M").resume("S").effort(E::Low).approval(A::Plan),
       {"--model", "M", "--thinking", "low", "--tools", "read,grep,find,ls", "--session-id", "S", "-p", "--mode",
        "json", "P"}},
      {&pi, Req().fast(true), {"-p", "P"}},
      {&pi, Req().mode(M::Stream).approval(A::AcceptEdits), {"-p", "--mode", "json", "P"}},
      {&pi, Req().effort(E::Max).approval(A::Bypass), {"--thinking", "max", "-p", "P"}},
      {&pi, Req().effort(E::High).fast(true), {"--thinking", "minimal", "-p", "P"}},
      {&pi,
       Req().mode(M::Pty).model("M").resume("S").effort(E::High).approval(A::Plan),
       {"--model", "M", "--thinking", "high", "--tools", "read,grep,find,ls", "--session-id", "S"}},
      // Antigravity
      {&agy, Req().model("gemini-3.1-pro").effort(E::Medium), {"--model", "gemini-3.1-pro-high", "--print", "P"}},
      {&agy, Req().model("gemini-3.1-pro").fast(true), {"--model", "gemini-3.1-pro-low", "--print", "P"}},
      {&agy, Req().model("gemini-3.7-flash"), {"--model", "gemini-3.7-flash-medium", "--print", "P"}},
      {&agy, Req().model("gemini-3.8-flash").effort(E::Max), {"--model", "gemini-3.8-flash-high", "--print", "P"}},
      {&agy, Req().model("gpt-oss-120b").effort(E::Low), {"--model", "gpt-oss-120b-medium", "--print", "P"}},
      {&agy, Req().model("other").effort(E::Max), {"--model", "other", "--effort", "high", "--print", "P"}},
      {&agy,
       Req().model("Gemini-3.1-Pro").effort(E::Low),
       {"--model", "Gemini-3.1-Pro", "--effort", "low", "--print", "P"}},
      {&agy, Req().approval(A::AcceptEdits), {"--mode", "accept-edits", "--print", "P"}},
      {&agy, Req().approval(A::Plan), {"--mode", "plan", "--print", "P"}},
      {&agy, Req().fast(true), {"--effort", "low", "--print", "P"}},
      {&agy,
       Req().mode(M::Stream).model("gemini-3.6-flash").resume("S").effort(E::High).approval(A::Bypass),
       {"--model", "gemini-3.6-flash-high", "--dangerously-skip-permissions", "--print", "P"}},
      {&agy, Req().mode(M::Pty).model("M").resume("S").effort(E::High).approval(A::Plan), {}},
  };

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // All rows share the checks below, so the trace adds the row index and provider id to a
    // failure, which would otherwise only name the line.
    SCOPED_TRACE(fmt::format("case {} ({})", i, c.provider->id()));
    auto inv = c.provider->build_invocation(c.req.build());
    // An assertion rather than an expectation, because the lines below dereference the result. A
    // failed build ends the whole test, not just this row.
    ASSERT_TRUE(inv);
    EXPECT_EQ(inv->args, c.args);
    EXPECT_EQ(inv->program, c.provider->bin_name());
    EXPECT_EQ(inv->stdout_is_stream_json, c.stream_json);
    // Holds for every provider in the table, including a GeminiCli built without a lookup or key.
    EXPECT_TRUE(inv->env.empty());
  }
}

TEST(BuiltinInvocations, FixedAnswers) {
  struct Row {
    ProviderHandle p;
    std::string id, label, bin;
    // The order is stream, pty, resume, as the descriptor JSON in the records tests shows.
    // Antigravity's {false, true, false} therefore means pty only.
    Capabilities caps;
  };
  const std::vector<Row> rows = {
      {std::make_shared<ClaudeCode>(), "claude", "Claude Code", "claude", {true, true, true}},
      {std::make_shared<Codex>(), "codex", "Codex", "codex", {true, true, true}},
      {std::make_shared<GeminiCli>(), "gemini", "Gemini CLI", "gemini", {true, true, true}},
      {std::make_shared<Cursor>(), "cursor", "Cursor Agent", "cursor-agent", {true, true, true}},
      {std::make_shared<OpenCode>(), "opencode", "OpenCode", "opencode", {true, true, true}},
      {std::make_shared<Pi>(), "pi", "Pi", "pi", {true, true, true}},
      {std::make_shared<Antigravity>(), "antigravity", "Antigravity", "agy", {false, true, false}},
  };
  // Id and program name are checked separately because they can differ: "cursor" runs
  // "cursor-agent" and "antigravity" runs "agy".
  for (const auto& r : rows) {
    EXPECT_EQ(r.p->id(), r.id);
    EXPECT_EQ(r.p->label(), r.label);
    EXPECT_EQ(r.p->bin_name(), r.bin);
    EXPECT_EQ(r.p->capabilities(), r.caps);
  }
}

TEST(GeminiEnvironment, StoredKeyOnlyWithoutAUsableOwnKey) {
  TempDir home, decoy;
  // The process's own home and key are not the caller's: they are never read.
  testing::write_file(decoy / ".zelk/config.json", R"({"api_keys":{"gemini":"decoy"}})");
  // Set before any provider is built, so that a fallback to the process environment would show up
  // as "decoy" or "decoy-own" in the results.
  ScopedEnv decoy_home("HOME", decoy.path().string());
  ScopedEnv decoy_key("GEMINI_API_KEY", "decoy-own");
  using Env = std::vector<std::pair<std::string, std::string>>;
  // Builds a new provider on each call, so a config file rewritten between calls is seen. Pty mode
  // keeps prompt handling out of the picture, as only the environment is of interest.
  auto env_of = [&](std::optional<std::filesystem::path> h, std::optional<std::string> own = std::nullopt) {
    const GeminiCli gemini(bin_resolve::Lookup{std::nullopt, std::move(h)}, std::move(own));
    return gemini.build_invocation(Req().mode(M::Pty).build())->env;
  };

  EXPECT_EQ(env_of(home.path()), Env{});  // no config file

  // A string value is passed on even when it is empty. A number, a missing entry, a wrong
  // container type or broken JSON yields no variable, and the build still succeeds.
  struct Case {
    std::string config;
    Env expected;
  };
  const std::vector<Case> cases = {
      {R"({"api_keys":{"gemini":"g-123"}})", {{"GEMINI_API_KEY", "g-123"}}},
      {R"({"api_keys":{"gemini":""}})", {{"GEMINI_API_KEY", ""}}},
      {R"({"api_keys":{"gemini":5}})", {}},
      {R"({"api_keys":{}})", {}},
      {R"({"api_keys":"x"})", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) {
    // Each row overwrites the same file, so a row never sees the key of the one before.
    testing::write_file(home / ".zelk/config.json", c.config);
    EXPECT_EQ(env_of(home.path()), c.expected) << c.config;
  }

  testing::write_file(home / ".zelk/config.json", R"({"api_keys":{"gemini":"stored"}})");
  // A usable own key adds nothing to the environment, even though a stored key exists.
  EXPECT_EQ(env_of(home.path(), "own"), Env{});
  EXPECT_EQ(env_of(home.path(), "\xff\xfe"), (Env{{"GEMINI_API_KEY", "stored"}}));  // not UTF-8: the stored key
  // Without a home there is no config to read, even though HOME in the process points at a
  // directory that has one.
  EXPECT_EQ(env_of(std::nullopt), Env{});
  EXPECT_EQ(gemini_cli::gemini_env(std::nullopt, home.path()), (Env{{"GEMINI_API_KEY", "stored"}}));

  // The catalog hands Gemini the context's key and home.
  auto context = testing::context_of(home.path());
  // The temporary registry lives until the end of the full expression, so the provider and its
  // environment are still valid during the comparison.
  EXPECT_EQ(Registry::with_defaults(context).get("gemini")->build_invocation(Req().mode(M::Pty).build())->env,
            (Env{{"GEMINI_API_KEY", "stored"}}));
  // A second catalog is built from the changed context to show that the caller's own key
  // suppresses the stored one along this path too.
  context.env.emplace("GEMINI_API_KEY", "own");
  EXPECT_EQ(Registry::with_defaults(context).get("gemini")->build_invocation(Req().mode(M::Pty).build())->env, Env{});
}

}  // namespace
}  // namespace zelk_agents
