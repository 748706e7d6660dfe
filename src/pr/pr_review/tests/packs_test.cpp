/*
 * Adds and lists policy packs against a real `production.zelk.json`, with a fresh temporary
 * directory for each scenario. The tests compare the whole text of the file before and after a
 * call, so key order, indentation and an untouched file are checked byte for byte. Adding a pack
 * writes the file, and listing reads it again to tell which packs are installed.
 */
#include "pr/pr_review/packs.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

std::string rules_file(const zelk_test::TempDir& dir) {
  return zelk::fs::read_file(dir.path() / "production.zelk.json").value_or("<none>");
}

// ASSERT_TRUE returns from the function it stands in, which must therefore return void; a failed
// write ends `put` but not the calling test.
void put(const zelk_test::TempDir& dir, std::string_view text) {
  ASSERT_TRUE(zelk::fs::write_bytes(dir.path() / "production.zelk.json", text));
}

TEST(PolicyPacks, AddMergesSortedAndTwiceChangesNothing) {
  zelk_test::TempDir dir;
  std::ostringstream out;
  ASSERT_TRUE(zelk::pr::add_policy_pack(dir.path(), "SECURITY", out, false));
  const std::string first = rules_file(dir);
  // The first add creates the file with all four keys, empty lists included, and with each list
  // sorted. Adding the pack again under another letter case must give this same text.
  EXPECT_EQ(first,
            "{\n  \"forbidden_imports\": [],\n  \"forbidden_calls\": [\n    \"child_process.exec\",\n    \"eval\",\n"
            "    \"unsafe_exec\"\n  ],\n  \"layer_rules\": [],\n  \"protected_nodes\": [\n    \"authenticate\",\n"
            "    \"hash_password\",\n    \"verify_token\"\n  ]\n}");
  EXPECT_NE(out.str().find("Policy Pack 'SECURITY' merged"), std::string::npos) << out.str();
  ASSERT_TRUE(zelk::pr::add_policy_pack(dir.path(), "security", out, false));
  EXPECT_EQ(rules_file(dir), first);

  auto listed = zelk::pr::list_policy_packs(dir.path());
  ASSERT_EQ(listed.size(), 7u);
  // Counts follow the fixed order of the packs. The 6 of the first one are the three calls and
  // three nodes seen in the file above.
  const std::size_t counts[] = {6, 3, 3, 15, 5, 5, 7};
  for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].rule_count, counts[i]) << listed[i].id;
  EXPECT_TRUE(listed[0].installed);
  EXPECT_EQ(listed[3].id, "owasp");
  EXPECT_FALSE(listed[3].installed);
  EXPECT_EQ(listed[0].to_json().dump(),
            R"({"id":"security","label":"Security baseline","description":"Block eval/unsafe_exec; protect authenticate, verify_token, hash_password.","rule_count":6,"category":"security","installed":true})");
}

TEST(PolicyPacks, ExistingRulesAreUnitedAndAnUnknownNameTouchesNothing) {
  zelk_test::TempDir dir;
  put(dir, R"({"extra":1,"protected_nodes":["z","issue_refund","z"],"layer_rules":[{"from":"ui","cannot_call":"Stripe"}]})");
  std::ostringstream out;
  EXPECT_FALSE(zelk::pr::list_policy_packs(dir.path())[1].installed);  // case-sensitive layer names
  ASSERT_TRUE(zelk::pr::add_policy_pack(dir.path(), "payments", out, false));
  auto rules = zelk::pr::parse_invariant_rules(rules_file(dir));
  ASSERT_TRUE(rules);
  EXPECT_EQ(rules->protected_nodes, (std::vector<std::string>{"issue_refund", "process_payment", "z"}));
  // The two layer rules differ only in case and both stay, with the capital first as in byte
  // order.
  EXPECT_EQ(rules->layer_rules, (std::vector<zelk::pr::LayerRule>{{"ui", "Stripe"}, {"ui", "stripe"}}));
  // The file is written anew from the parsed rules, so a key the reader does not know is lost.
  EXPECT_EQ(rules_file(dir).find("extra"), std::string::npos);

  const std::string before = rules_file(dir);
  // The name is not trimmed, so the leading space makes it unknown. The call still succeeds and
  // says so only in `out`; its result does not tell whether a pack was added.
  ASSERT_TRUE(zelk::pr::add_policy_pack(dir.path(), " payments", out, false));
  EXPECT_NE(out.str().find("Unknown policy pack ' payments'. Available: security, payments, web-app, owasp, airbnb-js, "
                           "google-style, pep-python"),
            std::string::npos);
  EXPECT_EQ(rules_file(dir), before);
}

// A document this version cannot read may still hold the user's rules:
// adding a pack over it would replace them with the pack's alone.
TEST(PolicyPacks, AnUnreadableRulesFileIsRefusedAndKept) {
  // Each text fails in its own way: JSON cut short, a layer rule without `cannot_call`, a repeated
  // key, and a byte that is not valid UTF-8.
  const std::string broken[] = {
      R"({"protected_nodes":["login"],)",
      R"({"layer_rules":[{"from":"ui"}],"protected_nodes":["login"]})",
      R"({"protected_nodes":["login"],"protected_nodes":["x"]})",
      "{\"protected_nodes\":[\"\xff\"]}",
  };
  for (const auto& text : broken) {
    zelk_test::TempDir dir;
    put(dir, text);
    // Listing does not fail on such a file; it reports each pack as not installed.
    for (const auto& pack : zelk::pr::list_policy_packs(dir.path())) EXPECT_FALSE(pack.installed);
    std::ostringstream out;
    auto added = zelk::pr::add_policy_pack(dir.path(), "security", out, false);
    EXPECT_FALSE(added) << text;
    EXPECT_EQ(rules_file(dir), text);
    EXPECT_EQ(out.str().find("merged"), std::string::npos);
  }
}

}  // namespace
