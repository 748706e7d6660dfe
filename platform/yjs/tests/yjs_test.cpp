#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "zelk/yjs.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace yjs = zelk::yjs;
namespace stdfs = std::filesystem;

stdfs::path yjs_module() {
  const char* source = std::getenv("ZELK_SOURCE_DIR");
  if (!source) return {};
  return stdfs::path(source) / "third_party/npm-tools/node_modules/yjs/dist/yjs.mjs";
}
stdfs::path peer_script() { return stdfs::path(std::getenv("ZELK_SOURCE_DIR")) / "platform/yjs/tests/yjs_peer.mjs"; }

// What the real Yjs makes of our updates: the text, and its own whole state.
struct PeerView {
  std::string text;
  std::string state;
};
PeerView yjs_apply(const std::vector<std::string>& updates) {
  zelk_test::TempDir dir("zelk-yjs");
  std::string list;
  for (std::size_t i = 0; i < updates.size(); ++i) {
    const auto path = dir / ("u" + std::to_string(i) + ".bin");
    zelk_test::write_file(path, updates[i]);
    list += path.string() + "\n";
  }
  zelk_test::write_file(dir / "list", list);
  auto run = zelk_test::run("node", {peer_script().string(), "apply", yjs_module().string(), (dir / "list").string(),
                                     (dir / "out").string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return {zelk_test::read_text(dir / "out"), zelk_test::read_text(dir / "out.bin")};
}

class YjsPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stdfs::exists(yjs_module())) << yjs_module() << " is missing: run scripts/setup";
  }
};

TEST(YjsEncoding, StateVectorsRoundTripAndGarbageIsRefused) {
  const yjs::StateVector sv = {{1, 5}, {4294967295u, 300}, {7, 0}};
  auto back = yjs::decode_state_vector(yjs::encode_state_vector(sv));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sv);
  EXPECT_FALSE(yjs::decode_state_vector(std::string("\x05\x01", 2)));
  EXPECT_FALSE(yjs::decode_state_vector(std::string("\x01\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01\x00", 12)));
  EXPECT_EQ(yjs::utf16_offset("a😀é", 5), 3u);
  EXPECT_EQ(yjs::utf16_offset("a😀é", 7), 4u);
}

TEST(YjsDoc, LocalEditsInUtf16Units) {
  yjs::Doc doc(1);
  doc.insert("content", 0, "hello world");
  doc.insert("content", 6, "brave ");
  EXPECT_EQ(doc.text("content"), "hello brave world");
  doc.remove("content", 0, 6);
  doc.insert("content", 0, "😀");
  EXPECT_EQ(doc.text("content"), "😀brave world");
  doc.remove("content", 2, 6);
  EXPECT_EQ(doc.text("content"), "😀world");
  EXPECT_EQ(doc.state_vector(), (yjs::StateVector{{1, 19}}));
  yjs::Doc copy(2);
  ASSERT_TRUE(copy.apply_update(doc.encode_state_as_update()));
  EXPECT_EQ(copy.text("content"), "😀world");
  EXPECT_FALSE(copy.has_pending());
}

TEST(YjsDoc, StructsWaitForWhatTheyBuildOn) {
  yjs::Doc a(10);
  a.insert("content", 0, "abc");
  const auto first = a.encode_state_as_update();
  const auto sv = a.state_vector();
  a.insert("content", 1, "XY");
  a.remove("content", 3, 1);  // "aXYc"... removes "b"
  const auto second = a.encode_state_as_update(sv);
  yjs::Doc b(20);
  ASSERT_TRUE(b.apply_update(second));
  EXPECT_TRUE(b.has_pending());
  EXPECT_EQ(b.text("content"), "");
  ASSERT_TRUE(b.apply_update(first));
  EXPECT_FALSE(b.has_pending());
  EXPECT_EQ(b.text("content"), a.text("content"));
  EXPECT_EQ(a.text("content"), "aXYc");
}

TEST(YjsDoc, HostileUpdatesAreRefusedWithoutEffect) {
  yjs::Doc doc(1);
  doc.insert("content", 0, "keep");
  const std::string good = doc.encode_state_as_update();
  std::vector<std::string> hostile = {
      std::string("\xff\xff\xff\xff\x0f", 5),                       // a billion clients in five bytes
      std::string("\x01\xff\xff\xff\xff\x0f\x01\x00", 8),            // as many structs
      good.substr(0, good.size() - 3),                               // cut short
      std::string("\x01\x01\x05\x00\x08\x01\x01x\x00", 9),          // content the text cannot hold
      std::string("\x01\x01\x05\x00\x00\x00\x00", 7),               // a struct of length 0
      std::string("\x01\x01\x05\xff\xff\xff\xff\xff\xff\xff\x0f\x04\x01\x01x\x02\x61\x62\x00", 20),  // clock past 2^53
  };
  yjs::Limits small;
  small.max_pending_structs = 4;
  for (const std::string& u : hostile) {
    yjs::Doc target(2, small);
    ASSERT_TRUE(target.apply_update(good));
    EXPECT_FALSE(target.apply_update(u)) << testing::PrintToString(u);
    EXPECT_EQ(target.text("content"), "keep");
    EXPECT_FALSE(target.has_pending());
  }
  // Many structs that wait forever are capped.
  yjs::Doc waiting(3, small);
  yjs::Doc far(9);
  for (int i = 0; i < 6; ++i) far.insert("content", 0, "z");
  const auto sv = yjs::StateVector{{9, 1}};
  ASSERT_FALSE(waiting.apply_update(far.encode_state_as_update(sv))) << "five waiting structs exceed the cap of four";
  // So are deletions of structs that never came.
  std::string deletes("\x00\x01\x09\x05", 4);  // no structs; client 9, five ranges
  for (int i = 0; i < 5; ++i) deletes += std::string{static_cast<char>(i * 2), '\x01'};
  ASSERT_FALSE(waiting.apply_update(deletes));
  EXPECT_FALSE(waiting.has_pending());
}

TEST_F(YjsPeer, OurUpdatesAndStoreFilesApplyInYjs) {
  yjs::Doc doc(77);
  std::vector<std::string> updates;
  yjs::StateVector sv;
  auto step = [&] {
    updates.push_back(doc.encode_state_as_update(sv));
    sv = doc.state_vector();
  };
  doc.insert("content", 0, "fn main() {}\n");
  step();
  doc.insert("content", 11, "println!(\"日本語 😀\"); ");
  step();
  doc.remove("content", 0, 3);
  doc.insert("content", 0, "pub fn");
  step();
  const PeerView peer = yjs_apply(updates);
  EXPECT_EQ(peer.text, doc.text("content"));
  EXPECT_EQ(yjs_apply({doc.encode_state_as_update()}).text, doc.text("content"));
  // Yjs's own state of the same document reads back here.
  yjs::Doc back(78);
  ASSERT_TRUE(back.apply_update(peer.state));
  EXPECT_EQ(back.text("content"), doc.text("content"));
}

// Updates of two writers where the second builds on the first: u[0] by client 1, u[1..3] by
// client 2 (each on top of all before it), so a replica given only some of them holds structs
// and a deletion that wait.
struct Chain {
  std::vector<std::string> u;
  std::string text;
  std::vector<yjs::StateVector> after;  // the state vector once u[0..i] are in
};
Chain build_chain() {
  Chain c;
  yjs::Doc a(1);
  a.insert("content", 0, "hello");
  c.u.push_back(a.encode_state_as_update());
  c.after.push_back(a.state_vector());
  yjs::Doc b(2);
  EXPECT_TRUE(b.apply_update(c.u[0]));
  yjs::StateVector sv = b.state_vector();
  auto step = [&] {
    c.u.push_back(b.encode_state_as_update(sv));
    sv = b.state_vector();
    c.after.push_back(sv);
  };
  b.insert("content", 5, " world");  // client 2, clocks 0-5
  b.remove("content", 0, 1);         // deletes client 1's "h"
  step();
  b.insert("content", 10, "!");  // clock 6
  step();
  b.insert("content", 0, "😀");  // clocks 7-8: two UTF-16 units
  step();
  c.text = b.text("content");
  EXPECT_EQ(c.text, "😀ello world!");
  return c;
}

TEST_F(YjsPeer, TheWholeStateCarriesWhatStillWaits) {
  const Chain chain = build_chain();
  // Which updates the replica got (in this order); the rest arrive after its state was stored.
  struct Case {
    const char* what;
    std::vector<std::size_t> got;
  };
  const std::vector<Case> cases = {
      {"a struct and a deletion waiting for their base", {1}},
      {"a struct waiting behind a missing one of its own client", {0, 2}},
      {"two runs of one client with a gap between", {1, 3}},
      {"the same waiting update twice", {2, 2, 3}},
      {"nothing waits", {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    yjs::Doc replica(50);
    for (std::size_t i : c.got) ASSERT_TRUE(replica.apply_update(chain.u[i]));
    const std::string stored = replica.encode_state_as_update();
    std::vector<std::string> rest = {stored};
    for (std::size_t i = 0; i < chain.u.size(); ++i)
      if (std::find(c.got.begin(), c.got.end(), i) == c.got.end()) rest.push_back(chain.u[i]);
    // Reloaded here: the stored state, then the missing updates, give the whole text.
    yjs::Doc reloaded(51);
    for (const auto& u : rest) ASSERT_TRUE(reloaded.apply_update(u));
    EXPECT_FALSE(reloaded.has_pending());
    EXPECT_EQ(reloaded.text("content"), chain.text);
    // And in Yjs, in either order.
    EXPECT_EQ(yjs_apply(rest).text, chain.text);
    std::reverse(rest.begin() + 1, rest.end());
    const PeerView peer = yjs_apply(rest);
    EXPECT_EQ(peer.text, chain.text);
    // Yjs's whole state of the replica folds in its waiting structs the same way: read back here.
    std::vector<std::string> got;
    for (std::size_t i : c.got) got.push_back(chain.u[i]);
    const PeerView theirs = yjs_apply(got);
    EXPECT_EQ(theirs.text, replica.text("content"));
    yjs::Doc from_yjs(52);
    ASSERT_TRUE(from_yjs.apply_update(theirs.state));
    for (std::size_t i = 1; i < rest.size(); ++i) ASSERT_TRUE(from_yjs.apply_update(rest[i]));
    EXPECT_EQ(from_yjs.text("content"), chain.text);
  }
}

TEST(YjsDoc, AnUpdateForAPeerLeavesOutTheWaitingStructsItHas) {
  const Chain chain = build_chain();
  yjs::Doc replica(60);
  ASSERT_TRUE(replica.apply_update(chain.u[3]));  // waits for clocks 0-6 of client 2
  ASSERT_TRUE(replica.has_pending());
  // A peer that has everything but the last update gets just that one from the replica.
  yjs::Doc peer(61);
  for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(peer.apply_update(chain.u[i]));
  const std::string diff = replica.encode_state_as_update(chain.after[2]);
  EXPECT_LT(diff.size(), chain.u[3].size() + 4);
  ASSERT_TRUE(peer.apply_update(diff));
  EXPECT_FALSE(peer.has_pending());
  EXPECT_EQ(peer.text("content"), chain.text);
  // One that already has all of it gets no structs at all.
  yjs::Doc full(62);
  for (const auto& u : chain.u) ASSERT_TRUE(full.apply_update(u));
  ASSERT_TRUE(full.apply_update(replica.encode_state_as_update(chain.after[3])));
  EXPECT_EQ(full.text("content"), chain.text);
  EXPECT_EQ(replica.encode_state_as_update(chain.after[3]).substr(0, 1), std::string(1, '\0'));
}

TEST_F(YjsPeer, YjsConcurrentEditsConvergeHereInAnyOrder) {
  for (const int seed : {1, 7, 42, 2024}) {
    zelk_test::TempDir dir("zelk-yjs-gen");
    auto run = zelk_test::run("node", {peer_script().string(), "generate", yjs_module().string(), std::to_string(seed),
                                       dir.path().string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> updates;
    for (const auto& e : stdfs::directory_iterator(dir.path())) {
      if (e.path().extension() == ".bin") updates.push_back(zelk_test::read_text(e.path()));
    }
    const std::string want = zelk_test::read_text(dir / "text");
    std::mt19937 rng(static_cast<unsigned>(seed));
    for (int order = 0; order < 3; ++order) {
      std::shuffle(updates.begin(), updates.end(), rng);
      yjs::Doc doc(5);
      for (const auto& u : updates) ASSERT_TRUE(doc.apply_update(u));
      EXPECT_FALSE(doc.has_pending()) << seed;
      EXPECT_EQ(doc.text("content"), want) << "seed " << seed << " order " << order;
    }
  }
}

TEST_F(YjsPeer, ConcurrentReplicasHereConvergeWithYjs) {
  std::mt19937 rng(99);
  const std::vector<std::string> pieces = {"a", "😀", "日本", "é", "\n", "xyz"};
  std::vector<yjs::Doc> docs;
  for (std::uint64_t id : {3u, 1u, 2u}) docs.emplace_back(id);
  std::vector<std::string> updates;
  std::vector<yjs::StateVector> sent(3);
  for (int round = 0; round < 80; ++round) {
    auto& d = docs[rng() % 3];
    const std::string now = d.text("content");
    const std::size_t len = yjs::utf16_offset(now, now.size());
    // Positions at character boundaries of the UTF-8 text, as the file edits give them.
    std::vector<std::size_t> bounds = {0};
    for (std::size_t i = 1; i <= now.size(); ++i) {
      if (i == now.size() || (static_cast<unsigned char>(now[i]) & 0xC0) != 0x80) bounds.push_back(yjs::utf16_offset(now, i));
    }
    if (len > 0 && rng() % 3 == 0) {
      const std::size_t at = bounds[rng() % (bounds.size() - 1)];
      d.remove("content", at, std::min<std::size_t>(len - at, 1 + rng() % 3));
    } else {
      d.insert("content", bounds[rng() % bounds.size()], pieces[rng() % pieces.size()]);
    }
    if (rng() % 4 == 0) {
      auto& from = docs[rng() % 3];
      auto& to = docs[rng() % 3];
      ASSERT_TRUE(to.apply_update(from.encode_state_as_update(to.state_vector())));
    }
  }
  for (auto& d : docs) updates.push_back(d.encode_state_as_update());
  for (auto& to : docs) {
    for (const auto& u : updates) ASSERT_TRUE(to.apply_update(u));
  }
  const std::string text = docs[0].text("content");
  for (auto& d : docs) EXPECT_EQ(d.text("content"), text);
  EXPECT_EQ(yjs_apply(updates).text, text);
  std::reverse(updates.begin(), updates.end());
  EXPECT_EQ(yjs_apply(updates).text, text);
}

}  // namespace
