/*
 * Checks address building, frame decoding, marker writing and both listeners, using a scripted
 * local WebSocket server. A StubWsServer takes a function from the connection's index to the steps
 * it plays, so a test decides what the first, second and later connections meet. Spawned workers
 * return only once their flag is cleared, so tests clear it before they join. Tests wait on server
 * logs or a condition variable instead of sleeping. The last test talks to a Node process and
 * needs ZELK_SOURCE_DIR and the installed ws package.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "live/live_ws/live_ws.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_ws.hpp"
#include "zelk_test/support.hpp"

namespace {

using namespace std::chrono_literals;
using zelk_test::StubWsServer;
using zelk_test::WsStep;
namespace live_ws = zelk::live_ws;

// The process id and a counter keep the paths distinct, also between test processes running at
// once; the destructor removes the whole tree.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    path = std::filesystem::temp_directory_path() /
           ("zelk-live-ws-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  static int& counter() {
    static int n = 0;
    return n;
  }
  // A marker that cannot be read gives nullopt, so one call serves both to compare the content and
  // to check that the file is absent.
  std::optional<std::string> marker(const std::string& name) const {
    auto text = zelk::fs::read_file(path / ".zelk/live" / name);
    if (!text) return std::nullopt;
    return *text;
  }
};

TEST(LiveWsAddress, OriginsMapToTheLiveEndpoint) {
  struct Case {
    std::string origin;
    std::optional<std::string> format;
    std::string want;
  } cases[] = {
      {"https://cloud.test//", std::nullopt, "wss://cloud.test/api/v2/live/ws"},
      {"http://127.0.0.1:3001", std::nullopt, "ws://127.0.0.1:3001/api/v2/live/ws"},
      {"https://cloud.test/team/", std::nullopt, "wss://cloud.test/team/api/v2/live/ws"},
      {"HTTPS://cloud.test", std::nullopt, "HTTPS://cloud.test/api/v2/live/ws"},
      {"cloud.test", std::nullopt, "cloud.test/api/v2/live/ws"},
      {"http://h", std::string(""), "ws://h/api/v2/live/ws"},
      {"http://h", std::string("ag-ui"), "ws://h/api/v2/live/ws?format=ag-ui"},
  };
  for (const Case& c : cases) EXPECT_EQ(live_ws::endpoint(c.origin, c.format), c.want) << c.origin;
  EXPECT_EQ(live_ws::hello(""), R"({"type":"hello","token":""})");
  // The token is t"k, and its quote has to come out escaped.
  EXPECT_EQ(live_ws::hello("t\"k"), R"({"type":"hello","token":"t\"k"})");
}

// The false rows show the ways to be no frame. 9223372036854775808 is one past the largest signed
// 64-bit value, and 1e3 is refused although its value is whole, because only integer nodes count.
// A null functions passes, since the member is there.
TEST(LiveWsFrames, OnlyWellFormedFramesDecode) {
  struct Case {
    std::string text;
    bool frame;
  } cases[] = {
      {R"({"type":"ready","user_id":"u","org_id":"o"})", true},
      {R"({"user_id":"u","type":"presence","branch":"main"})", true},
      {R"({"type":"sync_delta","branch":"b","functions":[1,{"x":null}]})", true},
      {R"({"type":"sync_delta","branch":"b"})", false},
      {R"({"type":"crdt_op","doc_id":"d","op_id":-7})", true},
      {R"({"type":"crdt_op","doc_id":"d","op_id":"7"})", false},
      {R"({"type":"crdt_op","doc_id":"d","op_id":9223372036854775808})", false},
      {R"({"type":"crdt_op","doc_id":"d","op_id":1.5})", false},
      {R"({"type":"heartbeat","server_time_ms":1700000000000,"extra":true})", true},
      {R"({"type":"pong"})", true},
      {R"({"type":"sync_delta","branch":"b","functions":null})", true},
      {R"({"server_time_ms":5,"type":"heartbeat"})", true},
      {R"({"type":"heartbeat","server_time_ms":"123"})", false},
      {R"({"type":"heartbeat","server_time_ms":1e3})", false},
      {R"({"type":"ready","user_id":"u"})", false},
      {R"({"type":"message","from_user_id":"a","from_user_id":"b","body":"x"})", false},
      {R"({"type":"zone","zone_path":"src","status":"claimed","status":"free"})", false},
      {R"({"type":"zone","type":"zone","zone_path":"src","status":"x"})", false},
      {R"({"type":"Zone","zone_path":"src","status":"x"})", false},
      {R"({"type":"message","from_user_id":"u","body":5})", false},
      {R"({"kind":"pong"})", false},
      {R"(["pong"])", false},
      {"not json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(live_ws::decode_frame(c.text).has_value(), c.frame) << c.text;
  // The table checks only acceptance; this checks that a negative value comes through.
  auto op = live_ws::decode_frame(R"({"type":"crdt_op","doc_id":"d","op_id":-7})");
  ASSERT_TRUE(op);
  EXPECT_EQ(op->number, -7);
}

TEST(LiveWsFrames, MarkersReplaceTheirOwnKindOnly) {
  TempDir dir;
  // A failed ASSERT leaves only this lambda, so the lines after the call still run.
  auto apply = [&](const std::string& text) {
    auto frame = live_ws::decode_frame(text);
    ASSERT_TRUE(frame) << text;
    ASSERT_TRUE(live_ws::apply_frame(dir.path, *frame));
  };
  // A heartbeat has no marker, yet applying it makes the directory.
  apply(R"({"type":"heartbeat","server_time_ms":1})");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path / ".zelk/live"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path / ".zelk/live"));

  apply(R"({"type":"zone","zone_path":"src/api","status":"claimed"})");
  apply(R"({"type":"impact","alert_id":"a","function_name":"f"})");
  // Overwrites zone_last, which held "claimed src/api", and leaves impacts_pending as it was.
  apply(R"({"type":"zone","zone_path":"docs","status":"released"})");
  EXPECT_EQ(dir.marker("zone_last"), "released docs");
  EXPECT_EQ(dir.marker("impacts_pending"), "ws");

  // The members come in another order than the kind's fields and the status holds quotes; the
  // marker must still put user_id first and escape the quotes.
  apply(R"({"status":"fail \"lint\"","type":"build_status","user_id":"ana"})");
  auto build = dir.marker("peer_build");
  ASSERT_TRUE(build);
  EXPECT_EQ(*build, R"({"user_id":"ana","status":"fail \"lint\""})");
  EXPECT_TRUE(zelk::json::parse(*build));
  EXPECT_FALSE(dir.marker("sync_pending"));
}

// Two of the five must leave no marker: the text that is not JSON, and the crdt_op whose op_id is
// a string. Valid frames follow the first of them, which shows that a bad text does not end the
// connection.
std::vector<std::string> marker_frames() {
  return {R"({"type":"zone","zone_path":"src","status":"claimed"})", "garbage {",
          R"({"type":"sync_delta","branch":"main","functions":{}})",
          R"({"type":"build_status","user_id":"u1","status":"ok"})", R"({"type":"crdt_op","doc_id":"d","op_id":"x"})"};
}

// The first connection delivers the frames and closes. The second pings and then holds, so it is
// the cleared flag that ends it.
TEST(LiveWsWorker, AppliesFramesAnswersPingsReconnectsAndStopsOnTheFlag) {
  TempDir dir;
  StubWsServer server([](std::size_t index) {
    if (index == 0) {
      // The greeting is read before the frames are sent.
      std::vector<WsStep> steps{WsStep::read()};
      for (auto& f : marker_frames()) steps.push_back(WsStep::text(f));
      steps.push_back(WsStep::close());
      return steps;
    }
    return std::vector<WsStep>{WsStep::read(), WsStep::ping("are-you-there"), WsStep::hold()};
  });
  auto running = std::make_shared<std::atomic<bool>>(true);
  live_ws::WorkerOptions options;
  options.base = dir.path;
  options.flag_poll = 20ms;
  auto thread = live_ws::spawn(server.origin(), "tok-1", running, options);
  ASSERT_TRUE(thread);
  // The server closes the first connection; the worker comes back at once
  // and greets again.
  ASSERT_TRUE(server.wait_until([](const auto& logs) { return logs.size() >= 2 && !logs[1].pongs.empty(); }));
  // The worker opens its second connection only after the first has ended, and it applies texts as
  // they arrive, so the markers are already written here.
  running->store(false);
  thread->join();
  auto logs = server.logs();
  ASSERT_GE(logs.size(), 1u);
  EXPECT_EQ(logs[0].target, "/api/v2/live/ws");
  ASSERT_GE(logs[0].received.size(), 1u);
  EXPECT_EQ(logs[0].received[0], R"({"type":"hello","token":"tok-1"})");
  EXPECT_EQ(logs[1].pongs, (std::vector<std::string>{"are-you-there"}));
  EXPECT_EQ(logs[1].received[0], R"({"type":"hello","token":"tok-1"})");
  // The server may notice the end later than the worker's thread does, so this waits before asking
  // how the connection ended.
  ASSERT_TRUE(server.wait_until([](const auto& l) { return l[1].ended; }));
  EXPECT_TRUE(server.logs()[1].client_closed);
  EXPECT_EQ(dir.marker("zone_last"), "claimed src");
  EXPECT_EQ(dir.marker("sync_pending"), "ws");
  EXPECT_EQ(dir.marker("peer_build"), R"({"user_id":"u1","status":"ok"})");
  EXPECT_FALSE(dir.marker("crdt_pending"));  // its op_id was a string
}

// Connection 0 drops (wait 1 ms), 1 drops (wait 2 ms), 2 closes cleanly, which resets the delay
// and reports no wait, 3 drops (wait 1 ms again) and 4 holds. That gives the waits 1, 2, 1 over
// five connections.
TEST(LiveWsWorker, ReconnectsAtOnceAfterACleanCloseAndBacksOffAfterFailures) {
  TempDir dir;
  StubWsServer server([](std::size_t index) {
    switch (index) {
      case 0:
      case 1:
      case 3:
        return std::vector<WsStep>{WsStep::read(), WsStep::drop()};
      case 2:
        return std::vector<WsStep>{WsStep::read(), WsStep::close()};
      default:
        return std::vector<WsStep>{WsStep::hold()};
    }
  });
  // Guards waits, which on_backoff fills on the worker's thread and the test reads on its own.
  std::mutex mutex;
  std::vector<long> waits;
  auto running = std::make_shared<std::atomic<bool>>(true);
  live_ws::WorkerOptions options;
  options.base = dir.path;
  options.flag_poll = 20ms;
  options.first_backoff = 1ms;
  options.max_backoff = 30ms;
  options.on_backoff = [&](std::chrono::milliseconds wait) {
    std::lock_guard lock(mutex);
    waits.push_back(wait.count());
  };
  auto thread = live_ws::spawn(server.origin(), "t", running, options);
  ASSERT_TRUE(thread);
  // EXPECT rather than ASSERT, so that a time-out still reaches the join; destroying a joinable
  // std::thread would terminate the process.
  EXPECT_TRUE(server.wait_until([](const auto& logs) { return logs.size() >= 5 && !logs[4].received.empty(); }));
  running->store(false);
  thread->join();
  std::lock_guard lock(mutex);
  EXPECT_EQ(waits, (std::vector<long>{1, 2, 1}));
  EXPECT_EQ(server.connections(), 5u);
}

// 16000 doubles to 32000, which is cut to 30000, and from there the value no longer changes.
TEST(LiveWsWorker, BackOffDoublesUpToTheCap) {
  std::vector<long> seen;
  auto d = 1000ms;
  for (int i = 0; i < 8; ++i) {
    seen.push_back(d.count());
    d = live_ws::next_backoff(d, 30000ms);
  }
  EXPECT_EQ(seen, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
}

TEST(LiveWsWorker, AnUnreachableServerIsRetriedWithGrowingWaits) {
  int port = 0;
  {
    // The stub takes a port and gives it up at the closing brace, so later connects find no
    // listener there.
    StubWsServer gone([](std::size_t) { return std::vector<WsStep>{}; });
    port = gone.port();
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<long> waits;
  auto running = std::make_shared<std::atomic<bool>>(true);
  live_ws::WorkerOptions options;
  options.flag_poll = 10ms;
  options.first_backoff = 1ms;
  options.max_backoff = 30ms;
  options.on_backoff = [&](std::chrono::milliseconds wait) {
    {
      // The lock ends before the notify, so the woken test does not at once block on the mutex.
      std::lock_guard lock(mutex);
      waits.push_back(wait.count());
    }
    cv.notify_all();
  };
  // options.base stays unset because no connection opens and so no frame is applied.
  auto thread = live_ws::spawn("http://127.0.0.1:" + std::to_string(port), "t", running, options);
  ASSERT_TRUE(thread);
  {
    std::unique_lock lock(mutex);
    // A wait is reported before it begins, so the seventh entry needs 1+2+4+8+16+30 = 61 ms of
    // waiting plus the failed connects; 30 s is only an upper bound.
    EXPECT_TRUE(cv.wait_for(lock, 30s, [&] { return waits.size() >= 7; }));
  }
  running->store(false);
  thread->join();
  std::lock_guard lock(mutex);
  // More retries may happen before the worker sees the flag, so only the first seven are compared.
  waits.resize(7);
  EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 30, 30}));
}

// Runs worker on the test's own thread: with the flag already false it returns before it builds a
// loop.
TEST(LiveWsWorker, AClearedFlagMeansNoConnection) {
  StubWsServer server([](std::size_t) { return std::vector<WsStep>{WsStep::hold()}; });
  auto running = std::make_shared<std::atomic<bool>>(false);
  live_ws::worker(server.origin(), "t", running, {});
  EXPECT_EQ(server.connections(), 0u);
}

TEST(LiveWsWorker, TheThreadIsNamed) {
  StubWsServer server([](std::size_t) { return std::vector<WsStep>{WsStep::hold()}; });
  auto running = std::make_shared<std::atomic<bool>>(true);
  live_ws::WorkerOptions options;
  options.flag_poll = 20ms;
  auto thread = live_ws::spawn(server.origin(), "t", running, options);
  ASSERT_TRUE(thread);
  // The thread names itself before it calls worker, so once a greeting has arrived the name has
  // been set.
  ASSERT_TRUE(server.wait_until([](const auto& logs) { return !logs.empty() && !logs[0].received.empty(); }));
  bool named = false;
  // Linux lists the process's threads here, each with its name in comm. "zelk-live-ws" has 12
  // characters, within the limit of 15. The scan comes before the flag is cleared because a
  // thread's entry goes away with it.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    named = named || name == "zelk-live-ws";
  }
  running->store(false);
  thread->join();
  EXPECT_TRUE(named);
}

// ready, the heartbeat and RAW are kept but not counted. The heartbeat with a space after the
// colon is payload 1 and "not even json" is payload 2, which reaches the limit. So five texts are
// kept and the "late" message is not.
TEST(LiveWsListen, StopsAfterEnoughPayloadsAndKeepsEveryText) {
  StubWsServer server([](std::size_t) {
    return std::vector<WsStep>{WsStep::read(),
                               WsStep::text(R"({"type":"ready","user_id":"u","org_id":"o"})"),
                               WsStep::text(R"({"type":"heartbeat","server_time_ms":1})"),
                               WsStep::text(R"({"type": "heartbeat"})"),
                               WsStep::text(R"({"type":"RAW","x":1})"),
                               WsStep::text("not even json"),
                               WsStep::text(R"({"type":"message","from_user_id":"u","body":"late"})"),
                               WsStep::hold()};
  });
  auto report = live_ws::listen_blocking(server.origin(), "tok", 30, 2, std::string("ag-ui"));
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_TRUE(report->ready_seen);
  ASSERT_EQ(report->frames.size(), 5u);
  EXPECT_EQ(report->frames[4], "not even json");
  ASSERT_TRUE(server.wait_until([](const auto& logs) { return !logs.empty() && logs[0].ended; }));
  auto log = server.logs()[0];
  EXPECT_EQ(log.target, "/api/v2/live/ws?format=ag-ui");
  EXPECT_EQ(log.received[0], R"({"type":"hello","token":"tok"})");
  EXPECT_TRUE(log.client_closed);
  EXPECT_FALSE(log.close_had_code);
}

// The greeting and the close both happen as the connection opens, so the server's text is not
// kept, although it is sent without first reading the greeting.
TEST(LiveWsListen, ZeroSecondsGreetsAndCloses) {
  StubWsServer server([](std::size_t) {
    return std::vector<WsStep>{WsStep::text(R"({"type":"message","from_user_id":"u","body":"x"})"), WsStep::hold()};
  });
  auto report = live_ws::listen_blocking(server.origin(), "", 0, 0, std::nullopt);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_TRUE(report->frames.empty());
  ASSERT_TRUE(server.wait_until([](const auto& logs) { return !logs.empty() && logs[0].ended; }));
  EXPECT_EQ(server.logs()[0].received, (std::vector<std::string>{R"({"type":"hello","token":""})"}));
}

TEST(LiveWsListen, FailuresNameTheirStage) {
  int port = 0;
  {
    StubWsServer gone([](std::size_t) { return std::vector<WsStep>{}; });
    port = gone.port();
  }
  auto refused = live_ws::listen_blocking("http://127.0.0.1:" + std::to_string(port), "t", 5, 0, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("connect: ")) << refused.error().message;

  // http_to_ws leaves the upper-case prefix as it is, so the WebSocket layer gets an address it
  // refuses.
  auto bad = live_ws::listen_blocking("HTTP://127.0.0.1", "t", 5, 0, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("bad url: ")) << bad.error().message;

  // Nothing had asked the listener to stop, so the drop counts as a read failure and the text
  // gathered before it is lost.
  StubWsServer dropper([](std::size_t) {
    return std::vector<WsStep>{WsStep::read(), WsStep::text(R"({"type":"impact"})"), WsStep::drop()};
  });
  auto dropped = live_ws::listen_blocking(dropper.origin(), "t", 30, 0, std::nullopt);
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().message.starts_with("read: ")) << dropped.error().message;
}

}  // namespace

namespace {

// A free loopback port: bound, read, released (the peer binds it next).
int free_port() {
  StubWsServer probe([](std::size_t) { return std::vector<WsStep>{}; });
  return probe.port();
}

// Needs the source tree to find the peer script and the ws package; when either the variable or
// the package is absent the test fails instead of being skipped.
TEST(LiveWsPeer, TheListenerWorksAgainstTheWsPackagesServer) {
  const char* source = std::getenv("ZELK_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::filesystem::path root(source);
  const auto ws_dir = root / "third_party/npm-tools/node_modules/ws";
  ASSERT_TRUE(std::filesystem::exists(ws_dir)) << ws_dir << " is missing: run scripts/setup";
  TempDir dir;
  const int port = free_port();
  zelk::proc::Output node_run;
  // run gives its output only when the process has ended, so it gets a thread of its own; node_run
  // is read only after that thread is joined.
  std::thread node([&] {
    node_run = zelk_test::run("node", {(root / "src/live/live_ws/tests/ws_server_peer.mjs").string(), ws_dir.string(),
                                       std::to_string(port), "tok-n"});
  });
  // The worker retries until the peer listens, then follows its notices.
  auto running = std::make_shared<std::atomic<bool>>(true);
  live_ws::WorkerOptions options;
  options.base = dir.path;
  // The peer may not be listening yet when the worker first connects; retries at most 50 ms apart
  // reach it soon after it is.
  options.first_backoff = 5ms;
  options.max_backoff = 50ms;
  options.flag_poll = 10ms;
  auto thread = live_ws::spawn("http://127.0.0.1:" + std::to_string(port), "tok-n", running, options);
  ASSERT_TRUE(thread);
  // The peer's exit marks the end of the exchange, so the worker is stopped only afterwards.
  node.join();
  running->store(false);
  thread->join();
  ASSERT_EQ(node_run.exit_code, 0) << node_run.out << node_run.err;
  auto seen = zelk::json::parse(zelk_test::chomp(node_run.out));
  ASSERT_TRUE(seen) << node_run.out;
  EXPECT_EQ((*seen)["path"], "/api/v2/live/ws");
  EXPECT_EQ((*seen)["hello"], (zelk::Json{{"type", "hello"}, {"token", "tok-n"}}));
  EXPECT_EQ((*seen)["pong"], "from-node");
  // These files show that notices sent by the Node peer were decoded and written, not just
  // received.
  EXPECT_EQ(dir.marker("zone_last"), "claimed api");
  EXPECT_EQ(dir.marker("peer_build"), R"({"user_id":"node","status":"green"})");
}

}  // namespace
