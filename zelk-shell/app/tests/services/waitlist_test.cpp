#include "cmd_mobile_waitlist/cmd_mobile_waitlist.hpp"

#include <mutex>

#include <gtest/gtest.h>

#include "body_call.hpp"
#include "zelk/time.hpp"
#include "zelk_test/stub_http.hpp"

namespace zelk_shell::cmd_mobile_waitlist {
namespace {

using zelk::Json;

TEST(Waitlist, AddressesThatLookLikeEmail) {
  for (const std::string& ok : std::vector<std::string>{"a@b.c", "  ann@example.org  ", "a@b@c.d", std::string(250, 'a') + "@b.c"})
    EXPECT_TRUE(looks_like_email(ok)) << ok;
  for (const std::string& bad : std::vector<std::string>{"a b@c.d", "@b.cd", "abc.de", "a@bc", "a@.bcd", "a@b.cd.", "a@bcd", std::string(251, 'a') + "@b.c",
                          "a@b\xc2\xa0.cd"})
    EXPECT_FALSE(looks_like_email(bad)) << bad;
}

class Join : public ::testing::Test, public services_test::BodyHarness {
 protected:
  zelk_test::StubResponse serve(const zelk_test::StubRequest& r) {
    std::lock_guard lock(mutex);
    bodies.push_back(r.body);
    return reply;
  }
  zelk::Result<Json> join(const std::string& email, std::optional<std::string> name = std::nullopt) {
    return cmd_mobile_waitlist::join(services.context, server.origin(), email, name, "both", "0.19.55");
  }
  std::mutex mutex;
  std::vector<std::string> bodies;
  zelk_test::StubResponse reply{200, "{}", {}};
  zelk_test::StubHttpServer server{[this](const zelk_test::StubRequest& r) { return serve(r); }};
};

TEST_F(Join, AnAcceptedSignupIsRememberedWithoutTheName) {
  EXPECT_EQ((*mobile_waitlist_status(services.context)), (Json{{"joined", false}, {"email", ""}, {"platform", nullptr}, {"joined_at", ""}}));
  auto state = join("  ann@example.org ", "   ");
  ASSERT_TRUE(state) << state.error().message;
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(*zelk::json::parse(bodies[0]), (Json{{"email", "ann@example.org"}, {"platform", "both"}, {"source", "desktop-app"},
                                                  {"app_version", "0.19.55"}, {"os", "linux"}}));
  ASSERT_TRUE(join("bob@example.org", " Bob "));
  EXPECT_EQ((*zelk::json::parse(bodies[1]))["name"], "Bob");
  const Json now = *mobile_waitlist_status(services.context);
  EXPECT_EQ(now["joined"], true);
  EXPECT_EQ(now["email"], "bob@example.org");
  EXPECT_TRUE(zelk::time::parse_rfc3339(now["joined_at"].get<std::string>()));
  EXPECT_NE(now["joined_at"].get<std::string>().find("+00:00"), std::string::npos);
  EXPECT_EQ(zelk_test::read_text(home / ".zelk" / "mobile_waitlist.json").find("Bob"), std::string::npos);

  zelk_test::write_text(home / ".zelk" / "mobile_waitlist.json", R"({"email": "x@y.z"})");
  EXPECT_EQ((*mobile_waitlist_status(services.context))["joined"], false);
}

TEST_F(Join, RefusalsAndBadAddressesStoreNothing) {
  EXPECT_EQ(join("not an email").error().message, "That doesn't look like an email address.");
  EXPECT_TRUE(bodies.empty());
  reply = {400, R"({"error": "Already on the list."})", {}};
  EXPECT_EQ(join("a@b.cd").error().message, "Already on the list.");
  reply = {503, "<html>down</html>", {}};
  EXPECT_EQ(join("a@b.cd").error().message, "The waitlist turned that down (503). Try again in a moment.");
  EXPECT_FALSE(std::filesystem::exists(home / ".zelk" / "mobile_waitlist.json"));
  EXPECT_EQ(cmd_mobile_waitlist::join(services.context, "http://127.0.0.1:1", "a@b.cd", std::nullopt, "ios", "v").error().message,
            "Couldn't reach the waitlist. Check your connection and try again.");
  EXPECT_EQ(error(call(&dispatch::bodies::mobile_waitlist_join, "mobile_waitlist_join",
                       Json{{"email", "a@b.cd"}, {"platform", "windows"}})),
            "invalid args `platform` for command `mobile_waitlist_join`: unknown variant, expected one of `ios`, `android`, "
            "`both`");
}

}  // namespace
}  // namespace zelk_shell::cmd_mobile_waitlist
