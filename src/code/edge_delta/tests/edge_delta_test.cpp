/*
 * Pins edge extraction, comparison and the word rules with small hand-made inputs. The first test
 * shows which spellings fall together in one edge set, the second which functions diff_edges pairs
 * and what it reports, and the third the identifier, sensitivity and intent-text rules. Indexed
 * expectations rely on order: changes follow the functions of the after list, and within one
 * function the key order of its edge set.
 */
#include <gtest/gtest.h>

#include "code/edge_delta/edge_delta.hpp"
#include "code/checkpoint/tests/test_repo.hpp"

namespace zelk::edge_delta {
namespace {

using checkpoint::testing::make_node;

// Replaces whatever dependencies make_node set, so a test case states its edges in full.
models::AstNode fn(std::string id, std::string name, std::string file, std::vector<models::DependencyUri> deps) {
  auto n = make_node(std::move(id), std::move(name), std::move(file));
  n.dependencies = std::move(deps);
  return n;
}

// Ten inputs give seven edges: the blank name is dropped, the two spellings of "use std::io"
// become one, and the two verify entries merge into a resolved one.
TEST(EdgeDeltaSets, NormalisationAndResolution) {
  const EdgeSet s = edge_set({{"use std::io;", {}},
                              {"use  std::io", {}},
                              {"Import x", {}},
                              {"#include <a.h>", {}},
                              {"   ", {}},
                              {"load", {}},
                              {"import load", {}},
                              {"verify", {}},
                              {"verify", std::string("file:///x")},
                              {"  spaced  call ", {}}});
  using K = std::pair<std::string, EdgeKind>;
  EXPECT_EQ(s, (EdgeSet{{K{"#include <a.h>", EdgeKind::Call}, Resolution::NameOnly},
                        {K{"Import x", EdgeKind::Call}, Resolution::NameOnly},
                        {K{"import load", EdgeKind::Import}, Resolution::NameOnly},
                        {K{"load", EdgeKind::Call}, Resolution::NameOnly},
                        {K{"spaced  call", EdgeKind::Call}, Resolution::NameOnly},
                        {K{"use std::io", EdgeKind::Import}, Resolution::NameOnly},
                        {K{"verify", EdgeKind::Call}, Resolution::Resolved}}));
}

// Of the two login nodes in a.py the first is the counterpart, so never_used must not show up. The
// functions gone, fresh and renamed exist on one side only and give no edges, while moved is still
// matched by its name.
TEST(EdgeDeltaDiff, OnlySurvivingFunctionsAreCompared) {
  const std::vector<models::AstNode> before = {
      fn("1", "login", "a.py", {{"check_permission", std::string("u")}, {"log", {}}}),
      fn("2", "gone", "a.py", {{"x", {}}}),
      fn("3", "moved", "a.py", {{"old_call", {}}}),
      fn("4", "login", "a.py", {{"never_used", {}}}),
  };
  const std::vector<models::AstNode> after = {
      fn("1", "login", "a.py", {{"log", {}}, {"verifyToken", {}}}),
      fn("5", "fresh", "a.py", {{"y", {}}}),
      fn("3", "moved", "b.py", {{"new_call", {}}}),
      fn("6", "renamed", "a.py", {}),
  };
  const EdgeDelta d = diff_edges(before, after);
  ASSERT_EQ(d.removed.size(), 2u);
  EXPECT_EQ(d.removed[0].callee, "check_permission");
  EXPECT_EQ(d.removed[0].resolution, Resolution::Resolved);
  EXPECT_TRUE(d.removed[0].security_sensitive);
  EXPECT_EQ(d.removed[0].evidence(), "login → check_permission (call, resolved, security-sensitive)");
  // old_call was lost by a function that now lives in b.py, and the edge is filed under that path.
  EXPECT_EQ(d.removed[1].file, "b.py");
  ASSERT_EQ(d.added.size(), 2u);
  EXPECT_EQ(d.added[0].evidence(), "login → verifyToken (call, name-only, security-sensitive)");
  EXPECT_EQ(d.added[1].callee, "new_call");

  EXPECT_TRUE(diff_edges({}, after).removed.empty());
  EXPECT_TRUE(diff_edges(before, {}).added.empty());
  // Losing only its location is no change.
  EXPECT_TRUE(diff_edges({fn("1", "f", "a", {{"g", std::string("u")}})}, {fn("1", "f", "a", {{"g", {}}})}).removed.empty());

  // within_files consumes its object, so each call gets a copy and d stays intact for the next
  // check.
  auto narrowed = EdgeDelta(d).within_files({"b.py"});
  EXPECT_EQ(narrowed.removed.size(), 1u);
  EXPECT_EQ(narrowed.added.size(), 1u);
  EXPECT_TRUE(EdgeDelta(d).within_files({}).removed.empty());
}

TEST(EdgeDeltaWords, IdentifiersSensitivityAndUnexplained) {
  const std::vector<std::pair<std::string, std::string>> idents = {
      {"from app.auth import Token", "Token"}, {"self.check_permission", "check_permission"},
      {"check(user)", "user"},                {"_", "_"},
      {"foo};", "foo"},                        {"foo;}", "foo"},
      {"", ""},
  };
  for (const auto& [t, want] : idents) EXPECT_EQ(evidence_ident(t), want) << t;

  // "design" contains "sign", but only whole words count. "rate_limit" splits into rate and limit,
  // neither listed, while "ratelimit" is one listed word.
  const std::vector<std::pair<std::string, bool>> sensitive = {
      {"", false},          {"parseSignature", true}, {"design", false},        {"verifyToken", true},
      {"XMLParser", false}, {"auth2Check", false},    {"from app.auth import Token", true},
      {"RBAC", true},       {"ratelimit", true},      {"rate_limit", false},
  };
  for (const auto& [t, want] : sensitive) EXPECT_EQ(is_sensitive_target(t), want) << t;

  EdgeDelta d;
  for (const char* callee : {"verify_token", "self.tokens", "", "check_permission", "Ünïcode"})
    d.removed.push_back(EdgeChange{"f", callee, {}, EdgeKind::Call, Resolution::NameOnly, false});
  // The text has to be lower case already; the function lowers only the callee, which is how
  // "Ünïcode" finds its match.
  const std::string text = "dropped the verify_token call; tokens are fine; no check_permissionx; ünïcode gone";
  std::vector<std::string> left;
  for (const EdgeChange* e : unexplained_removals(d, text)) left.push_back(e->callee);
  // "self.tokens" is explained by its last identifier alone. The empty callee has nothing to
  // search for, and check_permission occurs only inside a longer word.
  EXPECT_EQ(left, (std::vector<std::string>{"", "check_permission"}));
}

}  // namespace
}  // namespace zelk::edge_delta
