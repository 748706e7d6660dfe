/*
 * Drives the task tools of the MCP server against temporary git repositories and checks both the
 * JSON replies and the files under .zelk/tasks. The first test sends its calls to one in-process
 * server, and later steps refer to the tasks that earlier ones created, so their order matters.
 * The second runs several driver processes at once on one repository and then inspects the board
 * file they share. The third puts boards into linked worktrees before the server is built and
 * checks which rows it takes over.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "mcp/server.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using namespace zelk::mcp;

// The server is optional because it can only be built once the constructor body has filled ctx.
// Members are destroyed in reverse order, so the server goes before the repository it works in;
// keep repo declared first.
struct Board {
  zelk_test::GitRepo repo;
  McpContext ctx;
  std::optional<McpServer> server;
  Board() {
    ctx.cwd = repo.root();
    ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    server.emplace(ctx);
  }
  // Returns the isError flag, false when the key is absent, and the reply text. Text that parses
  // comes back as JSON; other text, such as "`title` is required.", comes back as a JSON string,
  // so refusals can be compared directly with a std::string.
  std::pair<bool, Json> call(std::string tool, Json args) {
    RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", std::move(tool)}, {"arguments", std::move(args)}}};
    Json result = server->handle_request(r)["result"];
    std::string text = result["content"][0]["text"];
    auto parsed = zelk::json::parse(text);
    return {result.value("isError", false), parsed ? *parsed : Json(text)};
  }
};

// The steps text mixes three bullet styles, a CRLF ending and an empty line on purpose: it has to
// come out as exactly three steps, fetch, parse and store, with no bullet or "\r" left in them.
Json new_task(std::string title) {
  return Json{{"title", title}, {"objective", "it works"}, {"steps", "- fetch\n* parse\r\n\n• store"}};
}

TEST(McpTasks, CreateGetListUpdate) {
  Board b;
  const std::string refusal =
      "A task needs an `objective` (what is true when it's done) and `steps` (the plan, in order). Without them the "
      "board can only report \"an agent is building this now\", which tells the human nothing. If you can't state "
      "the steps yet, work the task out first, then file it.";
  struct Refused {
    Json args;
    std::string text;
  };
  // The first row lacks both title and steps and expects the title message, which fixes the order
  // of the checks. In the third, neither "", a lone dash nor a number counts as a step, so the
  // array is refused like a missing one. The last shows that a status must match in case too.
  const Refused refused[] = {
      {Json{{"objective", "o"}}, "`title` is required."},
      {Json{{"title", "t"}, {"steps", "a"}}, refusal},
      {Json{{"title", "t"}, {"objective", "o"}, {"steps", Json::array({"", " - ", 3})}}, refusal},
      {Json{{"title", "t"}, {"objective", "o"}, {"steps", "a"}, {"status", "Done"}},
       "Invalid status 'Done'. One of: backlog, todo, in_progress, in_review, done, cancelled"},
  };
  for (const auto& r : refused) {
    auto [err, body] = b.call("zelk_task_create", r.args);
    EXPECT_TRUE(err);
    EXPECT_EQ(body, r.text);
  }
  // A refused creation must leave no trace, not even an empty board file.
  EXPECT_FALSE(std::filesystem::exists(b.repo.root() / ".zelk/tasks/tasks.json"));

  auto [err, row] = b.call("zelk_task_create", new_task("first"));
  ASSERT_FALSE(err) << row;
  EXPECT_EQ(row["sequence_id"], 1);
  EXPECT_EQ(row["steps"], Json::parse(R"([{"text":"fetch","done":false},{"text":"parse","done":false},)"
                                      R"({"text":"store","done":false}])"));
  EXPECT_EQ(row["status"], "todo");
  EXPECT_EQ(row["state_id"], "unstarted");
  Json second_args = new_task("second");
  // The dependency is given as a reference but is expected to be stored as the first task's id.
  second_args["depends_on"] = "ZELK-1";
  Json second = b.call("zelk_task_create", second_args).second;
  EXPECT_EQ(second["sequence_id"], 2);
  EXPECT_EQ(second["dependencies"], Json::array({row["id"]}));

  // The prefix may be all upper or all lower case or left out, and blanks around it or a plus sign
  // are accepted. The next loop holds the near misses, among them the mixed-case "Zelk-1".
  for (const char* ref : {"ZELK-1", " ZELK-1 ", "zelk-1", "1", "+1"})
    EXPECT_EQ(b.call("zelk_task_get", Json{{"id", ref}}).second["id"], row["id"]) << ref;
  for (const char* ref : {"Zelk-1", "-1", "ZELK-", "ZELK-1a"})
    EXPECT_EQ(b.call("zelk_task_get", Json{{"id", ref}}).second, std::string("No task matching '") + ref + "'.");

  auto [e2, up] = b.call("zelk_task_update", Json{{"id", "ZELK-2"}, {"status", "in_review"}, {"assignee", "ann"}});
  ASSERT_FALSE(e2) << up;
  EXPECT_EQ(up["assignee_ids"], Json::array({"ann"}));
  // A blank assignee clears the field, which then reads as null.
  EXPECT_EQ(b.call("zelk_task_update", Json{{"id", "ZELK-2"}, {"assignee", " "}}).second["assignee"], nullptr);
  // Both the id and the priority are bad here, and the priority is the one reported: values are
  // checked before the task is looked up. The next call has only the bad id and so gets the lookup
  // message.
  EXPECT_EQ(b.call("zelk_task_update", Json{{"id", "nope"}, {"priority", "max"}}).second,
            "Invalid priority 'max'. One of: urgent, high, medium, low, none");
  EXPECT_EQ(b.call("zelk_task_update", Json{{"id", "nope"}}).second, "No task matching 'nope'");

  Json list = b.call("zelk_tasks_list", Json{{"status", "in_progress"}}).second;
  EXPECT_EQ(list["count"], 1);
  EXPECT_EQ(list["tasks"][0]["ref"], "ZELK-2");
  EXPECT_EQ(b.call("zelk_tasks_list", Json{{"limit", 1}}).second["count"], 1);
  // A negative limit still lists both tasks.
  EXPECT_EQ(b.call("zelk_tasks_list", Json{{"limit", -1}}).second["count"], 2);
}

TEST(McpTasks, EightServersTwentyFiveCreationsEach) {
  zelk_test::GitRepo repo;
  constexpr int kServers = 8, kCalls = 25;
  // Sized before the threads start, so each thread writes only its own element and the vector
  // needs no lock.
  std::vector<zelk::proc::Output> outs(kServers);
  std::vector<std::thread> threads;
  // The index s is captured by value because the loop changes it while threads run. The other
  // captures are references, which hold because the threads are joined before those locals go out
  // of scope.
  for (int s = 0; s < kServers; ++s)
    threads.emplace_back([&, s] {
      // One request per line. The ids restart at 1 in every process, while the titles carry the
      // server number and stay distinct.
      std::string input;
      for (int i = 1; i <= kCalls; ++i)
        input += Json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/call"},
                      {"params", {{"name", "zelk_task_create"},
                                  {"arguments", new_task("s" + std::to_string(s) + "-" + std::to_string(i))}}}}
                     .dump() +
                 "\n";
      zelk::proc::Command cmd;
      cmd.program = ZELK_MCP_DRIVER;
      cmd.cwd = repo.root();
      // With the environment cleared and HOME set to the repository's own, the driver does not
      // pick up settings of the user who runs the tests.
      cmd.clear_env = true;
      cmd.env = {{"HOME", repo.home().string()}, {"PATH", "/usr/bin:/bin"}};
      cmd.stdin_data = input;
      cmd.timeout = std::chrono::minutes(10);  // bounds a hang only; a loaded machine is slow
      if (auto out = zelk::proc::run(cmd)) outs[s] = *out;
    });
  for (auto& t : threads) t.join();
  for (const auto& out : outs) {
    EXPECT_EQ(out.exit_code, 0) << out.err;
    // The key is looked for anywhere in the output, so a single refused call among the 25 fails
    // the check.
    EXPECT_EQ(out.out.find("isError"), std::string::npos) << out.out.substr(0, 400);
  }
  auto doc = Json::parse(zelk_test::read_text(repo.root() / ".zelk/tasks/tasks.json"));
  ASSERT_EQ(doc["tasks"].size(), static_cast<std::size_t>(kServers * kCalls));
  std::set<std::uint64_t> numbers;
  for (const Json& row : doc["tasks"]) numbers.insert(row["sequence_id"].get<std::uint64_t>());
  // 8 * 25 = 200 distinct numbers with 200 as the largest mean that, counting from 1, none was
  // given twice and none was skipped.
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kServers * kCalls));
  EXPECT_EQ(*numbers.rbegin(), static_cast<std::uint64_t>(kServers * kCalls));
}

}  // namespace

namespace {

TEST(McpTasks, LinkedWorktreeBoardsAreAdoptedOnce) {
  namespace stdfs = std::filesystem;
  zelk_test::GitRepo repo;
  repo.write("a", "a");
  repo.git({"add", "."});
  // The worktrees below need a commit to check out.
  repo.git({"commit", "-qm", "one"});
  const stdfs::path feat = repo.outside() / "feat";
  const stdfs::path broken = repo.outside() / "broken";
  const stdfs::path empty = repo.outside() / "empty";
  for (const auto& p : {feat, broken, empty}) repo.git({"worktree", "add", "-q", p.string()});
  // One row for each rule: the first has a title to trim, a step whose text is a number and an
  // unknown key; the second has a blank title; the third names its own worktree; the fourth has an
  // invalid status. Only the first and third are expected to survive.
  zelk_test::write_text(feat / ".zelk/tasks/tasks.json",
                        zelk::json::dump(Json{{"tasks",
                                               {{{"title", " Port it "}, {"status", "in_progress"},
                                                 {"steps", {{{"text", "one"}}, {{"text", 2}}}}, {"colour", "x"}},
                                                {{"title", "  "}},
                                                {{"title", "Elsewhere"}, {"worktree", "other"}},
                                                {{"title", "Refused"}, {"status", "Done"}}}}}));
  zelk_test::write_text(broken / ".zelk/tasks/tasks.json", "{not json");
  zelk_test::write_text(empty / ".zelk/tasks/tasks.json", R"({"tasks":[]})");

  McpContext ctx;
  ctx.cwd = feat;
  ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  McpServer server(ctx);
  auto list = [&] {
    RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", "zelk_tasks_list"}, {"arguments", Json::object()}}};
    return *zelk::json::parse(server.handle_request(r)["result"]["content"][0]["text"].get<std::string>());
  };
  Json tasks = list()["tasks"];
  std::set<std::string> seen;
  for (const Json& t : tasks) seen.insert(t["title"].get<std::string>() + "@" + t["worktree"].get<std::string>());
  // A row without a worktree gets the name of the one its board lay in, here feat, while a row
  // that names one keeps it.
  EXPECT_EQ(seen, (std::set<std::string>{"Port it@feat", "Elsewhere@other"}));
  EXPECT_FALSE(stdfs::exists(feat / ".zelk/tasks/tasks.json"));
  EXPECT_TRUE(stdfs::exists(feat / ".zelk/tasks/tasks.json.adopted"));
  EXPECT_TRUE(stdfs::exists(broken / ".zelk/tasks/tasks.json")) << "a board that does not parse stays";
  EXPECT_TRUE(stdfs::exists(empty / ".zelk/tasks/tasks.json.adopted"));
  // The server runs in feat, but the adopted rows are read back from the main repository's board.
  auto rows = zelk::json::parse(zelk_test::read_text(repo.root() / ".zelk/tasks/tasks.json"));
  ASSERT_TRUE(rows);
  for (const Json& r : (*rows)["tasks"])
    if (r["title"] == "Port it") {
      EXPECT_EQ(r["status"], "in_progress");
      // Of the two steps only "one" is left, since the other has a number as its text.
      EXPECT_EQ(r["steps"].size(), 1u);
    }

  // Once per process: a board that appears later is left alone.
  zelk_test::write_text(feat / ".zelk/tasks/tasks.json", R"({"tasks":[{"title":"Late"}]})");
  EXPECT_EQ(list()["tasks"].size(), 2u);
  EXPECT_TRUE(stdfs::exists(feat / ".zelk/tasks/tasks.json"));
  ::close(ctx.err_fd);
}

}  // namespace
