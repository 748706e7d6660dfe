// The agent version store: first sightings, changes announced once, the file
// it keeps, and the page's comparison against scripted programs on PATH.
#include <gtest/gtest.h>

#include <thread>

#include "support.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_agents/agent_versions.hpp"

namespace zelk_agents::agent_versions {
namespace {

namespace stdfs = std::filesystem;
using testing::RecordingSink;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_script;

std::chrono::system_clock::time_point at_ms(std::int64_t ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

class VersionStore : public ::testing::Test {
 protected:
  // A program whose version is whatever the test last wrote.
  VersionStore() {
    write_script(program, "cat '" + (tmp.path() / "version.txt").string() + "'");
    set_version("agent 1.0\n");
  }
  void set_version(const std::string& text) { testing::write_file(tmp.path() / "version.txt", text); }
  stdfs::path store_file() const { return tmp.path() / "home" / ".zelk" / "agent-versions.json"; }

  TempDir tmp;
  const stdfs::path program = tmp.path() / "bin" / "agent";
  std::int64_t now_ms = 1700000000123;
  Clock clock = [this] { return at_ms(now_ms); };
};

// The store never reads the system clock itself: without a clock of the
// caller's a sighting is recorded at time 0.
TEST_F(VersionStore, WithoutAClockSightingsAreTimedZero) {
  RecordingSink sink;
  AgentVersionStore store(bin_resolve::Lookup{std::nullopt, tmp.path() / "home"}, nullptr);
  store.record_and_check(sink, "agent", program.string());
  EXPECT_EQ(store.snapshot(), (Versions{{"agent", {"agent 1.0", 0u}}}));
}

TEST_F(VersionStore, FirstSightingSameVersionAndChange) {
  RecordingSink sink;
  AgentVersionStore store(bin_resolve::Lookup{std::nullopt, tmp.path() / "home"}, clock);

  store.record_and_check(sink, "agent", program.string());
  EXPECT_TRUE(sink.events().empty());
  auto saved = parse_store(zelk_test::read_text(store_file()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (Versions{{"agent", {"agent 1.0", 1700000000123u}}}));
  EXPECT_EQ(zelk_test::read_text(store_file()),
            "{\n  \"agent\": {\n    \"recorded\": \"agent 1.0\",\n    \"recorded_at_ms\": 1700000000123\n  }\n}");

  // The same version again: no write, no event.
  stdfs::remove(store_file());
  now_ms += 5;
  store.record_and_check(sink, "agent", program.string());
  EXPECT_FALSE(stdfs::exists(store_file()));
  EXPECT_TRUE(sink.events().empty());

  set_version("agent 1.1 (build 7)\n");
  store.record_and_check(sink, "agent", program.string());
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].first, "agent-version-changed");
  EXPECT_EQ(sink.events()[0].second.dump(),
            R"j({"agent_id":"agent","from":"agent 1.0","to":"agent 1.1 (build 7)","at_ms":1700000000128})j");
  EXPECT_EQ(parse_store(zelk_test::read_text(store_file())).value(),
            (Versions{{"agent", {"agent 1.1 (build 7)", 1700000000128u}}}));

  // A program that prints nothing records nothing.
  set_version("");
  store.record_and_check(sink, "agent", program.string());
  store.record_and_check(sink, "missing", (tmp.path() / "nowhere").string());
  EXPECT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(store.snapshot().size(), 1u);
}

TEST_F(VersionStore, WhatTheFileHoldsAtStart) {
  struct Case {
    std::string file;
    bool event;  // a change against what the file recorded
  };
  const std::vector<Case> cases = {
      {R"({"agent":{"recorded":"agent 0.9","recorded_at_ms":1}})", true},
      {R"({"agent":["agent 0.9",1]})", true},
      {R"({"agent":{"recorded":null}})", false},  // null recorded: a first sighting
      {R"({"agent":{}})", false},
      {R"({"agent":{"recorded":"agent 0.9","recorded":"x"}})", false},  // a key twice: unreadable
      {R"({"agent":["agent 0.9"]})", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    testing::write_file(store_file(), c.file);
    RecordingSink sink;
    AgentVersionStore store(bin_resolve::Lookup{std::nullopt, tmp.path() / "home"}, clock);
    store.record_and_check(sink, "agent", program.string());
    EXPECT_EQ(sink.events().size(), c.event ? 1u : 0u) << c.file;
    EXPECT_EQ(parse_store(zelk_test::read_text(store_file())).value().at("agent").recorded, "agent 1.0") << c.file;
  }
}

TEST_F(VersionStore, WithoutAHomeChangesAreStillAnnounced) {
  RecordingSink sink;
  AgentVersionStore store(bin_resolve::Lookup{}, clock);
  store.record_and_check(sink, "agent", program.string());
  set_version("agent 2.0\n");
  store.record_and_check(sink, "agent", program.string());
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].second["to"], "agent 2.0");
  EXPECT_FALSE(stdfs::exists(tmp.path() / "home"));
}

// Recordings of different agents finishing together each write the whole
// map; the file always holds one complete copy, never a mix of two.
TEST_F(VersionStore, ConcurrentRecordingsLeaveOneCompleteFile) {
  RecordingSink sink;
  AgentVersionStore store(bin_resolve::Lookup{std::nullopt, tmp.path() / "home"}, clock,
                          [](const std::string& program) { return std::optional<std::string>(program + " 1.0"); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        const std::string id = "agent-" + std::to_string(t) + "-" + std::to_string(round);
        store.record_and_check(sink, id, id);
      }
    });
  }
  for (auto& t : threads) t.join();
  auto saved = parse_store(zelk_test::read_text(store_file()));
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_FALSE(saved->empty());
  for (const auto& [id, record] : *saved) EXPECT_EQ(record.recorded, id + " 1.0");
  EXPECT_EQ(store.snapshot().size(), 160u);
  EXPECT_TRUE(sink.events().empty());
  std::size_t files = 0;
  for (const auto& entry : stdfs::directory_iterator(store_file().parent_path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

TEST_F(VersionStore, VersionsAgainstTheProgramsOnPath) {
  const stdfs::path bin = tmp.path() / "path";
  write_script(bin / "claude", "echo 'claude 1.0.3 (Claude Code)'");
  write_script(bin / "gemini", "echo 'gemini 0.4' >&2");
  write_script(bin / "cursor-agent", "echo 2025.1");
  ScopedEnv decoy("PATH", (tmp.path() / "decoy").string());  // programs are found on the caller's PATH

  // No store file: nothing recorded, nothing changed.
  AgentVersionStore empty(bin_resolve::Lookup{bin.string(), tmp.path() / "empty-home"}, clock);
  std::vector<AgentVersionStatus> expected = {
      {"claude", std::nullopt, "claude 1.0.3 (Claude Code)", false},
      {"gemini", std::nullopt, "gemini 0.4", false},
      {"codex", std::nullopt, std::nullopt, false},
      {"cursor", std::nullopt, "2025.1", false},
      {"kimi", std::nullopt, std::nullopt, false},
  };
  EXPECT_EQ(empty.versions_get(), expected);

  testing::write_file(store_file(), R"({"claude":{"recorded":"claude 1.0.3","recorded_at_ms":1},)"
                                    R"("codex":{"recorded":"0.1","recorded_at_ms":1},)"
                                    R"("cursor":{"recorded":"2025.1","recorded_at_ms":1}})");
  AgentVersionStore store(bin_resolve::Lookup{bin.string(), tmp.path() / "home"}, clock);
  expected[0] = {"claude", "claude 1.0.3", "claude 1.0.3 (Claude Code)", true};  // the whole line is compared
  expected[2] = {"codex", "0.1", std::nullopt, false};                           // not installed
  expected[3] = {"cursor", "2025.1", "2025.1", false};
  const auto got = store.versions_get();
  EXPECT_EQ(got, expected);
  EXPECT_EQ(to_json(got)[0].dump(),
            R"j({"agent_id":"claude","recorded":"claude 1.0.3","current":"claude 1.0.3 (Claude Code)","changed":true})j");
}

}  // namespace
}  // namespace zelk_agents::agent_versions
