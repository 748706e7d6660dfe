/*
 * Exercises the document session that turns file texts into CRDT updates and merges updates from
 * peers, together with the store file behind each document. Separate sessions over separate
 * temporary directories stand for separate machines, and base64 updates are passed between them by
 * hand. The tests compare the resulting texts and also read the store files, since a document
 * dropped from memory or opened by a later session has to be rebuilt from there.
 */
#include <gtest/gtest.h>

#include <thread>

#include "live/crdt/crdt_doc.hpp"
#include "zelk/crypto.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace crdt = zelk::crdt;
namespace stdfs = std::filesystem;

zelk::repo::Context at(const stdfs::path& dir) {
  zelk::repo::Context c;
  c.cwd = dir;
  return c;
}

// Updates travel as base64, while Doc::apply_update takes the raw bytes.
std::string decoded(const std::string& b64) { return zelk::crypto::base64_decode(b64).value(); }

TEST(CrdtStore, TheStoreName) {
  const auto path = crdt::store_path("/r", crdt::doc_key("main", "src/a.rs"));
  // The key starts with the branch and ends with an empty part after the path. Since the branch
  // belongs to the key, the same path on two branches has two separate stores.
  EXPECT_EQ(crdt::doc_key("main", "src/a.rs"), "main::file::src/a.rs::");
  EXPECT_EQ(path.parent_path(), stdfs::path("/r/.zelk/crdt"));
  // The name of a file kept on disk: the hash of the key text must not move.
  EXPECT_EQ(path.filename().string(), "138c542a1269c7c5.bin");
  EXPECT_EQ(path, crdt::store_path("/r", "main::file::src/a.rs::"));
  EXPECT_NE(path, crdt::store_path("/r", "dev::file::src/a.rs::"));
}

TEST(CrdtSession, OneSpliceFromTheDiskTextAndNothingWhenUnchanged) {
  zelk_test::TempDir dir;
  crdt::CrdtSession session(at(dir.path()));
  auto first = session.ingest_disk("main", "a.txt", "hello world");
  ASSERT_TRUE(first);
  auto second = session.ingest_disk("main", "a.txt", "hello brave world");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->file_path, "a.txt");
  EXPECT_EQ(second->kind, "file");
  // Four bytes go into the middle of a 40000-byte file. An update below 64 bytes proves that the
  // unchanged text on both sides was not sent again.
  const std::string big(20000, 'x');
  ASSERT_TRUE(session.ingest_disk("main", "big.txt", big + big));
  auto small_edit = session.ingest_disk("main", "big.txt", big + "edit" + big);
  ASSERT_TRUE(small_edit);
  EXPECT_LT(decoded(small_edit->update_b64).size(), 64u) << "the update carries the edit, not the file";

  // A fresh document given both updates in order must reach the final text, so the second update
  // needs nothing beyond the first.
  zelk::yjs::Doc peer(5);
  ASSERT_TRUE(peer.apply_update(decoded(first->update_b64)));
  ASSERT_TRUE(peer.apply_update(decoded(second->update_b64)));
  EXPECT_EQ(peer.text("content"), "hello brave world");

  // In UTF-8, ñ is C3 B1 and é is C3 A9. They share their first byte, so a splice found by
  // comparing bytes alone would cut a character in half.
  ASSERT_TRUE(session.ingest_disk("main", "u.txt", "añb"));
  auto accent = session.ingest_disk("main", "u.txt", "aéb");
  ASSERT_TRUE(accent);
  EXPECT_EQ(session.text_of("main", "u.txt"), "aéb");

  const auto store = crdt::store_path(dir.path(), crdt::doc_key("main", "a.txt"));
  const std::string stored = zelk_test::read_text(store);
  // Unchanged text yields no update and leaves the store's bytes as they were. Callers rely on
  // this to avoid sending back text they have just merged.
  EXPECT_FALSE(session.ingest_disk("main", "a.txt", "hello brave world"));
  EXPECT_EQ(zelk_test::read_text(store), stored);
  EXPECT_FALSE(session.ingest_disk("main", ".env", "SECRET=1")) << "an excluded file gets no document";
}

TEST(CrdtSession, InboundUpdatesMergeAndBadOnesLeaveTheStore) {
  zelk_test::TempDir one, two;
  crdt::CrdtSession a(at(one.path())), b(at(two.path()));
  auto base = a.ingest_disk("main", "f.rs", "fn a() {}\nfn b() {}\n");
  ASSERT_TRUE(base);
  ASSERT_EQ(b.apply_inbound("main", "f.rs", base->update_b64), "fn a() {}\nfn b() {}\n");
  // Both edits start from the same base and neither side has seen the other's, so they are truly
  // concurrent.
  auto from_a = a.ingest_disk("main", "f.rs", "fn a() { 1 }\nfn b() {}\n");
  auto from_b = b.ingest_disk("main", "f.rs", "fn a() {}\nfn b() { 2 }\n");
  ASSERT_TRUE(from_a && from_b);
  auto merged_a = a.apply_inbound("main", "f.rs", from_b->update_b64);
  auto merged_b = b.apply_inbound("main", "f.rs", from_a->update_b64);
  ASSERT_TRUE(merged_a && merged_b);
  EXPECT_EQ(*merged_a, "fn a() { 1 }\nfn b() { 2 }\n");
  // Each side applied the two edits in the opposite order, and the texts must still be identical.
  EXPECT_EQ(*merged_a, *merged_b);

  const auto store = crdt::store_path(one.path(), crdt::doc_key("main", "f.rs"));
  const std::string stored = zelk_test::read_text(store);
  // The first input fails as base64; the second decodes but is no valid update. Neither may alter
  // the store or the text in memory.
  EXPECT_FALSE(a.apply_inbound("main", "f.rs", "not base64!"));
  EXPECT_FALSE(a.apply_inbound("main", "f.rs", zelk::crypto::base64_encode("\x01\x02garbage")));
  EXPECT_EQ(zelk_test::read_text(store), stored);
  EXPECT_EQ(a.text_of("main", "f.rs"), *merged_a);
}

TEST(CrdtSession, DroppedDocumentsComeBackFromTheStore) {
  zelk_test::TempDir dir;
  crdt::CrdtSession session(at(dir.path()), 200);
  ASSERT_TRUE(session.ingest_disk("main", "first.txt", "the first"));
  // With first.txt this makes 202 documents against a limit of 200, so some must leave memory. The
  // calls below have to give the right text whether the document is still held or is read back.
  for (int i = 0; i < 201; ++i) ASSERT_TRUE(session.ingest_disk("main", "f" + std::to_string(i), "x"));
  EXPECT_EQ(session.held(), 200u);
  EXPECT_EQ(session.text_of("main", "first.txt"), "the first");
  auto next = session.ingest_disk("main", "first.txt", "the first, again");
  ASSERT_TRUE(next);
  zelk::yjs::Doc fresh(3);
  // The store file holds raw update bytes, not base64, and that one file is enough to rebuild the
  // whole text.
  ASSERT_TRUE(fresh.apply_update(zelk_test::read_text(crdt::store_path(dir.path(), crdt::doc_key("main", "first.txt")))));
  EXPECT_EQ(fresh.text("content"), "the first, again");
}

TEST(CrdtSession, TwoThreadsOnOneDocumentLoseNothing) {
  zelk_test::TempDir here, a_dir, b_dir;
  crdt::CrdtSession local(at(here.path())), peer_a(at(a_dir.path())), peer_b(at(b_dir.path()));
  auto seed = local.ingest_disk("main", "f.txt", "start\n");
  ASSERT_TRUE(peer_a.apply_inbound("main", "f.txt", seed->update_b64));
  ASSERT_TRUE(peer_b.apply_inbound("main", "f.txt", seed->update_b64));
  std::vector<std::string> from_a, from_b;
  std::string text_a = "start\n", text_b = "start\n";
  // Peer a appends at the end while peer b inserts at the start, each building on its own earlier
  // edits. The updates of one peer therefore form a chain, and each thread below applies its chain
  // in order.
  for (int i = 0; i < 30; ++i) {
    text_a += "a" + std::to_string(i) + "\n";
    text_b = "b" + std::to_string(i) + "\n" + text_b;
    from_a.push_back(peer_a.ingest_disk("main", "f.txt", text_a)->update_b64);
    from_b.push_back(peer_b.ingest_disk("main", "f.txt", text_b)->update_b64);
  }
  // Each thread's document is taken out of the session while it works; the
  // other waits for it instead of loading an older copy from the store.
  std::thread one([&] {
    for (const auto& u : from_a) EXPECT_TRUE(local.apply_inbound("main", "f.txt", u));
  });
  for (const auto& u : from_b) EXPECT_TRUE(local.apply_inbound("main", "f.txt", u));
  one.join();
  const std::string text = local.text_of("main", "f.txt");
  for (int i = 0; i < 30; ++i) {
    // The newline in the search text matters: without it, a1 would also be found inside a10.
    EXPECT_NE(text.find("a" + std::to_string(i) + "\n"), std::string::npos) << i;
    EXPECT_NE(text.find("b" + std::to_string(i) + "\n"), std::string::npos) << i;
  }
  // A new session on the same directory holds nothing in memory, so its text can only come from
  // the store.
  crdt::CrdtSession reread(at(here.path()));
  EXPECT_EQ(reread.text_of("main", "f.txt"), text) << "the store holds the merged state";
}

}  // namespace
