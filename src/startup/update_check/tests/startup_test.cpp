// The update check, the telemetry gate and event, and the crash reporter.

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "config/config.hpp"
#include "loopback_http.hpp"
#include "startup/crash_reporter/crash_reporter.hpp"
#include "startup/telemetry/telemetry.hpp"
#include "startup/update_check/update_check.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace uc = zelk::update_check;
namespace tm_ = zelk::telemetry;
namespace cr = zelk::crash_reporter;

// Pins both sides of the limit: 86400 seconds elapsed is not yet due, 86401 is.
TEST(UpdateCheck, DueStrictlyAfterADay) {
  const std::uint64_t now = 1'800'000'000;
  EXPECT_FALSE(uc::is_due(now, now - 86400));
  EXPECT_TRUE(uc::is_due(now, now - 86401));
  EXPECT_FALSE(uc::is_due(now, now + 100000));  // a stamp in the future
  // A stamp of 0 leaves the whole of `now` as elapsed time, so a configuration that was never
  // stamped is due at once.
  EXPECT_TRUE(uc::is_due(now, 0));
}

// Each case is a release answer compared with the running version 0.19.55. The rows cover equal
// and newer versions, repeated 'v's, too few parts, a part without leading digits, a number one
// past the 64-bit maximum, a tag that is not a string, a missing tag and a body that is not JSON.
TEST(UpdateCheck, VersionsAndTags) {
  struct Case {
    const char* body;
    std::optional<std::string> newer;
  };
  const Case cases[] = {
      {R"({"tag_name":"v0.19.55"})", std::nullopt},
      {R"({"tag_name":"v0.20.0"})", "0.20.0"},
      {R"({"tag_name":"vv0.20.0"})", "0.20.0"},
      {R"({"tag_name":"v0.19.56-rc.1"})", "0.19.56-rc.1"},
      {R"({"tag_name":"v1.0"})", std::nullopt},
      {R"({"tag_name":"release-2025"})", std::nullopt},
      {R"({"tag_name":"v0.19.55.1"})", std::nullopt},
      {R"({"tag_name":"v18446744073709551616.0.0"})", std::nullopt},
      {R"({"tag_name":" 1.2.3"})", std::nullopt},
      {R"({"tag_name":7})", std::nullopt},
      {R"({"message":"Not Found"})", std::nullopt},
      {"<html>rate limited</html>", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(uc::newer_from_release_body(c.body, "0.19.55"), c.newer) << c.body;
  // The first two parts read as 56 and 3, but "x3" has no leading digit, and one bad part rejects
  // the whole version.
  EXPECT_EQ(uc::triple("56-rc.3rc1.x3"), std::nullopt);
  // Digits after the first other character are dropped: "3rc1" gives 3, not 31.
  EXPECT_EQ(uc::triple("1.3rc1.56-rc"), (std::array<std::uint64_t, 3>{1, 3, 56}));
}

// Runs the lookup against a local server, so the request line and the agent header can be checked
// without reaching the real release address.
TEST(UpdateCheck, AsksTheReleaseAddressWithItsAgent) {
  zelk_test::LoopbackHttp stub(zelk_test::LoopbackHttp::Mode::Answer, R"({"tag_name":"v9.0.0"})", 200);
  EXPECT_EQ(uc::check_for_updates(stub.url() + "/repos/o/r/releases/latest", "0.19.55"), "9.0.0");
  auto r = stub.wait_request();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->path, "/repos/o/r/releases/latest");
  EXPECT_NE(r->headers.find("User-Agent: zelk-cli-updater"), std::string::npos) << r->headers;
  // An error answer carries no `tag_name`, so the lookup yields nothing.
  zelk_test::LoopbackHttp missing(zelk_test::LoopbackHttp::Mode::Answer, R"({"message":"Not Found"})", 404);
  EXPECT_EQ(uc::check_for_updates(missing.url(), "0.19.55"), std::nullopt);
}

// Takes one home through the states a stamp can meet: no file, a good file, a broken file, and
// lastly a context without a home.
TEST(UpdateCheck, StampChangesOnlyTheStampAndNeverABrokenFile) {
  // The process's home is a decoy: the stamp goes to the given home only.
  zelk_test::ScopedHome process_home;
  // Two separate homes are needed to show which one is written; with a single home, a stamp that
  // ignored the context would still pass.
  zelk_test::TempDir given_home;
  zelk::repo::Context context;
  context.home = given_home.path();
  const auto path = zelk::config::ConfigDerudur::get_config_path(context);
  ASSERT_TRUE(path);
  // Missing file: written with the stamp.
  EXPECT_TRUE(uc::stamp(context, 1234));
  EXPECT_EQ(zelk::config::ConfigDerudur::load(context).last_update_check, 1234u);
  EXPECT_FALSE(std::filesystem::exists(process_home.path() / ".zelk" / "credentials.json"));
  // A file with the user's keys: only the stamp changes.
  zelk::config::ZelkConfig cfg;
  // Values that differ from what a fresh record would hold show whether the stamp rewrote the file
  // from defaults.
  cfg.gemini_api_key = "k-123";
  cfg.telemetry_enabled = false;
  ASSERT_TRUE(zelk::config::ConfigDerudur::save(cfg, context));
  EXPECT_TRUE(uc::stamp(context, 99));
  auto after = zelk::config::ConfigDerudur::load(context);
  EXPECT_EQ(after.last_update_check, 99u);
  EXPECT_EQ(after.gemini_api_key, "k-123");
  EXPECT_FALSE(after.telemetry_enabled);
  // A file that does not load is left as it is.
  zelk_test::write_file(*path, "{\"gemini_api_key\": \"keep\", broken");
  EXPECT_FALSE(uc::stamp(context, 5));
  // The text is compared whole, because even a tidy rewrite of a broken file could lose the key
  // the user still has in it.
  EXPECT_EQ(zelk_test::read_text(*path), "{\"gemini_api_key\": \"keep\", broken");
  // No home: nothing to stamp.
  EXPECT_FALSE(uc::stamp(zelk::repo::Context{}, 7));
}

// For the opt-out variable, being set is what counts, not its value, so "0" closes the gate as
// well. DO_NOT_TRACK is compared exactly, so "true" and " 1" leave it open. With neither in force
// the flag decides.
TEST(Telemetry, Gate) {
  using O = std::optional<std::string>;
  EXPECT_FALSE(tm_::is_telemetry_enabled(O(""), O(), true));
  EXPECT_FALSE(tm_::is_telemetry_enabled(O("0"), O(), true));
  EXPECT_FALSE(tm_::is_telemetry_enabled(O(), O("1"), true));
  EXPECT_TRUE(tm_::is_telemetry_enabled(O(), O("true"), true));
  EXPECT_TRUE(tm_::is_telemetry_enabled(O(), O(" 1"), true));
  EXPECT_TRUE(tm_::is_telemetry_enabled(O(std::string("\xff")), O(), true));  // not text: counts as unset
  EXPECT_TRUE(tm_::is_telemetry_enabled(O(), O(), true));
  EXPECT_FALSE(tm_::is_telemetry_enabled(O(), O(), false));
}

TEST(Telemetry, MachineIdAndNames) {
  // The expected ids are fixed texts: a change to the hash, the separator or the order of the
  // names would give existing machines new ids, and would fail here.
  EXPECT_EQ(tm_::anonymous_machine_id(std::string("box"), std::string("dev")), "anon_6489a8f58d69c85e");
  EXPECT_EQ(tm_::anonymous_machine_id(std::string("box"), std::nullopt), "anon_dc078d7fb38cd853");
  // With both names absent the hash runs over no bytes, so such machines all share this one id.
  EXPECT_EQ(tm_::anonymous_machine_id(std::nullopt, std::nullopt), "anon_d1fba762150c532c");
  // "map" is hidden by its name although its index is below the limit, whereas 500 is hidden by
  // its index whatever the name.
  EXPECT_EQ(tm_::metric_name(67, "map"), "internal_command");
  EXPECT_EQ(tm_::metric_name(8, "status"), "status");
  EXPECT_EQ(tm_::metric_name(500, "x"), "internal_command");
}

// The body is compared as text rather than parsed, since parsing would not notice a change in the
// order of the keys.
TEST(Telemetry, UsageEventReachesTheSinkWithKeysInOrder) {
  zelk_test::LoopbackHttp sink;
  tm_::send_usage_event(sink.url(), tm_::usage_event("0.19.55", "anon_1", "status"));
  auto r = sink.wait_request();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->path, "/telemetry");
  EXPECT_EQ(r->body,
            R"({"event":"cli_execution","os":"linux","arch":"x86_64","version":"0.19.55","machine_id":"anon_1","metadata":"status"})");
}

// The server takes the request but never answers, so only the sender's own time-out can end the
// call.
TEST(Telemetry, ASinkThatNeverAnswersIsLeftAtTheTimeOut) {
  zelk_test::LoopbackHttp silent(zelk_test::LoopbackHttp::Mode::Silent);
  const auto start = std::chrono::steady_clock::now();
  tm_::send_usage_event(silent.url(), "{}", std::chrono::milliseconds(300));
  // The bound is far above the 300 ms asked for, so that a slow machine does not fail the test,
  // yet it still catches a call that hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The request did arrive, so the call ended while waiting for the answer and not because the
  // connection failed.
  EXPECT_TRUE(silent.wait_request());
}

// Checks the exact event text, then the device id with no file, with a padded value that must come
// back trimmed, and with a file that lacks the key.
TEST(CrashReporter, EventAndDeviceId) {
  EXPECT_EQ(cr::crash_event("key", "abc", "0.19.55", "boom"),
            R"({"api_key":"key","event":"crash","distinct_id":"abc","properties":{"source":"cli","os":"linux","arch":"x86_64","cli_version":"0.19.55","message":"boom"}})");
  zelk_test::TempDir home;
  EXPECT_EQ(cr::device_id(home.path().string()), std::nullopt);
  zelk_test::write_text(home / ".zelk/device.json", R"({"device_id":"  abc  "})");
  EXPECT_EQ(cr::device_id(home.path().string()), "abc");
  zelk_test::write_text(home / ".zelk/device.json", R"({"other":1})");
  EXPECT_EQ(cr::device_id(home.path().string()), std::nullopt);
  EXPECT_EQ(cr::device_id(std::string()), std::nullopt);
}

TEST(CrashReporter, MainThreadFaultEndsWith101) {
  // The threadsafe style runs the test binary anew for the child instead of continuing from a bare
  // fork, which is unreliable once the process has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must both exit with 101 and print the message on stderr. The opt-out is set inside
  // the child's block, so the fault sends no event.
  EXPECT_EXIT(
      {
        zelk_test::ScopedEnv optout("ZELK_TELEMETRY_OPTOUT", "1");
        cr::guard_main([]() -> int { throw std::runtime_error("boom 42"); });
      },
      testing::ExitedWithCode(101), "Zelk encountered a fatal anomaly: boom 42");
}

// Follows a report to both its outputs, the text on stderr and the event posted to the local sink.
TEST(CrashReporter, CrashEventIsSentWhenAllowed) {
  zelk_test::LoopbackHttp sink;
  zelk_test::ScopedHome home;
  // The padding checks that the key is trimmed: the event must carry "pk".
  zelk_test::ScopedEnv key("ZELK_POSTHOG_KEY", "  pk  ");
  zelk_test::ScopedEnv host("ZELK_POSTHOG_HOST", sink.url());
  // Both opt-out variables are cleared, or the settings of the machine running the tests could
  // close the gate and no request would come.
  zelk_test::ScopedEnv optout("ZELK_TELEMETRY_OPTOUT", std::nullopt);
  zelk_test::ScopedEnv dnt("DO_NOT_TRACK", std::nullopt);
  testing::internal::CaptureStderr();
  cr::report("boom");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Zelk encountered a fatal anomaly: boom"), std::string::npos);
  auto r = sink.wait_request();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "/capture/");
  auto body = zelk::json::parse(r->body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["api_key"], "pk");
  EXPECT_EQ((*body)["properties"]["message"], "boom");
}

TEST(CrashReporter, BackgroundFaultEndsOnlyItsThread) {
  std::promise<void> unwound;
  // Its destructor runs while the exception unwinds the thread's stack, so the promise is
  // fulfilled only once the throw has left the body.
  struct Signal {
    std::promise<void>* p;
    ~Signal() { p->set_value(); }
  };
  cr::background([&unwound] {
    Signal s{&unwound};
    throw std::runtime_error("background");
  });
  // The wait ends as soon as the promise is set; 20 seconds is just the limit for a failure.
  // Reaching this line also shows that the process outlived the fault.
  EXPECT_EQ(unwound.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// A thread that waits first waits on the caller's processor alone, but its body may run
// wherever the caller may, as it would on any thread of the command.
TEST(CrashReporter, ABackgroundThreadThatWaitsFirstRunsItsBodyWhereTheCallerMay) {
  cpu_set_t mine;
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  std::promise<cpu_set_t> seen;
  // Taken before the thread is asked for, so the time measured below cannot come out shorter than
  // the delay.
  const auto asked = std::chrono::steady_clock::now();
  cr::background(
      [&seen] {
        cpu_set_t now;
        // Gives the set a defined value even if the call below fails, in which case the comparison
        // fails cleanly.
        CPU_ZERO(&now);
        (void)::sched_getaffinity(0, sizeof now, &now);
        seen.set_value(now);
      },
      std::chrono::milliseconds(50));
  auto got = seen.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(50));
  const cpu_set_t theirs = got.get();
  // The sets must match exactly: a body still held to the processor of the wait would show 1 of
  // several in the failure text.
  EXPECT_TRUE(CPU_EQUAL(&theirs, &mine)) << CPU_COUNT(&theirs) << " of " << CPU_COUNT(&mine);
}

// A process-directed stop signal goes to any thread that does not block it: a background thread
// must block them, or it would end the process under a command that takes Ctrl-C on a thread of
// its own; the caller keeps its own mask.
TEST(CrashReporter, BackgroundThreadLeavesTheStopSignalsToTheCommand) {
  sigset_t mine;
  // With a null new set the call changes nothing and only reads the current mask; the first
  // argument is then ignored.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &mine), 0);
  std::promise<sigset_t> seen;
  cr::background([&seen] {
    sigset_t now;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
    seen.set_value(now);
  });
  auto got = seen.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const sigset_t theirs = got.get();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    EXPECT_EQ(sigismember(&theirs, sig), 1) << sig;
  }
  // Read again after the thread has run: a new thread inherits its creator's mask, so a mask
  // changed in the caller for that purpose must have been put back.
  sigset_t after;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV}) {
    EXPECT_EQ(sigismember(&after, sig), sigismember(&mine, sig)) << sig;
  }
  // The faults stay open to the reporter's handler.
  EXPECT_EQ(sigismember(&theirs, SIGSEGV), sigismember(&mine, SIGSEGV));
}
