/*
 * Checks how a written target becomes an address and which sessions that address reaches. The
 * first test is pure text work: parsing, describing and claim labels. The second builds a
 * repository with one linked checkout and opens a sentinel object in each; a message sent from one
 * is read from the other, so the two meet only through the shared files. Claims must be recorded
 * before the counting and reading, which look sessions up there.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "session/sentinel/sentinel.hpp"
#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk::sentinel;

TEST(SentinelAddress, ParsesAndDescribesEveryForm) {
  const std::vector<std::string> checkouts = {"main", "auckland"};
  struct Case {
    std::string text;
    Address address;
    std::string described;
  };
  // Blanks around each part are dropped and the first "@" divides agent from checkout, so "a@b@c"
  // gives agent "a" and checkout "b@c". A bare word is a checkout if it equals a known name
  // ignoring case, with its spelling kept, else an agent.
  const Case cases[] = {
      {"  ", {}, "everyone"},
      {"@", {}, "everyone"},
      {"Main", {.checkout = "Main"}, "Main"},
      {"AUCKLAND", {.checkout = "AUCKLAND"}, "AUCKLAND"},
      {"Lisbon", {.agent = "Lisbon"}, "every Lisbon"},
      {" codex@ ", {.agent = "codex"}, "every codex"},
      {"@auckland", {.checkout = "auckland"}, "auckland"},
      {"codex @ auckland", {.checkout = "auckland", .agent = "codex"}, "codex in auckland"},
      {"a@b@c", {.checkout = "b@c", .agent = "a"}, "a in b@c"},
  };
  for (const auto& c : cases) {
    const Address a = Address::parse(c.text, checkouts);
    EXPECT_EQ(a, c.address) << c.text;
    EXPECT_EQ(a.describe(), c.described) << c.text;
  }
  EXPECT_EQ((Address{.session = "s1", .agent = "x"}).describe(), "session s1");

  EXPECT_EQ(claim_label("__file__", "src/auth/login.rs"), "login.rs (whole file)");
  // Text after the "__file__" prefix takes precedence over the file argument.
  EXPECT_EQ(claim_label("__file__src/x.rs", "other.rs"), "x.rs (whole file)");
  EXPECT_EQ(claim_label("parse", "a.rs"), "parse");
  EXPECT_EQ(claim_label("__file", "a.rs"), "__file");
}

TEST(SentinelAddress, MessagesReachTheSessionsTheyName) {
  zelk_test::GitRepo repo;
  repo.write("a", "a");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "one"});
  const stdfs::path wt = repo.outside() / "auckland";
  repo.git({"worktree", "add", "-q", wt.string()});
  EXPECT_EQ(zelk::worktree_paths::checkout_names(repo.root()), (std::vector<std::string>{"main", "auckland"}));

  std::uint64_t secs = 1000;
  const SentinelDerudur here(repo.root(), [&] { return secs; });
  const SentinelDerudur there(wt, [&] { return secs; });
  EXPECT_EQ(here.cli_session_id(), "cli:main");
  EXPECT_EQ(there.cli_session_id(), "cli:auckland");

  // The test's own pid keeps both records' process alive.
  there.claim_functions("s-codex", "codex-cli", static_cast<std::uint32_t>(::getpid()), "a", {"parse"});
  here.claim_functions("s-me", "claude", static_cast<std::uint32_t>(::getpid()), "a", {"other"});
  EXPECT_EQ(here.reach_of({}, "s-me"), 1u);  // everyone but the sender
  EXPECT_EQ(here.reach_of({.agent = "claude"}, "s-me"), 1u);  // a targeted address counts the sender too
  EXPECT_EQ(here.reach_of({.checkout = "AUCKLAND"}, "s-me"), 1u);
  // Both parts must match one session: claude sits in the main checkout, so none is left.
  EXPECT_EQ(here.reach_of({.checkout = "auckland", .agent = "claude"}, "s-me"), 0u);
  // A named session counts even without a claims record.
  EXPECT_EQ(here.reach_of({.session = "nobody"}, "s-me"), 1u);

  const auto sent = here.send_addressed("s-me", "claude", {.checkout = "auckland", .agent = "codex"}, "take 42");
  EXPECT_EQ(sent.to_worktree, "auckland");
  EXPECT_EQ(sent.to_agent, "codex");
  EXPECT_EQ(sent.read_by, std::vector<std::string>{"s-me"});
  // No agent is passed: the claims record supplies "codex-cli", whose part before "-" matches
  // "codex".
  const auto first = there.read_messages_as("s-codex", std::nullopt, 20);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].second);
  EXPECT_FALSE(there.read_messages_as("s-codex", std::nullopt, 20)[0].second);
  // Another agent in that checkout is not addressed.
  EXPECT_TRUE(there.read_messages_as("s-other", std::string("gemini"), 20).empty());
}

}  // namespace
