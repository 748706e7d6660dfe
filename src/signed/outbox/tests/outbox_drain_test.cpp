// Delivering the queue: routes per kind, what each answer does to an entry,
// and the counts that the listing and the flush report.

#include <gtest/gtest.h>

#include <limits>

#include "signed/outbox/outbox.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace zelk::outbox {
namespace {

namespace stdfs = std::filesystem;

// The count goes by file name alone: the two temporaries and notes.txt are passed over, while the
// directory x.json and the unreadable 1-event-x.json count. Listing reads the files, so it deletes
// the broken one and the count falls from 2 to 1. Counting must not create `.zelk`, which the
// first two checks hold.
TEST(OutboxCount, CountsEntryNamesWithoutMakingTheFolder) {
  zelk_test::TempDir dir;
  EXPECT_EQ(len(dir.path()), 0u);
  EXPECT_FALSE(stdfs::exists(dir / ".zelk"));
  const stdfs::path box = dir / ".zelk" / "outbox";
  zelk_test::write_file(box / ".tmp-123-event-abc.json", "{}");
  zelk_test::write_file(box / "123-event-abc.json.tmp", "{}");
  zelk_test::write_file(box / "notes.txt", "{}");
  // A directory with an entry's name is counted, but listing neither returns nor deletes it, so it
  // is the 1 left at the end.
  stdfs::create_directories(box / "x.json");
  zelk_test::write_file(box / "1-event-x.json", "not json");
  EXPECT_EQ(len(dir.path()), 2u);  // x.json and the broken entry
  EXPECT_TRUE(list(dir.path()).empty());
  EXPECT_EQ(len(dir.path()), 1u);  // the broken entry went with the listing
  EXPECT_TRUE(stdfs::exists(box / ".tmp-123-event-abc.json"));
  EXPECT_TRUE(stdfs::exists(box / "123-event-abc.json.tmp"));
}

TEST(OutboxAttempt, SaturatesAndKeepsTheEntryWhole) {
  zelk_test::TempDir dir;
  const stdfs::path box = dir / ".zelk" / "outbox";
  // 4294967295 is 2^32 - 1, where one more would wrap an unsigned 32-bit count to 0. The text
  // leaves out last_attempt_ms, which the bump then has to write as 77.
  zelk_test::write_file(box / "1-event-a.json",
                        R"({"kind":"event","body":{"k":[1,2]},"created_ms":1,"attempts":4294967295})");
  auto bumped = bump_attempt(box / "1-event-a.json", 77);
  ASSERT_TRUE(bumped) << bumped.error().message;
  EXPECT_EQ(*bumped, std::numeric_limits<std::uint32_t>::max());
  auto entries = list(dir.path());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].entry.last_attempt_ms == 77u);
  EXPECT_EQ(entries[0].entry.body, (Json{{"k", {1, 2}}}));
  EXPECT_EQ(count_entries(box), 1u);  // no temporary left beside it

  // A bump has to read the entry first, so broken text is an error and its bytes stay. Removal
  // goes by path alone and works on the same file.
  zelk_test::write_file(box / "2-event-b.json", "broken");
  EXPECT_FALSE(bump_attempt(box / "2-event-b.json", 1));
  EXPECT_EQ(zelk_test::read_text(box / "2-event-b.json"), "broken");
  EXPECT_TRUE(ack(box / "2-event-b.json"));
  EXPECT_TRUE(ack(box / "2-event-b.json")) << "an entry already gone is acknowledged";
}

// Seven entries meet five answers. 200 and 204 count as accepted and 409 as dropped, and those
// three files go. 503, the redirect 302 and the zone that has no route count as still failing. The
// entry of kind "Event" is in none of the counts, so they add up to 6, not 7.
TEST(OutboxDrain, EachAnswerDecidesTheEntrysFate) {
  zelk_test::StubHttpServer server([](const zelk_test::StubRequest& r) {
    zelk_test::StubResponse out;
    if (r.target == "/api/v1/live/events") out.status = 200;
    if (r.target == "/api/v1/live/messages") out.status = 409;
    if (r.target == "/api/v1/live/impacts") out.status = 503;
    if (r.target == "/api/v1/live/intents") out.status = 204;
    if (r.target == "/api/v1/live/sync/push") out.status = 302;
    return out;
  });
  zelk_test::TempDir dir;
  const stdfs::path box = dir / ".zelk" / "outbox";
  // The creation time is also the body's `n`, so a request body tells which entry it came from.
  auto put = [&](const std::string& name, const std::string& kind, int created) {
    zelk_test::write_file(box / name, R"({"kind":")" + kind + R"(","body":{"n":)" + std::to_string(created) +
                                          R"(},"created_ms":)" + std::to_string(created) + "}");
  };
  put("1-event-a.json", "event", 1);
  put("2-message-a.json", "message", 2);
  put("3-impact-a.json", "impact", 3);
  put("4-zone-a.json", "zone", 4);
  // Kind names are case-sensitive, so "Event" is no kind: it is not sent and its file must stay
  // byte for byte, with no attempt added.
  put("5-Event-a.json", "Event", 5);
  put("6-intent-a.json", "intent", 6);
  put("7-sync_push-a.json", "sync_push", 7);
  const std::string wrong_case = zelk_test::read_text(box / "5-Event-a.json");

  // The origin ends in two slashes, yet the targets below start with a single one, so the drain
  // has to trim them. 1234 is the time the failed entries must carry.
  const DrainCounts counts = drain_to_cloud(dir.path(), {server.origin() + "//", "tok-9", std::nullopt,
                                                         std::chrono::milliseconds(15000), 1234});
  EXPECT_EQ(counts.accepted, 2u);
  EXPECT_EQ(counts.dropped, 1u);
  EXPECT_EQ(counts.still_failing, 3u);  // 503, the zone without a route, a redirect

  const auto requests = server.requests();
  std::vector<std::string> targets;
  for (const auto& r : requests) {
    targets.push_back(r.target);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.headers.at("authorization"), "Bearer tok-9");
  }
  // Requests go out oldest first; the entries created at 4 and 5 leave a gap because neither is
  // posted.
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/v1/live/events", "/api/v1/live/messages", "/api/v1/live/impacts",
                                               "/api/v1/live/intents", "/api/v1/live/sync/push"}));
  // Only the entry's body is posted, in compact form, without the kind, times or attempts stored
  // around it.
  EXPECT_EQ(requests[0].body, R"({"n":1})");

  EXPECT_FALSE(stdfs::exists(box / "1-event-a.json"));
  EXPECT_FALSE(stdfs::exists(box / "2-message-a.json"));
  EXPECT_FALSE(stdfs::exists(box / "6-intent-a.json"));
  EXPECT_EQ(zelk_test::read_text(box / "5-Event-a.json"), wrong_case);
  // The zone gets an attempt like the others although no request was made for it.
  for (const auto& kept : list(dir.path())) {
    if (kept.entry.kind == "Event") continue;
    EXPECT_EQ(kept.entry.attempts, 1u) << kept.entry.kind;
    EXPECT_TRUE(kept.entry.last_attempt_ms == 1234u) << kept.entry.kind;
  }
  // Impact, zone, Event and sync_push remain: seven files less the three that went.
  EXPECT_EQ(len(dir.path()), 4u);
}

TEST(OutboxDrain, NoServerLeavesEverythingQueuedWithAnAttempt) {
  int port = 0;
  {
    // The server lives only for this inner scope, to yield a port number that nobody serves any
    // more when the drain connects.
    zelk_test::StubHttpServer gone([](const zelk_test::StubRequest&) { return zelk_test::StubResponse{}; });
    port = gone.port();
  }
  zelk_test::TempDir dir;
  ASSERT_TRUE(enqueue(dir.path(), OutboxKind::event, Json{{"a", 1}}, 10));
  const DrainCounts counts = drain_to_cloud(
      dir.path(), {"http://127.0.0.1:" + std::to_string(port), "t", std::nullopt, std::chrono::milliseconds(5000), 99});
  EXPECT_EQ(counts.still_failing, 1u);
  auto left = list(dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].entry.attempts, 1u);
}

}  // namespace
}  // namespace zelk::outbox
