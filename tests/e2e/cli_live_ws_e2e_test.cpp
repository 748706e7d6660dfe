// zelk ws listen against a loopback WebSocket server: frames printed as lines, the payload
// count checked, and which token the greeting carries for which address.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "live/crdt/crdt_doc.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_run.hpp"
#include "zelk_test/stub_ws.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_test::StubWsServer;
using zelk_test::WsStep;

// A home and a working directory apart from each other. The working directory is not made a
// repository, which is why the pull further down goes by the repo name "local".
struct Home {
  zelk_test::TempDir dir{"zelk-ws-e2e"};
  stdfs::path home() const { return dir.path() / "home"; }
  stdfs::path work() const { return dir.path() / "work"; }
  Home() {
    stdfs::create_directories(work());
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    store({{"last_update_check", now}});
  }
  // Replaces the whole credentials file, so keys from an earlier call are gone: storing an address
  // alone also drops the token. The update-check time is set to now over any value passed in.
  void store(zelk::Json config) const {
    config["last_update_check"] =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    zelk_test::write_file(home() / ".zelk" / "credentials.json", config.dump(2));
  }
  zelk_e2e::Ran zelk(const std::vector<std::string>& args, const zelk_e2e::Env& extra = {}) const {
    zelk_e2e::Env env = {{"XDG_CONFIG_HOME", std::nullopt}, {"ZELK_NONINTERACTIVE", "1"},
                         {"ZELK_CLOUD_URL", std::nullopt}, {"ZELK_CLOUD_TOKEN", std::nullopt}};
    // The caller's pairs follow the defaults, so a name such as ZELK_CLOUD_URL can be listed
    // twice; the tests that pass it depend on the later entry taking effect.
    env.insert(env.end(), extra.begin(), extra.end());
    return zelk_e2e::run_zelk(args, work(), home(), env);
  }
};


TEST(CliLiveWsE2E, ListenPrintsFramesAndStopsAfterThePayloadsAsked) {
  // Only the zone frame counts as a payload. If ready or heartbeat counted as well, --stop-after 1
  // would end the run before the zone line was printed.
  StubWsServer server([](std::size_t) {
    return std::vector<WsStep>{WsStep::read(),
                               WsStep::text(R"({"type":"ready","user_id":"u","org_id":"o"})"),
                               WsStep::text(R"({"type":"heartbeat","server_time_ms":1})"),
                               WsStep::text(R"({"type":"zone","zone_path":"src","status":"claimed"})"),
                               WsStep::hold()};
  });
  Home h;
  h.store({{"cloud_url", server.origin()}, {"cloud_api_token", "stored-tok"}});
  auto r = h.zelk({"ws", "listen", "--seconds", "30", "--stop-after", "1", "--expect-min", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"type\":\"ready\",\"user_id\":\"u\",\"org_id\":\"o\"}\n"
                   "{\"type\":\"heartbeat\",\"server_time_ms\":1}\n"
                   "{\"type\":\"zone\",\"zone_path\":\"src\",\"status\":\"claimed\"}\n");
  // The server's log may lag behind the client's exit, so the test waits for the connection to be
  // marked ended. The emptiness check must come first, as the log may have no entry yet.
  ASSERT_TRUE(server.wait_until([](const auto& logs) { return !logs.empty() && logs[0].ended; }));
  EXPECT_EQ(server.logs()[0].received.at(0), R"({"type":"hello","token":"stored-tok"})");
  EXPECT_EQ(server.logs()[0].target, "/api/v2/live/ws");

  // An address from the environment alone never carries the stored token.
  auto env = h.zelk({"ws", "listen", "--seconds", "30", "--stop-after", "1", "--format", "ag-ui"},
                    {{"ZELK_CLOUD_URL", server.origin()}});
  EXPECT_EQ(env.status, 0) << env.err;
  ASSERT_TRUE(server.wait_until([](const auto& logs) { return logs.size() >= 2 && logs[1].ended; }));
  EXPECT_EQ(server.logs()[1].received.at(0), R"({"type":"hello","token":""})");
  // The format option travels as a query parameter; without it, as in the first run, the target
  // has no query.
  EXPECT_EQ(server.logs()[1].target, "/api/v2/live/ws?format=ag-ui");
}

TEST(CliLiveWsE2E, TooFewPayloadsAndAFailedConnectionExitOne) {
  // The single frame is a heartbeat, which is printed but not counted, so 0 payloads fall short of
  // the 1 expected and the exit status is 1.
  StubWsServer server([](std::size_t) {
    return std::vector<WsStep>{WsStep::read(), WsStep::text(R"({"type":"heartbeat","server_time_ms":1})"),
                               WsStep::close()};
  });
  Home h;
  h.store({{"cloud_url", server.origin()}, {"cloud_api_token", "t"}});
  auto few = h.zelk({"ws", "listen", "--seconds", "30", "--expect-min", "1"});
  EXPECT_EQ(few.status, 1);
  EXPECT_EQ(few.out, "{\"type\":\"heartbeat\",\"server_time_ms\":1}\n");
  EXPECT_EQ(few.err, "✗ ws listen: expected ≥1 payload frames, got 0\n");

  // To get a port where nobody answers, a server is started, its port noted, and the server
  // destroyed at the end of the block, before the client runs.
  int port = 0;
  {
    StubWsServer gone([](std::size_t) { return std::vector<WsStep>{}; });
    port = gone.port();
  }
  h.store({{"cloud_url", "http://127.0.0.1:" + std::to_string(port)}});
  auto refused = h.zelk({"ws", "listen", "--seconds", "1"});
  EXPECT_EQ(refused.status, 1);
  // Only the prefix is compared, since the reason after it depends on the system.
  EXPECT_TRUE(refused.err.starts_with("✗ ws listen: connect: ")) << refused.err;
  EXPECT_EQ(refused.out, "");
}

}  // namespace

namespace {

TEST(CliCrdtE2E, StatusShowsCursorsAndPullAppliesTeammatesUpdates) {
  // A teammate's document for notes.txt, made through the real encoding.
  zelk_test::TempDir peer_dir;
  // The teammate's session works in a directory of its own, so notes.txt can reach the working
  // directory below only through the pull.
  zelk::repo::Context peer_ctx;
  peer_ctx.cwd = peer_dir.path();
  zelk::crdt::CrdtSession peer(peer_ctx);
  auto update = peer.ingest_disk("main", "notes.txt", "from a teammate\n");
  ASSERT_TRUE(update);
  // Both operations carry the same valid update and differ only in their path, so the skip of
  // .zelk/policy.toml is due to where it would be written, not to its content.
  const std::string reply = R"({"cursor":7,"ops":[{"op_id":1,"doc_id":"d","update_b64":")" + update->update_b64 +
                            R"(","kind":"file","file_path":"notes.txt"},{"op_id":2,"doc_id":"d","update_b64":")" +
                            update->update_b64 + R"(","kind":"file","file_path":".zelk/policy.toml"}]})";
  zelk_test::StubHttpServer cloud([&](const zelk_test::StubRequest&) { return zelk_test::StubResponse{200, reply, {}}; });

  Home h;
  h.store({{"cloud_url", cloud.origin()}, {"cloud_api_token", "tok"}});
  auto before = h.zelk({"crdt", "status"});
  EXPECT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(before.out, "{\n  \"by_branch\": {}\n}\n");

  auto pulled = h.zelk({"crdt", "pull"});
  EXPECT_EQ(pulled.status, 0) << pulled.err;
  // The cursor is the 7 from the reply, not the last op_id, 2, and it advances although one
  // operation was skipped.
  EXPECT_EQ(pulled.out, "✓ 1 applied, 1 skipped on main — cursor 7\n");
  EXPECT_EQ(zelk_test::read_text(h.work() / "notes.txt"), "from a teammate\n");
  EXPECT_FALSE(std::filesystem::exists(h.work() / ".zelk" / "policy.toml"));
  // This is a new process, so the cursor must have been stored by the pull.
  EXPECT_EQ(h.zelk({"crdt", "status"}).out, "{\n  \"by_branch\": {\n    \"main\": 7\n  }\n}\n");
  // With no cursor stored for main, the pull asks from 0.
  EXPECT_EQ(cloud.requests().back().target, "/api/v2/crdt/pull?repo=local&branch=main&since=0");

  // The stored token is still in the home, but an address taken from the environment does not get
  // it, so the pull fails for want of a token.
  auto no_token = h.zelk({"crdt", "pull"}, {{"ZELK_CLOUD_URL", cloud.origin()}});
  EXPECT_EQ(no_token.status, 1);
  EXPECT_EQ(no_token.err, "✗ crdt pull: no cloud token\n");
}

}  // namespace
