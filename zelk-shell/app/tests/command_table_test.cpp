/*
 * Pins the command table to fixed totals and tests the lookup over it. Three tests walk kCommands
 * directly and check its order, the shape of the names, the owners, and the length and prefix
 * statistics; the last one sends names through find_command. The tests share no changing state, so
 * they can run in any order. Adding, removing or renaming a command can break several at once: the
 * totals, its owner's pair, the length group and the prefix count have to move together.
 */
#include "dispatch/command_table.hpp"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace zelk_shell::dispatch {
namespace {

TEST(CommandTable, HoldsEightHundredTwentyDistinctWellFormedNamesInLookupOrder) {
  std::set<std::string_view> names;
  std::size_t sync = 0;
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const auto& e = kCommands[i];
    names.insert(e.name);
    if (e.kind == Kind::sync) ++sync;
    EXPECT_GE(e.name.size(), 7u) << e.name;
    EXPECT_LE(e.name.size(), 37u) << e.name;
    // Lengths 34 and 35 are a gap in the table although 37 is allowed; the lookup test uses the
    // same gap for two of its refused names.
    EXPECT_NE(e.name.size(), 34u) << e.name;
    EXPECT_NE(e.name.size(), 35u) << e.name;
    for (char c : e.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << e.name;
    EXPECT_FALSE(owner_name(e.owner).empty()) << e.name;
    // The order is by length first, then by bytes, so git_status (10) precedes git_status_v2 (13).
    // Strictly less also rules out two equal neighbours.
    if (i) {
      const auto& p = kCommands[i - 1];
      EXPECT_TRUE(p.name.size() < e.name.size() || (p.name.size() == e.name.size() && p.name < e.name)) << e.name;
    }
  }
  EXPECT_EQ(names.size(), 820u);
  EXPECT_EQ(sync, 140u);
  EXPECT_EQ(kCommands.size() - sync, 680u);
}

TEST(CommandTable, OwnersCarryTheirAsynchronousAndSynchronousCounts) {
  // owner -> {async, sync}
  const std::map<int, std::pair<int, int>> expected = {
      {4, {9, 1}},   {43, {9, 11}}, {44, {0, 7}},  {46, {25, 13}}, {47, {19, 0}}, {48, {9, 14}}, {49, {9, 0}},
      {50, {64, 0}}, {51, {24, 0}}, {52, {29, 0}}, {53, {7, 6}},   {54, {1, 1}},  {55, {1, 2}},  {56, {4, 9}},
      {57, {13, 0}}, {58, {15, 0}}, {59, {9, 12}}, {60, {14, 1}},  {62, {29, 0}}, {64, {6, 0}},  {65, {19, 0}},
      {69, {6, 6}},  {70, {26, 0}}, {72, {49, 0}}, {73, {18, 0}},  {74, {9, 0}},  {75, {6, 0}},  {76, {13, 3}},
      {77, {23, 3}}, {78, {27, 0}}, {79, {6, 3}},  {80, {7, 6}},   {81, {24, 0}}, {82, {22, 0}}, {83, {23, 3}},
      {84, {13, 0}}, {85, {33, 0}}, {86, {30, 0}}, {87, {9, 4}},   {88, {7, 0}},  {89, {2, 13}}, {90, {9, 10}},
      {91, {3, 12}}};
  std::map<int, std::pair<int, int>> seen;
  // operator[] starts an unseen owner at {0, 0}, and an owner without commands never enters the
  // map, so the comparison catches missing and surplus owners alike.
  for (const auto& e : kCommands) (e.kind == Kind::sync ? seen[e.owner].second : seen[e.owner].first)++;
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(kOwners.size(), 43u);
  EXPECT_EQ(owner_name(72), "Task tracker");
  EXPECT_EQ(owner_name(4), "Coding-agent catalog");
  EXPECT_EQ(owner_name(45), "");
}

TEST(CommandTable, LengthGroupsAndPrefixPairs) {
  std::map<std::size_t, int> by_length;
  for (const auto& e : kCommands) ++by_length[e.name.size()];
  auto largest = std::max_element(by_length.begin(), by_length.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; });
  EXPECT_EQ(largest->first, 17u);
  EXPECT_EQ(largest->second, 76);
  int pairs = 0;
  // The inequality drops a name paired with itself, which starts_with would accept. git_status and
  // git_status_v2 add one to the count.
  for (const auto& a : kCommands)
    for (const auto& b : kCommands)
      if (a.name != b.name && b.name.starts_with(a.name)) ++pairs;
  EXPECT_EQ(pairs, 58);
}

TEST(CommandTable, LookupMatchesWholeNamesByteForByte) {
  for (const auto& e : kCommands) {
    const CommandEntry* found = find_command(e.name);
    ASSERT_NE(found, nullptr) << e.name;
    // Compares addresses: the lookup has to return the table's own entry, not a copy.
    EXPECT_EQ(found, &e);
  }
  // Near misses of valid names. The last entry gives its length, 11, because a view built from the
  // plain literal would stop at the NUL and equal the valid tasks_list.
  const std::string_view refused[] = {"",
                                      "abcdef",
                                      std::string_view("abcdefghijklmnopqrstuvwxyzabcdefghijkl"),  // 38
                                      "abcdefghijklmnopqrstuvwxyzabcdefgh",                          // 34
                                      "abcdefghijklmnopqrstuvwxyzabcdefghi",                         // 35
                                      "Tasks_list",
                                      "TASKS_LIST",
                                      "tasks_list ",
                                      "tasks_lis",
                                      "tasks_list_",
                                      "pr-list",
                                      "PR_LIST",
                                      "plugin:tasks_list",
                                      std::string_view("tasks_list\0", 11)};
  for (auto name : refused) EXPECT_EQ(find_command(name), nullptr) << name;
  ASSERT_NE(find_command("git_status"), nullptr);
  EXPECT_NE(find_command("git_status"), find_command("git_status_v2"));
  EXPECT_NE(find_command("zelk_read_intent_log"), find_command("zelk_read_intent_log_v2"));
  EXPECT_EQ(find_command("agents_versions_get")->kind, Kind::sync);
  EXPECT_EQ(find_command("tasks_list")->kind, Kind::async);
  EXPECT_EQ(find_command("tasks_list")->owner, 72);
}

}  // namespace
}  // namespace zelk_shell::dispatch
