// The device-code sign-in, who-am-I and disconnect against a stand-in of the
// cloud service, with a clock that only moves when sign-in pauses.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/cloud_connect/cloud_connect.hpp"
#include "config/config.hpp"
#include "zelk/json.hpp"
#include "zelk/version.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

using namespace zelk;
using zelk_test::StubRequest;
using zelk_test::StubResponse;

// The start answer most tests share. Its interval of 0 shows the shortest pause sign-in accepts,
// and its 30-second window runs out after some thirty polls on the test clock, with no real
// waiting.
constexpr const char* kStart =
    R"({"user_code":"ABCD-1234","device_code":"dev-secret-77","verify_url":"https://cloud.example/approve","expires_in":30,"poll_interval":0})";

// A home, a clock that sign-in's pauses advance, and the pauses it asked for.
struct Account {
  zelk_test::TempDir dir;
  repo::Context ctx;
  // A fixed starting instant, so no result depends on the real time; only the distance from here
  // matters.
  std::chrono::system_clock::time_point now{std::chrono::seconds(1'800'000'000)};
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::string> opened;
  std::function<void()> during_pause;  // what another process does while sign-in waits
  std::ostringstream out;

  Account() {
    ctx.cwd = dir.path();
    ctx.home = dir.path();
    // The clock reads this object's `now` through `this`, so an Account has to stay where it was
    // built: a copy's context would go on reading the first one's time.
    ctx.clock = [this] { return now; };
  }
  // The hooks record into this Account through `this` and must not outlive it.
  cloud_connect::Hooks hooks() {
    cloud_connect::Hooks h;
    h.open_url = [this](const std::string& url) { opened.push_back(url); };
    // Installing always fails here, so no test touches a real service manager, and every approved
    // sign-in also shows that a missing daemon does not undo it.
    h.install_daemon = []() -> Result<std::string> { return fail("no service manager"); };
    h.sleep = [this](std::chrono::milliseconds pause) {
      pauses.push_back(pause);
      // This is the only place where time moves. Without it an endless "pending" would never reach
      // the end of its window. It moves before `during_pause` runs, so that callback already sees
      // the time at which the pause ends.
      now += pause;
      if (during_pause) during_pause();
    };
    return h;
  }
  std::filesystem::path credentials() const { return dir.path() / ".zelk/credentials.json"; }
  // Loads from disk on each call, so the checks see what was really saved.
  config::ZelkConfig stored() const { return config::ConfigDerudur::load(ctx); }
};

// Answers the start request with `start` and the polls with `polls` in turn
// (the last one again when they run out).
zelk_test::StubHttpServer::Handler device_flow(std::string start, std::vector<StubResponse> polls) {
  // Counter and mutex are held by shared pointers because the handler is a copyable lambda with
  // read-only captures: every copy then advances the same count, and a mutex itself could not be
  // copied.
  auto seen = std::make_shared<std::size_t>(0);
  auto lock = std::make_shared<std::mutex>();
  return [=](const StubRequest& r) {
    // The start request leaves the count alone, so `polls[0]` answers the first poll.
    if (r.target == "/api/v2/auth/device/start") return StubResponse{200, start, {}};
    std::lock_guard hold(*lock);
    // Stays on the last entry: with three answers, polls one to five get entries 0, 1, 2, 2, 2.
    // `polls` needs at least one entry, as `size() - 1` of an empty list wraps round to a huge
    // index.
    const std::size_t at = std::min(*seen, polls.size() - 1);
    ++*seen;
    return polls[at];
  };
}

// Walks through pending, a server error and then approval. The 500 in the middle must count as
// "ask again", not as the end of sign-in.
TEST(CloudConnect, ApprovalStoresTheAddressAndTokenOnAFreshCopy) {
  zelk_test::StubHttpServer stub(device_flow(
      kStart, {{200, R"({"status":"pending"})", {}},
               {500, "upstream broke", {}},
               {200, R"({"status":"approved","token":"tok-secret-99","user":"alice","org_slug":"acme"})", {}}}));
  Account a;
  a.ctx.env["ZELK_CLOUD_URL"] = "http://127.0.0.1:9";  // never steers sign-in
  a.ctx.env["ZELK_CLOUD_TOKEN"] = "env-token";
  // Another command changes the configuration while the user approves.
  a.during_pause = [&] {
    (void)config::ConfigDerudur::update(a.ctx, [](config::ZelkConfig& c) {
      // The callback runs at each of the three pauses; the test for emptiness keeps the entry from
      // being added three times.
      if (c.team_repos.empty()) c.team_repos.push_back("acme/widgets");
    });
  };
  // The extra slashes must vanish both from the request targets and from the address that is
  // saved, as the checks on `target` and `cloud_url` show.
  auto done = cloud_connect::connect(a.ctx, stub.origin() + "///", false, {a.out, false}, a.hooks());
  ASSERT_TRUE(done) << done.error().message;

  const auto seen = stub.requests();
  // One start and three polls.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/v2/auth/device/start");
  EXPECT_EQ(seen[0].body, R"({"client_name":"zelk-cli v)" + std::string(zelk::kVersion) + R"( on linux"})");
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].target, "/api/v2/auth/device/poll");
    EXPECT_EQ(seen[i].body, R"({"device_code":"dev-secret-77"})");
    // A token is set in the environment at this point, so a missing header proves that it was not
    // picked up.
    EXPECT_FALSE(seen[i].headers.contains("authorization"));
  }
  // One pause before every poll, a second each for an interval of 0.
  EXPECT_EQ(a.pauses, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(1000)));
  EXPECT_EQ(a.opened, std::vector<std::string>{"https://cloud.example/approve"});

  const config::ZelkConfig cfg = a.stored();
  EXPECT_EQ(cfg.cloud_url, stub.origin());
  EXPECT_EQ(cfg.cloud_api_token, "tok-secret-99");
  EXPECT_TRUE(cfg.sync_enabled);
  EXPECT_EQ(cfg.team_repos, std::vector<std::string>{"acme/widgets"}) << "a change made while waiting is kept";
  struct stat st{};
  ASSERT_EQ(::stat(a.credentials().c_str(), &st), 0);
  // The file holds the token, so of the nine permission bits only the owner's read and write may
  // be set.
  EXPECT_EQ(st.st_mode & 0777, 0600);

  const std::string out = a.out.str();
  EXPECT_NE(out.find("  Your code: ABCD-1234\n"), std::string::npos);
  EXPECT_NE(out.find("  Open in browser: https://cloud.example/approve\n"), std::string::npos);
  EXPECT_NE(out.find("  Browser should open automatically. If not, copy the URL above.\n"), std::string::npos);
  EXPECT_NE(out.find("  Waiting for approval… (expires in 30s)\n"), std::string::npos);
  EXPECT_NE(out.find("  ✓ Connected as @alice at acme\n"), std::string::npos);
  // The daemon's failure appears as a warning only; `connect` has already been seen to succeed.
  EXPECT_NE(out.find("  ⚠ Daemon install skipped (no service manager) — run `zelk daemon` manually.\n"),
            std::string::npos);
  // Neither the token nor the device code may be printed. The user code may, since the user has to
  // compare or type it.
  EXPECT_EQ(out.find("tok-secret-99"), std::string::npos);
  EXPECT_EQ(out.find("dev-secret-77"), std::string::npos);
}

TEST(CloudConnect, EveryEndOfThePollLoopLeavesTheConfigurationAlone) {
  struct Case {
    StubResponse poll;
    std::string message;
  };
  // The 410 wins over a body that says "approved", while the 400 is told apart by its body. An
  // approval without a token is an error. The last two rows never get a final answer, so only the
  // clock ends them.
  const Case cases[] = {
      {{410, R"({"status":"approved","token":"t"})", {}}, "This device code was already used. Run `zelk connect` again."},
      {{400, R"({"status":"expired"})", {}}, "Approval window expired. Run `zelk connect` again."},
      {{200, R"({"status":"invalid"})", {}}, "Device code no longer valid."},
      {{200, R"({"status":"slow_down"})", {}}, "Unexpected status from server: slow_down"},
      {{200, R"({"status":"approved","user":"alice"})", {}}, "approved response missing token"},
      {{500, "<html>down</html>", {}}, "Timed out waiting for approval."},
      {{200, R"({"status":"pending"})", {}}, "Timed out waiting for approval."},
  };
  for (const Case& c : cases) {
    zelk_test::StubHttpServer stub(device_flow(kStart, {c.poll}));
    Account a;
    // An earlier sign-in is put in place first. Comparing the raw text afterwards catches any
    // rewrite, even one that would load to the same values.
    zelk_test::write_text(a.credentials(), R"({"cloud_url":"https://old.example","cloud_api_token":"old"})");
    const std::string before = zelk_test::read_text(a.credentials());
    auto done = cloud_connect::connect(a.ctx, stub.origin(), true, {a.out, false}, a.hooks());
    ASSERT_FALSE(done) << c.message;
    EXPECT_EQ(done.error().message, c.message);
    EXPECT_EQ(zelk_test::read_text(a.credentials()), before) << c.message;
    // `no_browser` is true here, so the address is printed but never opened.
    EXPECT_TRUE(a.opened.empty());
    EXPECT_NE(a.out.str().find("  Open the URL on any device to approve.\n"), std::string::npos);
  }
}

// The window is not a multiple of the interval. After the poll at 9 seconds the 10-second window
// is still open, so one more pause and poll follow: time is checked before a pause, not between
// the pause and its poll.
TEST(CloudConnect, TheTimeOutFollowsTheWindowAndTheInterval) {
  zelk_test::StubHttpServer stub(device_flow(
      R"({"user_code":"U","device_code":"D","verify_url":"https://x/","expires_in":10,"poll_interval":3})",
      {{200, R"({"status":"pending"})", {}}}));
  Account a;
  auto done = cloud_connect::connect(a.ctx, stub.origin(), true, {a.out, false}, a.hooks());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "Timed out waiting for approval.");
  // Polls at 3, 6, 9 and 12 seconds; the clock then stands past the window.
  EXPECT_EQ(stub.requests().size(), 1u + 4u);
  EXPECT_EQ(a.pauses, std::vector<std::chrono::milliseconds>(4, std::chrono::milliseconds(3000)));
}

TEST(CloudConnect, AStartThatFailsStoresNothingAndPollsNever) {
  // A failing status is reported even though its body is JSON. A missing or negative number is
  // reported by the name of its field, so the message points at what the service got wrong.
  const std::pair<StubResponse, std::string> cases[] = {
      {{503, R"({"user_code":"U"})", {}}, "HTTP 503 Service Unavailable"},
      {{200, R"({"user_code":"U","device_code":"D","verify_url":"https://x/","expires_in":5})", {}}, "poll_interval"},
      {{200, R"({"user_code":"U","device_code":"D","verify_url":"https://x/","expires_in":-5,"poll_interval":1})", {}},
       "expires_in"},
      {{200, "not json", {}}, "start answer"},
  };
  for (const auto& [start, message] : cases) {
    // Answers every target alike, so a stray poll would get a reply and show up in the request
    // count below.
    zelk_test::StubHttpServer stub([&](const StubRequest&) { return start; });
    Account a;
    auto done = cloud_connect::connect(a.ctx, stub.origin(), false, {a.out, false}, a.hooks());
    ASSERT_FALSE(done) << message;
    EXPECT_NE(done.error().message.find(message), std::string::npos) << done.error().message;
    EXPECT_EQ(stub.requests().size(), 1u);
    // No file existed before, so even saving an unchanged configuration would be noticed.
    EXPECT_FALSE(std::filesystem::exists(a.credentials()));
    EXPECT_TRUE(a.opened.empty());
  }
}

// Browser opening is allowed here, so only the `file:` scheme can explain that nothing was opened.
// The user code carries an escape sequence once its JSON is decoded, which must not reach the
// output.
TEST(CloudConnect, OnlyWebAddressesReachTheBrowser) {
  zelk_test::StubHttpServer stub(device_flow(
      R"({"user_code":"U\u001b[2J","device_code":"D","verify_url":"file:///etc/passwd","expires_in":5,"poll_interval":1})",
      {{200, R"({"status":"invalid"})", {}}}));
  Account a;
  (void)cloud_connect::connect(a.ctx, stub.origin(), false, {a.out, false}, a.hooks());
  EXPECT_TRUE(a.opened.empty());
  EXPECT_EQ(a.out.str().find('\x1b'), std::string::npos) << "a service text cannot drive the terminal";
  EXPECT_TRUE(cloud_connect::is_web_url("HTTPS://cloud.example/a"));
  EXPECT_FALSE(cloud_connect::is_web_url("javascript:alert(1)"));
  // Text without a scheme is refused too; handed to an opener program, this one would read as an
  // option.
  EXPECT_FALSE(cloud_connect::is_web_url("--help"));
}

TEST(CloudConnect, SignInWithoutAnArgumentUsesTheStoredAddress) {
  zelk_test::StubHttpServer stub(device_flow(kStart, {{200, R"({"status":"approved","token":"t2"})", {}}}));
  Account a;
  // The stored address ends in a slash, and the saved one must not.
  zelk_test::write_text(a.credentials(), R"({"cloud_url":")" + stub.origin() + R"(/","cloud_api_token":"old"})");
  auto done = cloud_connect::connect(a.ctx, std::nullopt, true, {a.out, false}, a.hooks());
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(a.stored().cloud_url, stub.origin());
  EXPECT_EQ(a.stored().cloud_api_token, "t2");
  // The approval names neither user nor organisation, so placeholders stand in; only the token is
  // required.
  EXPECT_NE(a.out.str().find("Connected as @you at (no org)"), std::string::npos);
}

TEST(CloudConnect, WhoamiShowsTheAccountOfTheStoredToken) {
  struct Case {
    StubResponse me;
    bool ok;
    std::string text;  // the output, or the error's message
  };
  // Organisations without a slug are skipped, and a login that is not text counts as unknown, so
  // odd answers still succeed. A 401 gets its own advice; the 404 shows its plain status line.
  const Case cases[] = {
      {{200, R"({"user":{"github_login":"alice"},"organizations":[{"slug":"acme"},{"name":"x"},{"slug":"beta"}]})", {}},
       true, "User:  @alice\nOrgs:  acme, beta\n"},
      {{200, R"({"user":{"github_login":5},"organizations":[{"name":"x"}]})", {}}, true,
       "User:  @(unknown)\nOrgs:  (none)\n"},
      {{200, R"({})", {}}, true, "User:  @(unknown)\nOrgs:  (none)\n"},
      {{401, "", {}}, false, "Token rejected. Run `zelk connect` to re-authenticate."},
      {{404, "", {}}, false, "HTTP 404 Not Found"},
  };
  for (const Case& c : cases) {
    zelk_test::StubHttpServer stub([&](const StubRequest&) { return c.me; });
    Account a;
    zelk_test::write_text(a.credentials(), R"({"cloud_url":")" + stub.origin() + R"(//","cloud_api_token":"tok"})");
    a.ctx.env["ZELK_CLOUD_TOKEN"] = "env-token";
    auto done = cloud_connect::whoami(a.ctx, {a.out, false});
    // Has to stop the case on a mismatch: the lines below read either the output or `error()`,
    // which exists only on failure.
    ASSERT_EQ(done.has_value(), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(a.out.str(), "Cloud: " + stub.origin() + "\n" + c.text);
    else EXPECT_EQ(done.error().message, c.text);
    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/v2/me");
    EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer tok") << "the environment's token is not whoami's";
  }
  Account none;
  none.ctx.env["ZELK_CLOUD_TOKEN"] = "env-token";
  // A token in the environment alone does not make the user connected.
  EXPECT_EQ(cloud_connect::whoami(none.ctx, {none.out, false}).error().message, "Not connected. Run `zelk connect`.");
}

TEST(CloudConnect, DisconnectForgetsOnlyTheToken) {
  Account a;
  zelk_test::write_text(a.credentials(),
                        R"({"cloud_url":"https://c.example","cloud_api_token":"tok","sync_enabled":true,"team_repos":["a/b"]})");
  ASSERT_TRUE(cloud_connect::disconnect(a.ctx, {a.out, false}));
  EXPECT_EQ(a.out.str(), "✓ Disconnected. Cloud token cleared.\n");
  const config::ZelkConfig cfg = a.stored();
  EXPECT_FALSE(cfg.cloud_api_token);
  EXPECT_EQ(cfg.cloud_url, "https://c.example");
  EXPECT_TRUE(cfg.sync_enabled);
  EXPECT_EQ(cfg.team_repos, std::vector<std::string>{"a/b"});
  // A fresh stream, so the second call's text is compared by itself.
  std::ostringstream again;
  // Disconnecting twice is a success, not an error.
  ASSERT_TRUE(cloud_connect::disconnect(a.ctx, {again, false}));
  EXPECT_EQ(again.str(), "Not connected. Nothing to do.\n");
}

}  // namespace
