/*
 * Drives the live sync worker against loopback HTTP stubs and checks what it sends, prints and
 * leaves on disk. A test sets an answer per route on a Target, builds a Checkout whose context
 * points at that stub, and then runs a whole round or a single step of the worker. Results are
 * read back from the requests the stub recorded, from the output stream and from the files under
 * .zelk. Time is a number held by the Checkout, so ages and back-off waits are set by arithmetic
 * and not by sleeping.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>
#include <set>
#include <thread>
#include <sstream>

#include "config/config.hpp"
#include "live/buffer/buffer.hpp"
#include "live/live_conflicts/live_conflicts.hpp"
#include "live/live_events/live_events.hpp"
#include "live/sync_worker/sync_worker.hpp"
#include "signed/outbox/outbox.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace sw = zelk::sync_worker;
namespace le = zelk::live_events;
namespace stdfs = std::filesystem;
using zelk::Json;
using Clock = std::chrono::system_clock;

// A sync target whose answer per route the test sets.
struct Target {
  // Guards routes: the server's handler reads the map while a test may be changing it through
  // on().
  std::mutex m;
  std::map<std::string, std::pair<int, std::string>> routes;
  // Declared after the mutex and the map, so both exist before the handler can run and outlive the
  // server on destruction. The handler holds this, so a Target must stay where it was built.
  zelk_test::StubHttpServer server{[this](const zelk_test::StubRequest& r) {
    std::lock_guard lock(m);
    // The query is cut off before the lookup: "/a?x=1" is found as "/a". Without a '?' find gives
    // npos and the whole target is kept.
    const std::string path = r.target.substr(0, r.target.find('?'));
    auto it = routes.find(path);
    // A route nobody set answers 200 with an empty object, so a test names only the routes whose
    // answer matters to it.
    if (it == routes.end()) return zelk_test::StubResponse{200, "{}", {}};
    return zelk_test::StubResponse{it->second.first, it->second.second, {}};
  }};
  void on(const std::string& path, int status, std::string body = "{}") {
    std::lock_guard lock(m);
    routes[path] = {status, std::move(body)};
  }
  // Filters the recorded requests by path without the query and keeps their order, which is why
  // tests can read back() as the latest one.
  std::vector<zelk_test::StubRequest> to(const std::string& path) const {
    std::vector<zelk_test::StubRequest> out;
    for (auto& r : server.requests())
      if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
    return out;
  }
};

// A temporary checkout plus the context and output stream given to the worker. The clock lambda
// holds this and reads now_ms at each call, so the object must not be moved while its context is
// in use.
struct Checkout {
  zelk_test::TempDir dir;
  zelk::repo::Context ctx;
  // A whole number of seconds, so now_ms / 1000 in the tests loses nothing.
  std::int64_t now_ms = 1'700'000'000'000;
  std::ostringstream out;
  explicit Checkout(const Target& t) {
    ctx.cwd = stdfs::canonical(dir.path());
    ctx.home = ctx.cwd / "home";
    ctx.env["ZELK_CLOUD_URL"] = t.server.origin();
    ctx.env["ZELK_CLOUD_TOKEN"] = "tok";
    ctx.env["USER"] = "me";
    ctx.clock = [this] { return Clock::time_point(std::chrono::milliseconds(now_ms)); };
  }
  // The worker prints into `out`; tests empty it with str("") before the step whose text they
  // compare exactly.
  sw::LiveSyncWorker worker() {
    auto w = sw::LiveSyncWorker::create(ctx, std::make_shared<std::atomic<bool>>(true), out, false);
    EXPECT_TRUE(w);
    return std::move(*w);
  }
  stdfs::path operator/(const std::string& rel) const { return ctx.cwd / rel; }
};

// Hashes, rationale and summary stay unset, so a pushed body shows null for whatever the worker
// does not fill in. The id alone differs between events and tells the requests apart.
le::LiveEvent event(std::string id) {
  le::LiveEvent e;
  e.event_id = std::move(id);
  e.branch = "main";
  e.file_path = "a.rs";
  le::FunctionChange c;
  c.name = "f";
  c.kind = "function_item";
  c.change_type = le::ChangeType::modified;
  e.changes = {c};
  return e;
}

TEST(SyncWorkerCreate, NeedsAToken) {
  Target t;
  Checkout c(t);
  c.ctx.env.erase("ZELK_CLOUD_TOKEN");
  EXPECT_FALSE(sw::LiveSyncWorker::create(c.ctx, std::make_shared<std::atomic<bool>>(true), c.out, false));
  // The refusal prints nothing; the falsy result is the caller's only sign.
  EXPECT_TRUE(c.out.str().empty());
}

TEST(SyncWorkerEvents, OutcomesOfAPushAndTheFileSetAside) {
  Target t;
  Checkout c(t);
  auto w = c.worker();
  // No events: no events request, but the outbox pass and the pull still run.
  std::uint64_t counter = 0;
  w.round(counter);
  EXPECT_TRUE(t.to("/api/v1/live/events").empty());
  EXPECT_EQ(t.to("/api/v1/live/sync/pull").size(), 1u);

  // The event is buffered without a rationale; this intent, five seconds old by the test clock, is
  // what the body check further down expects to find there.
  zelk_test::write_text(c / ".zelk/intent_log.jsonl",
                        zelk::json::dump(Json{{"timestamp", c.now_ms / 1000 - 5}, {"intent", "tidy the parser"}}) + "\n");
  struct Case {
    int status;  // 0: nobody listens
    const char* line;
    std::size_t queued;
  };
  // The status decides what becomes of the batch: 200 is done, a 4xx is final and drops it, a 5xx
  // may pass and moves it to the outbox.
  const Case cases[] = {
      {200, "  ☁ Synced 1 events to Zelk Cloud\n", 0},
      {404, "  ⚠ Cloud rejected events (404 Not Found), dropping (4xx poison)\n", 0},
      {503, "  ⚠ Cloud sync failed (503 Service Unavailable), queued to outbox\n", 1},
  };
  for (const Case& k : cases) {
    // Clears what an earlier case queued, so that the count below belongs to this case alone.
    for (const auto& e : zelk::outbox::list(c.ctx.cwd)) (void)zelk::outbox::ack(e.path);
    t.on("/api/v1/live/events", k.status);
    ASSERT_TRUE(zelk::buffer::append(c.ctx.cwd, event("e1")));
    c.out.str("");
    w.push_buffered_events();
    EXPECT_EQ(c.out.str(), k.line);
    auto queued = zelk::outbox::list(c.ctx.cwd);
    EXPECT_EQ(queued.size(), k.queued) << k.status;
    if (!queued.empty()) {
      EXPECT_EQ(queued[0].entry.kind, "event");
    }
    EXPECT_FALSE(stdfs::exists((c.ctx.cwd / ".zelk/live/events.sending.jsonl"))) << "delivered, refused or queued: not sent again";
  }
  // The last request is the one answered 503, so this is the body as sent before queuing. The
  // event's empty rationale has been filled from the intent log, and a plain temporary directory
  // goes by the repository name "local".
  auto body = zelk::json::parse(t.to("/api/v1/live/events").back().body).value();
  EXPECT_EQ(zelk::json::dump(body),
            R"({"repo_full_name":"local","events":[{"event_id":"e1","branch":"main","file_path":"a.rs","changes":[{"name":"f","kind":"function_item","change_type":"modified","old_hash":null,"new_hash":null,"dependencies":[],"rationale":"tidy the parser","summary":null}]}]})");
  EXPECT_EQ(t.to("/api/v1/live/events").back().headers.at("authorization"), "Bearer tok");

  // A worker killed after setting the file aside: the next one sends those first.
  for (const auto& e : zelk::outbox::list(c.ctx.cwd)) (void)zelk::outbox::ack(e.path);
  ASSERT_TRUE(zelk::buffer::append(c.ctx.cwd, event("left")));
  (void)zelk::buffer::take(c.ctx.cwd);
  // take() has already moved "left" out of the buffer, so "later" lands in a fresh one and the two
  // events wait in separate files.
  ASSERT_TRUE(zelk::buffer::append(c.ctx.cwd, event("later")));
  t.on("/api/v1/live/events", 200);
  w.push_buffered_events();
  w.push_buffered_events();
  auto sent = t.to("/api/v1/live/events");
  ASSERT_GE(sent.size(), 2u);
  // The last request but one must carry "left" and the last one "later": the older, set-aside
  // events reach the service first.
  EXPECT_NE(sent[sent.size() - 2].body.find("\"left\""), std::string::npos);
  EXPECT_NE(sent.back().body.find("\"later\""), std::string::npos);

  // Unreachable: queued whole as one entry.
  c.ctx.env["ZELK_CLOUD_URL"] = "http://127.0.0.1:1";
  // Created after the address changed, so this is the worker that meets the dead port.
  auto down = c.worker();
  ASSERT_TRUE(zelk::buffer::append(c.ctx.cwd, event("e2")));
  c.out.str("");
  down.push_buffered_events();
  // Only the prefix is compared; the cause inside the parentheses is left open.
  EXPECT_TRUE(c.out.str().starts_with("  ⚠ Cloud unreachable (")) << c.out.str();
  EXPECT_EQ(zelk::outbox::list(c.ctx.cwd, zelk::outbox::OutboxKind::event).size(), 1u);
}

TEST(SyncWorkerOutbox, BackOffRoutesAndOutcomes) {
  // The wait starts at 5 s and doubles with each attempt up to 300 s: attempt 3 gives 5 * 4 = 20
  // s, attempt 7 would give 5 * 64 = 320 s and is capped.
  EXPECT_EQ(sw::backoff_ms(1), 5000u);
  EXPECT_EQ(sw::backoff_ms(3), 20000u);
  EXPECT_EQ(sw::backoff_ms(7), 300000u);
  EXPECT_EQ(sw::backoff_ms(9), 300000u);
  Target t;
  Checkout c(t);
  const std::string dir = (c / ".zelk/outbox").string();
  // Writes the entry file by hand, since enqueue would not let the test choose the attempts and
  // the age. The file name is repeated in the body, so a request can be matched to its entry.
  auto entry = [&](const std::string& name, const std::string& kind, std::uint32_t attempts, std::int64_t ago_ms) {
    const std::int64_t last = attempts ? c.now_ms - ago_ms : 0;
    zelk_test::write_text(stdfs::path(dir) / name,
                          fmt::format(R"({{"kind":"{}","body":{{"n":"{}"}},"created_ms":{},"attempts":{},"last_attempt_ms":{}}})",
                                      kind, name, c.now_ms - 100000, attempts, last));
  };
  entry("1-event-a.json", "event", 3, 15000);       // back-off 20 s: waits
  entry("2-event-b.json", "event", 9, 299000);      // back-off 300 s: waits
  entry("3-event-c.json", "event", 0, 0);           // sent at once
  entry("4-zone-d.json", "zone", 0, 0);             // never the worker's
  entry("5-events-e.json", "events", 0, 0);         // no kind
  entry("6-intent-f.json", "intent", 0, 0);         // refused: dropped
  entry("7-message-g.json", "message", 0, 0);       // failing: counted
  t.on("/api/v1/live/intents", 422);
  t.on("/api/v1/live/messages", 502);
  auto w = c.worker();
  c.out.str("");
  w.drain_outbox();
  std::vector<std::string> bodies;
  for (const auto& r : t.server.requests()) bodies.push_back(r.target + " " + r.body);
  // Requests follow the leading numbers of the file names. The two entries still backing off, the
  // zone and the unknown kind cause no request.
  EXPECT_EQ(bodies, (std::vector<std::string>{"/api/v1/live/events {\"n\":\"3-event-c.json\"}",
                                              "/api/v1/live/intents {\"n\":\"6-intent-f.json\"}",
                                              "/api/v1/live/messages {\"n\":\"7-message-g.json\"}"}));
  // Only the refusal prints a line; the 502 on the message is counted in silence.
  EXPECT_EQ(c.out.str(), "  ⚠ Outbox entry rejected (422 Unprocessable Entity), dropped\n");
  std::set<std::string> left;
  for (const auto& e : zelk::outbox::list(c.ctx.cwd)) left.insert(e.path.filename().string());
  // Just the delivered entry 3 and the refused entry 6 are gone. An entry the worker cannot or
  // must not send stays on disk untouched by this pass.
  EXPECT_EQ(left, (std::set<std::string>{"1-event-a.json", "2-event-b.json", "4-zone-d.json", "5-events-e.json",
                                         "7-message-g.json"}));
  for (const auto& e : zelk::outbox::list(c.ctx.cwd))
    if (e.path.filename() == "7-message-g.json") {
      // A failed delivery is written back to the entry file with the time of the test clock, and
      // the next back-off is reckoned from that.
      EXPECT_EQ(e.entry.attempts, 1u);
      EXPECT_TRUE(e.entry.last_attempt_ms == static_cast<zelk::outbox::Millis>(c.now_ms));
    }
  // Five seconds on, both waiting entries are due (20 s and 300 s reached).
  c.now_ms += 5001;
  auto later = c.worker();
  later.drain_outbox();
  // One from the first pass and two now: 15000 + 5001 = 20001 ms is past 20 s, and 299000 + 5001 =
  // 304001 ms is past 300 s.
  EXPECT_EQ(t.to("/api/v1/live/events").size(), 3u);
  EXPECT_EQ(t.to("/api/v1/live/messages").size(), 2u) << "5 s after its first failure";
}

// Sixteen enqueuers write entries while the worker drains: every entry
// reaches the service exactly once and none is left.
TEST(SyncWorkerOutbox, EnqueuersBesideTheWorkerLoseNothing) {
  Target t;
  Checkout c(t);
  auto w = c.worker();
  constexpr int kWriters = 16;
  constexpr int kEach = 15;
  std::atomic<int> finished{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&, i] {
      // i * 1000 + k is unique because k stays below 15: writer 2 sends 2000 to 2014, writer 3
      // starts at 3000. Equal bodies therefore mean a repeated delivery.
      for (int k = 0; k < kEach; ++k)
        EXPECT_TRUE(zelk::outbox::enqueue(c.ctx.cwd, zelk::outbox::OutboxKind::event, Json{{"n", i * 1000 + k}},
                                          static_cast<std::uint64_t>(c.now_ms)));
      ++finished;
    });
  for (;;) {
    // Read before the drain, not after: once it is true all entries are already on disk, so the
    // pass that follows sees them all. Read afterwards, it could miss entries written during the
    // pass.
    const bool last = finished.load() == kWriters;
    w.drain_outbox();
    if (last) break;
  }
  for (auto& th : writers) th.join();
  // One more pass with no writer left; whatever it sent again would show as a repeat below.
  w.drain_outbox();
  // The multiset keeps repeats and the set folds them. The set must hold 16 * 15 = 240 bodies, and
  // equal sizes prove that none came twice.
  std::multiset<std::string> bodies;
  for (const auto& r : t.to("/api/v1/live/events")) bodies.insert(r.body);
  std::set<std::string> unique(bodies.begin(), bodies.end());
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(kWriters * kEach));
  EXPECT_EQ(bodies.size(), unique.size()) << "none sent twice";
  EXPECT_TRUE(zelk::outbox::list(c.ctx.cwd).empty());
}

TEST(SyncWorkerPull, OwnPushesSkippedLocalEditsHeldBackTheRestSpliced) {
  Target t;
  Checkout c(t);
  // Each function stands for one case: "mine" was pushed by this user, "edited" and "same" were
  // changed locally a moment ago, and "free" was changed long enough ago to be overwritten.
  zelk_test::write_text(c / "a.rs", "fn mine() {\n  0\n}\nfn edited() {\n  0\n}\nfn same() {\n  1\n}\nfn free() {\n  0\n}\n");
  const std::int64_t now_s = c.now_ms / 1000;
  // Marks are in seconds. The limit for holding a function back lies between the ages of "same"
  // (29 s) and "free" (31 s).
  zelk_test::write_text(c / ".zelk/live/dirty_functions.json",
                        zelk::json::dump(Json{{"a.rs::edited", now_s - 5}, {"a.rs::same", now_s - 29}, {"a.rs::free", now_s - 31}}));
  auto row = [](const char* name, const char* body, const char* by) {
    return Json{{"file_path", "a.rs"}, {"function_name", name}, {"body", body}, {"content_hash", std::string("h-") + name},
                {"pushed_by", by}};
  };
  // The body of "same" has extra blanks around it but is otherwise the local text, which separates
  // being held back from being recorded as a conflict.
  Json reply = {{"functions",
                 Json::array({row("mine", "fn mine() { 9 }", "me"), row("edited", "fn edited() { 2 }", "bo"),
                              row("same", "  fn same() {\n  1\n}\n", "bo"), row("free", "fn free() { 3 }", "bo")})},
                {"total", 4}};
  t.on("/api/v1/live/sync/pull", 200, zelk::json::dump(reply));
  auto w = c.worker();
  c.out.str("");
  w.pull_step();
  // Only the text of "free" changes; everything around it keeps its bytes.
  EXPECT_EQ(zelk_test::read_text(c / "a.rs"),
            "fn mine() {\n  0\n}\nfn edited() {\n  0\n}\nfn same() {\n  1\n}\nfn free() { 3 }\n");
  // The two queued are "edited" and "same". The user's own push counts in neither line.
  EXPECT_EQ(c.out.str(), "  🔄 Auto-synced 1 function from teammates\n"
                         "  ⏳ 2 functions queued (locally modified) — run `zelk pull` to resolve\n");
  EXPECT_EQ(zelk_test::read_text(c / ".zelk/live/sync_pending"), "2");
  // The marker must be gone after the step, because the tracker ignores all saves while it exists.
  EXPECT_FALSE(stdfs::exists(c / ".zelk/live/pull_in_progress"));
  auto conflicts = zelk::live_conflicts::read_all(c.ctx.cwd);
  ASSERT_EQ(conflicts.size(), 1u) << "equal bodies after trimming record no conflict";
  EXPECT_EQ(conflicts[0].identifier, "edited");
  EXPECT_EQ(conflicts[0].base_hash, "h-edited");
  // Our side is the function's text cut from the file, while the base hash is the one that came
  // with the pulled row.
  EXPECT_EQ(conflicts[0].ours, "fn edited() {\n  0\n}");
  EXPECT_EQ(conflicts[0].theirs_agent, "bo");
  auto hashes = zelk::json::parse(zelk_test::read_text(c / ".zelk/live/parent_hashes.json")).value();
  EXPECT_EQ(hashes["a.rs::free"], "h-free");
  // The hash of the user's own push is recorded too, although its body was not applied.
  EXPECT_EQ(hashes["a.rs::mine"], "h-mine");
}

TEST(SyncWorkerHeartbeat, SixthRoundAndItsMarkers) {
  Target t;
  Checkout c(t);
  t.on("/api/v1/live/heartbeat", 200, R"({"pending_impacts":2,"unread_messages":3,"sync_pending":0})");
  // A stale count, there to show that a reply of 0 removes the file and does not write "0".
  zelk_test::write_text(c / ".zelk/live/sync_pending", "7");
  std::vector<std::uint64_t> unread;
  auto w = c.worker();
  sw::Companions companions;
  companions.on_unread_messages = [&](std::uint64_t n, const std::string& repo) {
    unread.push_back(n);
    EXPECT_EQ(repo, "local");
  };
  w.use(companions);
  std::uint64_t counter = 0;
  // The caller owns the counter and round() advances it. Five rounds send no heartbeat; the sixth
  // sends one and sets the counter back to 0.
  for (int i = 0; i < 5; ++i) w.round(counter);
  EXPECT_TRUE(t.to("/api/v1/live/heartbeat").empty());
  w.round(counter);
  ASSERT_EQ(t.to("/api/v1/live/heartbeat").size(), 1u);
  EXPECT_EQ(counter, 0u);
  EXPECT_EQ(t.to("/api/v1/live/heartbeat")[0].body, R"({"repo_full_name":"local","branch":"unknown"})");
  EXPECT_EQ(zelk_test::read_text(c / ".zelk/live/impacts_pending"), "2");
  EXPECT_EQ(zelk_test::read_text(c / ".zelk/live/unread_messages"), "3");
  EXPECT_FALSE(stdfs::exists(c / ".zelk/live/sync_pending"));
  EXPECT_EQ(unread, (std::vector<std::uint64_t>{3}));

  // Zero, missing or no integer: the markers go and nobody is woken.
  t.on("/api/v1/live/heartbeat", 200, R"({"pending_impacts":-1,"unread_messages":"4"})");
  // Called directly, so the round counter plays no part. The reply has a negative number, a number
  // in quotes and no sync_pending at all.
  w.heartbeat();
  EXPECT_FALSE(stdfs::exists(c / ".zelk/live/impacts_pending"));
  EXPECT_FALSE(stdfs::exists(c / ".zelk/live/unread_messages"));
  EXPECT_EQ(unread.size(), 1u);
  // A failed heartbeat leaves the markers as they are.
  zelk_test::write_text(c / ".zelk/live/sync_pending", "7");
  t.on("/api/v1/live/heartbeat", 500);
  c.out.str("");
  w.heartbeat();
  EXPECT_EQ(c.out.str(), "  ⚠ Heartbeat failed, will retry\n");
  EXPECT_EQ(zelk_test::read_text(c / ".zelk/live/sync_pending"), "7");
}

TEST(SessionBeat, StoredCredentialsFirstAndTheSessionId) {
  Target stored;
  Target env;
  Checkout c(stored);
  c.ctx.env["ZELK_CLOUD_URL"] = env.server.origin();
  c.ctx.env["ZELK_CLOUD_TOKEN"] = "env-token";
  zelk::config::ZelkConfig cfg;
  // The trailing slash must not double up: the request is still expected at the exact path.
  cfg.cloud_url = stored.server.origin() + "/";
  cfg.cloud_api_token = "stored-token";
  ASSERT_TRUE(zelk::config::ConfigDerudur::save(cfg, c.ctx));
  ASSERT_TRUE(sw::beat_session(c.ctx, "s-1", "claude"));
  ASSERT_EQ(stored.to("/api/v1/live/sessions/beat").size(), 1u);
  EXPECT_TRUE(env.server.requests().empty()) << "ZELK_CLOUD_URL is not read";
  const auto sent = stored.to("/api/v1/live/sessions/beat")[0];
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer stored-token");
  EXPECT_EQ(sent.body, R"({"repo_full_name":"local","session_id":"s-1","agent":"claude","branch":"unknown"})");
  stored.on("/api/v1/live/sessions/beat", 404);
  // A refusal comes back as an error holding the status text.
  EXPECT_EQ(sw::beat_session(c.ctx, "s-1", "claude").error().message, "Cloud returned 404 Not Found");
  // Without a stored token the environment's is used.
  cfg.cloud_api_token.reset();
  // beat_session is given only the context, so the change has to be saved before the call can see
  // it. The stored address stays and the token alone falls back.
  ASSERT_TRUE(zelk::config::ConfigDerudur::save(cfg, c.ctx));
  stored.on("/api/v1/live/sessions/beat", 200);
  ASSERT_TRUE(sw::beat_session(c.ctx, "s-2", "claude"));
  EXPECT_EQ(stored.to("/api/v1/live/sessions/beat").back().headers.at("authorization"), "Bearer env-token");

  // The id in the payload is trimmed; an empty payload or an id that is no string gives none.
  EXPECT_EQ(sw::beat_session_id(std::nullopt, R"({"session_id":" abc ","x":1})"), "abc");
  EXPECT_EQ(sw::beat_session_id(std::nullopt, ""), std::nullopt);
  EXPECT_EQ(sw::beat_session_id(std::nullopt, R"({"session_id":5})"), std::nullopt);
  // An id given explicitly wins even when it is blank: the result is none and the payload's "x" is
  // not used.
  EXPECT_EQ(sw::beat_session_id(std::string("   "), R"({"session_id":"x"})"), std::nullopt);
  EXPECT_EQ(sw::beat_session_id(std::string(" id "), ""), "id");
}

}  // namespace

namespace {

// A sync target that redirects to another loopback port: the other side
// never sees a request, nor the token; the worker queues what it could not
// deliver and the pull applies nothing.
TEST(SyncWorkerRedirects, AnotherPortSeesNothing) {
  Target elsewhere;
  // A 307 asks the client to repeat the same method and body at the new address, so a client that
  // followed it would hand over the events as well.
  zelk_test::StubHttpServer redirecting([&](const zelk_test::StubRequest& r) {
    return zelk_test::StubResponse{307, "{}", {{"Location", elsewhere.server.origin() + r.target}}};
  });
  Checkout c(elsewhere);
  c.ctx.env["ZELK_CLOUD_URL"] = redirecting.origin();
  auto w = c.worker();
  ASSERT_TRUE(zelk::buffer::append(c.ctx.cwd, event("r1")));
  // Already past the sixth round, so a single round includes the heartbeat.
  std::uint64_t counter = 25;
  w.round(counter);  // events, outbox, pull and the heartbeat
  EXPECT_TRUE(elsewhere.server.requests().empty());
  EXPECT_EQ(zelk::outbox::list(c.ctx.cwd, zelk::outbox::OutboxKind::event).size(), 1u) << "a 3xx is no delivery";
  // At least one request each for the events, the queued entry, the pull and the heartbeat.
  EXPECT_GE(redirecting.requests().size(), 4u);
}

}  // namespace
