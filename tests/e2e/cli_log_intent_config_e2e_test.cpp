// log-intent's push to the cloud reads the sign-in from the configuration file, whether the
// start-up's update check has just stamped that file or left it as it was.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

// Runs the real command once per state of the credentials file, then checks both what reached the
// cloud and what is left on disk. Every case gets a fresh repository and home, plus a stub HTTP
// server that plays the cloud and keeps the requests it received. The stub's address and the token
// are written to the file first, the command runs to its end, and only then are the request and
// the file compared with what the case expects.
TEST(CliLogIntentConfig, ThePushSignsInFromTheFileWhetherOrNotTheUpdateCheckStampedIt) {
  // Taken once before any run, so a stamp written by a run can't be smaller, and the recent case
  // must come back as exactly this value less 60.
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  struct Case {
    const char* name;
    std::string stamp;  // the file's last_update_check member, if any
    bool stamped;       // whether the run writes a new stamp
  };
  const Case cases[] = {
      {"check due, never made", "", true},
      {"check due, a day old", fmt::format(",\n  \"last_update_check\": {}", now - 2 * 86400), true},
      {"check made a minute ago", fmt::format(",\n  \"last_update_check\": {}", now - 60), false},
  };
  for (const Case& c : cases) {
    zelk_test::GitRepo repo;
    zelk_test::StubHttpServer cloud([](const zelk_test::StubRequest&) {
      return zelk_test::StubResponse{200, R"({"stored":1})", {}};
    });
    zelk_test::write_text(repo.root() / ".zelk/.gitignore", "");
    const stdfs::path credentials = repo.home() / ".zelk" / "credentials.json";
    // The stamp fragment brings its own leading comma, so an empty one still leaves valid JSON.
    // Doubled braces are fmt's escape for literal ones.
    zelk_test::write_text(credentials, fmt::format("{{\n  \"cloud_url\": \"{}\",\n  \"cloud_api_token\": \"file-tok\"{}\n}}\n",
                                                   cloud.origin(), c.stamp));
    // Both variables are passed without a value, so the address and the token have to come from
    // the file.
    auto logged = zelk_e2e::run_zelk({"log-intent", "tidy the parser", "--type", "Refactor"}, repo.root(), repo.home(),
                                     {{"ZELK_CLOUD_URL", std::nullopt}, {"ZELK_CLOUD_TOKEN", std::nullopt}});
    ASSERT_EQ(logged.exit_code, 0) << c.name << ": " << logged.err;
    EXPECT_EQ(logged.err, "") << c.name;
    const auto requests = cloud.requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    const auto& request = requests[0];
    EXPECT_EQ(request.target, "/api/v1/live/intents") << c.name;
    ASSERT_TRUE(request.headers.contains("authorization")) << c.name;
    EXPECT_EQ(request.headers.at("authorization"), "Bearer file-tok") << c.name;
    auto body = zelk::json::parse(request.body);
    ASSERT_TRUE(body) << c.name;
    EXPECT_EQ((*body)["intents"][0]["intent"], "tidy the parser") << c.name;

    auto after = zelk::json::parse(zelk_test::read_text(credentials));
    ASSERT_TRUE(after && after->is_object()) << c.name;
    EXPECT_EQ((*after)["cloud_api_token"], "file-tok") << c.name;
    ASSERT_TRUE(after->contains("last_update_check")) << c.name;
    const auto checked = (*after)["last_update_check"].get<std::uint64_t>();
    if (c.stamped) {
      EXPECT_GE(checked, now) << c.name;
    } else {
      EXPECT_EQ(checked, now - 60) << c.name;
    }
  }
}

}  // namespace
