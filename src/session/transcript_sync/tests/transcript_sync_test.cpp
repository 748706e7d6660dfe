// The transcript sync against the loopback stub: priming, appends, the cap
// of one call, refusals, truncation and concurrent marks.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "session/transcript_sync/transcript_sync.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk::transcript_sync;

std::string user_line(const std::string& text) {
  return fmt::format(R"({{"type":"user","timestamp":"2024-05-01T10:00:00Z","message":{{"role":"user","content":"{}"}}}})"
                     "\n",
                     text);
}

void append(const stdfs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::app | std::ios::binary);
  out << text;
}

struct Fixture {
  zelk_test::TempDir home;
  std::atomic<int> seen{0};
  std::function<bool(int, const zelk_test::StubRequest&)> accept = [](int, const zelk_test::StubRequest&) {
    return true;
  };
  zelk_test::StubHttpServer stub{[this](const zelk_test::StubRequest& r) {
    const int n = ++seen;
    if (!accept(n, r)) return zelk_test::StubResponse{500, R"({"error":"no"})", {}};
    return zelk_test::StubResponse{200, R"({"ok":true})", {}};
  }};
  zelk::repo::Context ctx;
  stdfs::path transcript;
  Fixture() {
    ctx.home = home.path();
    ctx.cwd = home.path();
    ctx.env["ZELK_CLOUD_URL"] = stub.origin();
    ctx.env["ZELK_CLOUD_TOKEN"] = "tok";
    transcript = home.path() / "t.jsonl";
    zelk_test::write_text(transcript, user_line("before"));
  }
  Cloud cloud() const {
    Cloud c{stub.origin(), std::nullopt};
    if (auto t = ctx.env.find("ZELK_CLOUD_TOKEN"); t != ctx.env.end()) c.token = t->second;
    return c;
  }
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& r : stub.requests()) out.push_back((*zelk::json::parse(r.body))["body"].get<std::string>());
    return out;
  }
  std::optional<std::uint64_t> mark(const std::string& key) const {
    auto doc = zelk::json::parse(zelk_test::read_text(home.path() / ".zelk" / "transcript_offsets.json"));
    if (!doc || !doc->contains(key)) return std::nullopt;
    return (*doc)[key].get<std::uint64_t>();
  }
};

TEST(TranscriptSync, PrimesThenSendsOnlyCompleteAppendedLines) {
  Fixture f;
  auto first = sync_as(f.ctx, f.cloud(), "a b/c", f.transcript, false, std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->primed);
  EXPECT_TRUE(f.stub.requests().empty());

  append(f.transcript, user_line("one") +
                           R"({"type":"assistant","message":{"content":[{"type":"text","text":"t1"},)"
                           R"({"type":"tool_use","name":"Read","input":{"path":"x"}},{"type":"text","text":"t2"}]}})"
                           "\n" +
                           user_line("<command-name>/clear</command-name>") + R"({"type":"user","message":{"content":"part)");
  auto second = sync_as(f.ctx, f.cloud(), "a b/c", f.transcript, false, std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->turns_sent, 4u);
  EXPECT_EQ(f.bodies(), (std::vector<std::string>{"one", "t1", R"({"name":"Read","input":{"path":"x"}})", "t2"}));
  const auto reqs = f.stub.requests();
  EXPECT_EQ(reqs[0].target, "/api/v2/sessions/a%20b%2Fc/messages");
  EXPECT_EQ(reqs[0].headers.at("authorization"), "Bearer tok");
  EXPECT_EQ(reqs[0].body, R"({"role":"user","body":"one","source":"zelk-cli","created_at":"2024-05-01T10:00:00Z"})");
  EXPECT_EQ(zelk::json::parse(reqs[2].body)->at("role"), "tool_use");

  append(f.transcript, "ial\"}}\n");
  auto third = sync_as(f.ctx, f.cloud(), "a b/c", f.transcript, false, std::nullopt);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->turns_sent, 1u);
  EXPECT_EQ(f.bodies().back(), "partial");
  EXPECT_EQ(f.mark("a b/c"), stdfs::file_size(f.transcript));
}

TEST(TranscriptSync, ASmallAppendToALargeTranscriptIsReadFromTheMark) {
  Fixture f;
  // 20 MiB before the mark: more than one call may read, so the new turn
  // arrives only when the read starts at the mark.
  std::string big;
  while (big.size() < (20u << 20)) big += user_line(std::string(1000, 'x'));
  zelk_test::write_text(f.transcript, big);
  auto first = sync_as(f.ctx, f.cloud(), "big", f.transcript, false, std::nullopt);
  ASSERT_TRUE(first && first->primed);
  // The old bytes are garbled in place (same size): none of them is read again.
  {
    std::fstream io(f.transcript, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(0);
    io << std::string(4096, '#');
  }
  append(f.transcript, user_line("new"));
  auto second = sync_as(f.ctx, f.cloud(), "big", f.transcript, false, std::nullopt);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->turns_read, 1u);
  EXPECT_EQ(second->turns_sent, 1u);
  EXPECT_EQ(f.bodies(), (std::vector<std::string>{"new"}));
}

TEST(TranscriptSync, ThreeHundredTurnsArriveOnceEachInTwoCalls) {
  Fixture f;
  ASSERT_TRUE(sync_as(f.ctx, f.cloud(), "s", f.transcript, false, std::nullopt));
  std::string lines;
  for (int i = 0; i < 300; ++i) lines += user_line(fmt::format("turn {}", i));
  append(f.transcript, lines);
  auto one = sync_as(f.ctx, f.cloud(), "s", f.transcript, false, std::nullopt);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->turns_read, 300u);
  EXPECT_EQ(one->turns_sent, 240u);
  EXPECT_EQ(one->turns_deferred, 60u);
  auto two = sync_as(f.ctx, f.cloud(), "s", f.transcript, false, std::nullopt);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->turns_sent, 60u);
  const auto bodies = f.bodies();
  ASSERT_EQ(bodies.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(bodies[static_cast<std::size_t>(i)], fmt::format("turn {}", i));
}

TEST(TranscriptSync, ARefusedTurnKeepsItsWholeLineForTheNextCall) {
  Fixture f;
  ASSERT_TRUE(sync_as(f.ctx, f.cloud(), "s", f.transcript, false, std::nullopt));
  const std::size_t primed = stdfs::file_size(f.transcript);
  const std::string first = user_line("alone");
  append(f.transcript, first +
                           R"({"type":"assistant","message":{"content":[{"type":"text","text":"x1"},)"
                           R"({"type":"tool_use","name":"Bash","input":{}},{"type":"text","text":"x2"}]}})"
                           "\n");
  // The second turn of the two-turn line is refused once.
  f.accept = [](int n, const zelk_test::StubRequest&) { return n != 3; };
  auto one = sync_as(f.ctx, f.cloud(), "s", f.transcript, false, std::nullopt);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->turns_sent, 2u);
  EXPECT_EQ(f.mark("s"), primed + first.size());  // not past the line of the refused turn
  auto two = sync_as(f.ctx, f.cloud(), "s", f.transcript, false, std::nullopt);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->turns_sent, 3u);
  std::set<std::string> got;
  for (const auto& b : f.bodies()) got.insert(b);
  EXPECT_TRUE(got.contains("x2")) << "a turn after the refusal was lost";
}

TEST(TranscriptSync, ATruncatedTranscriptStartsOver) {
  Fixture f;
  ASSERT_TRUE(sync_as(f.ctx, f.cloud(), "s", f.transcript, false, std::nullopt));
  append(f.transcript, user_line("a") + user_line("b"));
  ASSERT_TRUE(sync_as(f.ctx, f.cloud(), "s", f.transcript, false, std::nullopt));
  zelk_test::write_text(f.transcript, user_line("new"));  // shorter than the mark
  auto again = sync_as(f.ctx, f.cloud(), "s", f.transcript, false, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->turns_sent, 1u);
  EXPECT_EQ(f.bodies().back(), "new");
}

TEST(TranscriptSync, SessionAndSubagentSyncsAtOnceKeepBothMarks) {
  Fixture f;
  const stdfs::path sub = f.home.path() / "sub.jsonl";
  zelk_test::write_text(sub, user_line("s0"));
  const Attribution who{"agent-7", "Explore", "look around"};
  std::thread a([&] {
    for (int i = 0; i < 30; ++i) {
      append(f.transcript, user_line(fmt::format("m{}", i)));
      (void)sync_as(f.ctx, f.cloud(), "s", f.transcript, false, std::nullopt);
    }
  });
  std::thread b([&] {
    for (int i = 0; i < 30; ++i) {
      append(sub, user_line(fmt::format("w{}", i)));
      (void)sync_as(f.ctx, f.cloud(), "s", sub, false, who);
    }
  });
  a.join();
  b.join();
  // One last call each: everything after the first call's mark arrives once.
  ASSERT_TRUE(sync_as(f.ctx, f.cloud(), "s", f.transcript, false, std::nullopt));
  ASSERT_TRUE(sync_as(f.ctx, f.cloud(), "s", sub, false, who));
  EXPECT_EQ(f.mark("s"), stdfs::file_size(f.transcript));
  EXPECT_EQ(f.mark("s::agent-7"), stdfs::file_size(sub));
  std::multiset<std::string> got;
  for (const auto& x : f.bodies()) got.insert(x);
  for (const auto& x : got) EXPECT_EQ(got.count(x), 1u) << x;
  const auto reqs = f.stub.requests();
  for (const auto& r : reqs) {
    if (r.body.find("\"w") == std::string::npos) continue;
    EXPECT_NE(r.body.find(R"("subagent_id":"agent-7","subagent_type":"Explore","subagent_description":"look around")"),
              std::string::npos);
  }
}

TEST(TranscriptSync, OffSwitchAndMissingTranscriptAndNoToken) {
  Fixture f;
  f.ctx.env["ZELK_NO_TRANSCRIPT_SYNC"] = "";
  auto off = sync_as(f.ctx, f.cloud(), "s", f.home.path() / "missing", false, std::nullopt);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->primed);
  f.ctx.env.erase("ZELK_NO_TRANSCRIPT_SYNC");
  auto missing = sync_as(f.ctx, f.cloud(), "s", f.home.path() / "missing", false, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no transcript at " + (f.home.path() / "missing").string());
  f.ctx.env.erase("ZELK_CLOUD_TOKEN");
  auto backfill = sync_as(f.ctx, f.cloud(), "s", f.transcript, true, std::nullopt);
  ASSERT_TRUE(backfill);
  EXPECT_EQ(backfill->turns_read, 1u);
  EXPECT_EQ(backfill->turns_sent, 0u);
  EXPECT_FALSE(f.mark("s"));
}

}  // namespace
