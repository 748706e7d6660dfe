/*
 * Checks how current_graph_view reduces a list of checkpoints to one current set of nodes and
 * hashes the result into a version. The tests feed it in-memory lists, or notes read back from a
 * git repository, and compare (file, node id) pairs and the version with hand-written
 * expectations. A file belongs to the first listed checkpoint that has nodes in it; later ones add
 * nothing to it. The expected version hashes a text of node count and sorted file=checkpoint
 * pairs, so a change to that format breaks these tests.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "code/checkpoint/store.hpp"
#include "code/checkpoint/tests/test_repo.hpp"
#include "code/context_slice/context_slice.hpp"

namespace zelk::context_slice {
namespace {

using checkpoint::CheckpointData;
using checkpoint::testing::GitRepo;
using checkpoint::testing::make_checkpoint;
using checkpoint::testing::make_node;

// Reduces a view to pairs in view order, so one comparison checks ownership, order and duplicates.
// A node without a path would show as "-", which no expectation holds, so one slipping into a view
// fails the test.
std::vector<std::pair<std::string, std::string>> origin(const GraphView& view) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& n : view.nodes) out.emplace_back(n.file_path.value_or("-"), n.node_id);
  return out;
}

// The other tests build their expected versions with hash_str, so its output is pinned here to
// known digests, the empty input included.
TEST(CtxGraphView, HashStrIsLowerHexSha256) {
  EXPECT_EQ(hash_str("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash_str(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(CtxGraphView, EachFileComesWholeFromItsNewestCheckpoint) {
  // A node without a path has no file through which a checkpoint could own it, so the view leaves
  // it out even though the newest checkpoint holds it.
  auto unnamed = make_node("n-loose", "loose", "x");
  unnamed.file_path.reset();
  const std::vector<CheckpointData> list = {
      // newest: a.rs changed, `gone` deleted from it; the same id twice is kept twice
      make_checkpoint("cp2", 3000, {make_node("a-keep", "keep", "a.rs"), make_node("a-new", "fresh", "a.rs"),
                                    make_node("a-new", "fresh", "a.rs"), unnamed}),
      make_checkpoint("cp1", 2000, {make_node("b-1", "b", "b.rs"), make_node("a-gone", "gone", "a.rs"),
                                    make_node("a-keep", "keep_old", "a.rs")}),
      make_checkpoint("cp0", 1000, {make_node("b-0", "b", "b.rs"), make_node("c-0", "c", "c.rs")}),
  };
  const GraphView view = current_graph_view(list, 30);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(origin(view), (std::vector<P>{{"a.rs", "a-keep"}, {"a.rs", "a-new"}, {"a.rs", "a-new"},
                                          {"b.rs", "b-1"}, {"c.rs", "c-0"}}));
  EXPECT_EQ(view.nodes[0].identifier, "keep");
  // The 5 counts the repeated a-new twice and the node without a file not at all.
  EXPECT_EQ(view.graph_version, hash_str("v1|5|a.rs=cp2\nb.rs=cp1\nc.rs=cp0"));

  // The list's order decides, not the timestamps.
  const std::vector<CheckpointData> reversed = {list[2], list[1], list[0]};
  const GraphView rv = current_graph_view(reversed, 30);
  // Now cp0 comes first and takes b.rs and c.rs, which leaves a.rs with its two nodes to cp1 and
  // nothing to cp2: 2 + 2 = 4.
  EXPECT_EQ(rv.graph_version, hash_str("v1|4|a.rs=cp1\nb.rs=cp0\nc.rs=cp0"));
  // Nodes follow the order of the checkpoints, so b-0 from cp0 leads, while the version text still
  // puts a.rs first.
  EXPECT_EQ(rv.nodes.front().node_id, "b-0");
}

TEST(CtxGraphView, LimitAndVersionStability) {
  std::vector<CheckpointData> list;
  for (int i = 0; i < 31; ++i)
    list.push_back(make_checkpoint(fmt::format("cp{}", i), 100 - i, {make_node(fmt::format("n{}", i), "f", "shared.rs")}));
  // cp30 lies just past a limit of 30, so its extra file tells the two limits apart.
  list.back().ast_nodes.push_back(make_node("old", "o", "only_in_31st.rs"));

  const GraphView view = current_graph_view(list, 30);
  ASSERT_EQ(view.nodes.size(), 1u);
  EXPECT_EQ(view.nodes[0].node_id, "n0");
  // One checkpoint more adds only the node "old"; n30 stays out because cp0 already owns
  // shared.rs.
  EXPECT_EQ(current_graph_view(list, 31).nodes.size(), 2u);

  const std::string empty = hash_str("v1|0|");
  EXPECT_EQ(current_graph_view(list, 0).graph_version, empty);
  EXPECT_TRUE(current_graph_view({}, 30).nodes.empty());
  EXPECT_EQ(current_graph_view({}, 30).graph_version, empty);

  // Same (file, owner) pairs and node count: same version, whatever the order
  // of files inside the checkpoints.
  const auto x = make_checkpoint("x", 1, {make_node("1", "a", "a.rs"), make_node("2", "b", "b.rs")});
  const auto y = make_checkpoint("x", 1, {make_node("2", "b", "b.rs"), make_node("1", "a", "a.rs")});
  EXPECT_EQ(current_graph_view({x}, 30).graph_version, current_graph_view({y}, 30).graph_version);
  const auto newer = make_checkpoint("z", 2, {make_node("3", "b", "b.rs")});
  // The newer checkpoint takes b.rs from x while the node count stays 2, so the changed owner
  // alone makes the versions differ.
  EXPECT_NE(current_graph_view({newer, x}, 30).graph_version, current_graph_view({x}, 30).graph_version);
}

TEST(CtxGraphView, BuiltFromTheNotesOfARealRepository) {
  GitRepo repo;
  const std::string c1 = repo.commit("one");
  const std::string c2 = repo.commit("two");
  const std::string c3 = repo.commit("three");
  auto store = checkpoint::CheckpointStore::open(repo.root());
  ASSERT_TRUE(store);
  // Written in the order c3, c1, c2, but listed newest first by time.
  ASSERT_TRUE(store->add_note(c3, make_checkpoint("newest", 1'700'000'300'000ULL,
                                                  {make_node("a2", "alpha", "src/a.py")})));
  ASSERT_TRUE(store->add_note(c1, make_checkpoint("oldest", 1'700'000'100'000ULL,
                                                  {make_node("a0", "alpha", "src/a.py"),
                                                   make_node("b0", "beta", "src/b.py"),
                                                   make_node("c0", "gamma", "src/c.py")})));
  ASSERT_TRUE(store->add_note(c2, make_checkpoint("middle", 1'700'000'200'000ULL,
                                                  {make_node("b1", "beta", "src/b.py")})));
  auto all = store->get_all_checkpoints();
  ASSERT_TRUE(all);
  // Read in write order, "oldest" would claim src/b.py before "middle" and yield b0; b1 proves the
  // newest-first order.
  const GraphView view = current_graph_view(*all, 30);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(origin(view), (std::vector<P>{{"src/a.py", "a2"}, {"src/b.py", "b1"}, {"src/c.py", "c0"}}));
  EXPECT_EQ(view.graph_version, hash_str("v1|3|src/a.py=newest\nsrc/b.py=middle\nsrc/c.py=oldest"));
}

}  // namespace
}  // namespace zelk::context_slice
