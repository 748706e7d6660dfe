// Loop task and lease records: defaults, strict reading and the written forms.

#include <vector>

#include <gtest/gtest.h>

#include "zelk_loop/loop.hpp"

namespace zelk_loop {
namespace {

// Checks how tasks and leases pass between structs and JSON text. read_task and read_lease give a
// struct or an error, and the writers go the other way in two layouts, indented for files and
// compact for replies. Several tests chain both directions, so a field dropped by a writer or
// misread by a reader shows as a mismatch. The rest covers the string rules for short ids,
// terminal statuses and safe ids. The table here holds the keys in the order they must be written.
constexpr const char* kAllKeys[] = {
    "id",        "title",         "input",           "acceptance_criteria", "task_kind",  "parent_task_id",
    "depends_on", "status",       "priority",        "agent_kind",          "place",      "branch",
    "tags",      "commit_sha",    "result",          "error_message",       "assignee",   "lease",
    "remote_id", "board_task_id", "external_source", "external_id",         "crew_id",    "created_at",
    "updated_at"};

TEST(LoopTaskRecord, MinimalFileTakesDefaultsAndWritesEveryKey) {
  // These four keys are the required ones; everything else may be left out.
  auto task = read_task(R"({"id":"t-0000abcd","title":"Fix it","created_at":10,"updated_at":11})");
  ASSERT_TRUE(task) << task.error().message;
  EXPECT_EQ(task->input, "");
  EXPECT_EQ(task->task_kind, "task");
  EXPECT_EQ(task->status, "submitted");
  EXPECT_EQ(task->priority, "medium");
  EXPECT_TRUE(task->depends_on.empty());
  EXPECT_TRUE(task->tags.empty());
  EXPECT_FALSE(task->acceptance_criteria || task->parent_task_id || task->agent_kind || task->place ||
               task->branch || task->commit_sha || task->result || task->error_message || task->assignee ||
               task->lease || task->remote_id || task->board_task_id || task->external_source ||
               task->external_id || task->crew_id);

  // Absent values are written as null or an empty list, not omitted. Comparing vectors pins the
  // order too, and since that order is not alphabetical, Json has to keep keys as they were
  // inserted.
  Json j = task_to_json(*task);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, std::vector<std::string>(std::begin(kAllKeys), std::end(kAllKeys)));
  EXPECT_TRUE(j["acceptance_criteria"].is_null());
  EXPECT_TRUE(j["lease"].is_null());

  auto text = task_file_text(*task);
  ASSERT_TRUE(text);
  // The file form ends at the brace, with no newline after it.
  EXPECT_EQ(text->back(), '}');
  EXPECT_NE(text->find("\n  \"depends_on\": [],\n"), std::string::npos) << *text;
}

TEST(LoopTaskRecord, EveryFieldSurvivesTheFileForm) {
  // Every field gets a value other than its default, so one lost on the way out or back breaks the
  // equality below.
  LoopTask t;
  t.id = "t-12345678";
  t.title = "Title \"quoted\"";
  t.input = "line1\nline2";
  t.acceptance_criteria = "tests pass";
  t.task_kind = "subtask";
  t.parent_task_id = "t-parent";
  t.depends_on = {"t-a", "t-b"};
  t.status = "working";
  t.priority = "high";
  t.agent_kind = "claude";
  t.place = "box";
  t.branch = "feature/x";
  t.tags = {"goal:alpha", "x"};
  t.commit_sha = "abc123";
  // The result is free-form JSON: its nested null and the fraction 0.5 must come back unchanged,
  // though a fraction in created_at is refused.
  t.result = Json::parse(R"({"files":[1,2,{"k":null}],"ok":true,"ratio":0.5})");
  t.error_message = "nope";
  t.assignee = "ann";
  t.lease = Lease{"worker-1", 5, 65};
  t.remote_id = "r-1";
  t.board_task_id = "T-4";
  t.external_source = "jira";
  t.external_id = "J-9";
  t.crew_id = "red";
  t.created_at = -3;
  t.updated_at = 1700000000;
  auto text = task_file_text(t);
  ASSERT_TRUE(text);
  auto back = read_task(*text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, t);

  // A copy owns its tags and its lease. If the lease were shared between copies, the holder in t
  // would also read "other".
  LoopTask copy = t;
  copy.tags.push_back("changed");
  copy.lease->holder = "other";
  EXPECT_EQ(t.tags.size(), 2u);
  EXPECT_EQ(t.lease->holder, "worker-1");
}

TEST(LoopTaskRecord, UnreadableFilesNameTheFault) {
  struct Case {
    const char* text;
    // Text the error message must contain. An empty fragment is found in every string, so those
    // rows only check that reading fails.
    const char* fragment;
  };
  // For a field with a default, null is not the same as leaving the key out: the first three rows
  // fail, while a file without those keys reads fine. When several required keys are missing, one
  // is named: the row with only id and updated_at reports title, not created_at.
  const Case cases[] = {
      {R"({"id":"t-1","title":"a","created_at":1,"updated_at":1,"tags":null})", "null"},
      {R"({"id":"t-1","title":"a","created_at":1,"updated_at":1,"status":null})", "null"},
      {R"({"id":"t-1","title":"a","created_at":1,"updated_at":1,"input":null})", "null"},
      {R"({"id":"t-1","title":"a","created_at":1,"updated_at":1,"status":"a","status":"b"})",
       "duplicate field `status`"},
      {R"({"id":"t-1","title":"a","created_at":1.5,"updated_at":1})", "floating"},
      {R"({"id":"t-1","title":"a","created_at":"1","updated_at":1})", "string"},
      {R"({"title":"a","created_at":1,"updated_at":1})", "missing field `id`"},
      {R"({"id":"t-1","updated_at":1})", "missing field `title`"},
      {R"({"id":"t-1","title":"a","updated_at":1})", "missing field `created_at`"},
      {R"({"id":"t-1","title":"a","created_at":1})", "missing field `updated_at`"},
      {R"({"id":"t-1","title":"a","created_at":1,"updated_at":1,"lease":{"holder":"h","acquired_at":1}})",
       "missing field `expires_at`"},
      {R"({"id":"t-1","title":"a","created_at":1,"updated_at":1,"depends_on":[1]})", "integer"},
      {R"([1])", ""},
      {R"({"id":"t-1",)", ""},
  };
  for (const Case& c : cases) {
    auto task = read_task(c.text);
    ASSERT_FALSE(task) << c.text;
    EXPECT_NE(task.error().message.find(c.fragment), std::string::npos) << c.text << " -> " << task.error().message;
  }
}

TEST(LoopTaskRecord, UnknownKeysAreIgnoredAndDroppedOnRewrite) {
  // A repeated unknown key is no error, whereas a repeated known one such as status is. The
  // rewrite is built from the struct, which has no place for "notes".
  auto task = read_task(
      R"({"notes":"x","notes":"y","id":"t-1","title":"a","created_at":1,"updated_at":2,"priority":"low"})");
  ASSERT_TRUE(task) << task.error().message;
  EXPECT_EQ(task->priority, "low");
  auto text = task_file_text(*task);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("notes"), std::string::npos);
}

TEST(LoopTaskRecord, ShortIdAndTerminalStatuses) {
  // Only a leading lower-case "t-" is cut off, so "T-12" stays whole and a bare "t-" leaves an
  // empty string.
  const std::pair<const char*, const char*> ids[] = {
      {"t-0a1b2c3d", "0a1b2c3d"}, {"x-0a1b2c3d", "x-0a1b2c3d"}, {"t", "t"}, {"t-", ""}, {"T-12", "T-12"}};
  for (auto [id, expected] : ids) {
    LoopTask t;
    t.id = id;
    EXPECT_EQ(t.short_id(), expected) << id;
  }
  // The match is exact in case and spelling: "canceled" is terminal, "Completed" and "cancelled"
  // are not. The free function and the member must agree.
  const std::pair<const char*, bool> statuses[] = {
      {"completed", true}, {"failed", true},    {"canceled", true},   {"rejected", true},  {"Completed", false},
      {"cancelled", false}, {"working", false}, {"submitted", false}, {"", false}};
  for (auto [status, terminal] : statuses) {
    EXPECT_EQ(is_terminal(status), terminal) << status;
    LoopTask t;
    t.status = status;
    EXPECT_EQ(t.is_terminal(), terminal) << status;
  }
}

TEST(LoopTaskRecord, ReplyFormIsCompactAndCarriesTheLease) {
  LoopTask t;
  t.id = "t-1";
  t.title = "a";
  t.lease = Lease{"h", 1, 2};
  auto reply = task_reply_text(t);
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find(R"("lease":{"holder":"h","acquired_at":1,"expires_at":2})"), std::string::npos) << *reply;
  // This proves compactness only because no value in the task contains a space.
  EXPECT_EQ(reply->find(' '), std::string::npos);
  EXPECT_TRUE(reply->starts_with(R"({"id":"t-1","title":"a","input":"","acceptance_criteria":null,)")) << *reply;

  auto many = tasks_reply_text({t, t});
  ASSERT_TRUE(many);
  EXPECT_EQ(many->front(), '[');
  EXPECT_EQ(*many, "[" + *reply + "," + *reply + "]");
}

TEST(LoopTaskRecord, LeaseReadsStrictly) {
  // Key order and white space are free; a missing, repeated or null field is refused, as the three
  // checks below show.
  auto lease = read_lease("{\n \"expires_at\": 9, \"holder\": \"w\", \"acquired_at\": 3 }");
  ASSERT_TRUE(lease) << lease.error().message;
  EXPECT_EQ(*lease, (Lease{"w", 3, 9}));
  EXPECT_FALSE(read_lease(R"({"holder":"w","acquired_at":3})"));
  EXPECT_FALSE(read_lease(R"({"holder":"w","holder":"v","acquired_at":3,"expires_at":9})"));
  EXPECT_FALSE(read_lease(R"({"holder":null,"acquired_at":3,"expires_at":9})"));
  auto text = lease_file_text(Lease{"w", 3, 9});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"holder\": \"w\",\n  \"acquired_at\": 3,\n  \"expires_at\": 9\n}");
}

TEST(LoopTaskRecord, SafeIds) {
  for (const char* ok : {"t-0a1b2c3d", "x", "t-a.b"}) EXPECT_TRUE(is_safe_task_id(ok)) << ok;
  // An id becomes part of file names such as t-a.lease.json, so separators, NUL and ".." anywhere
  // in it are refused, while a single dot passes. The explicit length 3 keeps the text after the
  // NUL; without it the string would be just "a".
  for (std::string bad : {std::string(""), std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3),
                          std::string(".."), std::string("t-..x")})
    EXPECT_FALSE(is_safe_task_id(bad)) << bad;
}

}  // namespace
}  // namespace zelk_loop
