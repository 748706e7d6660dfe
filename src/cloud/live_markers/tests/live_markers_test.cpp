/*
 * Checks the notices against real marker files in a temporary git checkout and against zone
 * replies parsed from literal JSON. The marker test first reads all four files through notices(),
 * then rewrites single markers and calls count() directly to pin down what is refused.
 */
#include "cloud/live_markers/live_markers.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "zelk_test/support.hpp"

namespace zelk::live_markers {
namespace {

namespace stdfs = std::filesystem;

TEST(LiveMarkers, OnlyCountsAboveZeroMakeNotices) {
  zelk_test::TempDir dir;
  zelk_test::git_init(dir.path());
  const stdfs::path live = dir / ".zelk" / "live";
  // The blanks and newline must be trimmed away, and a count of 1 must give "message" without an
  // s.
  zelk_test::write_file(live / "unread_messages", " 1 \n");
  zelk_test::write_file(live / "sync_pending", "3");
  zelk_test::write_file(live / "impacts_pending", "0");
  zelk_test::write_file(dir / ".zelk" / "sentinel" / "collisions_pending", "2");
  repo::Context ctx = repo::Context::at(dir.path());
  EXPECT_EQ(notices(ctx), (std::vector<std::string>{
                              "TEAM: 1 unread message. Run: zelk msg list",
                              "SYNC: 3 function updates from teammates. Run: zelk live sync pull",
                              "COLLISION: 2 functions being edited by another agent",
                          }));
  // The last text is refused for being longer than 20 characters, so it never reaches the overflow
  // check.
  for (const char* text : {"", "two", "-1", "1.5", "0", "99999999999999999999999"}) {
    zelk_test::write_file(live / "sync_pending", text);
    EXPECT_FALSE(count(live / "sync_pending")) << text;
  }
  // A link is not followed.
  stdfs::remove(live / "impacts_pending");
  // 7 would be a valid count, so an empty result can only come from refusing the link.
  zelk_test::write_file(dir / "elsewhere", "7");
  stdfs::create_symlink(dir / "elsewhere", live / "impacts_pending");
  EXPECT_FALSE(count(live / "impacts_pending"));
}

TEST(LiveMarkers, ZoneAnswersNameModeFileAndClaimant) {
  // The second username is a number and the third element is empty, so both fall back to "?" and
  // "WARN".
  const Json answer = Json::parse(R"({"blocked":true,"conflicts":[{"mode":"block","username":"ann"},{"username":7},{}]})");
  EXPECT_EQ(zone_notices(answer, "src/a.rs"), (std::vector<std::string>{"ZONE BLOCK: src/a.rs claimed by ann",
                                                                        "ZONE WARN: src/a.rs claimed by ?",
                                                                        "ZONE WARN: src/a.rs claimed by ?"}));
  EXPECT_TRUE(zone_notices(Json::parse(R"({"conflicts":{}})"), "f").empty());
}

}  // namespace
}  // namespace zelk::live_markers
