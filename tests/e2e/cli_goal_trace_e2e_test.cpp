// zelk goal-trace end to end: goals with stored requirements traced against a
// real checkpoint on the repository's notes, in the report on standard error
// and as JSON on standard output, at the newest checkpoint and at a commit.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "code/checkpoint/store.hpp"
#include "worklog/goals/goals.hpp"
#include "zelk/json.hpp"
#include "zelk_repo_test.hpp"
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

}  // namespace
