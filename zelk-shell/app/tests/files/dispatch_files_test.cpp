// The files-and-git commands through the program's dispatcher: arguments
// decoded by the frame, bodies on the blocking pool, state objects from the
// program's registry.

#include <future>

#include <gtest/gtest.h>

#include "cmd_files/editor.hpp"
#include "dispatch/dispatcher.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell::dispatch {
namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

// Builds the services a dispatcher needs around a small runtime and a temporary folder that serves
// as both working directory and home. State put into the services lasts from one call to the next
// within a test.
class FilesDispatch : public ::testing::Test {
 protected:
  FilesDispatch() {
    services.runtime = &runtime;
    services.context.cwd = dir.path();
    services.context.home = dir.path();
    services.context.env["HOME"] = dir.path().string();
    // A fixed time makes the timestamp in the intent log predictable: 1800000000 seconds after the
    // epoch.
    services.context.clock = [] { return std::chrono::system_clock::time_point{} + std::chrono::seconds(1'800'000'000); };
    services.on_fault = [this](const std::string& c, const std::string& w) { faults.push_back(c + ": " + w); };
  }
  // Joined before the members are destroyed, since work on the pool may still use the services or
  // the fault list.
  ~FilesDispatch() override { runtime.join(); }
  // Turns the asynchronous reply into a return value: the callback fulfils a promise and the test
  // thread blocks on its future. A command that never replied would hang the test here.
  Reply call(const std::string& name, Json body) {
    // Shared because the callback holds it by copy, and a promise itself can't be copied.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    CommandRequest req{name, std::move(body), CallingWindow{"main", true},
                       ReplyHandle(name, [promise](const std::string&, std::uint32_t, std::uint32_t, const Reply& r) {
                         // A second reply to the same request would throw, as a promise can be set
                         // once.
                         promise->set_value(r);
                       })};
    EXPECT_TRUE(Dispatcher(services).dispatch(std::move(req)));
    return future.get();
  }
  zelk_test::TempDir dir;
  zelk::runtime::Runtime runtime{2, 2};
  Services services;
  std::vector<std::string> faults;
};

TEST_F(FilesDispatch, EditorCommandsNeedTheTrackerAndStampThroughIt) {
  const std::string path = (dir / "a.txt").string();
  // No tracker is registered yet, so the command is refused before its body runs and the file is
  // not created.
  Reply missing = call("write_file", {{"path", path}, {"contents", "x"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "state not managed for field `tracker` on command `write_file`");
  EXPECT_FALSE(stdfs::exists(path));
  // The test keeps its own pointer to the registered object, to see the stamp that the command
  // makes on it.
  auto tracker = std::make_shared<zelk_shell_lib::cmd_files::EditorWriteTracker>();
  services.state.put(tracker);
  Reply wrote = call("write_file", {{"path", path}, {"contents", "hello"}});
  ASSERT_TRUE(wrote.ok) << wrote.value.dump();
  // A command without a result answers success with JSON null.
  EXPECT_TRUE(wrote.value.is_null());
  EXPECT_EQ(zelk_test::read_text(path), "hello");
  EXPECT_TRUE(tracker->stamped_at(path));
  Reply read = call("read_file", {{"path", path}});
  EXPECT_EQ(read.value["text"], "hello");
  // A number where a string is expected fails in decoding. The message names the argument and the
  // command, and the fault list stays empty because this is an ordinary error reply.
  Reply bad = call("read_file", {{"path", 7}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.value.get<std::string>().starts_with("invalid args `path` for command `read_file`: ")) << bad.value;
  EXPECT_TRUE(faults.empty());
}

TEST_F(FilesDispatch, SearchOptionsAndGitCommitThroughTheFrame) {
  zelk_test::GitRepo repo;
  repo.write("a.txt", "needle\n");
  repo.git({"add", "a.txt"});
  // Git refuses to commit without an identity, so the repository gets its own and does not depend
  // on the machine's settings.
  repo.git({"config", "user.name", "Page"});
  repo.git({"config", "user.email", "page@example.com"});
  // An array is not accepted in place of the options object.
  Reply opts = call("fs_grep_content", {{"repoRoot", repo.root().string()}, {"query", "needle"}, {"opts", {1, 2, 3, 4, 5, 6}}});
  EXPECT_FALSE(opts.ok);
  EXPECT_TRUE(opts.value.get<std::string>().starts_with("invalid args `opts` for command `fs_grep_content`: "));
  // Null options are valid and mean the defaults, under which the upper-case query finds the
  // lower-case word.
  Reply hits = call("fs_grep_content", {{"repoRoot", repo.root().string()}, {"query", "NEEDLE"}, {"opts", nullptr}});
  ASSERT_TRUE(hits.ok);
  EXPECT_EQ(hits.value["hits"].size(), 1u);
  Reply commit = call("git_commit", {{"repoRoot", repo.root().string()}, {"message", "first"}});
  ASSERT_TRUE(commit.ok) << commit.value.dump();
  // The commit also appends a line to the intent log, with the message as the intent and the time
  // taken from the fixture's clock.
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".zelk/intent_log.jsonl"),
            "{\"agent_id\":\"zelk-shell-commit\",\"intent\":\"first\",\"timestamp\":1800000000}\n");
  Reply age = call("git_last_commit_age", {{"repoRoot", repo.root().string()}});
  EXPECT_TRUE(age.value.is_number_integer());
  // A negative limit gives an error reply and, as checked below, no fault.
  Reply graph = call("git_commit_graph", {{"repoRoot", repo.root().string()}, {"limit", -1}});
  EXPECT_FALSE(graph.ok);
  EXPECT_TRUE(faults.empty());
}

}  // namespace
}  // namespace zelk_shell::dispatch
