/*
 * Checks how a person's identity answer is compared with a repository's team roster. Each test
 * writes a roster file, then passes in a function that stands in for the identity lookup, so the
 * classification runs without a real lookup. The last test goes through the command bodies instead
 * and sees what they return when the lookup itself fails.
 */
#include "cmd_identity/cmd_identity.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "body_call.hpp"

namespace zelk_shell::cmd_identity {
namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

class Identity : public ::testing::Test {
 protected:
  void team(const Json& members) { zelk_test::write_text(root / ".zelk" / "team" / "team.json", Json{{"members", members}}.dump()); }
  TeamIdentityFn as(TeamIdentity who) {
    // The answer is captured by value, so the function stays valid after the argument is gone, and
    // it ignores the repository it is asked about.
    return [who](const std::string&) -> zelk::Result<TeamIdentity> { return who; };
  }
  zelk_test::TempDir dir;
  // Built from dir, so it must stay declared after it. The folder name is also what the test
  // expects as repo_name.
  stdfs::path root = dir / "repo";
};

TEST_F(Identity, TheRosterAnswerIsClassifiedWithItsGuess) {
  team(Json::array({{{"email", "x@y"}, {"handle", ""}, {"commits", 1}},
                    {{"email", "Ann@Example.org"}, {"handle", "ann"}, {"commits", 5}, {"github_login", "ann-gh"}},
                    {{"email", "b@x"}, {"also_emails", {"bob@home.org"}}, {"handle", "bob"}, {"commits", 5}}}));
  struct Case {
    TeamIdentity who;
    std::string confusion;
    Json guess;
  };
  const Case cases[] = {
      {{"ann@example.org", "Ann", "", "ann", true, true}, "clear", nullptr},
      {{"ANN@example.org ", "Ann", "", "", true, false}, "needs_confirm", "ann"},
      {{"bob@home.org", "Bob", "", "", true, false}, "needs_confirm", "bob"},
      {{"nobody@x", "N", "", "", true, false}, "unclaimed", nullptr},
      {{"bob@home.org", "Bob", "Bobby", "", false, false}, "not_on_roster", "bob"},
      {{"x@y", "X", "", "", true, false}, "unclaimed", nullptr},  // the first match has no handle
      {{"  ", "E", "", "", true, false}, "unclaimed", nullptr},
  };
  for (const Case& c : cases) {
    auto s = identity_status(root.string(), as(c.who));
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)["confusion"], c.confusion) << c.who.email;
    EXPECT_EQ((*s)["best_guess"], c.guess) << c.who.email;
  }
  auto s = identity_status(root.string(), as({"bob@home.org", "Bob", "Bobby", "bob", false, false}));
  // The third field, when filled in, is preferred to the plain name Bob.
  EXPECT_EQ((*s)["name"], "Bobby");
  EXPECT_EQ((*s)["repo_name"], "repo");
  // Most commits first, ties in file order, no login as null.
  EXPECT_EQ((*s)["candidates"][0]["handle"], "ann");
  EXPECT_EQ((*s)["candidates"][1]["handle"], "bob");
  EXPECT_EQ((*s)["candidates"][1]["github_login"], nullptr);
  EXPECT_EQ(repo_name_of("/a/b/"), "b");
  // Trailing slashes are dropped before the last part is taken, but the root path has no last part
  // and is returned as it is.
  EXPECT_EQ(repo_name_of("/"), "/");
}

TEST_F(Identity, ThirtyCandidatesAtMostAndTheRosterSeamPassesItsTextOn) {
  Json members = Json::array();
  // Commits run from 0 to 6 and repeat, so the top value 6 falls on members 6, 13, 20, 27 and 34.
  // The first two expected handles therefore test the tie order as well as the sorting.
  for (int i = 0; i < 40; ++i) members.push_back({{"handle", fmt::format("m{}", i)}, {"commits", i % 7}});
  team(members);
  const Json c = candidates_for(root);
  ASSERT_EQ(c.size(), 30u);
  EXPECT_EQ(c[0]["handle"], "m6");
  EXPECT_EQ(c[1]["handle"], "m13");

  services_test::BodyHarness h;
  EXPECT_EQ(h.error(h.call(&dispatch::bodies::identity_status, "identity_status", Json{{"repoRoot", root.string()}})),
            "command identity_status is not built yet (Team roster)");
  // For a list of repositories, a failed lookup leaves its entry out, so two failures give an
  // empty array and not an error.
  EXPECT_EQ(*h.call(&dispatch::bodies::identity_status_all, "identity_status_all", Json{{"repoRoots", {root.string(), "/x"}}}),
            Json::array());
}

}  // namespace
}  // namespace zelk_shell::cmd_identity
