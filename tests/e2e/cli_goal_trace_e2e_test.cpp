// zelk goal-trace end to end: goals with stored requirements traced against a
// real checkpoint on the repository's notes, in the report on standard error
// and as JSON on standard output, at the newest checkpoint and at a commit.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "code/checkpoint/store.hpp"
#include "worklog/goals/goals.hpp"
#include "zelk/json.hpp"
#include "zelk_repo_test.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
namespace stdfs = std::filesystem;

std::string ledger_line(const std::string& text, const std::string& requirements) {
  return R"({"id":")" + zelk::goals::store::id_for_text(text) + R"(","text":")" + text +
         R"(","decomposition":{"requirements":[)" + requirements +
         R"(],"decomposed_at":1,"model":"auditor"},"runs":[],"created_at":1,"updated_at":1})" "\n";
}

class GoalTraceE2E : public zelk_e2e::RepoTest {
 protected:
  void SetUp() override {
    repo.write("src/a.py", "def login():\n    db()\n\ndef logout():\n    pass\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "first"});
    first = zelk_test::chomp(repo.git({"rev-parse", "HEAD"}));
    auto store = zelk::checkpoint::CheckpointStore::open(repo.root());
    ASSERT_TRUE(store);
    zelk::checkpoint::CheckpointData data;
    data.id = "00000000-0000-4000-8000-000000000003";
    data.agent_id = "a";
    data.intent = "i";
    data.timestamp = 1;
    zelk::models::AstNode login;
    login.identifier = "login";
    login.kind = "function_definition";
    login.dependencies.push_back({"db", std::nullopt});
    login.file_path = "src/a.py";
    login.start_line = 1;
    zelk::models::AstNode logout;
    logout.identifier = "logout";
    logout.kind = "function_definition";
    logout.is_stub = true;
    logout.file_path = "src/a.py";
    logout.start_line = 4;
    data.ast_nodes = {login, logout};
    ASSERT_TRUE(store->add_note(first, data));
    // A later commit with no checkpoint of its own.
    repo.write("README", "x\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "second"});
    second = zelk_test::chomp(repo.git({"rev-parse", "HEAD"}));
    repo.write(".zelk/goals.jsonl",
               ledger_line("Users can sign in", R"({"node_name":"login","node_type":"Function","must_call":"db"})") +
                   ledger_line("Users can leave",
                               R"({"node_name":"login","node_type":"Function"},)"
                               R"({"node_name":"logout","node_type":"Function","must_call":"drop"},)"
                               R"({"node_name":"Login","node_type":"Function","must_call":"db"})"));
  }
  std::string first, second;
};

const std::string kRule18(18, '-'), kRule19(19, '-'), kRule24(24, '-');

TEST_F(GoalTraceE2E, ReportsOnStandardError) {
  auto verified = zelk({"goal-trace", "-g", "users can SIGN in"});
  EXPECT_EQ(verified.status, 0);
  EXPECT_EQ(verified.out, "");
  EXPECT_EQ(verified.err,
            "🧪 Zelk Prover: Verifying Goal Achievement: users can SIGN in\n"
            "  ↳ Analyzing behavioral requirements via local context...\n"
            "  ↳ Scanning Merkle-Graph for logic nodes and wiring...\n"
            "\n" + kRule18 + " SEMANTIC PROOF REPORT " + kRule19 + "\n"
            "✓ Function 'login' exists and is substantive.\n"
            "  ↳ Properly wired to 'db'\n" +
                kRule24 + " END REPORT " + kRule24 + "\n\n"
            "🛡️  Goal 'users can SIGN in' is MATHEMATICALLY PROVEN!\n");

  // Canonical order: "Login" sorts before "login"; a case-different name is not found.
  auto partial = zelk({"goal-trace", "-g", "Users can leave", "--at", second});
  EXPECT_EQ(partial.status, 0);
  EXPECT_EQ(partial.err,
            "🧪 Zelk Prover: Verifying Goal Achievement: Users can leave\n"
            "  ↳ Anchoring proof to commit " + second + "...\n"
            "  ↳ Scanning Merkle-Graph for logic nodes and wiring...\n"
            "\n" + kRule18 + " SEMANTIC PROOF REPORT " + kRule19 + "\n"
            "✗ Function 'Login' is missing from the AST!\n"
            "✓ Function 'login' exists and is substantive.\n"
            "⚠️ Function 'logout' exists but is a STUB!\n" +
                kRule24 + " END REPORT " + kRule24 + "\n\n"
            "❌ Goal 'Users can leave' is NOT PROVEN (1 of 3 semantic links verified).\n");

  // An error result is one line after the preamble.
  auto missing = zelk({"goal-trace", "-g", "Users can leave", "--at", "no-such-commit"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_TRUE(missing.err.ends_with("wiring...\n✗ No snapshot of the code at that point to check against.\n"))
      << missing.err;
}

TEST_F(GoalTraceE2E, JsonOnStandardOutput) {
  auto partial = zelk({"goal-trace", "-g", "Users can leave", "--json"});
  ASSERT_EQ(partial.status, 0);
  EXPECT_EQ(partial.err, "");
  const Json p = zelk::json::parse(partial.out).value();
  EXPECT_EQ(p["verdict"], "partial");
  EXPECT_EQ(p["passed"], 1);
  EXPECT_EQ(p["total"], 3);
  EXPECT_EQ(p["checks"][2]["reason"], "'logout' is there but is still an empty placeholder");
  EXPECT_EQ(p["checks"][2]["line"], 4);
  EXPECT_TRUE(p["error"].is_null());

  // The second commit has no checkpoint: judged against the first one's, with no evidence keys.
  for (const std::string& at : {first, second}) {
    auto r = zelk({"goal-trace", "-g", "Users can sign in", "--json", "--at", at});
    ASSERT_EQ(r.status, 0);
    const Json v = zelk::json::parse(r.out).value();
    EXPECT_EQ(v["verdict"], "verified") << at;
    EXPECT_FALSE(v.contains("evidence")) << at;
    EXPECT_EQ(v["checks"][0]["wired"], true);
  }

  const stdfs::path plain = repo.home() / "plain";
  stdfs::create_directories(plain);
  struct Case {
    std::vector<std::string> args;
    std::optional<stdfs::path> cwd;
    std::string error;
  };
  const Case cases[] = {
      {{"-g", "Users can sign in", "--at", "no-such-commit"}, std::nullopt,
       "No snapshot of the code at that point to check against."},
      {{"-g", "Nobody stated this"}, std::nullopt, "Couldn't work out what this goal needs yet."},
      {{"-g", "Nobody stated this", "--at", "HEAD"}, std::nullopt, "Couldn't work out what this goal needs yet."},
      {{"-g", "Users can sign in", "--at", "HEAD"}, plain, "Not a git repository."},
      // A subdirectory is not the top of the working tree; the ledger is still found above it.
      {{"-g", "Users can sign in"}, repo.root() / "src", "Not a git repository."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"goal-trace", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = zelk(args, {}, c.cwd);
    ASSERT_EQ(r.status, 0) << c.error;
    const Json v = zelk::json::parse(r.out).value();
    EXPECT_EQ(v["error"], c.error);
    EXPECT_EQ(v["verdict"], "unknown");
    EXPECT_EQ(v["checks"], Json::array());
    EXPECT_EQ(v["total"], 0);
  }
}

// The goal ledger as Python's json module reads it, one record per line, by goal text.
std::map<std::string, Json> ledger_by_text(const stdfs::path& root) {
  auto py = zelk_test::run("python3", {"-c",
                                       "import json,sys\n"
                                       "print(json.dumps([json.loads(l) for l in open(sys.argv[1])]))",
                                       (root / ".zelk/goals.jsonl").string()});
  EXPECT_EQ(py.exit_code, 0) << py.err;
  std::map<std::string, Json> out;
  for (const Json& r : Json::parse(py.out)) {
    EXPECT_FALSE(out.contains(r["text"].get<std::string>())) << r["text"];
    out[r["text"].get<std::string>()] = r;
  }
  return out;
}

// A goal nobody stated: its requirements come from the configured provider, once, and are
// remembered in the ledger, so the next proof asks nothing; proofs of eight goals at once each
// keep their record.
TEST_F(GoalTraceE2E, ModelRequirementsAreRememberedAndConcurrentProofsKeepEveryRecord) {
  zelk_test::StubHttpServer stub([](const zelk_test::StubRequest&) {
    const std::string text = "```json\n[{\"node_name\":\"login\",\"type\":\"Function\",\"must_call\":\"db\"}]\n```";
    return zelk_test::StubResponse{200, Json{{"content", Json::array({{{"type", "text"}, {"text", text}}})}}.dump(), {}};
  });
  zelk_test::write_text(repo.home() / ".zelk/credentials.json", R"({"ai_provider":"anthropic"})");
  const zelk_e2e::Env env = {{"ZELK_ANTHROPIC_URL", stub.origin()}, {"ANTHROPIC_API_KEY", "sk-ant-trace"}};

  auto first_proof = zelk({"goal-trace", "--json", "-g", "Sessions stay signed in"}, env);
  ASSERT_EQ(first_proof.status, 0) << first_proof.err;
  EXPECT_EQ(first_proof.err.find("sk-ant-trace"), std::string::npos);
  const Json v = zelk::json::parse(first_proof.out).value();
  EXPECT_EQ(v["verdict"], "verified") << first_proof.out;
  EXPECT_EQ(v["total"], 1);
  EXPECT_EQ(v["checks"][0]["wired"], true);

  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/messages");
  EXPECT_EQ(reqs[0].headers.at("x-api-key"), "sk-ant-trace");
  const Json body = Json::parse(reqs[0].body);
  EXPECT_EQ(body["temperature"].dump(), "0.0");
  const std::string user = body["messages"][0]["content"];
  EXPECT_TRUE(user.starts_with("Goal: Sessions stay signed in\n\nExisting symbols in this repository")) << user;
  EXPECT_NE(user.find("- login (function_definition)\n"), std::string::npos) << user;

  auto ledger = ledger_by_text(repo.root());
  ASSERT_TRUE(ledger.contains("Sessions stay signed in"));
  const Json& remembered = ledger["Sessions stay signed in"]["decomposition"];
  EXPECT_EQ(remembered["model"], "auditor");
  EXPECT_EQ(remembered["requirements"],
            Json::parse(R"([{"node_name":"login","node_type":"Function","must_call":"db"}])"));

  // Remembered: the report comes without another request, at a commit too.
  auto again = zelk({"goal-trace", "-g", "sessions stay SIGNED in", "--at", second}, env);
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(again.err.ends_with("is MATHEMATICALLY PROVEN!\n")) << again.err;
  EXPECT_EQ(stub.requests().size(), 1u);

  // Eight processes proving eight new goals, half of them at a commit: every goal keeps its
  // record and its requirements, and the records that were there stay.
  constexpr int kProofs = 8;
  std::vector<zelk_e2e::Ran> proved(kProofs);
  std::vector<std::thread> threads;
  for (int i = 0; i < kProofs; ++i)
    threads.emplace_back([&, i] {
      std::vector<std::string> args{"goal-trace", "--json", "-g", "Goal number " + std::to_string(i)};
      if (i % 2 == 1) args.insert(args.end(), {"--at", first});
      proved[i] = zelk(args, env);
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kProofs; ++i) {
    ASSERT_EQ(proved[i].status, 0) << proved[i].err;
    EXPECT_EQ(zelk::json::parse(proved[i].out).value()["verdict"], "verified") << i << proved[i].out;
  }
  EXPECT_EQ(stub.requests().size(), 1u + kProofs);
  ledger = ledger_by_text(repo.root());
  EXPECT_EQ(ledger.size(), 3u + kProofs);
  for (const char* kept : {"Users can sign in", "Users can leave", "Sessions stay signed in"})
    EXPECT_TRUE(ledger.contains(kept)) << kept;
  for (int i = 0; i < kProofs; ++i) {
    const std::string goal = "Goal number " + std::to_string(i);
    ASSERT_TRUE(ledger.contains(goal)) << goal;
    EXPECT_EQ(ledger[goal]["decomposition"]["requirements"].size(), 1u) << goal;
  }
}

}  // namespace
