// The model and goal tools with stand-ins for the language model, the goal
// prover and the ledger commands: the prompts they send, how they cut files,
// and the reports they write.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "code/checkpoint/store.hpp"
#include "mcp/server.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using namespace zelk::mcp;

// Records the prompts and gives one preset answer to all calls. Resetting answer plays a failed
// model call; such a call is still recorded, so counting calls tells whether the model was
// reached.
struct FakeModel : ModelClient {
  struct Call {
    std::string system, user;
    unsigned role;
    float temperature;
  };
  std::vector<Call> calls;
  std::optional<std::string> answer = "the answer";
  std::optional<std::string> generate_content(std::string_view system, std::string_view user, unsigned role,
                                              float temperature) override {
    // The views are copied because the text behind them need not outlive this call, while the
    // tests read the prompts afterwards.
    calls.push_back({std::string(system), std::string(user), role, temperature});
    return answer;
  }
};

// Returns the same proof whatever the goal is, so a test sets proof before the tool call and
// inspects goals after it.
struct FakeProver : GoalProver {
  Json proof;
  std::vector<std::string> goals;
  Json prove_goal_structured(const std::string& goal) override {
    goals.push_back(goal);
    return proof;
  }
};

// printed plays the output of the ledger command and serves both prove and list, so it has to be
// set again before a call that needs different output. An unexpected value plays a command that
// failed.
struct FakeLedger : GoalLedger {
  zelk::Result<std::string> printed = std::string();
  // The task stays optional here so that a test can tell "no task" from an empty one.
  std::vector<std::pair<std::string, std::optional<std::string>>> proved;
  zelk::Result<std::string> prove(const std::string& goal, const std::optional<std::string>& task) override {
    proved.emplace_back(goal, task);
    return printed;
  }
  zelk::Result<std::string> list() override { return printed; }
};

struct Fixture {
  zelk_test::GitRepo repo;
  McpContext ctx;
  FakeModel model;
  FakeProver prover;
  FakeLedger ledger;
  // Declared after the fakes it holds pointers to, so it is destroyed before them. The pointer
  // also lets the constructor fill in ctx first and build the server from it afterwards.
  std::unique_ptr<McpServer> server;
  Fixture() {
    ctx.cwd = repo.root();
    ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    server = std::make_unique<McpServer>(ctx);
    ToolServices services;
    services.model = &model;
    services.prover = &prover;
    services.ledger = &ledger;
    server->set_services(services);
  }
  ~Fixture() { ::close(ctx.err_fd); }
  Json call(std::string name, Json args) {
    RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", std::move(name)}, {"arguments", std::move(args)}}};
    return server->handle_request(r)["result"];
  }
  // Failures carry their message in the same place as answers, so this works for both. A test that
  // cares about isError has to use call instead.
  std::string text(std::string name, Json args) {
    return call(std::move(name), std::move(args))["content"][0]["text"].get<std::string>();
  }
};

TEST(McpModelTools, ReadAndSkimPromptsCutsAndReplies) {
  Fixture f;
  const std::string root = f.repo.root().string();
  f.repo.write("empty.txt", "");
  f.repo.write("two.txt", "a\nb");
  f.repo.write("two_nl.txt", "a\nb\n");
  // 7,999 ASCII bytes and a two-byte character across the 8,000-byte line.
  f.repo.write("long.txt", std::string(7999, 'x') + "é" + "tail");
  // Exactly at the limit, so it must come through whole. Together with long.txt this pins the
  // limit: one byte more and the two-byte character there would be kept.
  f.repo.write("exact.txt", std::string(8000, 'y'));

  // A missing focus becomes "architecture", and the relative path is reported joined to the root.
  EXPECT_EQ(f.text("zelk_gemini_read", Json{{"file_path", "empty.txt"}}),
            "file: " + root + "/empty.txt\nfocus: architecture\ndeep_analysis: the answer");
  ASSERT_EQ(f.model.calls.size(), 1u);
  // An empty file counts as 0 lines. "a\nb" and "a\nb\n" in the loop below both count as 2, so a
  // final newline does not start another line.
  EXPECT_EQ(f.model.calls[0].user, "File: " + root + "/empty.txt\nFocus: architecture\nFull content (0 lines):\n\n```\n\n```");
  EXPECT_EQ(f.model.calls[0].role, 2u);
  EXPECT_FLOAT_EQ(f.model.calls[0].temperature, 0.1f);
  EXPECT_TRUE(f.model.calls[0].system.starts_with("You are the Zelk Deep Semantic Analyzer."));
  // An empty focus that was given is kept as it is; the default is for a missing one.
  for (const char* name : {"two.txt", "two_nl.txt"}) {
    f.text("zelk_gemini_read", Json{{"file_path", name}, {"focus", ""}});
    EXPECT_NE(f.model.calls.back().user.find("\nFocus: \nFull content (2 lines):"), std::string::npos) << name;
  }

  // The question 5 is not a string, so the default question is used. The character é fills bytes
  // 8,000 and 8,001, so the cut moves back to 7,999 bytes; cutting at 8,000 would leave half a
  // character and invalid UTF-8.
  f.text("zelk_gemini_skim", Json{{"file_path", "long.txt"}, {"question", 5}});
  // This refers into the calls vector, which the next model call may reallocate, so skim has to be
  // used up before the next tool call.
  const auto& skim = f.model.calls.back();
  EXPECT_EQ(skim.user, "File: " + root + "/long.txt\nQuestion: Provide a concise summary of this code: what it does, "
                       "key functions, and notable patterns.\n\n```\n" + std::string(7999, 'x') + "\n```");
  EXPECT_FLOAT_EQ(skim.temperature, 0.2f);
  EXPECT_TRUE(zelk::json::is_valid_utf8(skim.user));
  f.text("zelk_gemini_skim", Json{{"file_path", root + "/exact.txt"}, {"question", ""}});
  EXPECT_EQ(f.model.calls.back().user, "File: " + root + "/exact.txt\nQuestion: \n\n```\n" + std::string(8000, 'y') + "\n```");

  // A failed model call: each tool's own text.
  f.model.answer.reset();
  // The file can be read, so the failure comes from the model alone. The reply names the likely
  // cause and is marked as an error.
  const Json failed = f.call("zelk_gemini_read", Json{{"file_path", "two.txt"}});
  EXPECT_EQ(failed["isError"], true);
  EXPECT_EQ(failed["content"][0]["text"], "Deep analysis failed. Check API key configuration.");
  EXPECT_EQ(f.text("zelk_gemini_skim", Json{{"file_path", "two.txt"}}),
            "AI analysis failed. Check API key configuration with `zelk config`.");
  // A refused file never reaches the model.
  const std::size_t before = f.model.calls.size();
  // rfind from position 0 returning 0 is a prefix test: the path in the message is fixed, the
  // reason after it is left open.
  EXPECT_EQ(f.text("zelk_gemini_read", Json{{"file_path", "../x"}}).rfind("Cannot read " + root + "/../x: ", 0), 0u);
  EXPECT_EQ(f.model.calls.size(), before);
}

TEST(McpModelTools, BatchSectionsKeepEveryEntry) {
  Fixture f;
  const std::string root = f.repo.root().string();
  f.repo.write("a.py", "print(1)\n");
  // One byte over the 4,000 allowed per file here, half of what skim allows, so exactly one z must
  // disappear.
  f.repo.write("big.txt", std::string(4001, 'z'));
  // The list is split at commas and trimmed, which gives four entries, the second one empty.
  // Entries that cannot be read are counted too, so files_analyzed is 4 although two files were
  // read.
  EXPECT_EQ(f.text("zelk_gemini_batch", Json{{"file_paths", " a.py ,,big.txt, /etc/hostname"}, {"question", "q?"}}),
            "files_analyzed: 4\nquestion: q?\nanalysis: the answer");
  ASSERT_EQ(f.model.calls.size(), 1u);
  const std::string& prompt = f.model.calls[0].user;
  // The empty entry resolves to the root itself and gets an error section in its place. The blank
  // line after print(1) comes from the file's own newline followed by the one before the closing
  // fence.
  const std::string head = "Question: q?\n\nFiles (4 total):\n\n=== FILE: " + root + "/a.py ===\n```\nprint(1)\n\n```\n" +
                           "\n=== FILE: " + root + "/ === ERROR: ";
  EXPECT_EQ(prompt.substr(0, head.size()), head) << prompt;
  EXPECT_NE(prompt.find("\n=== FILE: " + root + "/big.txt ===\n```\n" + std::string(4000, 'z') + "\n```\n"),
            std::string::npos);
  // A file outside the work tree yields an error in its own section and does not fail the batch,
  // so the model still sees the others.
  EXPECT_NE(prompt.find("\n=== FILE: /etc/hostname === ERROR: /etc/hostname lies outside the work tree "),
            std::string::npos);
  EXPECT_EQ(prompt.find(std::string(4001, 'z')), std::string::npos);
  EXPECT_TRUE(f.model.calls[0].system.starts_with("You are the Zelk Batch Analyzer."));
  f.model.answer.reset();
  EXPECT_EQ(f.text("zelk_gemini_batch", Json{{"file_paths", "a.py"}, {"question", "q"}}),
            "Batch analysis failed. Check API key configuration.");
}

TEST(McpModelTools, SuggestEditOutlinesTheFileFromTheNewestCheckpoint) {
  Fixture f;
  f.repo.write("m.py", "def f():\n    g()\n");
  // There is no checkpoint yet, so the outline falls back to a fixed line while the source is
  // still sent. The empty intent shows as a pair of quotes in the reply but as nothing in the
  // prompt.
  EXPECT_EQ(f.text("zelk_suggest_edit", Json{{"file_path", "m.py"}, {"intent", ""}}),
            "file: m.py\nintent: \"\"\nsuggestion: the answer");
  EXPECT_EQ(f.model.calls.back().user,
            "File: m.py\nIntent: \n\nAST Context (functions in this file):\n  (no AST data available)\n\n\n"
            "Full source:\n```\ndef f():\n    g()\n\n```");
  EXPECT_EQ(f.model.calls.back().role, 0u);

  // The checkpoint is attached to a commit, so HEAD has to exist before add_note is called.
  f.repo.git({"add", "-A"});
  f.repo.git({"commit", "-qm", "c"});
  zelk::checkpoint::CheckpointData cp;
  cp.id = "cp1";
  cp.timestamp = 1'700'000'000'000ULL;
  // Varies just what the outline depends on: the file, the name and the calls. The node id is the
  // same for all, so the outline cannot be merging nodes by id.
  auto node = [](std::string file, std::optional<std::string> id, std::vector<std::string> calls) {
    zelk::models::AstNode n;
    n.node_id = "node1_0000000000000000";
    n.kind = "function_definition";
    n.identifier = std::move(id);
    n.file_path = std::move(file);
    for (auto& c : calls) n.dependencies.push_back({std::move(c), std::nullopt});
    return n;
  };
  // o belongs to another file and must be left out. The third node has no identifier and is listed
  // as "anon" in its place, not skipped.
  cp.ast_nodes = {node("m.py", "f", {"g", "h"}), node("other.py", "o", {}), node("m.py", std::nullopt, {})};
  // Goes past the limit of 50 lines. f and anon take two of them, so n0 to n47 fill the other 48
  // and n48 is the first to be dropped.
  for (int i = 0; i < 60; ++i) cp.ast_nodes.push_back(node("m.py", "n" + std::to_string(i), {}));
  auto store = zelk::checkpoint::CheckpointStore::open(f.repo.root());
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->add_note(f.repo.git({"rev-parse", "HEAD"}), cp));
  // The path is absolute here while the checkpoint holds "m.py", so the tool has to make it
  // relative to the root before comparing, or the outline would be empty.
  f.text("zelk_suggest_edit", Json{{"file_path", f.repo.root().string() + "/m.py"}, {"intent", "rate limit"}});
  const std::string& prompt = f.model.calls.back().user;
  EXPECT_NE(prompt.find("(functions in this file):\n  function_definition f (calls: g, h)\n"
                        "  function_definition anon (calls: )\n  function_definition n0 (calls: )\n"),
            std::string::npos)
      << prompt;
  EXPECT_EQ(prompt.find(" o (calls"), std::string::npos);
  EXPECT_NE(prompt.find("n47 (calls: )\n"), std::string::npos);
  EXPECT_EQ(prompt.find("n48 (calls"), std::string::npos) << "50 lines at most";

  f.model.answer.reset();
  EXPECT_EQ(f.text("zelk_suggest_edit", Json{{"file_path", "m.py"}, {"intent", "x"}}),
            "Edit suggestion failed. Check API key configuration.");
}

TEST(McpGoalTools, ProveReportsByTheStructuredProof) {
  Fixture f;
  struct Case {
    Json proof;
    std::string text;
  };
  // Used twice in one proof below. Equal checks are not merged: both are counted as built and both
  // get a line.
  const Json built_unwired = {{"exists", true}, {"wired", false}, {"must_call", "db"}, {"node_name", "login"}};
  // An error wins over the counts. An empty proof is "not started yet" even though 0 equals 0, and
  // a passed value of -1 is shown as 0. In the unconnected case the 2 in "2 of 3 parts built" is
  // counted from the checks, as passed is 0. A null wired raises no complaint, a missing node_name
  // prints as 'unknown' and a missing must_call as ''.
  const std::vector<Case> cases = {
      {Json::object(), " sign in  — not started yet (0 of 0 parts in place)\n"},
      {Json{{"error", "Not a git repository."}, {"passed", 3}}, "Couldn't check \" sign in \" yet: Not a git repository."},
      {Json{{"passed", 2}, {"total", 2},
            {"checks", {{{"node_name", "a"}, {"exists", true}, {"wired", true}, {"must_call", "b"}},
                        {{"exists", true}, {"wired", nullptr}}}}},
       " sign in  — built and checked (2 of 2 parts in place)\n\n  ✓ 'a' is built and connected to 'b'\n  ✓ 'unknown' is built"},
      {Json{{"passed", 0}, {"total", 3}, {"checks", {built_unwired, built_unwired, {{"node_name", "x"}}}}},
       " sign in  — built, but not connected up yet (2 of 3 parts built, none connected yet)\n\n"
       "  · 'login' is built but isn't connected to 'db' yet\n  · 'login' is built but isn't connected to 'db' yet\n"
       "  · 'x' isn't built yet"},
      {Json{{"passed", -1}, {"total", 3}, {"checks", {{{"node_name", "s"}, {"exists", true}, {"is_stub", true}}}}},
       " sign in  — only placeholders so far (0 of 3 parts in place)\n\n  · 's' is only a placeholder so far"},
      {Json{{"passed", 1}, {"total", 3}, {"checks", {{{"exists", true}, {"wired", true}}}}},
       " sign in  — almost there (1 of 3 parts in place)\n\n  ✓ 'unknown' is built and connected to ''"},
  };
  for (const auto& c : cases) {
    f.prover.proof = c.proof;
    EXPECT_EQ(f.text("zelk_prove", Json{{"goal", " sign in "}}), c.text) << c.proof;
  }
  // The goal reaches the prover with its spaces, just as it is repeated in the report.
  EXPECT_EQ(f.prover.goals.front(), " sign in ");
  // A number is not turned into text; it is treated like a missing goal.
  EXPECT_EQ(f.text("zelk_prove", Json{{"goal", 42}}), "goal is required.");
}

TEST(McpGoalTools, GoalsProveAndListThroughTheLedger) {
  Fixture f;
  f.ledger.printed = std::string(
      "  {\"verdict\":\"partial\",\"passed\":1,\"total\":2,\"checks\":["
      "{\"passed\":true,\"reason\":\"login exists\",\"file\":\"a.py\",\"line\":3,\"exists\":true},"
      "{\"passed\":false,\"reason\":\"no token check\",\"file\":\"b.py\",\"line\":-1},"
      "{\"passed\":false,\"file\":\"\",\"line\":4}]}\n");
  EXPECT_EQ(f.text("zelk_goals_prove", Json{{"goal", "sign in"}, {"task", ""}}),
            "sign in — almost there (1 of 2 parts in place)\n\n  ✓ login exists  (a.py:3)\n  · no token check  (b.py)\n"
            "  · \n\nRecorded a durable run in .zelk/goals.jsonl — it'll re-check itself for free on every build.");
  // An empty task is handed on as an empty string, whereas the number 7 in the next call is
  // treated as no task at all.
  EXPECT_EQ(f.ledger.proved.back().second, std::optional<std::string>(""));
  f.text("zelk_goals_prove", Json{{"goal", "sign in"}, {"task", 7}});
  EXPECT_EQ(f.ledger.proved.back().second, std::nullopt);

  // Output that is no JSON document is an empty outcome; another case of a
  // verdict is no verdict.
  f.ledger.printed = std::string("Proving...\n");
  EXPECT_EQ(f.text("zelk_goals_prove", Json{{"goal", "g"}}),
            "g — not checked yet (0 of 0 parts in place)\n\n\nRecorded a durable run in .zelk/goals.jsonl — it'll "
            "re-check itself for free on every build.");
  // The 1 is counted from the checks whose exists is true, since passed is absent, and the absent
  // total counts as 0. That gives "1 of 0 parts built".
  f.ledger.printed = std::string(R"({"verdict":"not_wired","checks":[{"exists":true}]})");
  EXPECT_EQ(f.text("zelk_goals_prove", Json{{"goal", "g"}}),
            "g — built, but not connected up yet (1 of 0 parts built, none connected yet)\n\n  · \n\nRecorded a "
            "durable run in .zelk/goals.jsonl — it'll re-check itself for free on every build.");
  // The error text replaces the whole report, the closing line about a recorded run included.
  f.ledger.printed = std::string(R"({"verdict":"Verified","error":"Couldn't work out what this goal needs yet."})");
  EXPECT_EQ(f.text("zelk_goals_prove", Json{{"goal", "g"}}),
            "Couldn't check \"g\" yet: Couldn't work out what this goal needs yet.");

  // A body that fails prints no outcome: its error, never a recorded run.
  f.ledger.printed = std::unexpected(zelk::Error{"cannot write .zelk/goals.jsonl: read-only file system"});
  const Json failed = f.call("zelk_goals_prove", Json{{"goal", "g"}});
  EXPECT_EQ(failed["isError"], true);
  EXPECT_EQ(failed["content"][0]["text"], "cannot write .zelk/goals.jsonl: read-only file system");

  // Output of nothing but blanks counts as an empty ledger and is answered with a hint. Other text
  // is passed on unchanged, down to its final newline.
  f.ledger.printed = std::string(" \n\t");
  EXPECT_EQ(f.text("zelk_goals_list", Json::object()),
            "No goals tracked yet. Prove one with zelk_goals_prove to start the ledger.");
  f.ledger.printed = std::string("No goals yet.\n");
  EXPECT_EQ(f.text("zelk_goals_list", Json::object()), "No goals yet.\n");
}

}  // namespace

namespace {

// Records the base it was given, which lets the test see the default the tool fills in.
struct FakeReview : ReviewEngine {
  zelk::Result<std::string> report = std::string();
  std::vector<std::string> bases;
  zelk::Result<std::string> run_review(const zelk::repo::Context&, const std::string& base) override {
    bases.push_back(base);
    return report;
  }
};

// Imitates the planner's effect on the plan file as well as its output: planning may write the
// file and running a wave removes it. The plan tools look at that file, so the order of calls in
// the test matters.
struct FakePlanner : Planner {
  std::filesystem::path plan;
  std::string plan_text;
  std::string printed;
  std::vector<std::string> objectives;
  std::string plan_milestone(const std::string& objective) override {
    objectives.push_back(objective);
    // With no plan_text the file on disk is left as it is, which lets the test place an empty plan
    // there itself.
    if (!plan_text.empty()) zelk_test::write_text(plan, plan_text);
    return printed;
  }
  std::string execute_wave() override {
    std::filesystem::remove(plan);
    return printed;
  }
};

struct FakeOrchestrator : Orchestrator {
  zelk::Result<std::string> summary = std::string("No active orchestration session.");
  zelk::Result<std::string> status_summary() override { return summary; }
};

TEST(McpPlanReviewTools, ReviewPlanAndOrchestrationThroughTheirEngines) {
  Fixture f;
  FakeReview review;
  FakePlanner planner;
  FakeOrchestrator orchestrator;
  planner.plan = f.repo.root() / ".zelk/plans/ACTIVE_MILESTONE.xml";
  // Starts from the set already in the server, so the fixture's model, prover and ledger are still
  // in it when it is handed back.
  ToolServices services = f.server->services();
  services.review = &review;
  services.planner = &planner;
  services.orchestrator = &orchestrator;
  f.server->set_services(services);

  review.report = std::string(R"({"status":"no_changes"})");
  // The base 7 is not a string, so the review runs against "master", as the recorded bases show. A
  // JSON report is rewritten as "key: value" text, while one that is not JSON is returned as it
  // stands.
  EXPECT_EQ(f.text("zelk_pr_review", Json{{"base", 7}}), "status: no_changes");
  review.report = std::string("not json");
  EXPECT_EQ(f.text("zelk_pr_review", Json{{"base", "dev"}}), "not json");
  EXPECT_EQ(review.bases, (std::vector<std::string>{"master", "dev"}));
  review.report = std::unexpected(zelk::Error{"Base is not a commit"});
  const Json failed = f.call("zelk_pr_review", Json::object());
  EXPECT_EQ(failed["isError"], true);
  EXPECT_EQ(failed["content"][0]["text"], "PR Review failed: Base is not a commit");

  // The planner prints nothing of its own (its messages go to standard error).
  planner.plan_text = "<milestone/>";
  // printed is still empty, so the reply begins with the two newlines that separate it from the
  // plan. The empty objective is handed to the planner and not refused.
  EXPECT_EQ(f.text("zelk_plan_discover", Json{{"objective", ""}}), "\n\n--- ACTIVE PLAN ---\n<milestone/>");
  EXPECT_EQ(planner.objectives, (std::vector<std::string>{""}));
  // Succeeds because the discover call just before wrote the plan file.
  EXPECT_EQ(f.text("zelk_plan_lock", Json::object()), "Plan locked. Run zelk_plan_next to execute the first wave.");
  planner.printed = "wave 1\n";
  // Running the wave deletes the plan file, which is why the second lock below finds no active
  // plan.
  const Json next = f.call("zelk_plan_next", Json::object());
  EXPECT_FALSE(next.contains("isError"));
  EXPECT_EQ(next["content"][0]["text"], "wave 1\n");
  EXPECT_EQ(f.text("zelk_plan_lock", Json::object()), "No active plan found. Run zelk_plan_discover first.");
  // An empty plan file: the printed text alone.
  planner.plan_text.clear();
  zelk_test::write_text(planner.plan, "");
  // printed still holds the text set for the wave, and an empty plan file adds no heading to it.
  EXPECT_EQ(f.text("zelk_plan_discover", Json{{"objective", "RBAC"}}), "wave 1\n");

  EXPECT_EQ(f.text("zelk_orchestrate_status", Json::object()), "No active orchestration session.");
  // A status that cannot be read is not reported as a tool error: the reply is the usual "no
  // session" sentence with the reason added after it.
  orchestrator.summary = std::unexpected(zelk::Error{"state file unreadable"});
  const Json none = f.call("zelk_orchestrate_status", Json::object());
  EXPECT_FALSE(none.contains("isError"));
  EXPECT_EQ(none["content"][0]["text"], "No active orchestration session. state file unreadable");
}

}  // namespace
