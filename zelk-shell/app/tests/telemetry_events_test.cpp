/*
 * Follows telemetry from a caller's event to the request that leaves the program, with a local
 * stub server as the receiver. The fixture sets up a temporary home, a key, a host and a git
 * identity, and tests record consent before they expect anything to be sent. Events travel by
 * three routes: built directly with payload_for, sent by commands through the dispatcher, or
 * handed to a callback by session start and crash flushing. Consent, milestones and the index of
 * sent crashes live in files under that home, so they outlast single calls and objects.
 */
#include "telemetry/events.hpp"

#include <algorithm>
#include <future>

#include <gtest/gtest.h>

#include "dispatch/dispatcher.hpp"
#include "telemetry/telemetry.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell::telemetry {
namespace {

using zelk::Json;

class Events : public ::testing::Test {
 protected:
  Events() {
    context.home = home.path();
    context.cwd = home.path();
    context.env["HOME"] = home.path().string();
    // The padding here and the doubled slash on the host below are deliberate: payloads must carry
    // the bare key, and the URL must have exactly one slash before capture.
    context.env["ZELK_POSTHOG_KEY"] = "  phc_key  ";
    context.env["ZELK_POSTHOG_HOST"] = server.origin() + "//";
    // The device's display name and email are read from this git identity.
    zelk_test::write_text(home.path() / ".gitconfig", "[user]\n\tname = Ada Test\n\temail = ada@example.com\n");
  }
  // Sets the product choice only. Crash consent is always granted, which lets a test tell the two
  // apart.
  void decide(bool product) { ASSERT_TRUE(write_consent(home.path(), product, true)); }

  // Runs one command through the dispatcher and waits for every task it started.
  Json command(const std::string& name, Json args) {
    zelk::runtime::Runtime rt(2, 2);
    dispatch::Services services;
    // The fixture's context is taken afresh for each command, so a key erased between two calls is
    // missing from the second.
    services.context = context;
    services.runtime = &rt;
    // The reply handler captures this promise by reference, so the function must not return before
    // the reply has arrived.
    std::promise<dispatch::Reply> got;
    dispatch::CommandRequest req{name, std::move(args), dispatch::CallingWindow{"main", true},
                                 dispatch::ReplyHandle(name, [&](const std::string&, std::uint32_t, std::uint32_t,
                                                                 const dispatch::Reply& r) { got.set_value(r); })};
    EXPECT_TRUE(dispatch::Dispatcher(services).dispatch(std::move(req)));
    Json value = got.get_future().get().value;
    // A reply may come before the event has been posted. Joining the runtime waits for that work,
    // so captured() can be read straight after command() returns.
    rt.join();
    return value;
  }
  // Returns what the server has received since the fixture was built, not since the last call. A
  // body that does not parse becomes null and keeps its place in the list.
  std::vector<Json> captured() {
    std::vector<Json> out;
    for (const auto& r : server.requests()) {
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.target, "/capture/");
      out.push_back(zelk::json::parse(r.body).value_or(Json()));
    }
    return out;
  }

  zelk_test::TempDir home;
  zelk_test::StubHttpServer server{[](const zelk_test::StubRequest&) { return zelk_test::StubResponse{200, "{}", {}}; }};
  zelk::repo::Context context;
};

TEST_F(Events, NoEventBeforeADecisionOrWithoutAKey) {
  EXPECT_FALSE(payload_for(context, "x", std::nullopt, false, false));
  decide(false);
  EXPECT_FALSE(payload_for(context, "x", std::nullopt, false, false));
  // The last argument marks an event of the crash class, which depends on crash consent and so
  // passes although product events were declined.
  EXPECT_TRUE(payload_for(context, "x", std::nullopt, false, true));  // crash class still allowed
  decide(true);
  context.env.erase("ZELK_POSTHOG_KEY");
  // Consent alone is not enough: without a key there is no payload.
  EXPECT_FALSE(payload_for(context, "x", std::nullopt, false, false));
}

TEST_F(Events, APayloadCarriesTheDeviceAndOnlySafeProperties) {
  decide(true);
  // The path is dropped for its value, which contains slashes. The value "other" would pass as a
  // safe word, so distinct_id has to be refused by its key, and the caller's $set must give way to
  // the one built by the program.
  auto p = payload_for(context, "app_opened",
                       Json{{"verb", "log"}, {"path", "/home/ada/x"}, {"$set", Json{{"email", "x"}}}, {"distinct_id", "other"}},
                       true, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->url, server.origin() + "/capture/");
  auto device = load_or_create_device(context);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->display_name, "Ada Test");
  EXPECT_EQ(device->email, "ada@example.com");
  EXPECT_EQ(device->device_id.size(), 36u);
  const Json& b = p->body;
  EXPECT_EQ(b["api_key"], "phc_key");
  // Loading the device again gives the id that the payload used, so it is stored and not made anew
  // on each call.
  EXPECT_EQ(b["distinct_id"], device->device_id);
  EXPECT_EQ(b["event"], "app_opened");
  const Json& props = b["properties"];
  EXPECT_EQ(props["verb"], "log");
  EXPECT_FALSE(props.contains("path"));
  EXPECT_FALSE(props.contains("distinct_id"));
  EXPECT_EQ(props["$set"]["signed_in"], false);
  EXPECT_EQ(props["$set_once"], (Json{{"first_app_version", "0.19.55"}}));
  EXPECT_EQ(props["os"], "linux");
  // Keys in ascending order, inside too.
  EXPECT_EQ(zelk::json::dump(b).rfind("{\"api_key\":", 0), 0u);
  std::vector<std::string> keys;
  for (auto it = props.begin(); it != props.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST_F(Events, ThePagesEventsGoOutAndOnceOnlyOnesOnce) {
  decide(true);
  EXPECT_EQ(command("telemetry_track", Json{{"event", " clicked_send "}, {"props", Json{{"n", 2}}}}), Json(nullptr));
  // A name with spaces is dropped without an error. The reply is still null, so the page cannot
  // tell it from an event that was sent.
  EXPECT_EQ(command("telemetry_track", Json{{"event", "typed my password"}}), Json(nullptr));
  EXPECT_EQ(command("telemetry_track_once", Json{{"marker", " tour "}, {"event", "tour_done"}}), Json(nullptr));
  // Markers are trimmed before they are compared, so this one equals " tour " above and sends
  // nothing.
  EXPECT_EQ(command("telemetry_track_once", Json{{"marker", "tour"}, {"event", "tour_done"}}), Json(nullptr));
  auto sent = captured();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["event"], "clicked_send");
  EXPECT_EQ(sent[0]["properties"]["n"], 2);
  EXPECT_EQ(sent[1]["event"], "tour_done");
  EXPECT_EQ(zelk_test::read_text(home.path() / ".zelk" / "telemetry-milestones.json"), R"(["tour"])");
  // Without a key nothing is sent and the marker is not recorded.
  context.env.erase("ZELK_POSTHOG_KEY");
  EXPECT_EQ(command("telemetry_track_once", Json{{"marker", "later"}, {"event", "e"}}), Json(nullptr));
  // Leaving the marker unrecorded means the event can still go out once a key is present.
  EXPECT_EQ(zelk_test::read_text(home.path() / ".zelk" / "telemetry-milestones.json"), R"(["tour"])");
  // The total is still 2 because the earlier requests are counted again.
  EXPECT_EQ(captured().size(), 2u);
}

}  // namespace
}  // namespace zelk_shell::telemetry

#include "telemetry/session.hpp"

namespace zelk_shell::telemetry {
namespace {

TEST_F(Events, ARunOpensOnceAndClosesOnceWithItsLength) {
  decide(true);
  auto now = std::chrono::steady_clock::time_point(std::chrono::seconds(1000));
  // The session reads the clock through a reference to now, so changing that variable moves its
  // time without any waiting.
  Session session([&] { return now; });
  std::vector<Payload> started;
  // Startup payloads go to this callback and not to the server, which is why captured() later
  // holds the closing event alone.
  session.on_startup(context, [&](Payload p) { started.push_back(std::move(p)); });
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].body["event"], "app_opened");
  EXPECT_TRUE(started[0].body["properties"].contains("$set"));
  EXPECT_EQ(started[1].body["event"], "first_launch");
  // A second start of the program finds the milestone recorded.
  Session again([&] { return now; });
  std::vector<Payload> later;
  again.on_startup(context, [&](Payload p) { later.push_back(std::move(p)); });
  // The milestone is kept in the home folder and not in the Session, so a new object on the same
  // home sends app_opened without first_launch.
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].body["event"], "app_opened");

  // Fractions are cut off, not rounded: 42.9 seconds are reported as 42.
  now += std::chrono::milliseconds(42'900);
  session.on_shutdown(context);
  session.on_shutdown(context);  // the teardown runs twice
  // Nothing is joined before this read, so on_shutdown must finish its request before it returns.
  auto sent = captured();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["event"], "app_closed");
  EXPECT_EQ(sent[0]["properties"]["session_seconds"], 42);
}

}  // namespace
}  // namespace zelk_shell::telemetry

#include "crash/crash.hpp"
#include "telemetry/crash_upload.hpp"

namespace zelk_shell::telemetry {
namespace {

TEST_F(Events, CrashReportsAreHandedOverOnce) {
  const auto dir = crash::crashes_dir(home.path());
  zelk_test::write_text(dir / "300.json", R"({"panic_message":"boom at /x","thread":"main","app_version":"0.19.55","location":"a.cpp:1:2"})");
  // Fields of the wrong type do not disqualify a report, which still counts as handed over.
  zelk_test::write_text(dir / "100.json", R"({"panic_message":7,"thread":null})");
  zelk_test::write_text(dir / "200.json", R"({"panic_message":"short"})");
  // The file name must be a number, since that number is the key in the index of sent reports.
  // This file is passed over.
  zelk_test::write_text(dir / "x.json", R"({"panic_message":"never"})");
  zelk_test::write_text(dir / "007.json", "{");  // unreadable: tried again later
  std::vector<Payload> sent;
  auto collect = [&](Payload p) { sent.push_back(std::move(p)); };
  // Product events are declined here and crash reports allowed, so the flush must look at the
  // crash choice.
  ASSERT_TRUE(write_consent(home.path(), false, true));
  EXPECT_EQ(flush_pending_crashes(context, collect), 3u);
  // Each report yields two payloads, one crash and one error, so three reports make six.
  ASSERT_EQ(sent.size(), 6u);
  std::multiset<std::string> events;
  for (const auto& p : sent) events.insert(p.body["event"].get<std::string>());
  EXPECT_EQ(events, (std::multiset<std::string>{"crash", "crash", "error", "error", "crash", "error"}));
  for (const auto& p : sent) {
    const Json& props = p.body["properties"];
    EXPECT_EQ(props["source"], "app");
    EXPECT_FALSE(props.contains("location")) << "a location is not a safe word";
    if (props.contains("message")) {
      // The message holds spaces and a slash, so it must not leave in its raw form.
      EXPECT_NE(props["message"], "boom at /x");
    }
  }
  // The keys are stored as numbers in ascending order. The key 7 is missing because its file could
  // not be parsed, which leaves it open for another try.
  EXPECT_EQ(zelk_test::read_text(home.path() / ".zelk" / "telemetry-sent-crashes.json"), "[100,200,300]");
  sent.clear();
  EXPECT_EQ(flush_pending_crashes(context, collect), 0u);
  EXPECT_TRUE(sent.empty());
}

TEST_F(Events, NoCrashReportIsReadBeforeADecision) {
  zelk_test::write_text(crash::crashes_dir(home.path()) / "1.json", R"({"panic_message":"x"})");
  std::size_t sent = 0;
  // Crash consent defaults to on, so it is the missing decision that holds the report back. The
  // index file is not created either.
  EXPECT_EQ(flush_pending_crashes(context, [&](Payload) { ++sent; }), 0u);
  EXPECT_EQ(sent, 0u);
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".zelk" / "telemetry-sent-crashes.json"));
}

TEST_F(Events, TheSentIndexKeepsTheLargestKeys) {
  ASSERT_TRUE(write_consent(home.path(), true, true));
  const auto dir = crash::crashes_dir(home.path());
  // One report more than the index can hold: of the keys 1 to 501 it keeps 2 to 501.
  for (int i = 1; i <= 501; ++i) zelk_test::write_text(dir / (std::to_string(i) + ".json"), "{}");
  EXPECT_EQ(flush_pending_crashes(context, [](Payload) {}), 501u);
  auto index = zelk::json::parse(zelk_test::read_text(home.path() / ".zelk" / "telemetry-sent-crashes.json"));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->size(), 500u);
  EXPECT_EQ((*index)[0], 2);
  // The smallest falls out and is handed over again.
  EXPECT_EQ(flush_pending_crashes(context, [](Payload) {}), 1u);
}

}  // namespace
}  // namespace zelk_shell::telemetry
