// zelk access: what each command line reads into the body's record, or that the parser
// refuses it with status 2.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "cli/commands/access.hpp"

namespace {

using namespace zelk;
using Args = std::vector<std::string>;
namespace ca = zelk::cmd_access;

// Parses a table of access command lines through the whole program's grammar and checks each
// result. A case with a check must parse, and its matches then go through app::cmd::access::read,
// whose record the check inspects. A case without one must be refused by the parser itself, before
// the reader is reached. The table thus fixes which options are required, which values are kept
// verbatim and which mistakes the grammar catches.
TEST(CliAccessGrammar, LinesReadIntoTheRecordOrAreRefused) {
  // One root serves all the cases, since parsing only reads it.
  static const cli::Command root = app::build_root();
  using O = std::optional<std::string>;
  struct Case {
    Args args;
    std::function<void(const ca::AccessSubcommands&)> check;  // empty: refused with status 2
  };
  // The refusals cover a missing --org, --scope or --member, an --org without its value, a --json
  // the revoke commands do not take, and no subcommand at all. For enforce, "off" is accepted
  // while "ON" is refused.
  const std::vector<Case> cases = {
      {{"issue-key", "--org", "o", "--label", "l", "--scope", "repo:read", "--scope", "intent:write"},
       [](const ca::AccessSubcommands& s) {
         // std::get throws when the record holds another alternative, so each check also proves
         // which subcommand was read.
         const auto& k = std::get<ca::IssueKey>(s);
         EXPECT_EQ(k.org, "o");
         // A repeated --scope gathers its values in the order typed.
         EXPECT_EQ(k.scopes, (std::vector<std::string>{"repo:read", "intent:write"}));
         EXPECT_EQ(k.agent, O());
         EXPECT_FALSE(k.json);
       }},
      {{"issue-key", "--org", "o", "--label", "l"}, nullptr},
      {{"issue-key", "--org", " O ", "--label", "l", "--scope", "s", "--agent", "bot", "--expires-in", "1d",
        "--expires-at", "x", "--json"},
       [](const ca::AccessSubcommands& s) {
         const auto& k = std::get<ca::IssueKey>(s);
         EXPECT_EQ(k.org, " O ");  // kept as typed
         EXPECT_EQ(k.agent, O("bot"));
         EXPECT_EQ(k.expires_in, O("1d"));
         // The grammar accepts --expires-in and --expires-at together, and does not test that the
         // latter is a date.
         EXPECT_EQ(k.expires_at, O("x"));  // judged when the command runs
         EXPECT_TRUE(k.json);
       }},
      {{"list-keys", "--org", "o", "--all"},
       [](const ca::AccessSubcommands& s) { EXPECT_TRUE(std::get<ca::ListKeys>(s).all); }},
      {{"revoke-key", "--org", "o", "k1"},
       [](const ca::AccessSubcommands& s) { EXPECT_EQ(std::get<ca::RevokeKey>(s).id, "k1"); }},
      {{"revoke-key", "--org", "o", "k1", "--json"}, nullptr},
      {{"revoke-grant", "--org", "o", "g1", "--json"}, nullptr},
      {{"revoke-key", "k1"}, nullptr},
      {{"grant", "--org", "o", "--agent", "claude", "--member", "ana", "--scope", "s", "--expires-in", "1d",
        "--expires-at", "2026-12-31T00:00:00Z"},
       [](const ca::AccessSubcommands& s) {
         const auto& g = std::get<ca::Grant>(s);
         EXPECT_EQ(g.member, "ana");
         EXPECT_EQ(g.expires_in, O("1d"));
         EXPECT_EQ(g.expires_at, O("2026-12-31T00:00:00Z"));
       }},
      {{"grant", "--org", "o", "--agent", "claude", "--scope", "s"}, nullptr},
      {{"check", "--org", "o", "--agent", "a"},
       [](const ca::AccessSubcommands& s) {
         // The line gives no --method, so this is the grammar's default; --path has none and stays
         // empty.
         EXPECT_EQ(std::get<ca::Check>(s).method, "GET");
         EXPECT_EQ(std::get<ca::Check>(s).path, O());
       }},
      {{"check", "--org", "o", "--agent", "a", "--method", "POST"},
       [](const ca::AccessSubcommands& s) { EXPECT_EQ(std::get<ca::Check>(s).method, "POST"); }},
      {{"enforce", "--org", "o", "off"},
       [](const ca::AccessSubcommands& s) { EXPECT_EQ(std::get<ca::Enforce>(s).state, "off"); }},
      {{"enforce", "--org", "o", "ON"}, nullptr},
      {{"enforce", "--org", "o"}, nullptr},
      {{"scopes", "--org", "o", "--json"},
       [](const ca::AccessSubcommands& s) { EXPECT_TRUE(std::get<ca::Scopes>(s).json); }},
      {{"scopes"}, nullptr},
      {{"list-grants", "--org"}, nullptr},
      {{}, nullptr},
  };
  for (const Case& c : cases) {
    // The command word goes in front, so the empty case becomes the bare line "access".
    Args line = {"access"};
    line.insert(line.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const auto& w : line) shown += " " + w;
    SCOPED_TRACE("zelk" + shown);
    auto parsed = cli::parse(root, line);
    if (!c.check) {
      // An ASSERT failure leaves the whole test, which keeps error() from being read on a
      // successful parse; the trace above names the line at fault.
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().status(), 2) << parsed.error().rendered;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().rendered;
    ASSERT_NE(parsed->sub(), nullptr);
    // The outer sub() is access itself; the reader finds issue-key, grant and the others one level
    // below it.
    auto record = app::cmd::access::read(*parsed->sub());
    ASSERT_TRUE(record.has_value()) << record.error().message;
    c.check(record->command);
  }
}

}  // namespace
