// The session file as the subagent verbs record into it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "derudur/subagent/subagent.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace sa = zelk::subagent;
using zelk::Json;
using Vars = std::map<std::string, std::string, std::less<>>;

// One temporary directory serves as both the working directory and the home, and the clock is
// fixed at 1700000000 so that recorded times can be compared exactly. file() dereferences the path
// without a check, so pass it only ids that session_path accepts. doc() reads the disk on each
// call, so a Json taken earlier does not show later records.
struct Home {
  zelk_test::TempDir dir{"zelk-derudur"};
  zelk::repo::Context ctx;
  explicit Home(Vars env = {}) {
    ctx.cwd = dir.path();
    ctx.home = dir.path();
    ctx.env = std::move(env);
    ctx.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); };
  }
  std::filesystem::path file(const std::string& id) const { return *sa::session_path(ctx, id); }
  Json doc(const std::string& id) const { return *zelk::json::parse(zelk_test::read_text(file(id))); }
};

sa::Dispatch dispatch(std::string prompt = "do it") { return {"claude", std::move(prompt), {"src/**"}, {1, 2}, std::nullopt}; }

// Keys are collected in iteration order and compared as a list, so a moved field fails the test
// just as a missing one does.
TEST(SubagentRecords, FirstDispatchWritesTheNewDocumentThenTheTask) {
  Home h(Vars{{"ZELK_AGENT_ID", "brain"}, {"ZELK_REPO_ROOT", "/w/proj/"}});
  ASSERT_EQ(sa::record_dispatch(h.ctx, "s1", dispatch()), 1u);
  const Json d = h.doc("s1");
  std::vector<std::string> keys;
  for (auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "objective", "status", "projects", "tasks", "ribbon", "chat",
                                            "pending_assistant_blocks", "pending_tool_results", "brain_backend",
                                            "cli_session_id", "pending_question", "pending_plan", "created_at",
                                            "updated_at"}));
  EXPECT_EQ(d["objective"], "Direct brain session");
  // The trailing slash of /w/proj/ does not make the label empty, while the task's project_root
  // below keeps the value exactly as given.
  EXPECT_EQ(d["projects"][0]["label"], "proj");
  ASSERT_EQ(d["ribbon"].size(), 2u);
  EXPECT_EQ(d["ribbon"][0]["event"]["kind"], "plan_ready");
  // The channel joins the session id and the task id: s1 and 1 give subagent-s1-1.
  EXPECT_EQ(d["ribbon"][1]["event"], Json::parse(R"({"kind":"task_dispatched","task_id":1,"agent_id":"claude",
                                                    "channel":"subagent-s1-1"})"));
  const Json& t = d["tasks"][0];
  std::vector<std::string> task_keys;
  for (auto& [k, v] : t.items()) task_keys.push_back(k);
  EXPECT_EQ(task_keys, (std::vector<std::string>{"id", "description", "agent_id", "depends_on", "status",
                                                 "project_root", "zones", "blocked_reason", "output", "summary",
                                                 "started_at", "completed_at", "stream_channel", "worktree_path",
                                                 "a2a_task_id"}));
  EXPECT_EQ(t["project_root"], "/w/proj/");
  EXPECT_EQ(t["depends_on"], Json::parse("[1,2]"));
  EXPECT_EQ(t["started_at"], 1700000000);
}

// The label is the last component of the root. "/" has none and gets the fallback label, and an
// empty variable counts like an unset one: no project at all, and an empty project_root in the
// task.
TEST(SubagentRecords, ProjectLabels) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {"/a/proj", "proj"}, {"/", "Direct agent"}, {"", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [root, label] : cases) {
    Vars env;
    // The variable is set only when the case has a value, which keeps the unset case apart from
    // the empty one.
    if (root) env["ZELK_REPO_ROOT"] = *root;
    Home h(env);
    ASSERT_TRUE(sa::record_dispatch(h.ctx, "s", dispatch()));
    const Json d = h.doc("s");
    if (label) {
      EXPECT_EQ(d["projects"][0]["label"], *label) << root.value_or("(unset)");
    } else {
      EXPECT_TRUE(d["projects"].empty());
      EXPECT_EQ(d["tasks"][0]["project_root"], "");
    }
  }
}

// The next id is one above the highest non-negative integer id. Among 1, 7, "7" and -3 that is 7,
// so the new task gets 8. An empty list starts at 1, and so does an object under "tasks", whose 9
// is ignored.
TEST(SubagentRecords, NextIdAndOddShapesOfAnExistingDocument) {
  Home h;
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {R"({"keep":{"x":1},"tasks":[{"id":1},{"id":7},{"id":"7"},{"id":-3}],"ribbon":"odd"})", 8},
      {R"({"tasks":[]})", 1},
      {R"({"tasks":{"id":9}})", 1},
  };
  for (const auto& [text, next] : cases) {
    zelk_test::write_text(h.file("s"), text);
    ASSERT_EQ(sa::record_dispatch(h.ctx, "s", dispatch()), next) << text;
    const Json d = h.doc("s");
    // A ribbon that is a string or is absent must have become an array by now, or the new event
    // would have nowhere to go.
    EXPECT_TRUE(d["ribbon"].is_array());
    EXPECT_EQ(d["ribbon"].back()["event"]["kind"], "task_dispatched");
    EXPECT_EQ(d["tasks"].back()["id"], next);
    // Fields that the recorder does not know survive the rewrite and keep their place, so "keep"
    // is still the first key.
    if (d.contains("keep")) {
      EXPECT_EQ(d.begin().key(), "keep");
    }
  }
}

// The second text is valid JSON but not an object, and is refused like the malformed one.
// record_completion reports nothing to its caller, so comparing the file's text is what shows that
// it wrote nothing.
TEST(SubagentRecords, ADocumentThatDoesNotReadIsNeverReplaced) {
  Home h;
  for (const std::string text : {"{not json", "[1,2]"}) {
    zelk_test::write_text(h.file("s"), text);
    EXPECT_FALSE(sa::record_dispatch(h.ctx, "s", dispatch()));
    sa::record_completion(h.ctx, "s", 1, 0, "out");
    EXPECT_EQ(zelk_test::read_text(h.file("s")), text);
  }
}

TEST(SubagentRecords, SessionIdsThatAreNotOnePlainNameCountAsUnset) {
  // The explicit length 3 keeps the NUL inside the string; built from the bare literal, it would
  // end at "a" and be a plain name.
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "../x", "a/b", std::string("a\0b", 3)}) {
    Home h(Vars{{"ZELK_DERUDUR_SESSION_ID", id}});
    EXPECT_FALSE(sa::session_from(h.ctx)) << id;
    // The id is checked here as well as in session_from, so a caller that passes one directly gets
    // the same refusal.
    EXPECT_FALSE(sa::record_dispatch(h.ctx, id, dispatch())) << id;
  }
  Home h(Vars{{"ZELK_DERUDUR_SESSION_ID", "abc-1"}});
  EXPECT_EQ(sa::session_from(h.ctx), "abc-1");
}

// Exit status 0 gives "done" with a summary. Any other status tried here gives "failed", a null
// summary, and an error made of the status and the output's first line. Task 99 does not exist,
// yet its completion still adds a ribbon event.
TEST(SubagentRecords, CompletionRecordsStatusOutputSummaryAndRibbon) {
  Home h;
  ASSERT_EQ(sa::record_dispatch(h.ctx, "s", dispatch()), 1u);
  ASSERT_EQ(sa::record_dispatch(h.ctx, "s", dispatch()), 2u);
  sa::record_completion(h.ctx, "s", 1, 0, "\n  first words  \nmore");
  sa::record_completion(h.ctx, "s", 2, 3, "boom line\nrest\n\n--- stderr ---\nbad");
  sa::record_completion(h.ctx, "s", 99, 0, "nobody");
  const Json d = h.doc("s");
  EXPECT_EQ(d["tasks"][0]["status"], "done");
  EXPECT_EQ(d["tasks"][0]["summary"], "first words  \nmore");  // a blank first line: the whole text trimmed
  EXPECT_EQ(d["tasks"][1]["status"], "failed");
  EXPECT_TRUE(d["tasks"][1]["summary"].is_null());
  EXPECT_EQ(d["tasks"][1]["output"], "boom line\nrest\n\n--- stderr ---\nbad");
  const Json& ribbon = d["ribbon"];
  // Counting from the end skips the dispatch events at the front: the last three entries are the
  // completions of 1, 2 and 99, in call order.
  EXPECT_EQ(ribbon[ribbon.size() - 3]["event"], Json::parse(R"({"kind":"task_completed","task_id":1,"exit_code":0})"));
  EXPECT_EQ(ribbon[ribbon.size() - 2]["event"],
            Json::parse(R"({"kind":"task_failed","task_id":2,"error":"exit 3: boom line"})"));
  EXPECT_EQ(ribbon.back()["event"]["task_id"], 99);

  // A completion for a session without a file must not create one.
  sa::record_completion(h.ctx, "none", 1, 0, "x");
  EXPECT_FALSE(std::filesystem::exists(h.file("none")));
}

TEST(SubagentRecords, Shortening) {
  const std::string big(20000, 'a');
  // The limit covers the kept text only; the marker comes on top, so the result is longer than
  // 16000 bytes.
  EXPECT_EQ(sa::truncate(big, 16000), std::string(16000, 'a') + "\n\n\xE2\x80\xA6(truncated)");
  // A cut inside a multi-byte character keeps the text valid.
  const std::string euros = "\xE2\x82\xAC\xE2\x82\xAC";
  // Each character takes three bytes, so a limit of 4 lands one byte into the second, and the cut
  // moves back to 3.
  EXPECT_EQ(sa::truncate(euros, 4), "\xE2\x82\xAC\n\n\xE2\x80\xA6(truncated)");
  // A long first line ends in a bare ellipsis. When the first line is blank, the whole text is
  // trimmed and shortened instead, which brings the longer marker of truncate.
  EXPECT_EQ(sa::first_line(std::string(300, 'b') + "\nx", 240), std::string(240, 'b') + "\xE2\x80\xA6");
  EXPECT_EQ(sa::first_line("\n" + big, 240), std::string(240, 'a') + "\n\n\xE2\x80\xA6(truncated)");
}

// Each record reads the document, changes it and writes it back. If two writers overlapped, they
// could pick the same id, or one could overwrite the other's task.
TEST(SubagentRecords, ConcurrentWritersLoseNothing) {
  Home h;
  constexpr int kWriters = 8;
  std::vector<std::thread> threads;
  std::vector<std::optional<std::uint64_t>> ids(kWriters);
  for (int i = 0; i < kWriters; ++i) {
    // Each thread writes only its own preallocated slot, so the vector needs no lock. The index is
    // captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] { ids[i] = sa::record_dispatch(h.ctx, "s", dispatch("p" + std::to_string(i))); });
  }
  for (auto& t : threads) t.join();
  threads.clear();
  std::set<std::uint64_t> distinct;
  for (const auto& id : ids) {
    ASSERT_TRUE(id);
    distinct.insert(*id);
  }
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kWriters));
  for (std::uint64_t id : distinct) {
    // The completions race in the same way; a lost one would leave its task without the status
    // "done" checked below.
    threads.emplace_back([&, id] { sa::record_completion(h.ctx, "s", id, 0, "ok " + std::to_string(id)); });
  }
  for (auto& t : threads) t.join();
  const Json d = h.doc("s");
  ASSERT_EQ(d["tasks"].size(), static_cast<std::size_t>(kWriters));
  for (const Json& t : d["tasks"]) EXPECT_EQ(t["status"], "done") << t.dump();
}

// The background run's own program that cannot be found or started: the dispatched task ends
// "failed" with the reason, and the statuses are 8 and 9.
TEST(SubagentBackground, AProgramThatCannotBeFoundOrStartedIsRecordedAsFailed) {
  Home h;
  const std::filesystem::path bin = h.dir / "bin";
  std::filesystem::create_directories(bin);
  // A runnable claude is the only program on PATH, so a missing agent cannot be what makes the
  // cases fail.
  zelk_test::write_text(bin / "claude", "#!/bin/sh\necho fake 1.0\n");
  std::filesystem::permissions(bin / "claude", std::filesystem::perms::owner_all);
  h.ctx.env = {{"PATH", bin.string()}, {"ZELK_DERUDUR_SESSION_ID", "bg"}};
  // message and output are prefixes, because the reason that follows them depends on the system.
  // No path at all ends in 8, and a path to a file that does not exist ends in 9.
  struct Case {
    std::optional<std::filesystem::path> self_exe;
    int status;
    std::string message, output;
  };
  const Case cases[] = {
      {std::nullopt, 8, "zelk subagent spawn-bg: current_exe: ", "exec resolution failed: "},
      {h.dir / "no-such-zelk", 9, "zelk subagent spawn-bg: detached spawn failed: ", "background spawn failed: "},
  };
  // Both cases record into the session "bg", so the index carries on: the first case is tasks[0],
  // the second tasks[1].
  std::uint64_t task = 0;
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(sa::spawn_bg(h.ctx, dispatch(), {c.self_exe}, {out, err}), c.status) << err.str();
    EXPECT_EQ(out.str(), "");  // no task id for a run that never started
    EXPECT_EQ(err.str().rfind(c.message, 0), 0u) << err.str();
    const Json t = h.doc("bg")["tasks"][task++];
    EXPECT_EQ(t["status"], "failed") << t.dump();
    EXPECT_EQ(t["output"].get<std::string>().rfind(c.output, 0), 0u) << t.dump();
    // Something must follow the prefix, so a failure recorded without its reason does not pass.
    EXPECT_GT(t["output"].get<std::string>().size(), c.output.size()) << t.dump();
  }
}

}  // namespace
