/*
 * Exercises the probe cache and the live-sync client without a real cloud. The cache test drives a
 * hand-moved clock across the freshness limits. The client tests point a context at a local stub
 * server, then check both the decoded result and the request the stub received. Since they look at
 * the latest request or at the number of requests, the order of the calls matters.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "cloud/live_sync/live_sync.hpp"
#include "cloud/live_sync/probe_cache.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
namespace ls = zelk::live_sync;
namespace stdfs = std::filesystem;
using Clock = std::chrono::system_clock;

TEST(LiveSyncProbeCache, FreshnessWindowsAndDamagedEntries) {
  zelk_test::TempDir dir;
  std::int64_t now_ms = 1'000'000;
  // Captures now_ms by reference, so changing the variable moves the time the cache sees without
  // any waiting.
  auto clock = [&] { return Clock::time_point(std::chrono::milliseconds(now_ms)); };
  const ls::ProbeCache cache(dir.path(), clock);
  cache.put("k", true, Json{{"latency_ms", 42}});
  now_ms += 19'999;
  auto hit = cache.get("k");
  ASSERT_TRUE(hit);
  // Stored at 1,000,000 and read at 1,019,999, the entry is one millisecond short of the limit for
  // a success.
  EXPECT_EQ(hit->age_ms, 19'999u);
  EXPECT_EQ(hit->value, (Json{{"latency_ms", 42}}));
  now_ms += 1;
  EXPECT_FALSE(cache.get("k")) << "20 s after a success";
  cache.put("f", false, Json("Cloud unreachable"));
  now_ms += 4'999;
  EXPECT_TRUE(cache.get("f"));
  now_ms += 1;
  EXPECT_FALSE(cache.get("f")) << "5 s after a failure";
  cache.put("back", true, Json(1));
  // The entry was stamped at 1,025,000 and the clock now shows 1,024,990, so its age would be
  // negative.
  now_ms -= 10;
  EXPECT_FALSE(cache.get("back")) << "an entry from the future";
  // With no bytes to mix in, the name shows the hash's start value unchanged; the second name pins
  // one full round of it.
  EXPECT_EQ(ls::ProbeCache::file_name(""), "probe-cbf29ce484222325.json");
  EXPECT_EQ(ls::ProbeCache::file_name("a"), "probe-af63dc4c8601ec8c.json");
  for (const char* text : {R"({"at_ms":1000000,"ok":"true","value":1})", R"({"at_ms":1000000,"ok":true})",
                           R"({"at_ms":-1,"ok":true,"value":1})", "not json"}) {
    zelk_test::write_text(dir / ls::ProbeCache::file_name("bad"), text);
    EXPECT_FALSE(cache.get("bad")) << text;
  }
  // Disabled: by the variable (any value, "0" too), or without a home.
  zelk::repo::Context ctx;
  ctx.home = dir.path();
  ctx.env["ZELK_NO_PROBE_CACHE"] = "0";
  EXPECT_FALSE(ls::ProbeCache::global(ctx).dir());
  ctx.env.clear();
  EXPECT_EQ(ls::ProbeCache::global(ctx).dir(), dir.path() / ".zelk" / "cache");
  ctx.home.reset();
  EXPECT_FALSE(ls::ProbeCache::global(ctx).dir());
}

// Uses one stub for the whole test and changes its reply between calls. Zone calls and impact
// calls word the same status differently, so each family is checked by itself.
TEST(LiveSyncClient, RepliesZonesAndImpacts) {
  // Shared by the handler and by set, so a request sees a status and a body that belong together.
  std::mutex m;
  int status = 200;
  std::string body = "{}";
  zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest&) {
    std::lock_guard lock(m);
    return zelk_test::StubResponse{status, body, {}};
  });
  zelk_test::TempDir dir;
  zelk::repo::Context ctx;
  ctx.cwd = dir.path();
  ctx.home = dir.path();
  // The two extra slashes make the target check further down prove that the client trims the
  // address.
  ctx.env["ZELK_CLOUD_URL"] = stub.origin() + "//";
  ctx.env["ZELK_CLOUD_TOKEN"] = "tok";
  auto set = [&](int s, std::string b) {
    std::lock_guard lock(m);
    status = s;
    body = std::move(b);
  };
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: success
  };
  // Covers a readable answer, an unreadable one under status 200, the statuses with a hint of
  // their own, and one that gets only its number.
  const Case decoded[] = {{200, "{\"a\":1}", ""},
                          {200, "<html>", "Invalid response: "},
                          {401, "{}", "HTTP 401 — sign in again with `zelk connect`"},
                          {403, "{}", "HTTP 403 — sign in again with `zelk connect`"},
                          {404, "{}", "HTTP 404 — this cloud doesn't serve that endpoint"},
                          {418, "{}", "HTTP 418"}};
  for (const Case& k : decoded) {
    set(k.status, k.body);
    auto r = ls::fetch_remote_zones(ctx);
    if (k.error.empty()) {
      EXPECT_TRUE(r) << k.status;
    } else {
      ASSERT_FALSE(r) << k.status;
      EXPECT_TRUE(r.error().message.starts_with(k.error)) << r.error().message;
      // Under status 200 the parser's own text follows the prefix, so only the start can be
      // compared; the other messages must match whole.
      if (k.status != 200) {
        EXPECT_EQ(r.error().message, k.error);
      }
    }
  }
  EXPECT_EQ(stub.requests().back().target, "/api/v1/live/zones?repo=local") << "one slash before api, and the name";
  set(200, "{}");
  ASSERT_TRUE(ls::create_remote_zone(ctx, {"a/**"}, "block", std::nullopt));
  // The exact text also fixes the order of the members, and shows that the std::nullopt argument
  // leaves no member behind.
  EXPECT_EQ(stub.requests().back().body, R"({"repo_full_name":"local","patterns":["a/**"],"mode":"block"})");
  // Slashes, dots, the question mark and the hash sign are dropped from the id, so what is left
  // stays a single path segment.
  ASSERT_TRUE(ls::delete_remote_zone(ctx, "z-1/../x?y#z"));
  EXPECT_EQ(stub.requests().back().target, "/api/v1/live/zones/z-1xyz");

  set(404, "{}");
  // The id comes back in the message as it was given, space included.
  auto gone = ls::resolve_impact(ctx, "al 1");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "no impact `al 1` addressed to you — nothing was changed");
  set(401, "{}");
  EXPECT_EQ(ls::resolve_impact(ctx, "a").error().message, "Cloud returned 401 Unauthorized");
  set(200, "nope");
  EXPECT_TRUE(ls::resolve_impact(ctx, "a").error().message.starts_with("Invalid JSON response: "));

  // Without a token nothing is sent.
  ctx.env.erase("ZELK_CLOUD_TOKEN");
  // Counted before the calls without a token, so the last check can show that none of them reached
  // the stub.
  const std::size_t sent = stub.requests().size();
  EXPECT_EQ(ls::fetch_impacts_json(ctx).error().message, "No cloud token configured");
  EXPECT_EQ(ls::resolve_impact(ctx, "a").error().message, "No cloud token configured");
  EXPECT_EQ(ls::check_remote_zone(ctx, "f").error().message, "No cloud token configured");
  EXPECT_EQ(ls::fetch_sync_status_cached(ctx).error().message, "No cloud token configured");
  // This call returns a status, not an error, so a missing token shows as not online.
  EXPECT_FALSE(ls::check_mothership_status(ctx).online);
  EXPECT_EQ(stub.requests().size(), sent);
}

// The host probe counts the teammates, and a probe of the last seconds is
// answered from the cache without a request.
TEST(LiveSyncClient, HostProbeAndItsCache) {
  zelk_test::StubHttpServer stub([](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{200, R"({"developers":[{"u":"a"}]})", {}};
  });
  zelk_test::TempDir dir;
  zelk::repo::Context ctx;
  ctx.cwd = dir.path();
  // A home in a new temporary directory holds no earlier result, so the first probe has to go to
  // the stub.
  ctx.home = dir.path();
  ctx.env["ZELK_CLOUD_URL"] = stub.origin();
  ctx.env["ZELK_CLOUD_TOKEN"] = "tok";
  const ls::HostStatus fresh = ls::check_mothership_status(ctx);
  EXPECT_TRUE(fresh.online);
  EXPECT_EQ(fresh.peers, 1u);
  EXPECT_EQ(fresh.age_ms, 0u);
  // Stops the test on a mismatch, because the next check indexes the first request.
  ASSERT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(stub.requests()[0].target, "/api/v1/live/presence?repo=local");
  // Has to follow while the first result is still fresh. The peer count must survive being stored,
  // not only the online flag.
  const ls::HostStatus cached = ls::check_mothership_status(ctx);
  EXPECT_TRUE(cached.online);
  EXPECT_EQ(cached.peers, 1u);
  EXPECT_EQ(stub.requests().size(), 1u) << "answered from the cache";
}

}  // namespace
