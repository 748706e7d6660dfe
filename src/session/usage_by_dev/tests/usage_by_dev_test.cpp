// The per-developer aggregate: rebuilt rows of this identity, other
// identities' rows carried over, its window, JSON and table.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "session/usage_by_dev/usage_by_dev.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk;
using usage_by_dev::DevUsageRow;

constexpr std::uint64_t kNow = 1714600000;  // 2024-05-01

TEST(UsageByDev, RefreshRebuildsOwnRowsAndKeepsOthers) {
  zelk_test::TempDir dir;
  zelk_test::git_init(dir.path());
  zelk_test::git(dir.path(), {"config", "user.email", " Me@Example.com "});
  repo::Context ctx = repo::Context::at(dir.path());
  ctx.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
  const session::SessionDerudur store(ctx, 1);
  // No .zelk folder yet: nothing read or written.
  EXPECT_TRUE(usage_by_dev::refresh(ctx, store).rows.empty());
  EXPECT_FALSE(stdfs::exists(dir.path() / ".zelk" / "usage_by_dev.jsonl"));

  auto session = [](std::string id, std::uint64_t started, std::optional<std::string> dev,
                    std::optional<std::string> handle, std::uint64_t out) {
    session::AgentSession s;
    s.session_id = std::move(id);
    s.agent_id = "claude";
    s.started_at = started;
    s.last_activity = started;
    s.developer = std::move(dev);
    s.developer_handle = std::move(handle);
    s.token_usage = session::TokenUsage{0, out, 0, 0, 1};
    return s;
  };
  ASSERT_TRUE(store.save_session(session("a", kNow - 10, "  ANN@x.io", "old-ann", 1000)));
  ASSERT_TRUE(store.save_session(session("b", kNow - 5, "ann@x.io", "Ann", 2000)));
  ASSERT_TRUE(store.save_session(session("c", kNow - 40 * 86400, std::nullopt, std::nullopt, 0)));
  const stdfs::path file = dir.path() / ".zelk" / "usage_by_dev.jsonl";
  zelk_test::write_text(
      file,
      R"({"month":"2024-04","developer":"bob@x.io","agent_id":"codex","origin":"bob@x.io","cost_usd":1,"sessions":1})" "\n"
      R"({"month":"2024-04","developer":"me@example.com","agent_id":"claude","sessions":9})" "\r\n"
      R"({"month":"2024-04","developer":"carol@x.io","agent_id":"claude","sessions":3})" "\n"
      R"({"month":"2024-04","developer":"me@example.com","agent_id":"claude","origin":"me@example.com"})" "\n"
      R"({"month":"2024-04","developer":"x","agent_id":"claude","sessions":1,"sessions":2})" "\n"
      R"({"month":"2024-04","developer":"y"})" "\n");
  const auto done = usage_by_dev::refresh(ctx, store);
  EXPECT_FALSE(done.write_error);
  EXPECT_EQ(done.self, "me@example.com");
  ASSERT_EQ(done.rows.size(), 4u);
  EXPECT_EQ(done.rows[0].month, "2024-03");  // c: the identity's own e-mail and handle
  EXPECT_EQ(done.rows[0].developer, "me@example.com");
  EXPECT_EQ(done.rows[0].handle, "me");
  EXPECT_EQ(done.rows[1].developer, "bob@x.io");
  EXPECT_EQ(done.rows[2].developer, "carol@x.io");  // an empty origin owned by another developer stays
  const DevUsageRow& ann = done.rows[3];
  EXPECT_EQ(ann.developer, "ann@x.io");
  EXPECT_EQ(ann.sessions, 2u);
  EXPECT_EQ(ann.output_tokens, 3000u);
  EXPECT_EQ(ann.handle, "ann");  // the newest session's
  EXPECT_EQ(ann.origin, "me@example.com");
  EXPECT_EQ(ann.updated_at, kNow);
  EXPECT_EQ(usage_by_dev::load_rows(file).size(), 4u);
  EXPECT_EQ((stdfs::status(file).permissions() & stdfs::perms::all), stdfs::perms::owner_read | stdfs::perms::owner_write);

  EXPECT_EQ(usage_by_dev::rows_in_window(done.rows, kNow - 3600).size(), 1u);        // May only
  EXPECT_EQ(usage_by_dev::rows_in_window(done.rows, kNow - 20 * 86400).size(), 3u);  // from April, whole months
  EXPECT_EQ(usage_by_dev::rows_in_window(done.rows, std::nullopt).size(), 4u);
}

TEST(UsageByDev, JsonAndTable) {
  DevUsageRow a{"2024-05", "ann@x.io", "ann", "claude", 1500, 500, 0, 0.123456, 1, 7, "ann@x.io", std::nullopt};
  DevUsageRow b{"2024-04", "ann@x.io", "", "claude", 1000, 1000, 0, 0.5, 2, 7, "other@x.io", std::nullopt};
  DevUsageRow c{"2024-05", "", "", "codex", 0, 0, 0, 0.0, 1, 7, "", std::nullopt};
  const auto j = usage_by_dev::rows_to_json({a});
  EXPECT_EQ(j.dump(),
            R"([{"month":"2024-05","developer":"ann@x.io","handle":"ann","agent_id":"claude","input_tokens":1500,)"
            R"("output_tokens":500,"cache_read_tokens":0,"cost_usd":0.1235,"sessions":1,"updated_at":7}])");
  EXPECT_NE(usage_by_dev::row_line(a).find("\"cost_usd\":0.123456,"), std::string::npos);  // the file keeps it whole
  std::ostringstream out;
  usage_by_dev::print_by_dev(out, {a, b, c}, false);
  EXPECT_EQ(out.str(),
            "\n  👥 By Developer\n"
            "    (unattributed)     ░░░░░░░░░░░░  $0.0000  (1 session, 0k tok)\n"
            "      ↳ codex      2024-05  $0.0000  (0k in / 0k out)\n"
            "    ann                ████████████  $0.6235  (3 sessions, 4k tok)\n"
            "      ↳ claude     2024-05  $0.1235  (1k in / 0k out)\n"
            "      ↳ claude     2024-04  $0.5000  (1k in / 1k out)\n");
  std::ostringstream none;
  usage_by_dev::print_by_dev(none, {}, false);
  EXPECT_EQ(none.str(), "  ℹ No per-developer usage yet — rows appear after agent sessions run in this repo.\n");
}

}  // namespace
