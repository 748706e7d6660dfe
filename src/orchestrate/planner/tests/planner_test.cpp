// The milestone planner against a loopback model stub that records every request, and the wave
// hand-over over plan files.

#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <sstream>

#include "code/checkpoint/store.hpp"
#include "orchestrate/planner/planner.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace planner = zelk::planner;
using zelk::Json;

TEST(PlannerParsing, WavesShorteningGrayAreasAndPlanSplits) {
  struct WaveCase {
    std::string file;
    std::vector<std::pair<std::string, std::string>> waves;
  };
  // A verification closes the action pending before it. In the first case a2 replaces a1 before
  // any verification arrives, so a1 yields no wave; in the second the lonely verification has no
  // action to close. The third shows that a missing closing tag leaves the rest of the line as the
  // value.
  const std::vector<WaveCase> wave_cases = {
      {"<action>a1</action>\n<action>a2</action>\n<verify>v</verify>\n", {{"a2", "v"}}},
      {"<verify>lonely</verify>\n<action>a</action><verify>v</verify>\r\n", {{"a", "v"}}},
      {"  <action>run the rest\n<verify>check it", {{"run the rest", "check it"}}},
      // A verification consumes nothing when the action was empty, and clears what was pending.
      {"<action></action>\n<verify>v</verify>\n<action>x</action>\n<verify>y</verify>\n<verify>z</verify>", {{"x", "y"}}},
      {"prose only\n<other>x</other>\n", {}},
      {"", {}},
  };
  for (const auto& c : wave_cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& w : planner::parse_waves(c.file)) got.emplace_back(w.action, w.verify);
    EXPECT_EQ(got, c.waves) << c.file;
  }

  // The limit counts the dots: 60 bytes pass whole, while 61 are cut to 57 plus three dots, which
  // is 60 again.
  EXPECT_EQ(planner::shorten(std::string(60, 'a')), std::string(60, 'a'));
  EXPECT_EQ(planner::shorten(std::string(61, 'a')), std::string(57, 'a') + "...");
  // "é" takes bytes 56 and 57: the cut moves back before it.
  EXPECT_EQ(planner::shorten(std::string(56, 'a') + "é" + std::string(10, 'b')), std::string(56, 'a') + "...");

  // Seven non-blank lines make two groups, and the seventh is dropped. The blank lines inside the
  // first group do not end it, and numbering, leading dashes and outer spaces are stripped from
  // the values.
  const auto areas = planner::parse_gray_areas(
      "1. How are nodes kept?\n- - Convert them (adapter) \n\n  \nDrop them\n"
      "\xD9\xA3. Which store?\nsqlite\r\nfiles\nLeft over one\n");
  // An assertion that ends the test, because the lines below index both areas.
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0].question, "How are nodes kept?");
  EXPECT_EQ(areas[0].first, "Convert them (adapter)");
  EXPECT_EQ(areas[0].second, "Drop them");
  EXPECT_EQ(areas[1].question, "Which store?");  // an Arabic-Indic digit counts as numeric
  EXPECT_EQ(areas[1].second, "files");
  EXPECT_EQ(planner::parse_gray_areas("Alpha question\na\nb")[0].question, "Alpha question");

  struct SplitCase {
    std::string reply;
    std::string xml;
    std::string markdown;
  };
  // With the marker, the part before it becomes the markdown and the part after it the plan.
  // Without it, the second reply is still divided around its plan element, but the last three come
  // back unsplit with the fallback sentence. The final reply has its closing tag before the
  // opening one, which must not be taken as a plan's range. Only divided plans gain the milestone
  // wrapper.
  const std::vector<SplitCase> splits = {
      {"```markdown\n### Wave 1\n```\n===ZELK_SPLIT===\n<plan><w/></plan>", "<milestone>\n<plan><w/></plan>\n</milestone>",
       "### Wave 1"},
      {"before\n<plan>x</plan>\n after ```", "<milestone>\n<plan>x</plan>\n</milestone>", "after"},
      {"<plan>x</plan> tail", "<plan>x</plan> tail", "Markdown plan could not be extracted cleanly. Please read the XML."},
      {"```xml\n<waves/>\n```", "<waves/>", "Markdown plan could not be extracted cleanly. Please read the XML."},
      {"a</plan> b <plan>c", "a</plan> b <plan>c", "Markdown plan could not be extracted cleanly. Please read the XML."},
  };
  for (const auto& s : splits) {
    const auto got = planner::split_plan(s.reply);
    EXPECT_EQ(got.xml, s.xml) << s.reply;
    EXPECT_EQ(got.markdown, s.markdown) << s.reply;
  }
}

// A Gemini stub answering each prompt kind with its own reply.
struct ModelStub {
  // Nine lines, so three decisions of a question and two options each; the expected CONTEXT.md
  // texts below are built from them.
  std::string discovery = "How is auth kept?\nSessions (reuses SessionStore)\nTokens\nWhich roles?\nAdmin only\nAll\n"
                          "Where do checks run?\nMiddleware\nHandlers\n";
  std::string plan = "### Wave 1\n- add policy\n===ZELK_SPLIT===\n<plan>\n<wave><action>Add policy</action>"
                     "<verify>tests pass</verify></wave>\n</plan>";
  std::string audit = "PASS";
  // The handler captures this, so a ModelStub must stay where it was built. The reply strings are
  // declared before the server, so they are initialised before it and destroyed after it.
  zelk_test::StubHttpServer server{[this](const zelk_test::StubRequest& r) {
    std::string text;
    // The first matching phrase wins and anything unmatched gets the plan reply. If the wording of
    // a planner prompt changes, its phrase here must change too, or that step receives a plan as
    // its answer.
    if (r.body.find("Zelk Researcher") != std::string::npos) text = "insight";
    else if (r.body.find("Discovery Mode") != std::string::npos) text = discovery;
    else if (r.body.find("Plan Checker") != std::string::npos) text = audit;
    else text = plan;
    // The planner's text sits at candidates[0].content.parts[0].text. Json::array keeps the
    // one-element lists as arrays, where plain braces could be read as objects.
    Json reply = {{"candidates", Json::array({{{"content", {{"parts", Json::array({{{"text", text}}})}}}}})}};
    return zelk_test::StubResponse{200, reply.dump(), {}};
  }};
  // Prompts come out in the order the server recorded them, so a test can pick a step by index: 0
  // to 3 are research, 4 is discovery, 5 the plan and 6 the audit.
  std::vector<std::string> prompts() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(Json::parse(r.body)["contents"][0]["parts"][0]["text"]);
    return out;
  }
};

// One planner run's surroundings: a repository, a home holding the given credentials text, and a
// context whose ZELK_GEMINI_URL sends the model calls to the given origin instead of the public
// service.
struct Planning {
  zelk_test::GitRepo repo;
  zelk::repo::Context ctx;
  explicit Planning(const std::string& credentials, const std::string& origin) {
    zelk_test::write_text(repo.home() / ".zelk/credentials.json", credentials);
    ctx.cwd = repo.root();
    ctx.root = repo.root();
    ctx.home = repo.home();
    ctx.env["ZELK_GEMINI_URL"] = origin;
  }
  // An unreadable file comes back as a marker text, so a test can tell an absent plan file from an
  // empty one.
  std::string file(const std::string& name) const {
    return zelk::fs::read_file(planner::plans_dir(repo.root()) / name).value_or("<missing>");
  }
};

// Follows one headless run from checkpoint to plan files, checking what each step passes to the
// next: the syntax nodes and research go into discovery, the decisions into CONTEXT.md, and the
// divided plan into the audit and the two plan files.
TEST(PlannerRun, HeadlessRunSendsEachCallAndWritesThePlanFiles) {
  ModelStub model;
  Planning p(R"({"gemini_api_key":"gk-secret"})", model.server.origin());
  p.repo.write("a.py", "def f():\n  g()\n");
  p.repo.git({"add", "."});
  p.repo.git({"commit", "-qm", "one"});
  {
    // The block ends the store's lifetime before the planner runs, so the planner reads the
    // committed checkpoint while this handle no longer exists.
    auto store = zelk::checkpoint::CheckpointStore::open(p.repo.root());
    ASSERT_TRUE(store);
    zelk::checkpoint::CheckpointData cp;
    cp.id = "c1";
    cp.agent_id = "a";
    cp.intent = "i";
    cp.timestamp = 1;
    zelk::models::AstNode named;
    named.kind = "function_definition";
    named.identifier = "load_policy";
    named.dependencies.push_back({"read_file", std::nullopt});
    cp.ast_nodes.push_back(named);
    cp.ast_nodes.push_back(zelk::models::AstNode{});  // no identifier: counted, not listed
    ASSERT_TRUE(store->commit_direct(cp));
  }
  std::ostringstream err;
  // Only the stream is given, so stdin_terminal stays false and prompts stays null: the run is
  // headless.
  planner::Console console{err};
  planner::plan_milestone(p.ctx, "Add RBAC", console);

  const auto reqs = model.server.requests();
  // Four research calls, then one each for discovery, plan and audit. The test stops here on
  // another count, since the indexes 4 to 6 below would be out of range or mean other steps.
  ASSERT_EQ(reqs.size(), 7u) << err.str();
  int research = 0;
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    // The key must travel in the header alone and never in the request target.
    EXPECT_EQ(r.target.find("gk-secret"), std::string::npos) << r.target;
    EXPECT_EQ(r.headers.at("x-goog-api-key"), "gk-secret");
    const Json body = Json::parse(r.body);
    const std::string text = body["contents"][0]["parts"][0]["text"];
    // The research calls run at once and may arrive in any order, so they are recognised by their
    // text and counted rather than checked by index.
    if (text.find("Zelk Researcher") != std::string::npos) {
      ++research;
      EXPECT_EQ(r.target, "/v1beta/models/gemini-2.5-flash:generateContent");
      // Comparing the printed number catches a float widened to double, which would print as
      // 0.10000000149011612.
      EXPECT_EQ(body["generationConfig"]["temperature"].dump(), "0.1");
    }
  }
  EXPECT_EQ(research, 4);
  const auto prompts = model.prompts();
  const std::string& discovery = prompts[4];
  // The closing tag follows straight after the one dependency, which shows that the node without
  // an identifier added no entry of its own.
  EXPECT_NE(discovery.find("<ast_context>\nCurrent AST Graph Architecture:\n- Logic Node: load_policy (Type: "
                           "function_definition)\n  Dependencies:\n    -> read_file\n\n</ast_context>"),
            std::string::npos)
      << discovery;
  EXPECT_NE(discovery.find("### Research: "), std::string::npos);
  EXPECT_EQ(reqs[4].target, "/v1beta/models/gemini-2.5-pro:generateContent");
  // These are the settings a headless run takes without asking; the interactive test picks the
  // other two.
  EXPECT_NE(prompts[5].find("- Execution Mode: Parallel\n- Git Strategy: Atomic Commits"), std::string::npos);
  // The outer tag belongs to the audit prompt and the milestone tag was added by the split, so the
  // auditor sees the plan as it is later saved.
  EXPECT_NE(prompts[6].find("<plan>\n<milestone>\n<plan>"), std::string::npos);

  EXPECT_EQ(p.file("CONTEXT.md"),
            "# Phase Context\n\n**Objective:** Add RBAC\n\n## Implementation Decisions\n"
            "Question: How is auth kept?\nDecision: Sessions (reuses SessionStore) (AI discretion — headless run)\n\n"
            "Question: Which roles?\nDecision: Admin only (AI discretion — headless run)\n\n"
            "Question: Where do checks run?\nDecision: Middleware (AI discretion — headless run)\n\n");
  // The stub's text after the marker, wrapped in a milestone, lands here; the text before it goes
  // to PLAN.md under a fixed heading.
  EXPECT_EQ(p.file("ACTIVE_MILESTONE.xml"),
            "<milestone>\n<plan>\n<wave><action>Add policy</action><verify>tests pass</verify></wave>\n</plan>\n"
            "</milestone>");
  EXPECT_EQ(p.file("PLAN.md"), "# Zelk Execution Plan\n\n### Wave 1\n- add policy");
  const std::string out = err.str();
  EXPECT_NE(out.find("Plan verified by Auditor."), std::string::npos);
  EXPECT_NE(out.find("Plan saved. Call `zelk_plan_next` (MCP) or `zelk execute` (CLI)"), std::string::npos);
  EXPECT_EQ(out.find("gk-secret"), std::string::npos);
}

// The old plan file is removed even when the run stops for lack of a key, so a later hand-over
// cannot pick up a stale plan. CONTEXT.md is left alone in that case.
TEST(PlannerRun, WithoutAKeyOrAPlanReplyTheActivePlanIsGone) {
  ModelStub model;
  Planning p(R"({"ai_provider":"anthropic"})", model.server.origin());
  zelk_test::write_text(planner::plans_dir(p.repo.root()) / "ACTIVE_MILESTONE.xml", "<old/>");
  zelk_test::write_text(planner::plans_dir(p.repo.root()) / "CONTEXT.md", "kept");
  std::ostringstream err;
  planner::Console console{err};
  planner::plan_milestone(p.ctx, "x", console);
  EXPECT_NE(err.str().find("No API key configured for provider anthropic. Cannot plan in headless mode."),
            std::string::npos);
  EXPECT_TRUE(model.server.requests().empty());
  EXPECT_EQ(p.file("ACTIVE_MILESTONE.xml"), "<missing>");
  EXPECT_EQ(p.file("CONTEXT.md"), "kept");

  // A key but a failing plan call: only CONTEXT.md is new.
  zelk_test::StubHttpServer broken([](const zelk_test::StubRequest&) { return zelk_test::StubResponse{500, "oops", {}}; });
  Planning q(R"({"gemini_api_key":"k"})", broken.origin());
  std::ostringstream err2;
  planner::Console console2{err2};
  planner::plan_milestone(q.ctx, "y", console2);
  // A failed discovery does not end the run: CONTEXT.md is still written with a fallback sentence
  // in place of decisions. The failed plan call does end it, before either plan file exists.
  EXPECT_NE(err2.str().find("Discovery Phase failed"), std::string::npos);
  EXPECT_EQ(q.file("CONTEXT.md"),
            "# Phase Context\n\n**Objective:** y\n\n## Implementation Decisions\n"
            "Use developer discretion for all implementation details.");
  EXPECT_EQ(q.file("PLAN.md"), "<missing>");
  EXPECT_EQ(q.file("ACTIVE_MILESTONE.xml"), "<missing>");
}

// Answers from a script; an empty answer stands for a failed prompt.
struct Script : planner::Prompts {
  std::deque<std::optional<std::string>> answers;
  std::vector<std::string> asked;
  // Records each prompt and uses up one answer. A script that has run out looks the same as a
  // failed prompt, so an extra question does not stop a test by itself.
  std::optional<std::string> next(std::string_view prompt) {
    asked.emplace_back(prompt);
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  std::optional<std::string> hidden(std::string_view p) override { return next(p); }
  // The scripted text is the zero-based index of the choice, so "1" takes the second item. The
  // items and the default are ignored, and std::stoul throws on text that does not start with a
  // number.
  std::optional<std::size_t> select(std::string_view p, const std::vector<std::string>&, std::size_t) override {
    auto a = next(p);
    if (!a) return std::nullopt;
    return std::stoul(*a);
  }
  std::optional<std::string> input(std::string_view p) override { return next(p); }
  std::optional<bool> confirm(std::string_view p, bool) override {
    auto a = next(p);
    if (!a) return std::nullopt;
    return *a == "y";
  }
};

TEST(PlannerRun, InteractiveDecisionsTypedKeyAndCancel) {
  ModelStub model;
  Planning p(R"({"ai_provider":"gemini","model_auditor":"m-a"})", model.server.origin());
  Script script;
  // key; the two menus (Sequential, Single Commit); decision 1 by the menu, decision 2 through a
  // failed menu and "+3" typed (custom), decision 3 through a failed menu and "5"; lock; no execution.
  script.answers = {"typed-key", "1", "1", "1", std::nullopt, "+3", "my own way", std::nullopt, "5", "y", "n"};
  std::ostringstream err;
  planner::Console console{err, false, true, &script};
  planner::plan_milestone(p.ctx, "Interactive", console);
  // An empty queue shows that every scripted answer was asked for. It does not show that no
  // further prompt followed.
  EXPECT_TRUE(script.answers.empty()) << err.str();
  // Answer "1" took the second option of the first question, "+3" led to the typed text "my own
  // way", and "5" ended as developer discretion.
  EXPECT_EQ(p.file("CONTEXT.md"),
            "# Phase Context\n\n**Objective:** Interactive\n\n## Implementation Decisions\n"
            "Question: How is auth kept?\nDecision: Tokens\n\n"
            "Question: Which roles?\nDecision: my own way\n\n"
            "Question: Where do checks run?\nDecision: Developer Discretion (AI chooses)\n\n");
  // The typed key was saved beside the fields already there, and the calls used it.
  const Json cfg = Json::parse(zelk::fs::read_file(p.repo.home() / ".zelk/credentials.json").value());
  EXPECT_EQ(cfg["gemini_api_key"], "typed-key");
  EXPECT_EQ(cfg["model_auditor"], "m-a");
  EXPECT_EQ(model.server.requests().back().headers.at("x-goog-api-key"), "typed-key");
  EXPECT_NE(model.prompts()[5].find("- Execution Mode: Sequential\n- Git Strategy: Single Commit"), std::string::npos);
  EXPECT_NE(err.str().find("Execution paused."), std::string::npos);
  // Declining execution keeps the plan for later. Eleven characters are exactly the opening tag,
  // which the marker for an absent file cannot match.
  EXPECT_EQ(p.file("ACTIVE_MILESTONE.xml").substr(0, 11), "<milestone>");

  // Declining the lock writes nothing.
  ModelStub other;
  Planning q(R"({"gemini_api_key":"k"})", other.server.origin());
  Script no;
  // The key is already configured, so no key is asked for: two zeros answer the menus, three
  // settle the decisions, and "n" declines the lock.
  no.answers = {"0", "0", "0", "0", "0", "n"};
  std::ostringstream err2;
  planner::Console console2{err2, false, true, &no};
  planner::plan_milestone(q.ctx, "Cancelled", console2);
  EXPECT_NE(err2.str().find("Planning cancelled by user."), std::string::npos);
  EXPECT_EQ(q.file("CONTEXT.md"), "<missing>");
  // Four research calls and the discovery call; the plan and audit calls come after the lock and
  // are never made.
  EXPECT_EQ(other.server.requests().size(), 5u);

  // ZELK_NONINTERACTIVE, even empty, makes a terminal run headless: nothing is asked.
  ModelStub third;
  Planning r(R"({"gemini_api_key":"k"})", third.server.origin());
  r.ctx.env["ZELK_NONINTERACTIVE"] = "";
  Script silent;
  std::ostringstream err3;
  planner::Console console3{err3, false, true, &silent};
  planner::plan_milestone(r.ctx, "Headless", console3);
  // An unexpected prompt would only receive an empty answer, so the record of prompts is what
  // proves that none was shown.
  EXPECT_TRUE(silent.asked.empty());
  EXPECT_NE(err3.str().find("Plan saved."), std::string::npos);
}

TEST(PlannerWaves, HandsOverEachWaveThenRemovesThePlan) {
  zelk_test::TempDir dir("zelk-waves");
  zelk::repo::Context ctx;
  ctx.cwd = dir.path();
  const auto plan = planner::plans_dir(dir.path()) / "ACTIVE_MILESTONE.xml";
  // One byte over the shortening limit, so the bar must show 57 characters and dots while the line
  // below it still prints the whole action.
  const std::string long_action(61, 'x');
  zelk_test::write_text(plan, "<milestone><plan>\n<action>" + long_action + "</action>\n<verify>ctest</verify>\n"
                              "<action>second</action><verify>lint</verify>\n</plan></milestone>");
  std::ostringstream err;
  planner::Console console{err};
  console.progress = true;
  // A zero step removes the pauses of the progress bar, so the test does not wait for it to be
  // drawn.
  console.step = std::chrono::milliseconds(0);
  planner::execute_wave(ctx, console);
  const std::string out = err.str();
  EXPECT_NE(out.find("Wave 1/2"), std::string::npos);
  EXPECT_NE(out.find("Wave 2/2"), std::string::npos);
  EXPECT_NE(out.find("Action: " + std::string(57, 'x') + "..."), std::string::npos);  // in the bar
  EXPECT_NE(out.find("  Action: " + long_action + "\n  Verification: ctest\n"), std::string::npos);
  EXPECT_NE(out.find("[========================================] Wave handed over."), std::string::npos);
  // Nothing was run, so nothing may read as verified or completed.
  for (const char* claim : {"completed and verified", "mathematically verified", "stability confirmed"})
    EXPECT_EQ(out.find(claim), std::string::npos) << claim;
  EXPECT_NE(out.find("Milestone handed over: 2 wave(s), none run or verified"), std::string::npos);
  // The hand-over removes the file, so the second call on the same context finds no plan.
  EXPECT_FALSE(std::filesystem::exists(plan));

  std::ostringstream again;
  planner::Console second{again};
  planner::execute_wave(ctx, second);
  // The whole output is compared, so the early return may print nothing beyond the heading and
  // this one line.
  EXPECT_EQ(again.str(),
            "\xE2\x9A\xA1 Zelk Executor: Handing Over Atomic Waves\n\xE2\x9C\x97 No active milestone found.\n");
}

}  // namespace
