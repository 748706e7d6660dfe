// The hand-over, session resume, session summary and doctor tools, and the
// capture of what in-process command bodies print.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "code/checkpoint/store.hpp"
#include "code/snapshot/snapshot.hpp"
#include "intent/intent_query/summary.hpp"
#include "mcp/capture.hpp"
#include "mcp/server.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_blockstore/recall_narrate.hpp"
#include "zelk_hooks/hook_installer.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

extern char** environ;

namespace {

using zelk::Json;
using namespace zelk::mcp;
namespace stdfs = std::filesystem;
namespace session = zelk::session;

constexpr std::int64_t kNow = 2'000'000'000;

struct Checkout {
  zelk_test::GitRepo repo;
  McpContext ctx;
  Checkout() {
    repo.write("a.txt", "a\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "one"});
    ctx.cwd = repo.root();
    ctx.pid = static_cast<int>(::getpid());
    ctx.env["HOME"] = repo.home().string();
    ctx.env["XDG_DATA_HOME"] = (repo.home() / "data").string();
    ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ctx.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
  }
  ~Checkout() { ::close(ctx.err_fd); }
  Json call(const std::string& tool, Json args = nullptr, const McpContext* where = nullptr) {
    McpServer server(where ? *where : ctx);
    Json params = Json{{"name", tool}};
    if (!args.is_null()) params["arguments"] = std::move(args);
    return server.handle_request(RpcRequest{"2.0", "tools/call", 1, params})["result"];
  }
  std::string text(const std::string& tool, Json args = nullptr) { return call(tool, std::move(args))["content"][0]["text"]; }
  session::SessionDerudur store() const { return session::SessionDerudur(ctx.repo_context(), static_cast<std::uint32_t>(ctx.pid)); }
  void save(const session::AgentSession& s) const { ASSERT_TRUE(store().save_session(s)); }
  void transcript(const std::string& id, const std::vector<session::TranscriptEntry>& entries) const {
    const auto st = store();
    st.ensure_dirs();
    std::string text;
    for (const auto& e : entries) text += session::transcript_line(e) + "\n";
    zelk_test::write_text(st.transcript_path(id), text);
  }
  std::string commit(const std::string& name) {
    repo.write(name, name + "\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", name});
    return repo.git({"rev-parse", "HEAD"});
  }
};

session::AgentSession a_session(std::string id, std::string branch, std::uint64_t started) {
  session::AgentSession s;
  s.session_id = std::move(id);
  s.agent_id = "claude";
  s.phase = session::SessionPhase::Ended;
  s.started_at = started;
  s.last_activity = started;
  s.branch = std::move(branch);
  return s;
}

// --- hand-over ---------------------------------------------------------------

zelk::models::AstNode node(std::string name, std::string hash, std::string id = "") {
  zelk::models::AstNode n;
  n.node_id = id.empty() ? "node1_" + name : id;
  n.kind = "function_definition";
  n.identifier = std::move(name);
  n.content_hash = std::move(hash);
  return n;
}

TEST(McpHandover, AnEmptyRepositoryGivesTheBareBlockForClaude) {
  Checkout c;
  const std::string bare = "Handover context for claude:\n\n<zelk_semantic_context>\n</zelk_semantic_context>";
  EXPECT_EQ(c.text("zelk_handover"), bare);
  EXPECT_EQ(c.text("zelk_handover", Json{{"agent", 42}}), bare);
  EXPECT_EQ(c.text("zelk_handover", Json{{"agent", "cursor"}}).substr(0, 29), "Handover context for cursor:\n");
  // Opened at the working directory itself, never above it.
  stdfs::create_directories(c.repo.root() / "sub");
  McpContext sub = c.ctx;
  sub.cwd = c.repo.root() / "sub";
  const Json r = c.call("zelk_handover", Json::object(), &sub);
  EXPECT_EQ(r.value("isError", false), true);
  EXPECT_EQ(r["content"][0]["text"], "Not a git repository.");
}

TEST(McpHandover, ThreeNewestCheckpointsWithTheirChangesAndTheGreatestBlockFiles) {
  Checkout c;
  auto store = zelk::checkpoint::CheckpointStore::open(c.repo.root());
  ASSERT_TRUE(store);
  std::vector<zelk::checkpoint::CheckpointData> cps(4);
  cps[0].ast_nodes = {node("f", "h1"), node("g", "h1"), node("old_name", "h1", "node1_N1")};
  cps[1].ast_nodes = {node("f", "h2"), node("g", "h1"), node("new_name", "h1", "node1_N1")};
  auto g3 = node("g", "h3");
  g3.dependencies = {{"h", std::nullopt}, {"k", std::string("src/k.py")}};
  cps[2].ast_nodes = {node("f", "h2"), g3};
  cps[2].intent = "fix <a> & b\nnext\r";
  for (int i = 0; i < 61; ++i) cps[3].ast_nodes.push_back(node("n" + std::to_string(i), "h"));
  for (std::size_t i = 0; i < cps.size(); ++i) {
    cps[i].id = "cp" + std::to_string(i);
    cps[i].agent_id = "agent" + std::to_string(i);
    if (cps[i].intent.empty()) cps[i].intent = "intent " + std::to_string(i);
    cps[i].timestamp = 1000 * (i + 1);
    ASSERT_TRUE(store->add_note(c.commit("f" + std::to_string(i)), cps[i]));
  }
  const stdfs::path blocks = c.repo.root() / ".zelk/blocks";
  stdfs::create_directories(blocks);
  for (const char* name : {"a.json", "b.json", "c.json", "d.json", "store.db", "Z.JSON"})
    zelk_test::write_text(blocks / name, R"({"id":"ignored"})");
  zelk_test::write_text(blocks / "e.json", R"({"id":"blk-e","payload":{"body":{"intent":"x < y & 'z'","human_id":"h@x"}},)"
                                           R"("provenance":{"signature":{"key_id":"k\"1"},"on_behalf_of":"other"},)"
                                           R"("attestations":{"rekor":{"uuid":"u1","log_index":7}}})");
  zelk_test::write_text(blocks / "f.json", R"({"id":"blk-f","provenance":{"on_behalf_of":"bob"},)"
                                           R"("attestations":{"rekor":{"uuid":"u2","log_index":1.5}}})");
  zelk_test::write_text(blocks / "g.json", "not json");
  // A typed intent whose text would close the CDATA section.
  zelk_test::write_text(c.repo.root() / ".zelk/intent_log.jsonl",
                        R"({"agent_id":"codex","intent":"keep ]]> out","timestamp":)" + std::to_string(kNow - 60) +
                            R"(,"intent_type":"BugFix","file":"a.txt"})" "\n");

  std::string want = "Handover context for claude:\n\n<zelk_semantic_context>\n";
  want += "  <checkpoint id=\"cp3\" agent=\"agent3\">\n    <intent>intent 3</intent>\n"
          "    <modified_nodes count=\"61\" shown=\"60\">\n";
  for (int i = 0; i < 60; ++i) want += "      <node type=\"function_definition\" name=\"n" + std::to_string(i) + "\"/>\n";
  want += "    </modified_nodes>\n  </checkpoint>\n";
  want += "  <checkpoint id=\"cp2\" agent=\"agent2\">\n    <intent>fix <a> & b next\r</intent>\n"
          "    <modified_nodes count=\"1\">\n"
          "      <node type=\"function_definition\" name=\"g\" calls=\"h,k=src/k.py\"/>\n"
          "    </modified_nodes>\n  </checkpoint>\n";
  want += "  <checkpoint id=\"cp1\" agent=\"agent1\">\n    <intent>intent 1</intent>\n"
          "    <modified_nodes count=\"2\">\n"
          "      <node type=\"function_definition\" name=\"f\"/>\n"
          "      <node type=\"function_definition\" name=\"new_name\"/>\n"
          "    </modified_nodes>\n  </checkpoint>\n";
  want += "  <recent_signed_intents>\n"
          "    <intent block_id=\"blk-e\" key_id=\"k&quot;1\" human_id=\"h@x\" rekor_uuid=\"u1\" rekor_log_index=\"7\">"
          "x &lt; y &amp; &apos;z&apos;</intent>\n"
          "    <intent block_id=\"blk-f\" key_id=\"?\" human_id=\"bob\">?</intent>\n"
          "  </recent_signed_intents>\n";
  const auto prose = zelk_blockstore::recall_narrate::narrate_recent_blocks_prose(blocks, 24, 5, kNow * 1000);
  if (prose)
    want += "  <block_window_summary since_hours=\"24\" list_limit=\"5\"><![CDATA[\n" + *prose +
            "]]></block_window_summary>\n";
  const auto typed = zelk::intent_query::narrate_typed_intents_prose(c.repo.root() / ".zelk/intent_log.jsonl", 24, 1, kNow);
  ASSERT_TRUE(typed);
  std::string safe = *typed;
  for (std::size_t at = 0; (at = safe.find("]]>", at)) != std::string::npos; at += 15) safe.replace(at, 3, "]]]]><![CDATA[>");
  ASSERT_NE(safe.find("keep ]]]]><![CDATA[> out"), std::string::npos) << safe;
  want += "  <typed_intent_summary since_hours=\"24\" sample_per_type=\"1\"><![CDATA[\n" + safe +
          "]]></typed_intent_summary>\n";
  want += "</zelk_semantic_context>";
  EXPECT_EQ(c.text("zelk_handover"), want);

  // A selected block with none of the fields still gives its line; a log
  // index beyond the signed range counts as none.
  zelk_test::write_text(blocks / "g.json", R"({"attestations":{"rekor":{"uuid":"u3","log_index":18446744073709551615}}})");
  EXPECT_NE(c.text("zelk_handover").find("    <intent block_id=\"?\" key_id=\"?\">?</intent>\n  </recent_signed_intents>"),
            std::string::npos);
}

TEST(McpHandover, OneCheckpointShowsNoNodes) {
  Checkout c;
  auto store = zelk::checkpoint::CheckpointStore::open(c.repo.root());
  ASSERT_TRUE(store);
  zelk::checkpoint::CheckpointData cp;
  cp.id = "only";
  cp.agent_id = "a";
  cp.intent = "i";
  cp.ast_nodes = {node("f", "h")};
  ASSERT_TRUE(store->add_note(c.repo.git({"rev-parse", "HEAD"}), cp));
  EXPECT_EQ(c.text("zelk_handover"),
            "Handover context for claude:\n\n<zelk_semantic_context>\n  <checkpoint id=\"only\" agent=\"a\">\n"
            "    <intent>i</intent>\n    <modified_nodes count=\"0\">\n    </modified_nodes>\n  </checkpoint>\n"
            "</zelk_semantic_context>");
}

// --- session resume ----------------------------------------------------------

TEST(McpSessionResume, ListsTheBranchNewestFirst) {
  Checkout c;
  auto old = a_session("s-old", "main", 100);
  old.files_touched = {"a.py", "b.py"};
  old.checkpoint_count = 3;
  old.model_name = "opus";
  old.first_prompt = "say \"hi\"\nthen go";
  old.token_usage = session::TokenUsage{1999, 500};
  old.summary = session::SessionSummary{"the intent", "the outcome", {}, {}, {}};
  auto fresh = a_session("s-new", "main", 200);
  fresh.token_usage = session::TokenUsage{0, 0};
  fresh.summary = session::SessionSummary{"i2", "o2", {}, {}, {"one", "two"}};
  c.save(old);
  c.save(fresh);
  c.save(a_session("s-other", "Main", 300));
  c.save(a_session("s-space", "main ", 400));
  std::vector<session::TranscriptEntry> lines;
  for (int i = 0; i < 25; ++i) lines.push_back({i % 2 ? "assistant" : "user", "line " + std::to_string(i), 1, "s-old"});
  c.transcript("s-old", lines);

  std::string want = "Found 2 session(s) on branch 'main':\n\n"
                     "Session: s-new (claude)\n  Files: 0, Checkpoints: 0\n  Intent: i2\n  Outcome: o2\n"
                     "  Open items:\n    - one\n    - two\n\n"
                     "Session: s-old (claude)\n  Files: 2, Checkpoints: 3\n  Model: opus\n"
                     "  Prompt: \"say \"hi\"\nthen go\"\n  Tokens: 1k in / 0k out\n  Intent: the intent\n"
                     "  Outcome: the outcome\n\n  Recent context:\n";
  for (int i = 0; i < 10; ++i) want += std::string("    [") + (i % 2 ? "A" : "U") + "] line " + std::to_string(i) + "\n";
  want += "\n";
  EXPECT_EQ(c.text("zelk_session_resume", Json{{"branch", "main"}}), want);
}

TEST(McpSessionResume, ArgumentAndEmptyBranch) {
  Checkout c;
  c.save(a_session("s-1", "Main", 1));
  // Before any other call: every call leaves the server's own session on the
  // checkout's branch.
  EXPECT_EQ(c.text("zelk_session_resume", Json{{"branch", "main"}}),
            "No previous sessions found on branch 'main'. Starting fresh.");
  for (const Json& args : {Json::object(), Json{{"branch", 7}}, Json{{"branch", nullptr}}}) {
    const Json r = c.call("zelk_session_resume", args);
    EXPECT_EQ(r.value("isError", false), true) << args;
    EXPECT_EQ(r["content"][0]["text"], "branch is required.") << args;
  }
}

// --- session summary ---------------------------------------------------------

struct ModelStub {
  std::string reply_text;
  int status = 200;
  zelk_test::StubHttpServer server{[this](const zelk_test::StubRequest&) {
    Json body = {{"candidates", Json::array({{{"content", {{"parts", Json::array({{{"text", reply_text}}})}}}}})}};
    return zelk_test::StubResponse{status, zelk::json::dump(body), {{"Content-Type", "application/json"}}};
  }};
};

struct SummaryCase : Checkout {
  ModelStub model;
  SummaryCase() {
    ctx.env["ZELK_GEMINI_URL"] = model.server.origin();
    zelk_test::write_text(repo.home() / ".zelk/credentials.json", R"({"gemini_api_key": "g-secret-key"})");
    auto s = a_session("s-1", "main", 10);
    s.first_prompt = "add login";
    s.files_touched = {"a.py", "b.py"};
    s.checkpoint_count = 4;
    save(s);
    transcript("s-1", {{"user", "add login with token ghp_abcdefghijklmnopqrstuvwxyz0123456789", 1, "s-1"},
                       {"assistant", "done", 2, "s-1"}});
  }
};

TEST(McpSessionSummary, AFencedModelReplyIsKeptInTheRecord) {
  SummaryCase c;
  c.model.reply_text =
      "```json\n{\"intent\":\"log in\",\"outcome\":\"works\",\"files_changed\":[\"x\",\"y\"],"
      "\"learnings\":[\"a\",\"b\"],\"open_items\":[]}\n```";
  EXPECT_EQ(c.text("zelk_session_summarize", Json{{"session_id", "s-1"}}),
            "Session Summary for s-1:\n\nIntent: log in\nOutcome: works\nFiles: x, y\nLearnings: a; b\nOpen Items: none");
  const auto req = c.model.server.requests();
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].method, "POST");
  EXPECT_EQ(req[0].target, "/v1beta/models/gemini-2.0-flash:generateContent");
  EXPECT_EQ(req[0].headers.at("x-goog-api-key"), "g-secret-key");
  EXPECT_EQ(req[0].target.find("g-secret-key"), std::string::npos);
  // The transcript left the machine redacted.
  EXPECT_EQ(req[0].body.find("ghp_abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << req[0].body;
  EXPECT_NE(req[0].body.find("[REDACTED:"), std::string::npos) << req[0].body;
  const auto stored = c.store().resume_branch("main");
  const auto s1 = std::find_if(stored.begin(), stored.end(), [](const auto& s) { return s.session_id == "s-1"; });
  ASSERT_NE(s1, stored.end());
  ASSERT_TRUE(s1->summary);
  EXPECT_EQ(s1->summary->intent, "log in");
}

TEST(McpSessionSummary, AnUnusableReplyFallsBackToTheRecord) {
  for (std::string reply : {"", "not json", "{\"intent\":\"only\"}"}) {
    SummaryCase c;
    c.model.reply_text = reply;
    EXPECT_EQ(c.text("zelk_session_summarize", Json{{"session_id", "s-1"}}),
              "Session Summary for s-1:\n\nIntent: add login\nOutcome: 2 files modified, 4 checkpoints\n"
              "Files: a.py, b.py\nLearnings: none\nOpen Items: none")
        << reply;
    for (const auto& s : c.store().list_sessions()) EXPECT_FALSE(s.summary) << "a fallback is not stored";
  }
  SummaryCase failing;
  failing.model.status = 500;
  failing.model.reply_text = R"({"intent":"i","outcome":"o","files_changed":[]})";
  EXPECT_NE(failing.text("zelk_session_summarize", Json{{"session_id", "s-1"}}).find("Intent: add login"), std::string::npos);
}

TEST(McpSessionSummary, NoTranscriptOrNoArgument) {
  SummaryCase c;
  EXPECT_EQ(c.text("zelk_session_summarize", Json{{"session_id", "s-none"}}), "No transcript found for session 's-none'.");
  const Json r = c.call("zelk_session_summarize", Json{{"session_id", 3}});
  EXPECT_EQ(r.value("isError", false), true);
  EXPECT_EQ(r["content"][0]["text"], "session_id is required.");
  EXPECT_TRUE(c.model.server.requests().empty());
}

// --- doctor ------------------------------------------------------------------

TEST(McpDoctor, APreparedCheckoutAndASecondRun) {
  Checkout c;
  // Two stuck sessions, one fresh, one ended a fortnight ago.
  auto active = a_session("s-active", "main", kNow - 7200);
  active.phase = session::SessionPhase::Active;
  active.last_activity = kNow - 3601;
  auto idle = a_session("s-idle", "main", kNow - 100000);
  idle.phase = session::SessionPhase::Idle;
  idle.last_activity = kNow - 90000;
  auto live = a_session("s-live", "main", kNow - 10);
  live.phase = session::SessionPhase::Active;
  live.last_activity = kNow - 3600;
  auto old = a_session("s-old", "main", 1);
  old.last_activity = kNow - 15 * 86400;
  for (const auto& s : {active, idle, live, old}) c.save(s);
  // Three snapshots of files since deleted, one of a file still there.
  const zelk::snapshot::SnapshotStore snaps(c.ctx.repo_context());
  for (const char* file : {"gone1.py", "gone2.py", "gone3.py", "a.txt"}) {
    if (std::string_view(file) != "a.txt") c.repo.write(file, "x\n");
    ASSERT_TRUE(snaps.snapshot_file(file, "mcp_pre_edit", "MCP Agent"));
    if (std::string_view(file) != "a.txt") stdfs::remove(c.repo.root() / file);
  }
  // The pre-commit hook as zelk installs it, and no shadow branch.
  ASSERT_TRUE(zelk_hooks::HookInstaller::append_hook_safely(c.repo.root() / ".git/hooks/pre-commit",
                                                            zelk_hooks::intent_gate_block("zelk"), "verify-intent"));

  const std::string first = c.text("zelk_doctor", Json{{"ignored", true}});
  EXPECT_EQ(first,
            "Zelk Doctor Report:\n\n"
            "⚠ Stuck: s-active — Active but no interaction for 60 minutes\n"
            "⚠ Stuck: s-idle — Idle for 25 hours\n"
            "  → Fixed: force-ended s-active\n"
            "  → Fixed: force-ended s-idle\n"
            "⚠ 3 orphaned snapshots (deleted files)\n"
            "ℹ 4 total snapshots\n"
            "✓ Git hooks installed\n"
            "ℹ Shadow branch not yet created\n"
            "🧹 1 ended session(s) older than 7 days on disk — `zelk sessions --prune`\n"
            "ℹ No signing key on disk yet — first sign-bearing op will mint one\n"
            "ℹ Skill ledger: none yet — routing falls back to the active brain\n"
            "\nTotal issues: 5");
  const std::string second = c.text("zelk_doctor");
  EXPECT_TRUE(second.starts_with("Zelk Doctor Report:\n\n✓ No stuck sessions\n⚠ 3 orphaned")) << second;
  EXPECT_NE(second.find("\nTotal issues: 3"), std::string::npos) << second;
}

// --- capture -----------------------------------------------------------------

// Descriptor 1 pointed at a file for the test's time, as `zelk mcp` points it
// at standard error: what is not captured lands there.
struct StandIn {
  zelk_test::TempDir dir;
  stdfs::path file = dir.path() / "fd1";
  int saved = -1;
  StandIn() {
    std::cout.flush();
    std::fflush(stdout);
    saved = ::dup(1);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~StandIn() { restore(); }
  void restore() {
    if (saved < 0) return;
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    saved = -1;
  }
  std::string text() {
    std::cout.flush();
    std::fflush(stdout);
    return zelk_test::read_text(file);
  }
};

TEST(McpCapture, BodiesAndTheirChildrenPrintIntoTheCapture) {
  // The test's own reports go to descriptor 1 too: everything is gathered
  // first and judged once it is back.
  StandIn fd1;
  zelk_test::TempDir tmp;
  // A body with a result: the bare descriptor, then stdio and iostreams still
  // in their buffer when it returns, the last line without its end; standard
  // error stays out.
  auto [result, text] = capture_stdout(tmp.path(), [] {
    (void)!::write(1, "zero ", 5);
    std::printf("one\n");
    std::cout << "two\n";
    std::printf("three");
    std::fprintf(stderr, "to stderr\n");
    return 42;
  });
  // A child that inherited descriptor 1.
  int spawned = -1;
  const std::string child = capture_stdout(tmp.path(), [&] {
    pid_t pid = 0;
    const char* argv[] = {"/bin/sh", "-c", "printf 'from the child\\n'", nullptr};
    spawned = ::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
    int status = 0;
    if (spawned == 0) ::waitpid(pid, &status, 0);
  });
  const std::string nothing = capture_stdout(tmp.path(), [] {});
  const std::string invalid = capture_stdout(tmp.path(), [] { std::printf("bad \xff byte"); });
  // Descriptor 1 is back in place after each capture.
  std::printf("after\n");
  const std::string direct = fd1.text();
  fd1.restore();

  EXPECT_EQ(result, 42);
  EXPECT_EQ(text, "zero one\ntwo\nthree");
  EXPECT_EQ(spawned, 0);
  EXPECT_EQ(child, "from the child\n");
  EXPECT_EQ(nothing, "");
  EXPECT_EQ(invalid, "");
  EXPECT_EQ(direct, "after\n");
  // Each capture's file is anonymous: nothing is left in the folder.
  EXPECT_TRUE(stdfs::is_empty(tmp.path()));
}

TEST(McpCapture, WithoutATemporaryFolderTheBodyStillRuns) {
  StandIn fd1;
  bool ran = false;
  const std::string text = capture_stdout("/nonexistent/zelk-tmp", [&] {
    ran = true;
    std::printf("uncaptured\n");
  });
  const std::string direct = fd1.text();
  fd1.restore();
  EXPECT_TRUE(ran);
  EXPECT_EQ(text, "");
  EXPECT_EQ(direct, "uncaptured\n");
  McpContext ctx;
  EXPECT_EQ(temp_dir(ctx), "/tmp");
  ctx.env["TMPDIR"] = "/var/t";
  EXPECT_EQ(temp_dir(ctx), "/var/t");
}

}  // namespace
