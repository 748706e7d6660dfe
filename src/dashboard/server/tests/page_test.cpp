// The page in headless Chromium against a dashboard on a loopback port: what
// it draws from the plan, the checkpoints and the metrics, and that it draws
// at all, with its libraries, font and icons, while every other host is
// unresolvable.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "code/checkpoint/checkpoint.hpp"
#include "code/checkpoint/store.hpp"
#include "dashboard/server/server.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk_test/support.hpp"

namespace stdfs = std::filesystem;

namespace {

// Seeds a temporary repository with a plan and checkpointed commits, serves it with a real
// dashboard on a free port, and has a Python script load the page in a browser and print what it
// saw as one JSON object, which is then compared field by field. The helper builds the history: it
// writes the intent into f.txt, commits that, and attaches a checkpoint note to the new HEAD. Two
// calls in a row therefore need different intents, or git has nothing to commit and the second
// note lands on the old commit. The server is stopped before the script's result is judged.
void commit_with_checkpoint(const stdfs::path& work, const std::string& intent, std::uint64_t ts,
                            const std::vector<std::string>& names, const std::string& agent = "cursor-agent") {
  zelk_test::write_file(work / "f.txt", intent);
  zelk_test::git(work, {"add", "f.txt"});
  zelk_test::git(work, {"commit", "-q", "-m", intent});
  const std::string head = zelk_test::chomp(zelk_test::git(work, {"rev-parse", "HEAD"}).out);
  auto store = zelk::checkpoint::CheckpointStore::open(work);
  // A fatal assertion in a helper leaves only the helper. The test itself carries on without this
  // note, so later mismatches may be mere consequences of a failure here.
  ASSERT_TRUE(store);
  zelk::checkpoint::CheckpointData c;
  // Only the timestamp tells these ids apart, so callers must pass a different one for each
  // checkpoint.
  c.id = "0123456789abcdef-" + std::to_string(ts);
  c.agent_id = agent;
  c.intent = intent;
  c.timestamp = ts;
  for (const auto& n : names) {
    zelk::models::AstNode node;
    node.identifier = n;
    node.kind = "function_item";
    c.ast_nodes.push_back(node);
  }
  ASSERT_TRUE(store->add_note(head, c));
}

}  // namespace

TEST(DashboardPage, HeadlessChromiumDrawsThePlanTheFeedAndTheMetrics) {
  // A machine without the browser tools skips the test instead of failing it; convert is needed
  // only for the blank-image check at the end.
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromedriver", "/usr/bin/python3", "/usr/bin/convert"})
    if (!stdfs::exists(p)) GTEST_SKIP() << p << " is not installed";
  if (zelk_test::run("/usr/bin/python3", {"-c", "import selenium"}).exit_code != 0) GTEST_SKIP() << "no selenium";

  zelk_test::TempDir dir{"zelk-page"};
  const stdfs::path work = dir / "work", home = dir / "home";
  stdfs::create_directories(work);
  stdfs::create_directories(home);
  zelk_test::init_repo_with_commit(work);
  // The plan mixes the forms the page must tell apart: lower and upper case check marks, an
  // indented item with a trailing space, a bullet without a box, and bold marks that must vanish
  // from the text.
  zelk_test::write_file(work / ".zelk/plans/PLAN.md",
                        "# Ship the **parser**\n### Phase one\n- [x] tokens\n- [ ] **grammar**\n- note\n\n"
                        "  - [X] **caps** \nplain **bold** text\n");
  // lexToken has four entries over three of these checkpoints and parseExpr has one, so lexToken
  // must lead the churn list.
  commit_with_checkpoint(work, "Add the lexer", 1'700'000'000'000, {"lexToken", "lexToken"});
  commit_with_checkpoint(work, "Automatically tracked change", 1'700'000'500'000, {"lexToken"});
  commit_with_checkpoint(work, "Parse expressions", 1'700'000'900'000, {"parseExpr", "lexToken"}, "mcp-server");
  commit_with_checkpoint(work, "No semantic logic changes detected", 1'700'001'000'000, {});

  zelk::repo::Context ctx;
  ctx.cwd = work;
  ctx.home = home;
  ctx.env["HOME"] = home.string();
  std::ostringstream out;
  auto running = zelk::server::start_dashboard(ctx, 0, out, false);
  ASSERT_TRUE(running) << running.error().message;

  const stdfs::path shot = std::getenv("ZELK_PAGE_SHOT") ? stdfs::path(std::getenv("ZELK_PAGE_SHOT")) : dir / "shot.png";
  zelk::proc::Command c;
  c.program = "/usr/bin/python3";
  c.args = {std::string(ZELK_E2E_DIR) + "/dashboard_page.py",
            "http://127.0.0.1:" + std::to_string(running->port) + "/", shot.string()};
  c.timeout = std::chrono::seconds(60);
  c.env = {{"HOME", home.string()}};
  auto ran = zelk::proc::run(c);
  // Stopping comes before the assertions, since a failed ASSERT returns at once and would skip it.
  running->server->stop();
  ASSERT_TRUE(ran) << ran.error().message;
  ASSERT_EQ(ran->exit_code, 0) << ran->err;
  const zelk::Json seen = zelk::Json::parse(ran->out);

  EXPECT_EQ(seen["headings"], zelk::Json::parse(R"(["Ship the parser","Phase one"])"));
  EXPECT_EQ(seen["items"], zelk::Json::parse(R"([["done","tokens"],["open","grammar"],["bullet","note"],["done","caps"]])"));
  EXPECT_EQ(seen["paragraphs"], zelk::Json::parse(R"(["plain bold text"])"));
  // Newest first, the tracked-only and the no-change checkpoints left out.
  EXPECT_EQ(seen["intents"], zelk::Json::parse(R"(["\"Parse expressions\"","\"Add the lexer\""])"));
  // The lexer commit recorded lexToken twice and its card still says 2, so entries are counted,
  // not distinct names.
  EXPECT_EQ(seen["agents"], zelk::Json::parse(R"([
      ["MCP-SERVER","Cpu",["Mathematically verified 2 logic nodes across the codebase."]],
      ["CURSOR-AGENT","Box",["Mathematically verified 2 logic nodes across the codebase."]]])"));
  EXPECT_EQ(seen["metrics_before_click"], 0);
  // The total covers all four checkpoints, including the two the feed hides.
  EXPECT_EQ(seen["total"], "4");
  ASSERT_FALSE(seen["churn"].empty());
  EXPECT_NE(seen["churn"][0].get<std::string>().find("lexToken"), std::string::npos);

  // Drawn by the inlined libraries, with nothing requested from anywhere.
  const zelk::Json& drawn = seen["page"];
  EXPECT_EQ(drawn["react"], "18.3.1");
  // rfind with position 0 can match only at the start, so this is a prefix test that accepts a
  // version with a suffix.
  EXPECT_EQ(drawn["react_dom"].get<std::string>().rfind("18.3.1", 0), 0u) << drawn["react_dom"];
  EXPECT_EQ(drawn["babel"], true);
  EXPECT_EQ(drawn["font"], true);
  EXPECT_EQ(drawn["nav_icons"], true);
  EXPECT_EQ(drawn["nav_icon_names"],
            zelk::Json::parse(R"(["ListChecks","Activity","BarChart2","ShieldCheck","Network","Settings"])"));
  EXPECT_EQ(drawn["active_nav_background"], "rgb(255, 255, 255)");  // the utility classes took effect on the view clicked
  // The closing slash matters in the prefix test: without it, port 8090 would also accept an
  // address on port 80901.
  const std::string origin = "http://127.0.0.1:" + std::to_string(running->port) + "/";
  for (const auto& url : drawn["requests"])
    EXPECT_EQ(url.get<std::string>().rfind(origin, 0), 0u) << url.get<std::string>();

  // The standard deviation of the pixels is 0 for an image of one colour, so a page that drew
  // nothing stays under the 0.01 limit.
  auto deviation = zelk_test::run("/usr/bin/convert", {shot.string(), "-format", "%[fx:standard_deviation]", "info:"});
  ASSERT_EQ(deviation.exit_code, 0) << deviation.err;
  EXPECT_GT(std::stod(deviation.out), 0.01) << "the screenshot is blank";
}
