// The daily spend rows and their push in batches, over a fake sender.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "session/usage_push/usage_push.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk;
using Json = nlohmann::ordered_json;

// An exact UTC midnight (a multiple of 86400), so `kToday - d * 86400` is the first second of an
// earlier day and the small offsets added below stay inside that day.
constexpr std::uint64_t kToday = 1714608000;  // 2024-05-02T00:00:00Z
constexpr std::uint64_t kNow = kToday + 3600;

// The timestamp is written as plain seconds; doubled braces are fmt's escape for the literal
// braces of the JSON.
std::string line(std::uint64_t ts, const std::string& model, std::uint64_t in, std::uint64_t out,
                 std::uint64_t cache = 0) {
  return fmt::format(
      R"({{"type":"assistant","timestamp":{},"message":{{"model":"{}","usage":{{"input_tokens":{},"output_tokens":{},"cache_read_input_tokens":{}}}}}}})"
      "\n",
      ts, model, in, out, cache);
}

struct Home {
  zelk_test::TempDir home;
  repo::Context ctx;
  Home() {
    ctx.home = home.path();
    ctx.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
  }
  void log(const std::string& text) { zelk_test::write_text(home.path() / ".claude" / "projects" / "-p" / "t.jsonl", text); }
};

TEST(UsagePush, BatchesOfTwentyAndAFailureAfterForty) {
  Home h;
  std::string text;
  // Forty-five finished days give one sonnet row each, which split as 20 + 20 + 5, so the third
  // request is the last one and the one that fails.
  for (std::uint64_t d = 1; d <= 45; ++d) text += line(kToday - d * 86400 + 60, "claude-sonnet", 1000, 100);
  text += line(kToday - 86400 + 90, "claude-sonnet", 1000, 100);        // same day and model: one row
  text += line(kToday - 2 * 86400, "claude-haiku", 0, 0, 500);           // cache only: not sent
  text += line(kToday + 10, "claude-opus", 5, 5);                        // today: never sent
  h.log(text);
  std::vector<std::size_t> batches;
  int calls = 0;
  auto connect = [&]() -> Result<usage_push::Post> {
    return usage_push::Post([&](const Json& body) -> Result<Json> {
      batches.push_back(body["entries"].size());
      if (++calls == 3) return std::unexpected(Error{"HTTP 500: down"});
      // The counts must be unsigned literals: a signed 19 would not pass the push's number check
      // and would count as 0. The empty id in the first reply must not stop a later reply from
      // supplying one.
      return Json{{"recorded", 19u}, {"duplicate", 1u}, {"developer_id", calls == 1 ? "" : "dev-2"}};
    });
  };
  auto failed = usage_push::push(h.ctx, 60, connect);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "HTTP 500: down — 40 of 45 rows were reported before this and are already saved; re-run to send the rest");
  EXPECT_EQ(batches, (std::vector<std::size_t>{20, 20, 5}));

  // Far below zero, the counter reaches neither 1 nor 3 again, so all three batches succeed and
  // `recorded` becomes 3 * 19 = 57.
  calls = -100;
  batches.clear();
  auto done = usage_push::push(h.ctx, 60, connect);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->sent, 45u);
  EXPECT_EQ(done->recorded, 57u);
  EXPECT_EQ(done->developer_id, "dev-2");

  const auto rows = usage_push::daily_model_spend(h.ctx, 0);
  // The cache-only haiku row is left out of the push but is still a spend row here.
  ASSERT_EQ(rows.size(), 46u);  // 45 sonnet days and the haiku one
  EXPECT_EQ(rows.back().date, "2024-05-01");
  EXPECT_EQ(rows.back().messages, 2u);
  EXPECT_EQ(rows.back().day_start, kToday - 86400);
  EXPECT_EQ(rows[43].model, "claude-haiku");  // 2024-04-30: haiku before sonnet
}

TEST(UsagePush, EntriesAndTheEdgesOfTheWindow) {
  Home h;
  // At the opus rates this costs 0.015 + 0.15 = 0.165, and the five seconds past midnight are
  // floored away in `occurred_at`.
  h.log(line(kToday - 86400 + 5, "claude-opus", 1000, 2000));
  Json sent;
  auto connect = [&]() -> Result<usage_push::Post> {
    return usage_push::Post([&](const Json& body) -> Result<Json> {
      sent = body;
      return Json::object();
    });
  };
  auto done = usage_push::push(h.ctx, 2, connect);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->sent, 1u);
  // A reply without counts adds nothing to `recorded`, while `sent` follows the rows handed over.
  EXPECT_EQ(done->recorded, 0u);
  EXPECT_EQ(nlohmann::ordered_json(sent["entries"][0]).dump(),
            R"({"provider":"anthropic","model":"claude-opus","tokens_in":1000,"tokens_out":2000,"cost_usd":0.165,)"
            R"("external_id":"claude-code:2024-05-01:claude-opus","occurred_at":1714521600})");
  sent = nullptr;
  // With zero days the window starts at now, so yesterday's turn is outside it. The sender is
  // obtained but not called, which is why `sent` stays null.
  auto none = usage_push::push(h.ctx, 0, connect);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->sent, 0u);
  EXPECT_TRUE(sent.is_null());
  auto refused = usage_push::push(h.ctx, 14, [] { return Result<usage_push::Post>(std::unexpected(Error{"no token"})); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no token");
}

}  // namespace
