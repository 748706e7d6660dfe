// The built program's host serves the live routes: a member pushes an
// event, reads the activity, sends and reads a message, beats and sees
// presence, over plain HTTP on loopback; a host killed while bodies are
// pushed keeps each push whole or not at all.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host_service/tests/live_host.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc_spawn.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::Json;
using zelk_test::TempDir;

// Starts the built host as a process of its own and talks to it with curl. The first test walks
// one member through the live routes and compares the JSON answers. The second kills and restarts
// the host ten times on one home while threads push, then reads the database directly to see what
// survived. A home must outlive its hosts, since the account, token and rows carry over from one
// to the next.
struct Home : zelk_test::LiveHome {
  Home() : LiveHome("zelk-live-home") {}
};

// `zelk host start --foreground --no-tls --port 0`.
struct Foreground : zelk_test::LiveHost {
  explicit Foreground(const Home& home) : LiveHost(home, {"--no-tls"}) {}
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

struct Reply {
  long status = 0;
  Json body;
};
// Runs one curl process per request. The body goes to a file and -w prints the status code on
// stdout, so the two can't mix. When curl gets no answer it prints 000, which atol turns into
// status 0; the kill test uses that to notice that the host is gone.
Reply call(const std::string& method, const std::string& url, const std::optional<Json>& body = {},
           const std::string& token = "") {
  TempDir tmp("zelk-live-curl");
  std::vector<std::string> args = {"-sS", "-X", method, "-o", (tmp / "b").string(), "-w", "%{http_code}",
                                   "--max-time", "30"};
  if (body) args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body->dump()});
  if (!token.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + token});
  args.push_back(url);
  auto r = zelk_test::run("curl", args);
  Reply out;
  out.status = std::atol(r.out.c_str());
  if (stdfs::exists(tmp / "b")) {
    // A body that isn't JSON leaves `body` null, so callers check the status before indexing into
    // it.
    auto parsed = zelk::json::parse(zelk_test::read_text(tmp / "b"));
    if (parsed) out.body = *parsed;
  }
  return out;
}

TEST(HostLiveServer, EventsActivityMessagesHeartbeatAndPresence) {
  Home home;
  Foreground host(home);
  ASSERT_NE(host.port, 0) << host.banner;
  const std::string base = host.base();
  auto reg = call("POST", base + "/auth/register", Json{{"username", "casey"}, {"password", "password1"}});
  ASSERT_EQ(reg.status, 200);
  const std::string token = reg.body["api_token"];
  // Events for a repository the organisation doesn't have are refused with 404, so it is
  // registered first.
  ASSERT_EQ(call("POST", base + "/api/v1/orgs/casey/repos", Json{{"repo_name", "acme/web"}}, token).status, 200);

  const Json event{{"repo_full_name", "acme/web"},
                   {"events", Json::array({Json{{"event_id", "e1"},
                                                {"branch", "main"},
                                                {"file_path", "src/lib.rs"},
                                                {"changes", Json::array({Json{{"name", "parse"},
                                                                              {"kind", "function"},
                                                                              {"change_type", "modified"}}})}}})}};
  auto pushed = call("POST", base + "/api/v1/live/events", event, token);
  EXPECT_EQ(pushed.status, 200);
  EXPECT_EQ(pushed.body, Json({{"status", "ok"}, {"ingested", 1}, {"impact_alerts", 0}}));
  auto activity = call("GET", base + "/api/v1/live/activity", {}, token);
  ASSERT_EQ(activity.status, 200);
  ASSERT_EQ(activity.body["total"], 1);
  EXPECT_EQ(activity.body["events"][0]["user"], "casey");
  // The event left out old_hash; it comes back as an explicit null.
  EXPECT_EQ(activity.body["events"][0]["changes"][0]["old_hash"], nullptr);

  EXPECT_EQ(call("POST", base + "/api/v1/live/messages",
                 Json{{"repo_full_name", "acme/web"}, {"branch", "main"}, {"message", "hi"}}, token)
                .status,
            200);
  auto messages = call("GET", base + "/api/v1/live/messages?repo=acme%2Fweb&limit=5", {}, token);
  ASSERT_EQ(messages.status, 200);
  EXPECT_EQ(messages.body["messages"][0]["message"], "hi");
  EXPECT_EQ(call("POST", base + "/api/v1/live/messages",
                 Json{{"repo_full_name", "acme/web"}, {"branch", "main"}, {"message", "x"}, {"to", "nobody"}}, token)
                .status,
            404);

  // The beat names dev while the event above named main, so the presence check below shows that
  // the branch comes from the heartbeat.
  auto beat = call("POST", base + "/api/v1/live/heartbeat", Json{{"repo_full_name", "acme/web"}, {"branch", "dev"}},
                   token);
  EXPECT_EQ(beat.body, Json({{"status", "ok"}, {"pending_impacts", 0}, {"unread_messages", 0}, {"sync_pending", 0}}));
  auto presence = call("GET", base + "/api/v1/live/presence?repo=acme/web", {}, token);
  ASSERT_EQ(presence.body["total_active"], 1);
  EXPECT_EQ(presence.body["developers"][0]["branch"], "dev");
  EXPECT_EQ(call("GET", base + "/api/v1/live/presence", {}, "zelk_wrong").status, 401);
}

// Pushes of 100 bodies each go on while the host is killed; after each
// restart every push is in the history whole or not at all, and every
// answered push is there.
TEST(HostLiveServer, SigkillDuringPushesKeepsEachPushWholeOrAbsent) {
  Home home;
  std::string token;
  std::vector<int> answered;
  // Counts on over all rounds, so each push has a number and thus a file_path of its own. Rows
  // grouped by file_path are then the rows of one push.
  std::atomic<int> next{0};
  for (int round = 0; round < 10; ++round) {
    Foreground host(home);
    ASSERT_NE(host.port, 0) << host.banner;
    // Registered in the first round only; later rounds depend on the account and its token
    // surviving the kill.
    if (token.empty()) {
      auto reg = call("POST", host.base() + "/auth/register", Json{{"username", "casey"}, {"password", "password1"}});
      ASSERT_EQ(reg.status, 200);
      token = reg.body["api_token"];
    }
    std::atomic<bool> stop{false};
    std::mutex mine_mutex;
    std::vector<int> mine;
    std::atomic<std::size_t> done{0};
    // Several pushers, so the kill finds pushes in flight, not only between them.
    std::vector<std::thread> pushers;
    for (int t = 0; t < 4; ++t)
      pushers.emplace_back([&] {
        while (!stop) {
          const int push = next++;
          Json functions = Json::array();
          for (int i = 0; i < 100; ++i)
            functions.push_back(Json{{"file_path", "p" + std::to_string(push)},
                                     {"function_name", "f" + std::to_string(i)},
                                     {"function_kind", "function"},
                                     {"content_hash", "h"},
                                     {"body", std::string(200, 'x')}});
          auto r = call("POST", host.base() + "/api/v1/live/sync/push",
                        Json{{"repo_full_name", "acme/web"}, {"branch", "main"}, {"functions", functions}}, token);
          // Only a push acknowledged in full is noted. One that was stored but whose answer got
          // lost in the kill may be in the database without being listed here, which the checks
          // allow.
          if (r.status == 200 && r.body["pushed"] == 100) {
            std::lock_guard lock(mine_mutex);
            mine.push_back(push);
            ++done;
          }
          if (r.status == 0) break;
        }
      });
    // Let a few pushes through, then kill the host in the middle of the stream.
    while (done < 3 && next < 4000) std::this_thread::yield();
    // The kill comes before `stop` is set, so the pushers are still sending when the host dies.
    // SIGKILL can't be caught, so the host gets no chance to finish or tidy up.
    host.stop(SIGKILL);
    stop = true;
    // The threads hold references to `mine`, `stop` and `host`, so they must end before `mine` is
    // read and before the round's locals go away.
    for (auto& p : pushers) p.join();
    answered.insert(answered.end(), mine.begin(), mine.end());
  }
  EXPECT_EQ(home.sql("PRAGMA integrity_check"), "ok");
  // Counts the pushes with other than 100 rows: one cut off after 60 would form a group of 60 and
  // make this 1.
  const std::string partial =
      home.sql("SELECT COUNT(*) FROM (SELECT file_path FROM function_body_history GROUP BY file_path HAVING "
               "COUNT(*) != 100)");
  EXPECT_EQ(partial, "0");
  EXPECT_EQ(home.sql("SELECT COUNT(*) FROM (SELECT file_path FROM function_bodies GROUP BY file_path HAVING "
                     "COUNT(*) != 100)"),
            "0");
  // A push that reached one table but not the other would make these counts differ.
  EXPECT_EQ(home.sql("SELECT COUNT(DISTINCT file_path) FROM function_bodies"),
            home.sql("SELECT COUNT(DISTINCT file_path) FROM function_body_history"));
  // The grouping above can't see a push that vanished altogether, since it has no rows to group.
  // Asking for each answered number does.
  for (int push : answered)
    EXPECT_EQ(home.sql("SELECT COUNT(*) FROM function_body_history WHERE file_path = 'p" + std::to_string(push) + "'"),
              "100")
        << push;
}

}  // namespace
