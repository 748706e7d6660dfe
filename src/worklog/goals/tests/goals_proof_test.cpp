/*
 * Exercises goal proving from end to end: matching requirements to nodes, turning a model's reply
 * into requirements, judging against checkpoints and recording runs in the ledger. A scripted
 * model stands in for the language model and records the prompts it gets, so the tests can check
 * both what was asked and how often. The simpler tests work on nodes built in memory. The later
 * ones share a fixture that makes a real git repository with a checkpoint, then create board tasks
 * there and read the ledger back. Several of them build up state step by step, so the order of
 * statements within a test matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "board/board.hpp"
#include "code/atlas/atlas.hpp"
#include "code/checkpoint/store.hpp"
#include "code/parser/models.hpp"
#include "worklog/goals/proof.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk_test/support.hpp"

namespace zelk::goals {
namespace {

namespace stdfs = std::filesystem;
using model::Requirement;
using model::Verdict;

board::NewTask titled(std::string title) {
  board::NewTask t;
  t.title = std::move(title);
  return t;
}

// The defaults describe a built, non-stub function, so a test spells out only what it is about.
// Each entry of calls becomes one dependency with its second member left empty.
models::AstNode node(std::string id, std::string kind = "function_definition", bool stub = false,
                     std::vector<std::string> calls = {}, std::string file = "src/a.py", std::uint32_t line = 1) {
  models::AstNode n;
  n.identifier = std::move(id);
  n.kind = std::move(kind);
  n.is_stub = stub;
  for (auto& c : calls) n.dependencies.push_back({std::move(c), std::nullopt});
  n.file_path = std::move(file);
  n.start_line = line;
  return n;
}

// Gives the same reply to each call, whatever the prompt, and checks on each call that the auditor
// role and temperature 0 are used.
class ScriptedModel : public atlas::ContentProvider {
 public:
  explicit ScriptedModel(Result<std::string> reply) : reply_(std::move(reply)) {}
  Result<std::string> generate_content(std::string_view system, std::string_view user, int role,
                                       double temperature) override {
    EXPECT_EQ(role, proof::kAuditorRole);
    EXPECT_EQ(temperature, 0.0);
    system_size = system.size();
    users.emplace_back(user);
    return reply_;
  }
  // Holds the size from the latest call only, while users grows by one entry per call, so
  // users.size() doubles as the call count.
  std::size_t system_size = 0;
  std::vector<std::string> users;

 private:
  Result<std::string> reply_;
};

TEST(GoalsProof, MatchingJudgesTheFirstNodeOfEachName) {
  // Names are compared whole and with case: "logout" does not find "auth::logout", and a call to
  // "audit" is not met by the dependency "self.audit". The two placeholder_first nodes show that a
  // stub listed first is judged even when a built node of the same name follows.
  const std::vector<models::AstNode> nodes = {
      node("login", "function_definition", false, {"db_query", "self.audit"}, "src/auth.py", 10),
      node("stubbed", "function_definition", true, {"x"}),
      node("login", "function_definition", true),  // a later node of the same name is not judged
      node("auth::logout"),
      node("placeholder_first", "f", true),
      node("placeholder_first", "f", false),
  };
  // wired is null when the call was not judged: no must_call, no such node, or a stub. The
  // "stubbed" row has the dependency it asks for, yet stays null because the stub check comes
  // first.
  struct Case {
    Requirement req;
    bool exists, stub, passed;
    Json wired;
    std::string reason;
  } cases[] = {
      {{"login", "Function", std::nullopt}, true, false, true, nullptr, "'login' is built"},
      {{"login", "Function", "db_query"}, true, false, true, true, "'login' is built and connected to 'db_query'"},
      {{"login", "Function", "audit"}, true, false, false, false, "'login' is built but isn't connected to 'audit' yet"},
      {{"login", "Function", "DbQuery"}, true, false, false, false,
       "'login' is built but isn't connected to 'DbQuery' yet"},
      {{"Login", "Function", std::nullopt}, false, false, false, nullptr, "'Login' isn't in the code yet"},
      {{"logout", "Function", std::nullopt}, false, false, false, nullptr, "'logout' isn't in the code yet"},
      {{"stubbed", "Function", "x"}, true, true, false, nullptr, "'stubbed' is there but is still an empty placeholder"},
      {{"placeholder_first", "Function", std::nullopt}, true, true, false, nullptr,
       "'placeholder_first' is there but is still an empty placeholder"},
  };
  // Counted from the table so that added rows keep the total right. With the present rows, the
  // first two of eight pass, which gives the verdict "partial".
  std::uint64_t want_passed = 0;
  std::vector<Requirement> reqs;
  for (const auto& tc : cases) {
    reqs.push_back(tc.req);
    want_passed += tc.passed;
  }
  const Json out = proof::check_requirements_against("g", reqs, nodes);
  ASSERT_EQ(out["checks"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Json& c = out["checks"][i];
    const auto& tc = cases[i];
    EXPECT_EQ(c["exists"], tc.exists) << i;
    EXPECT_EQ(c["is_stub"], tc.stub) << i;
    EXPECT_EQ(c["passed"], tc.passed) << i;
    EXPECT_EQ(c["wired"], tc.wired) << i;
    EXPECT_EQ(c["reason"], tc.reason) << i;
    // A stub still reports its file, since the node was found; the file is null only when the name
    // is missing.
    EXPECT_EQ(c["file"].is_null(), !tc.exists) << i;
  }
  EXPECT_EQ(out["checks"][0]["file"], "src/auth.py");
  EXPECT_EQ(out["checks"][0]["line"], 10);
  EXPECT_EQ(out["passed"], want_passed);
  EXPECT_EQ(out["verdict"], "partial");
  EXPECT_TRUE(out["error"].is_null());
  // The two ends of the verdict scale: one requirement met out of one is "verified", none met is
  // "not_wired", here with no nodes at all.
  EXPECT_EQ(proof::check_requirements_against("g", {cases[0].req}, nodes)["verdict"], "verified");
  EXPECT_EQ(proof::check_requirements_against("g", {cases[4].req}, {})["verdict"], "not_wired");
}

TEST(GoalsProof, CanonicalListsAndCatalogue) {
  // Bytewise order puts "B" before "a". Among the entries named "a", the one without a call comes
  // before the one calling "z". The type is not part of the duplicate key, so the "Class" entry is
  // dropped although its type differs.
  auto canon = proof::canonical_requirements({{"b", "Function", std::nullopt},
                                              {"a", "Function", "z"},
                                              {"a", "Class", "z"},  // same name and call: the first stays
                                              {"a", "Struct", std::nullopt},
                                              {"B", "Function", std::nullopt}});
  std::vector<std::string> seen;
  for (const auto& r : canon) seen.push_back(r.node_name + "/" + r.node_type + "/" + r.must_call.value_or("-"));
  EXPECT_EQ(seen, (std::vector<std::string>{"B/Function/-", "a/Struct/-", "a/Function/z", "b/Function/-"}));

  // Against "Add OAuth login", oauth_login_handler shares two words, add_item and LoginForm one
  // each, and io none, so io comes last although it is the first node. The tied pair keeps its
  // node order, and the second LoginForm adds no line.
  std::vector<models::AstNode> nodes = {node("io", "f"), node("add_item", "f"), node("LoginForm", "class"),
                                        node("oauth_login_handler", "f"), node("LoginForm", "struct")};
  EXPECT_EQ(*proof::symbol_catalog_from(nodes, "Add OAuth login", std::nullopt),
            "- oauth_login_handler (f)\n- add_item (f)\n- LoginForm (class)\n- io (f)\n");
  // Brings the list to 74 distinct identifiers, 4 from above and 70 new, so the limit of 60 lines
  // takes effect.
  for (int i = 0; i < 70; ++i) nodes.push_back(node("sym" + std::to_string(i)));
  const std::string big = *proof::symbol_catalog_from(nodes, "x", std::nullopt);
  EXPECT_EQ(std::count(big.begin(), big.end(), '\n'), 60);
  // A default node has an empty identifier, so there is nothing to list and the result is absent,
  // not an empty string.
  EXPECT_FALSE(proof::symbol_catalog_from({models::AstNode{}}, "x", std::nullopt));
}

TEST(GoalsProof, DecompositionReadsTheModelsArray) {
  // In the first row the code fence is stripped, a missing type becomes "Logic" and an empty one
  // stays empty. A must_call of "none", "" or a number counts as absent, but "None" is kept as a
  // name. The nameless entry and the bare 7 are dropped without spoiling the rest. Prose before
  // the array, a lone object, or an array with no usable entry gives nothing.
  struct Case {
    std::string reply;
    std::optional<std::vector<std::string>> want;  // name/type/call
  } cases[] = {
      {"```json\n[{\"node_name\":\"b\",\"type\":\"Function\",\"must_call\":\"none\"},"
       "{\"node_name\":\"a\",\"must_call\":\"None\"},{\"node_name\":\"c\",\"type\":\"\",\"must_call\":\"\"},"
       "{\"node_name\":\"d\",\"must_call\":3},{\"node_name\":\"\"},7]\n```",
       std::vector<std::string>{"a/Logic/None", "b/Function/-", "c//-", "d/Logic/-"}},
      {"Here you go: [{\"node_name\":\"a\"}]", std::nullopt},
      {"{\"node_name\":\"a\"}", std::nullopt},
      {"[{\"type\":\"Function\"}]", std::nullopt},
  };
  for (const auto& tc : cases) {
    ScriptedModel model(tc.reply);
    auto got = proof::decompose_goal_grounded(&model, "Add login", std::string("  touched login()  "), "- login (f)\n");
    std::optional<std::vector<std::string>> seen;
    if (got) {
      seen.emplace();
      for (const auto& r : *got) seen->push_back(r.node_name + "/" + r.node_type + "/" + r.must_call.value_or("-"));
    }
    EXPECT_EQ(seen, tc.want) << tc.reply;
    // Pins the byte length of the system prompt, so an edit to that text that changes its length
    // must change this number too.
    EXPECT_EQ(model.system_size, 850u);
    ASSERT_EQ(model.users.size(), 1u);
    // The user message runs in a fixed order: goal, context with its outer spaces trimmed, then
    // the catalogue at the very end.
    EXPECT_TRUE(model.users[0].starts_with("Goal: Add login\n\nRecent work and reasoning"));
    EXPECT_NE(model.users[0].find("touched login()\n\nExisting symbols"), std::string::npos);
    EXPECT_TRUE(model.users[0].ends_with("- login (f)\n"));
  }
  // A context of only blanks counts as none, so the message is the goal line alone. An empty array
  // is a valid reply but yields no requirements, hence no list.
  ScriptedModel plain(std::string("[]"));
  EXPECT_FALSE(proof::decompose_goal_grounded(&plain, "g", std::string(" \t"), std::nullopt));
  EXPECT_EQ(plain.users.at(0), "Goal: g");
  ScriptedModel failing(std::unexpected(Error{"no key"}));
  EXPECT_FALSE(proof::decompose_goal_grounded(&failing, "g", std::nullopt, std::nullopt));
  EXPECT_FALSE(proof::decompose_goal_grounded(nullptr, "g", std::nullopt, std::nullopt));
}

// A repository with two commits, a checkpoint noted on the first only.
struct Repo {
  zelk_test::TempDir dir, tmp;
  std::string first, second;
  repo::Context ctx;
  Repo() {
    first = zelk_test::init_repo_with_commit(dir.path());
    auto store = checkpoint::CheckpointStore::open(dir.path());
    EXPECT_TRUE(store);
    checkpoint::CheckpointData data;
    data.id = "00000000-0000-4000-8000-000000000001";
    data.agent_id = "a";
    data.intent = "i";
    data.timestamp = 1;
    // login depends on db, so a requirement that login must call db is met; nothing here is named
    // signup, which the proof test uses as its missing symbol.
    data.ast_nodes = {node("login", "f", false, {"db"}, "src/a.py", 3), node("db", "f", false, {}, "src/db.py", 1)};
    EXPECT_TRUE(store->add_note(first, data));
    zelk_test::write_text(dir / "b.txt", "b");
    zelk_test::git(dir.path(), {"add", "b.txt"});
    zelk_test::git(dir.path(), {"commit", "-qm", "second"});
    second = zelk_test::chomp(zelk_test::git(dir.path(), {"rev-parse", "HEAD"}).out);
    ctx = repo::Context::at(dir.path());
    ctx.env["TMPDIR"] = tmp.path().string();
  }
};

TEST(GoalsProof, ProofsOnRealCheckpoints) {
  Repo r;
  // One requirement is met and one is not, so a proof that really reads the checkpoint gives 1 of
  // 2 and "partial", unlike the "unknown" of a proof that cannot judge.
  const std::vector<Requirement> reqs = {{"login", "Function", "db"}, {"signup", "Function", std::nullopt}};
  Json own = proof::prove_requirements_at(r.dir.path(), r.first, "sign in", reqs);
  EXPECT_EQ(own["verdict"], "partial");
  EXPECT_EQ(own["passed"], 1);
  // The evidence member appears only when another commit's checkpoint had to stand in; its absence
  // tells a reader that the commit was judged on its own.
  EXPECT_FALSE(own.contains("evidence"));
  Json latest = proof::prove_requirements_at(r.dir.path(), std::nullopt, "sign in", reqs);
  EXPECT_EQ(latest["total"], 2);

  // The second commit has no note of its own: the nearest one judges it, and
  // the result says so.
  Json nearest = proof::prove_requirements_at(r.dir.path(), r.second, "sign in", reqs);
  EXPECT_EQ(nearest["verdict"], "partial");
  EXPECT_EQ(nearest["evidence"], "nearest_snapshot");
  EXPECT_EQ(nearest["evidence_note"],
            r.second.substr(0, 9) + " carries no snapshot of its own — judged against the nearest one instead.");

  // The message shortens the revision to nine characters, so "nosuchrevision" reads "nosuchrev".
  // The key column says which member holds the sentence, as the case outside a repository is read
  // from "reason".
  struct Case {
    stdfs::path at;
    std::optional<std::string> commit;
    std::vector<Requirement> reqs;
    std::string key, message;
  } cases[] = {
      {r.dir.path(), std::nullopt, {}, "error", "Couldn't work out what this goal needs yet."},
      {r.dir / "sub", std::nullopt, reqs, "reason", "Not a git repository."},
      {r.dir.path(), std::string("nosuchrevision"), reqs, "error",
       "No snapshot of nosuchrev to check against — not judging this one."},
  };
  // The directory has to exist but holds no repository of its own. Its parent is one, so the
  // expected message shows that the search does not go upwards.
  stdfs::create_directories(r.dir / "sub");
  for (const auto& tc : cases) {
    Json out = proof::prove_requirements_at(tc.at, tc.commit, "g", tc.reqs);
    EXPECT_EQ(out["verdict"], "unknown");
    EXPECT_EQ(out[tc.key], tc.message);
    EXPECT_EQ(out["checks"], Json::array());
  }
  zelk_test::TempDir bare;
  zelk_test::init_repo_with_commit(bare.path());
  EXPECT_EQ(proof::prove_requirements_at(bare.path(), std::nullopt, "g", reqs)["error"],
            "No snapshot of the code to check against yet.");
}

TEST(GoalsProof, TaskGoalsProvedOnCommit) {
  Repo r;
  const auto root = r.dir.path();
  auto task = board::create_task(root, titled("  Users can sign in  "), r.ctx.now());
  ASSERT_TRUE(task) << task.error().message;
  const std::string task_id = (*task)["id"].get<std::string>();
  // The newest intent, "wire login to db", must reach the prompt as context, and the
  // whitespace-only last line must not hide it.
  zelk_test::write_text(root / ".zelk/intent_log.jsonl", "{\"intent\":\"old\"}\n{\"intent\":\"wire login to db\"}\n  \n");

  // First commit of a task without goals: the goal is made from the title,
  // linked, decomposed once and its run recorded.
  ScriptedModel model(std::string(R"([{"node_name":"login","type":"Function","must_call":"db"}])"));
  r.ctx.env["ZELK_AGENT_ID"] = "agent-7";
  auto proofs = build::prove_task_on_commit(r.ctx, &model, root, root, task_id, "  Users can sign in  ", r.first);
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_TRUE(proofs[0].decomposed_now);
  EXPECT_EQ(proofs[0].verdict, Verdict::Verified);
  EXPECT_EQ(proofs[0].goal_text, "Users can sign in");
  ASSERT_EQ(model.users.size(), 1u);
  EXPECT_NE(model.users[0].find("wire login to db"), std::string::npos);
  auto goals = store::for_task(root, task_id);
  ASSERT_EQ(goals.size(), 1u);
  EXPECT_EQ(goals[0].task_seq, (*task)["sequence_id"].get<std::uint64_t>());
  EXPECT_EQ(goals[0].decomposition->model, "auditor");
  ASSERT_EQ(goals[0].runs.size(), 1u);
  const auto& run = goals[0].runs[0];
  // The key is built from the first 12 characters of the commit. Proving the same commit again
  // gives the same key, which is why that run is replaced and not added.
  EXPECT_EQ(run.run_key, "build:" + r.first.substr(0, 12));
  EXPECT_EQ(run.label, "Built on " + r.first.substr(0, 12));
  EXPECT_EQ(run.commit, r.first.substr(0, 12));
  EXPECT_EQ(run.agent_id, "agent-7");
  EXPECT_EQ(run.trigger, "build");
  // Only the file of the required symbol is listed. db, the symbol it calls, lives in src/db.py,
  // but no check names that file.
  EXPECT_EQ(run.files, (std::vector<std::string>{"src/a.py"}));

  // Again on the same commit: the stored requirements, the run replaced. The
  // nearest checkpoint judges the second commit: a second run.
  r.ctx.env.erase("ZELK_AGENT_ID");
  // The task already has a goal, so the title passed here is not used and no second goal appears.
  proofs = build::prove_task_on_commit(r.ctx, &model, root, root, task_id, "ignored", r.first);
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_FALSE(proofs[0].decomposed_now);
  EXPECT_EQ(model.users.size(), 1u);
  EXPECT_EQ(store::for_task(root, task_id)[0].runs.size(), 1u);
  // No provider is needed once the requirements are stored, since a model is asked only to
  // decompose a goal.
  EXPECT_EQ(build::prove_task_on_commit(r.ctx, nullptr, root, root, task_id, "", r.second).size(), 1u);
  auto runs = store::for_task(root, task_id)[0].runs;
  ASSERT_EQ(runs.size(), 2u);
  // Both runs were recorded after ZELK_AGENT_ID was erased, so even the one that replaced
  // agent-7's run has no agent.
  EXPECT_FALSE(runs[0].agent_id);

  // A commit nothing can judge records nothing; an empty title and no goals
  // make nothing.
  EXPECT_TRUE(build::prove_task_on_commit(r.ctx, nullptr, root, root, task_id, "", "nosuchrevision").empty());
  EXPECT_EQ(store::for_task(root, task_id)[0].runs.size(), 2u);
  // Comparing the whole ledger text shows that a blank title leaves no trace, neither a goal nor a
  // rewritten file.
  const std::string before = zelk_test::read_text(store::ledger_path(root));
  EXPECT_TRUE(build::prove_task_on_commit(r.ctx, &model, root, root, std::string("other"), " \t", r.first).empty());
  EXPECT_EQ(zelk_test::read_text(store::ledger_path(root)), before);

  // The active task of the checkout, from `.zelk/active_task`.
  zelk_test::write_text(root / ".zelk/active_task", "  ZELK-" + std::to_string((*task)["sequence_id"].get<int>()) + "\n");
  auto active = active::resolve(r.ctx, root);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->id, task_id);
  EXPECT_EQ(build::prove_active_on_commit(r.ctx, nullptr, root, r.first).size(), 1u);
}

TEST(GoalsProof, ActiveTaskFromBranchAndBoard) {
  Repo r;
  const auto root = r.dir.path();
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    auto t = board::create_task(root, titled("t" + std::to_string(i)), r.ctx.now());
    ASSERT_TRUE(t);
    ids.push_back((*t)["id"].get<std::string>());
  }
  auto seq = [&](const std::string& id) { return *active::task_tuple(r.ctx, root, id)->seq; };
  // Letter case and leading zeros do not matter, and "zelk-x" is passed over for having no number.
  // The 25-digit number does not fit 64 bits and is skipped as well, so the search goes on. 99999
  // does fit but names no task, and that ends the search.
  struct Case {
    std::string branch;
    std::optional<std::size_t> task;  // index into ids
  } cases[] = {
      {"Feature/ZELK-000" + std::to_string(seq(ids[2])) + "-login", 2},
      {"zelk-x/zelk-" + std::to_string(seq(ids[3])), 3},
      {"zelk-99999-then-zelk-" + std::to_string(seq(ids[1])), std::nullopt},  // only the first number is tried
      {"zelk-1234567890123456789012345/zelk-" + std::to_string(seq(ids[4])), 4},
      {"plain", std::nullopt},
  };
  for (const auto& tc : cases) {
    // The branch decides here because no active_task file has been written yet; the stale file
    // must therefore come after this loop.
    zelk_test::git(root, {"checkout", "-qB", tc.branch});
    auto got = active::resolve(r.ctx, root);
    EXPECT_EQ(got ? std::optional(got->id) : std::nullopt,
              tc.task ? std::optional(ids[*tc.task]) : std::nullopt)
        << tc.branch;
  }
  // A stale active-task file passes on to the branch.
  zelk_test::git(root, {"checkout", "-qB", "zelk-" + std::to_string(seq(ids[0]))});
  zelk_test::write_text(root / ".zelk/active_task", "ZELK-777\n");
  EXPECT_EQ(active::resolve(r.ctx, root)->id, ids[0]);

  // Repeated names are listed once, and checks whose file is empty, missing or not a string are
  // skipped.
  EXPECT_EQ(files_from_outcome(json::parse(R"({"checks":[{"file":"src/a.rs"},{"file":""},{},{"file":"src/b.rs"},)"
                                           R"({"file":"src/a.rs"},{"file":3}]})")
                                   .value()),
            (std::vector<std::string>{"src/a.rs", "src/b.rs"}));
  EXPECT_TRUE(files_from_outcome(Json::object()).empty());
  stdfs::create_directories(root / "deep/er");
  EXPECT_EQ(discover_repo_root(root / "deep/er"), root);
  // Without a work tree above it, the directory itself is the root. This relies on the temporary
  // directory not lying inside a git checkout.
  zelk_test::TempDir outside;
  EXPECT_EQ(discover_repo_root(outside.path()), outside.path());
}

}  // namespace
}  // namespace zelk::goals
