// Reading and writing the orchestration session, duo and daemon-state records.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orchestrate/orchestrate_records/orchestrate_records.hpp"
#include "zelk/json.hpp"

namespace {

namespace rec = zelk::orchestrate_records;
using zelk::Json;

// Checks the record readers and writers by feeding them JSON text and comparing what comes back.
// The session cases start from one small valid session, built by session_with around this wave,
// and drop, add or replace pieces of it. Round-trip tests read a record, write it and read it
// again to show that nothing is lost. Listing order and the reading of planned waves are checked
// against fixed results.
const char* kWave = R"({"id":1,"action":"a","files":["f"],"functions":[],"verify":"make","assigned_agent":"claude_code",
  "status":"pending","logs":"","retry_count":0})";

// Dropping is done on the parsed object and adding on the dumped text, because a Json object
// cannot hold the repeated key that one case needs.
std::string session_with(const std::string& extra, const std::string& strategy = R"("round_robin")",
                         const std::string& drop = "") {
  Json s = Json::parse(std::string(R"({"id":"6f1c2b9e-0000-4000-8000-000000000001","objective":"o","strategy":)") +
                       strategy + R"(,"status":"paused","waves":[)" + kWave +
                       R"(],"current_wave":0,"created_at":5,"updated_at":6,"agents_available":["gemini_cli"]})");
  if (!drop.empty()) s.erase(drop);
  std::string text = s.dump();
  // Cuts the closing brace, appends the extra members and closes the object again: `{"a":1}` with
  // `"b":2` becomes `{"a":1,"b":2}`.
  if (!extra.empty()) text = text.substr(0, text.size() - 1) + "," + extra + "}";
  return text;
}

// The text searched for must be present: otherwise find gives npos and replace throws
// std::out_of_range, so a case cannot quietly test unchanged text. The dumped text has no spaces,
// so a pattern must have none after its colon.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

TEST(OrchestrateRecords, SessionReadingCases) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // "" when it reads
  };
  // An error here is a fragment looked for in the message, not the whole of it. The last row has
  // both an unknown key and a negative time, and expects the complaint to be about the number.
  const std::vector<Case> cases = {
      {"wave-mode file", session_with(""), ""},
      {"duo keys", session_with(R"("mode":"duo","tasks":[],"rounds":[{"id":1,"task_ids":[2],"relay_context":"c"}],)"
                                R"("relay_log":[],"token_stats":null)"), ""},
      {"no agents_available", session_with("", R"("round_robin")", "agents_available"), "agents_available"},
      {"no current_wave", session_with("", R"("round_robin")", "current_wave"), "current_wave"},
      {"manual with empty list", session_with("", R"({"manual":[]})"), ""},
      {"bare manual", session_with("", R"("manual")"), "manual"},
      {"unknown strategy", session_with("", R"({"auto":[]})"), ""},
      {"repeated key", session_with(R"("objective":"again")"), "duplicate field `objective`"},
      {"capitalised status", replaced(session_with(""), "\"paused\"", "\"Paused\""), "unknown variant `Paused`"},
      {"negative time and an unknown key", replaced(session_with(R"("unknown_key":1)"), "\"created_at\":5", "\"created_at\":-5"),
       "integer `-5`"},
  };
  for (const Case& c : cases) {
    auto r = rec::parse_session(c.text);
    // An empty error otherwise means the text must read, so this row is picked out by name: it
    // must be refused, with no wording fixed.
    if (c.name == "unknown strategy") {
      EXPECT_FALSE(r) << c.name;
      continue;
    }
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().message);
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.name << ": " << r.error().message;
    }
  }
}

TEST(OrchestrateRecords, AWaveModeSessionWritesAllFourteenKeys) {
  // The input has nine session keys; mode, tasks, rounds, relay_log and token_stats are absent and
  // must be filled in to make fourteen.
  auto s = rec::parse_session(session_with("", R"({"manual":["gemini_cli","claude_code"]})"));
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->mode, rec::OrchestrateMode::Wave);
  EXPECT_FALSE(s->token_stats);
  EXPECT_EQ(rec::display(s->status), "Paused");
  const Json out = rec::to_json(*s);
  std::vector<std::string> keys;
  for (auto& [k, v] : out.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "objective", "strategy", "status", "waves", "current_wave",
                                            "created_at", "updated_at", "agents_available", "mode", "tasks", "rounds",
                                            "relay_log", "token_stats"}));
  EXPECT_EQ(out["strategy"], Json::parse(R"({"manual":["gemini_cli","claude_code"]})"));
  EXPECT_EQ(out["mode"], "wave");
  EXPECT_TRUE(out["token_stats"].is_null());
  EXPECT_EQ(out["status"], "paused");
  // The wave's six optionals were absent and come back as null; the file reads back the same.
  for (const char* k : {"review_summary", "risk_score", "started_at", "completed_at", "git_ref_before", "usage"}) {
    EXPECT_TRUE(out["waves"][0][k].is_null()) << k;
  }
  const std::string text = rec::session_text(*s);
  EXPECT_NE(text.back(), '\n');
  auto again = rec::parse_session(text);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again == *s);
}

TEST(OrchestrateRecords, DuoRecordReadingCases) {
  struct Case {
    std::string what;
    std::string text;
    bool reads;
  };
  // Rows of one kind differ by a small change: usage reads with an integer cost of 0, but not
  // without the cost or with 1.5 tokens. Enumeration spellings must match in full, so `Question`
  // and `claude` are refused.
  const std::vector<Case> cases = {
      {"usage", R"({"input_tokens":1,"output_tokens":2,"total_tokens":3,"cost_usd":0})", true},
      {"usage", R"({"input_tokens":1,"output_tokens":2,"total_tokens":3})", false},
      {"usage", R"({"input_tokens":1.5,"output_tokens":2,"total_tokens":3,"cost_usd":0})", false},
      {"task", R"({"id":1,"action":"a","agent":"gemini_cli","depends_on":[],"status":"done","output":"","retry_count":0})", true},
      {"task", R"({"id":1,"action":"a","agent":"gemini_cli","depends_on":[],"status":"done","output":""})", false},
      {"task", R"({"id":1,"action":"a","agent":"gemini_cli","depends_on":[],"status":"done","retry_count":0})", false},
      {"relay", R"({"from":"claude_code","to":"gemini_cli","content":"c","round_id":1,"msg_type":"question"})", true},
      {"relay", R"({"from":"claude_code","to":"gemini_cli","content":"c","round_id":1,"msg_type":"Question"})", false},
      {"relay", R"({"from":"claude","to":"gemini_cli","content":"c","round_id":1,"msg_type":"answer"})", false},
  };
  for (const Case& c : cases) {
    auto node = zelk::json::parse_node(c.text);
    ASSERT_TRUE(node);
    bool ok = c.what == "usage" ? rec::read_usage(*node).has_value()
              : c.what == "task" ? rec::read_task(*node).has_value()
                                 : rec::read_relay(*node).has_value();
    EXPECT_EQ(ok, c.reads) << c.text;
  }
  auto usage = rec::read_usage(*zelk::json::parse_node(cases[0].text));
  EXPECT_EQ(usage->saved_by_handover, 0u);
  // Fixes the exact text of a default task, so a changed default, key order or left-out null shows
  // up.
  EXPECT_EQ(zelk::json::dump(rec::to_json(rec::DuoTask{})),
            R"({"id":0,"action":"","agent":"claude_code","depends_on":[],"status":"pending","output":"",)"
            R"("relay_summary":null,"started_at":null,"completed_at":null,"retry_count":0,"usage":null,"summary":null})");
}

TEST(OrchestrateRecords, ListingOrderAndPlannedWaves) {
  std::vector<rec::OrchestrationSession> s(4);
  // Each id is its index here, so the sorted ids show where the items came from: the two at 300
  // keep their order as 1 then 3, then 200 gives 2 and 100 gives 0.
  const std::uint64_t times[] = {100, 300, 200, 300};
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i].created_at = times[i];
    s[i].id = std::to_string(i);
  }
  rec::sort_for_listing(s);
  EXPECT_EQ(s[0].id + s[1].id + s[2].id + s[3].id, "1320");

  // A bad piece costs only itself: the 3 is dropped while `a` and `b` stay, and a verify of 7
  // falls back to the default. Text in place of an object gives all defaults.
  const std::vector<std::pair<std::string, rec::PlannedWave>> cases = {
      {R"({"action":"x","files":["a",3,"b"]})", {"x", {"a", "b"}, {}, "cargo build"}},
      {R"({"verify":7})", {"", {}, {}, "cargo build"}},
      {R"("text")", {}},
      {R"({"action":"y","functions":["f"],"verify":"make"})", {"y", {}, {"f"}, "make"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(rec::planned_wave(Json::parse(text)), want) << text;
}

TEST(OrchestrateRecords, DaemonStateReadingCases) {
  // The worker is given as an array and read by position, so `ENG-1` in second place becomes the
  // identifier. The recent entry is an object with its four optional keys left out.
  const std::string full =
      R"({"running":true,"tracker":"linear","project_slug":"p","poll_interval_ms":30000,"max_concurrent":2,)"
      R"("workers":[["i1","ENG-1","t",5,2]],"recent":[{"issue_id":"i2","identifier":"ENG-2","success":true,)"
      R"("duration_secs":9}],"completed_count":1,"failed_count":0,"total_tokens":0,"total_cost":0.0,"updated_at":7})";
  auto d = rec::parse_daemon_state(full);
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->workers[0].identifier, "ENG-1");
  EXPECT_FALSE(d->recent[0].pr_url);
  EXPECT_FALSE(d->recent[0].tokens);
  const Json out = rec::to_json(*d);
  EXPECT_EQ(out["recent"][0], Json::parse(R"({"issue_id":"i2","identifier":"ENG-2","success":true,"pr_url":null,)"
                                          R"("error":null,"duration_secs":9,"tokens":null,"cost":null})"));
  auto again = rec::parse_daemon_state(zelk::json::dump(out));
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again == *d);
  // total_tokens is taken out of otherwise good text, and the error must name it.
  Json no_total = Json::parse(full);
  no_total.erase("total_tokens");
  auto bad = rec::parse_daemon_state(no_total.dump());
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("total_tokens"), std::string::npos);
}

}  // namespace
