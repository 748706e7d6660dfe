// zelk skill against a stand-in of the cloud service: the request each verb
// sends, the checks that stop it first, and the suggestion it prints.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cloud/cloud_commands/tests/stub_cloud.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "health/skill_cmd/skill_cmd.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

// The argument records are filled by their leading fields; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace zelk;
using namespace zelk::skill_cmd;
using cloud_commands::Io;
using zelk_test::StubRequest;
using zelk_test::StubResponse;

using Cloud = zelk_test::StubCloud;

// An empty `--json` would fail its own check as well, so getting the no-token message for it shows
// that the token is looked up first.
TEST(SkillCmd, ChecksComeAfterTheTokenAndSendNothing) {
  Cloud none;
  none.ctx.env.erase("ZELK_CLOUD_TOKEN");
  EXPECT_EQ(run_skill(none.ctx, skill::Record{""}, none.io()).error().message, std::string(cloud_request::kNoToken));
  // The parser's own detail follows the "not valid JSON" prefix, which is why the loop compares
  // with starts_with rather than for equality.
  const std::pair<skill::Action, std::string> cases[] = {
      {skill::Record{"-"}, "--json is not valid JSON: "},
      {skill::Record{"  "}, "--json is required"},
      {skill::Suggest{"  "}, "--category is required"},
      {skill::Stats{""}, "--category is required"},
  };
  for (const auto& [action, message] : cases) {
    // A fresh stub for each case means the empty request log below speaks for this call alone.
    Cloud c;
    auto done = run_skill(c.ctx, action, c.io());
    ASSERT_FALSE(done) << message;
    EXPECT_TRUE(done.error().message.starts_with(message)) << done.error().message;
    EXPECT_TRUE(c.seen().empty());
  }
}

TEST(SkillCmd, RequestsAndTheSuggestion) {
  {
    Cloud c;
    c.answer(200, R"({"rows":[]})");
    // The blank language drops out of the query, the layer still gets its '&', and the space in
    // the category becomes %20.
    ASSERT_TRUE(run_skill(c.ctx, skill::Stats{"security review", " ", "api"}, c.io()));
    EXPECT_EQ(c.only("GET").target, "/api/v2/skill/stats?category=security%20review&layer=api");
    EXPECT_EQ(c.out.str(), "{\"rows\":[]}\n");
  }
  {
    Cloud c;
    // An empty reply body still counts as success and prints as an empty object.
    c.answer(201, "");
    ASSERT_TRUE(run_skill(c.ctx, skill::Record{R"({"provider_id":"p","ok":true})"}, c.io()));
    EXPECT_EQ(c.only("POST").body, R"({"provider_id":"p","ok":true})");
    EXPECT_EQ(c.out.str(), "{}\n");
  }
  // claude scores 2.5 * 1 / 1 = 2.5. The other row has the higher quality, 9, but its 3 samples
  // are below the threshold of 10, so it is not ranked at all.
  const std::string rows = R"([{"provider_id":"claude","n":12,"q":2.5},{"provider_id":"few","n":3,"q":9}])";
  // The bare array and the wrapped form must print the same suggestion.
  for (const std::string& reply : {rows, R"({"rows":)" + rows + "}"}) {
    Cloud c;
    c.answer(200, reply);
    ASSERT_TRUE(run_skill(c.ctx, skill::Suggest{"backend", std::nullopt, "api"}, c.io()));
    EXPECT_EQ(c.out.str(), "→ claude (score 2.500, 12 samples) for backend/api\n");
    Cloud j;
    j.answer(200, reply);
    ASSERT_TRUE(run_skill(j.ctx, skill::Suggest{"backend", std::nullopt, std::nullopt, true}, j.io()));
    EXPECT_EQ(j.out.str(), "{\"provider_id\":\"claude\",\"score\":2.5,\"sample_count\":12}\n");
  }
  Cloud none;
  // Nine samples is one short of the threshold, so there is no winner although a row was read.
  none.answer(200, R"([{"provider_id":"few","n":9}])");
  ASSERT_TRUE(run_skill(none.ctx, skill::Suggest{"backend", std::nullopt, std::nullopt, true}, none.io()));
  EXPECT_EQ(none.out.str(), "null\n");
  Cloud prose;
  // An object without a "rows" array reads as no rows, not as an error, so the command succeeds
  // and prints the fallback line.
  prose.answer(200, "{}");
  ASSERT_TRUE(run_skill(prose.ctx, skill::Suggest{"backend"}, prose.io()));
  EXPECT_EQ(prose.out.str(), "· no provider has ≥10 samples in this cell yet — routing falls back to the active brain\n");
}

}  // namespace
