// Commit-time capture of the agents' conversations of this folder.

#include <gtest/gtest.h>
#include <memory>
#include <sys/time.h>

#include <nlohmann/json.hpp>

#include "session/transcript_capture/transcript_capture.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk;
using Json = nlohmann::ordered_json;

constexpr std::uint64_t kNow = 1714600000;

void set_mtime(const stdfs::path& p, std::uint64_t secs) {
  struct timeval tv[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
  ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

struct Capture {
  zelk_test::TempDir base;
  stdfs::path work = base.path() / "my_app.x";
  stdfs::path home = base.path() / "home";
  repo::Context ctx;
  Capture() {
    zelk_test::git_init(work);
    stdfs::create_directories(home);
    ctx = repo::Context::at(work);
    ctx.home = home;
    // A clock that moves a second per reading, so that the sessions started
    // one after the other have distinct start times.
    ctx.clock = [tick = std::make_shared<std::uint64_t>(kNow)] {
      return std::chrono::system_clock::time_point(std::chrono::seconds((*tick)++));
    };
  }
  stdfs::path claude_dir() const {
    std::string folder;
    for (char c : work.string()) folder += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return home / ".claude" / "projects" / folder;
  }
  // The transcripts of every session, by agent, in start order.
  std::vector<std::pair<std::string, std::vector<session::TranscriptEntry>>> captured(const session::SessionDerudur& store) {
    std::vector<std::pair<std::string, std::vector<session::TranscriptEntry>>> out;
    auto sessions = store.list_sessions();
    std::reverse(sessions.begin(), sessions.end());
    for (const auto& s : sessions) {
      std::vector<session::TranscriptEntry> entries;
      std::istringstream in(zelk_test::read_text(store.transcript_path(s.session_id)));
      for (std::string line; std::getline(in, line);)
        if (auto e = session::read_transcript_line(line)) entries.push_back(*e);
      out.emplace_back(s.agent_id, std::move(entries));
    }
    return out;
  }
};

TEST(TranscriptCapture, ClaudeThenCodexEachInANewSession) {
  Capture c;
  zelk_test::write_text(c.claude_dir() / "old.jsonl", R"({"type":"user","message":{"content":"stale"}})" "\n");
  set_mtime(c.claude_dir() / "old.jsonl", 100);
  zelk_test::write_text(
      c.claude_dir() / "new.jsonl",
      R"({"type":"user","sessionId":"cc1","timestamp":"42","message":{"content":"fix the bug"}})" "\n"
      R"({"type":"user","message":{"content":[{"type":"tool_result","content":"x"}]}})" "\n"
      R"({"type":"assistant","timestamp":"2024-05-01T10:00:00Z","message":{"content":[{"type":"tool_use"},{"type":"text","text":"done"}]}})" "\n"
      R"({"type":"assistant","message":{"content":[{"type":"text","text":""},{"type":"text","text":"later"}]}})" "\n"
      R"({"type":"system","message":{"content":"no"}})" "\n"
      "not json\n");
  set_mtime(c.claude_dir() / "new.jsonl", 200);
  const stdfs::path codex = c.home / ".codex" / "sessions" / "2024" / "05";
  auto meta = [&](const std::string& cwd) {
    return zelk::json::dump(Json{{"type", "session_meta"}, {"payload", {{"id", "cx"}, {"cwd", cwd}}}}) + "\n";
  };
  auto item = [](const char* role, const Json& content) {
    return zelk::json::dump(Json{{"type", "response_item"},
                                 {"timestamp", "7"},
                                 {"payload", {{"type", "message"}, {"role", role}, {"content", content}}}}) +
           "\n";
  };
  // Newest: only an environment block, so the next older one is taken.
  zelk_test::write_text(codex / "rollout-3.jsonl", meta(c.work.string()) + item("user", "<environment_context>x"));
  set_mtime(codex / "rollout-3.jsonl", 300);
  zelk_test::write_text(codex / "rollout-2.jsonl",
                        meta(c.work.string()) +
                            item("user", Json::array({Json{{"text", "a"}}, Json{{"text", ""}}, Json{{"text", "b"}}})) +
                            item("assistant", "ok") + item("tool", "no"));
  set_mtime(codex / "rollout-2.jsonl", 250);
  zelk_test::write_text(codex / "rollout-9.jsonl", meta("/elsewhere") + item("user", "not ours"));
  set_mtime(codex / "rollout-9.jsonl", 400);
  zelk_test::write_text(codex / "rollout-8.jsonl", "garbage\n" + meta(c.work.string()) + item("user", "late meta"));
  set_mtime(codex / "rollout-8.jsonl", 500);

  const session::SessionDerudur store(c.ctx, 1);
  session::capture_full_transcript(c.ctx, store);
  const auto got = c.captured(store);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "Claude Code");
  ASSERT_EQ(got[0].second.size(), 2u);
  EXPECT_EQ(got[0].second[0], (session::TranscriptEntry{"user", "fix the bug", 42, "cc1"}));
  EXPECT_EQ(got[0].second[1].content, "done");
  EXPECT_GE(got[0].second[1].timestamp, kNow);  // a calendar time stands for the capture's own time
  EXPECT_EQ(got[1].first, "Codex");
  ASSERT_EQ(got[1].second.size(), 2u);
  EXPECT_EQ(got[1].second[0], (session::TranscriptEntry{"user", "a\n\nb", 7, "cx"}));
  EXPECT_EQ(got[1].second[1].content, "ok");
}

TEST(TranscriptCapture, NothingFoundLeavesTheStoreAlone) {
  Capture c;
  stdfs::create_directories(c.home / ".codex" / "sessions");
  stdfs::create_directory_symlink(c.home / ".codex" / "sessions", c.home / ".codex" / "sessions" / "loop");
  const session::SessionDerudur store(c.ctx, 1);
  session::capture_full_transcript(c.ctx, store);
  EXPECT_TRUE(store.list_sessions().empty());

  struct Ts {
    const char* text;
    std::uint64_t want;
  } cases[] = {{"42", 42}, {"+7", 7}, {"", kNow}, {"-1", kNow}, {"1.5", kNow}, {"2024-05-01T10:00:00Z", kNow},
               {"99999999999999999999999", kNow}};
  for (const Ts& t : cases) EXPECT_EQ(session::parse_timestamp(t.text, kNow), t.want) << t.text;
}

}  // namespace
