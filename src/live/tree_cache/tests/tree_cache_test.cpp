#include <gtest/gtest.h>

#include "live/tree_cache/tree_cache.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::buffer::ChangeType;
using zelk::models::AstNode;

AstNode node(std::optional<std::string> name, std::string hash, std::vector<std::string> deps = {}) {
  AstNode n;
  n.identifier = std::move(name);
  n.kind = "function_item";
  n.content_hash = std::move(hash);
  for (auto& d : deps) n.dependencies.push_back({d, std::nullopt});
  return n;
}

std::vector<std::string> summary(const std::vector<zelk::buffer::FunctionChange>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) {
    out.push_back(std::string(zelk::live_events::change_type_name(c.change_type)) + " " + c.name + " " +
                  c.old_hash.value_or("-") + ">" + c.new_hash.value_or("-"));
  }
  return out;
}

TEST(AstStateCache, FirstParsesFollowTheFlag) {
  zelk::tree_cache::AstStateCache quiet;
  EXPECT_TRUE(quiet.diff_and_update("a.rs", {node("f", "h1")}).empty());
  EXPECT_TRUE(quiet.diff_and_update("a.rs", {node("f", "h1")}).empty());
  ASSERT_TRUE(quiet.cached("a.rs"));

  zelk::tree_cache::AstStateCache loud;
  loud.report_new_files = true;
  EXPECT_EQ(summary(loud.diff_and_update("a.rs", {node("f", "h1", {"g"}), node(std::nullopt, "hx"), node("g", "h2")})),
            (std::vector<std::string>{"added f ->h1", "added g ->h2"}));
}

TEST(AstStateCache, ChangesComeAddedAndModifiedFirstThenDeleted) {
  zelk::tree_cache::AstStateCache cache;
  cache.diff_and_update("a.rs", {node("old_name", "h1"), node("keep", "k1"), node("same", "s1", {"x"})});
  // A rename, a body change, a dependency change under an equal hash, a node without a name.
  auto changes = cache.diff_and_update("a.rs", {node("new_name", "h1"), node("keep", "k2"), node("same", "s1", {"y"}),
                                                node(std::nullopt, "zz")});
  EXPECT_EQ(summary(changes), (std::vector<std::string>{"added new_name ->h1", "modified keep k1>k2",
                                                        "deleted old_name h1>-"}));
  // Back and forth: each time against the previous parse.
  EXPECT_EQ(summary(cache.diff_and_update("a.rs", {node("new_name", "h1"), node("keep", "k1"), node("same", "s1")})),
            (std::vector<std::string>{"modified keep k2>k1"}));

  // An empty parse deletes everything but keeps the path, so the next parse adds.
  EXPECT_EQ(summary(cache.diff_and_update("a.rs", {})).size(), 3u);
  ASSERT_TRUE(cache.cached("a.rs"));
  EXPECT_EQ(summary(cache.diff_and_update("a.rs", {node("keep", "k1")})), (std::vector<std::string>{"added keep ->k1"}));
}

TEST(AstStateCache, TwoNodesOfOneNameAreBothMatchedWithTheFirstOldOne) {
  zelk::tree_cache::AstStateCache cache;
  cache.diff_and_update("a.py", {node("f", "h1"), node("f", "h2")});
  EXPECT_EQ(summary(cache.diff_and_update("a.py", {node("f", "h1"), node("f", "h3")})),
            (std::vector<std::string>{"modified f h1>h3"}));
}

TEST(AstStateCache, ChangesMarkTheirFunctionsDirty) {
  zelk_test::TempDir dir;
  zelk::tree_cache::AstStateCache cache;
  cache.report_new_files = true;
  const zelk::tree_cache::Marking at{dir.path(), 5000};
  cache.diff_and_update("src/a.rs", {node("f", "h1"), node("g", "h1")}, at);
  cache.diff_and_update("src/a.rs", {node("f", "h1")}, zelk::tree_cache::Marking{dir.path(), 5001});
  EXPECT_TRUE(zelk::buffer::is_dirty(dir.path(), "src/a.rs", "f", 5010));
  EXPECT_EQ(zelk::buffer::load_dirty(dir.path()).at("src/a.rs::g"), 5000u) << "a deletion marks nothing";
}

}  // namespace
