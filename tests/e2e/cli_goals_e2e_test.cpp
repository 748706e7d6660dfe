// zelk goals end to end: goals proved from stored requirements against a real
// checkpoint on the repository's notes, and the ledger the verbs leave.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "code/checkpoint/store.hpp"
#include "worklog/goals/goals.hpp"
#include "zelk/json.hpp"
#include "zelk_repo_test.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;

class GoalsE2E : public zelk_e2e::RepoTest {
 protected:
  void SetUp() override {
    repo.write("src/a.py", "def login():\n    db()\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "first"});
    head = zelk_test::chomp(repo.git({"rev-parse", "HEAD"}));
    auto store = zelk::checkpoint::CheckpointStore::open(repo.root());
    ASSERT_TRUE(store);
    zelk::checkpoint::CheckpointData data;
    data.id = "00000000-0000-4000-8000-000000000002";
    data.agent_id = "a";
    data.intent = "i";
    data.timestamp = 1;
    zelk::models::AstNode login;
    login.identifier = "login";
    login.kind = "function_definition";
    login.dependencies.push_back({"db", std::nullopt});
    login.file_path = "src/a.py";
    login.start_line = 1;
    data.ast_nodes = {login};
    ASSERT_TRUE(store->add_note(head, data));
    // A goal whose requirements were worked out before: one in place, one not.
    id = zelk::goals::store::id_for_text("Users can sign in");
    repo.write(".zelk/goals.jsonl",
               R"({"id":")" + id + R"(","text":"Users can sign in","decomposition":{"requirements":[)"
               R"({"node_name":"login","node_type":"Function","must_call":"db"},)"
               R"({"node_name":"logout","node_type":"Function"}],"decomposed_at":1,"model":"auditor"},)"
               R"("runs":[],"created_at":1,"updated_at":1})"
               "\n");
  }
  std::vector<zelk::goals::model::GoalRecord> ledger() const { return zelk::goals::store::load(repo.root()); }
  std::string head, id;
};

TEST_F(GoalsE2E, VerbsOverTheLedger) {
  // prove: the stored requirements against HEAD's checkpoint, one manual run.
  for (int round = 0; round < 2; ++round) {
    auto proved = zelk({"goals", "prove", "  users CAN sign in", "--task", "ZELK-9", "--json"}, {{"ZELK_AGENT_ID", "agent-1"}});
    ASSERT_EQ(proved.status, 0) << proved.err;
    EXPECT_EQ(proved.err, "");  // JSON mode says nothing of the missing task
    const Json outcome = zelk::json::parse(proved.out).value();
    EXPECT_EQ(outcome["verdict"], "partial");
    EXPECT_EQ(outcome["passed"], 1);
    EXPECT_EQ(outcome["checks"][0]["reason"], "'login' is built and connected to 'db'");
  }
  auto goals = ledger();
  ASSERT_EQ(goals.size(), 1u);
  EXPECT_EQ(goals[0].text, "users CAN sign in");
  ASSERT_EQ(goals[0].runs.size(), 1u);  // the second manual check replaced the first
  const auto& run = goals[0].runs[0];
  EXPECT_EQ(run.run_key, "adhoc");
  EXPECT_EQ(run.label, "Manual check");
  EXPECT_EQ(run.trigger, "manual");
  EXPECT_EQ(run.agent_id, "agent-1");
  EXPECT_EQ(run.commit, head.substr(0, 12));
  EXPECT_EQ(run.verdict, zelk::goals::model::Verdict::Partial);
  EXPECT_EQ(run.files, std::vector<std::string>{"src/a.py"});

  auto text = zelk({"goals", "prove", "users can sign in", "--task", "ZELK-9"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err, "• couldn't find task ZELK-9 on the board — proving anyway\n");
  EXPECT_EQ(text.out,
            "\n◐ users can sign in\n  almost there\n\n  ✓ 'login' is built and connected to 'db'  src/a.py:1\n"
            "  · 'logout' isn't in the code yet\n\n  1 of 2 parts in place\n");

  // A new goal without requirements and no model to ask: nothing recorded.
  auto none = zelk({"goals", "prove", "Brand new"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.err, "  ↳ working out what this goal needs (one time)…\n✗ Couldn't work out what this goal needs yet.\n");
  EXPECT_EQ(none.out, "");

  auto list = zelk({"goals", "list"});
  EXPECT_EQ(list.out,
            "🎯 2 goals\n\n○ Brand new\n  not checked yet\n\n◐ users can sign in\n  almost there — 1 of 2 parts\n\n");
  auto listed = zelk({"goals", "list", "--json"});
  EXPECT_EQ(zelk::json::parse(listed.out).value().size(), 2u);

  auto show = zelk({"goals", "show", id});
  EXPECT_EQ(show.out,
            "◐ users can sign in\n  almost there\n\n  What it needs:\n    · login → db\n    · logout\n\n"
            "  1 of 2 parts in place\n  delivered in: src/a.py\n  last checked at commit " +
                head.substr(0, 12) + "\n");

  // why proves again without recording; a goal never decomposed says so.
  const std::string before = zelk_test::read_text(repo.root() / ".zelk/goals.jsonl");
  auto why = zelk({"goals", "why", id, "--json"});
  EXPECT_EQ(zelk::json::parse(why.out).value()["passed"], 1);
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".zelk/goals.jsonl"), before);
  auto unchecked = zelk({"goals", "why", "Brand new", "--json"});
  EXPECT_EQ(unchecked.out,
            "{\"goal\":\"Brand new\",\"verdict\":\"unknown\",\"error\":\"Not checked yet — run `zelk goals prove` first.\"}\n");

  // add keeps the checks that are not blank; link refuses a task the board lacks.
  auto added = zelk({"goals", "add", "Brand new", "--check", "  ", "--check", " a user logs in ", "--json"});
  EXPECT_EQ(zelk::json::parse(added.out).value()["checks"], Json::array({"a user logs in"}));
  EXPECT_EQ(ledger()[0].acceptance, std::vector<std::string>{"a user logs in"});
  auto link = zelk({"goals", "link", "Brand new", "ZELK-9"});
  EXPECT_EQ(link.status, 1);
  EXPECT_EQ(link.out, "✗ Couldn't find task ZELK-9 on the board.\n");
}

}  // namespace
