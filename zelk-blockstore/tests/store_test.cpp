/*
 * Checks the block store through its public calls and, where a file is used, through the sqlite3
 * program as an independent reader. The tests cover creating and refusing files, inserting with
 * foreign keys, filtered listings, use from several threads, and the events that inserts publish.
 * The last two need no store: one drives the broadcast channel directly and the other compares
 * error texts. A test that counts events subscribes before its first insert, since a channel
 * without receivers keeps nothing.
 */
#include "zelk_blockstore/store.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "store_fixture.hpp"
#include "zelk_blockstore/schema.hpp"

namespace zelk_blockstore::test {
namespace {

using store::BlockFilter;
using store::BlockStore;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, so two results can be compared exactly. A file
// that cannot be opened gives an empty string.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(BlockStoreSchema, NewFileHasVersionOneAndEveryTableAndIndex) {
  TempDir dir;
  // Neither a nor b exists yet, so open has to create both levels.
  const fs::path db = dir.path / "a" / "b" / "store.db";
  {
    // The inner scope ends the store's life before the sqlite3 program reads the file.
    auto store = BlockStore::open(db, wall_clock);
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE((*store)->insert_block(command_block("make test")));
  }
  EXPECT_EQ(sqlite3(db, "PRAGMA user_version;"), "1\n");
  // The sqlite_autoindex entries are left out because SQLite makes them itself for primary key and
  // unique constraints.
  EXPECT_EQ(sqlite3(db, "SELECT type || ' ' || name || ' ' || tbl_name FROM sqlite_master "
                        "WHERE name NOT LIKE 'sqlite_autoindex%' ORDER BY type, name;"),
            "index idx_block_ops_kind block_ops\n"
            "index idx_block_ops_order block_ops\n"
            "index idx_block_refs_kv block_refs\n"
            "index idx_blocks_anchor blocks\n"
            "index idx_blocks_kind_state blocks\n"
            "index idx_blocks_parent blocks\n"
            "index idx_blocks_updated blocks\n"
            "index idx_sidebar_prio sidebar_cards\n"
            "table block_ops block_ops\n"
            "table block_refs block_refs\n"
            "table blocks blocks\n"
            "table sidebar_cards sidebar_cards\n");
  // Deferred foreign keys towards blocks(id) on every referencing column.
  EXPECT_EQ(sqlite3(db, "SELECT m.name || '.' || f.\"from\" FROM sqlite_master m, pragma_foreign_key_list(m.name) f "
                        "WHERE m.type = 'table' ORDER BY 1;"),
            "block_ops.block_id\nblock_refs.block_id\nblocks.parent_id\nblocks.prior_sibling_id\n"
            "blocks.supersedes_id\nsidebar_cards.block_id\n");
  // The inserted block has no anchor, hence kind none and a 1 for the IS NULL test. json_extract
  // reads the command back out of the stored envelope, which shows that the payload was written
  // along with the columns.
  EXPECT_EQ(sqlite3(db, "SELECT kind, state, anchor_kind, anchor_value IS NULL, length(id), partition_key, "
                        "compaction_version, json_extract(block_json, '$.payload.command') FROM blocks;"),
            "command|running|none|1|16|default|0|make test\n");
  EXPECT_EQ(sqlite3(db, "PRAGMA integrity_check;"), "ok\n");

  // Reopening keeps the rows and the version.
  auto again = BlockStore::open(db, wall_clock);
  ASSERT_TRUE(again);
  // An empty filter matches all rows, so a size of 1 means the reopened store neither lost nor
  // repeated the block.
  EXPECT_EQ((*again)->list_blocks({})->size(), 1u);
  EXPECT_EQ(sqlite3(db, "PRAGMA user_version;"), "1\n");
}

TEST(BlockStoreSchema, OtherVersionIsRefusedAndTheFileLeftUntouched) {
  TempDir dir;
  const fs::path db = dir.path / "store.db";
  // None of the three statements prints a row, so success is an empty string; a failure would give
  // the helper's error text.
  ASSERT_EQ(sqlite3(db, "CREATE TABLE t(x); INSERT INTO t VALUES (42); PRAGMA user_version = 2;"), "");
  const std::string before = file_bytes(db);
  auto store = BlockStore::open(db, wall_clock);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, error::StoreError::Kind::SchemaMismatch);
  EXPECT_EQ(store.error().message(), "schema version mismatch: db=2, expected=1");
  // Comparing bytes is stricter than querying: it would also catch a changed header, such as a
  // switch of journal mode, which leaves the tables alone.
  EXPECT_EQ(file_bytes(db), before);
  EXPECT_EQ(sqlite3(db, "SELECT name FROM sqlite_master;"), "t\n");
}

TEST(BlockStoreOpen, MemoryAndBareNamesCreateNoDirectory) {
  TempDir dir;
  auto mem = BlockStore::open(":memory:", wall_clock);
  ASSERT_TRUE(mem) << mem.error().message();
  // Taken as a plain path, the name would have left a file in the working directory.
  EXPECT_FALSE(fs::exists(":memory:"));
  EXPECT_EQ((*mem)->rings()->size(), 0u);
  EXPECT_EQ((*mem)->events().capacity(), 1024u);

  // A parent that cannot be made is an Io error.
  std::ofstream(dir.path / "plain") << "x";
  // The path runs through a regular file, so the directory sub cannot be created beneath it.
  auto bad = BlockStore::open(dir.path / "plain" / "sub" / "store.db", wall_clock);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, error::StoreError::Kind::Io);
  EXPECT_TRUE(bad.error().message().starts_with("io: ")) << bad.error().message();
}

TEST(BlockStoreInsert, DuplicatesAndMissingParentsFailWithoutEvents) {
  auto store = std::move(*BlockStore::open(":memory:", wall_clock));
  // Subscribed ahead of the first attempt, so the receiver would also see an event wrongly sent
  // for a failed insert.
  auto rx = store->events().subscribe();

  auto parent = command_block("parent");
  auto child = command_block("child");
  child.parent_id = parent.id;
  // The child goes in before its parent, so its parent_id points at no row. The foreign keys are
  // deferred, which moves the check to the commit, and the violation must still come back from
  // this call.
  auto orphan = store->insert_block(child);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().kind, error::StoreError::Kind::Sqlite);
  EXPECT_TRUE(orphan.error().message().starts_with("sqlite: ")) << orphan.error().message();
  EXPECT_FALSE(rx.try_recv().event);

  ASSERT_TRUE(store->insert_block(parent));
  // The same child with the same id is accepted here, which also shows that the failed attempt
  // left no row behind.
  ASSERT_TRUE(store->insert_block(child)) << "the parent is in the store now";
  auto dup = store->insert_block(parent);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind, error::StoreError::Kind::Sqlite);

  // Two events per successful insert, in order, none for the failures.
  std::vector<std::string> seen;
  // try_recv does not wait; a result without an event means the queue is drained and ends the
  // loop.
  while (auto got = rx.try_recv().event) {
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          // The variant is told apart by type at compile time; whatever is not BlockInserted is
          // recorded as a card with its id.
          if constexpr (std::is_same_v<E, pubsub::BlockInserted>) {
            seen.push_back("inserted " + std::string(e.kind.serde_name()) + " " + e.id.to_string());
          } else {
            seen.push_back("card " + e.id.to_string());
          }
        },
        *got);
  }
  // Four inserts were tried and two succeeded, so four entries are expected, with each block's
  // insertion ahead of its card.
  EXPECT_EQ(seen, (std::vector<std::string>{"inserted command " + parent.id.to_string(), "card " + parent.id.to_string(),
                                            "inserted command " + child.id.to_string(), "card " + child.id.to_string()}));

  auto children = store->list_blocks({.parent_id = parent.id});
  ASSERT_TRUE(children);
  ASSERT_EQ(children->size(), 1u);
  // Compares the whole block and not just its id, so the parent link and both times must survive
  // storage.
  EXPECT_EQ((*children)[0], child);
}

TEST(BlockStoreList, FilterTable) {
  TempDir dir;
  const fs::path db = dir.path / "store.db";
  auto store = std::move(*BlockStore::open(db, wall_clock));

  auto a = command_block("a", b::BlockState::Gated);
  // The three blocks are 1,000,000 ms apart, with a the oldest and c the newest, so both the order
  // and the time bounds have a single right answer. The times are set before inserting because the
  // listing sorts on the stored value.
  a.updated_at = at_ms(1'000'000);
  a.anchor.value = b::AnchorRef::Pr{{"github", "acme/app", 7}};
  auto m = make_block(zelk_blocks::BlockKind::Message, zelk_blocks::MessagePayload{"hi", {}});
  m.updated_at = at_ms(2'000'000);
  m.provenance.actor = "did:zelk:human/ann";
  m.anchor.value = b::AnchorRef::Zone{"payments"};
  auto c = command_block("c", b::BlockState::Completed);
  c.updated_at = at_ms(3'000'000);
  c.anchor.value = b::AnchorRef::File{"src/a.cpp"};
  for (const auto* blk : {&a, &m, &c}) ASSERT_TRUE(store->insert_block(*blk));

  // Shows the text each anchor is flattened to in its column; the anchor_value filter below is
  // compared with that text, as with src/a.cpp.
  EXPECT_EQ(sqlite3(db, "SELECT anchor_kind || '|' || ifnull(anchor_value, 'NULL') FROM blocks ORDER BY updated_at;"),
            "pr|github/acme/app#7\nzone|payments\nfile|src/a.cpp\n");

  // Turns a listing into one letter per block in the order returned, so a single string comparison
  // checks both which blocks match and how they are sorted. An unexpected block shows as ? and a
  // failed listing as its message.
  auto ids = [&](const BlockFilter& f) {
    std::string out;
    auto got = store->list_blocks(f);
    if (!got) return "error: " + got.error().message();
    for (const auto& blk : *got) {
      out += blk.id == a.id ? "a" : blk.id == m.id ? "m" : blk.id == c.id ? "c" : "?";
    }
    return out;
  };
  // Conditions set together must all hold: Command with Completed leaves c, because a is also a
  // command but Gated. The window from 1,500,000 to 2,500,000 ms holds only m at 2,000,000. The
  // INT64 extremes must act like no bound at all instead of wrapping round.
  struct Case {
    const char* name;
    BlockFilter filter;
    std::string expect;
  } cases[] = {
      {"no filter, newest update first", {}, "cma"},
      {"limit 0", {.limit = 0u}, ""},
      {"limit 2", {.limit = 2u}, "cm"},
      {"kind", {.kind = zelk_blocks::BlockKind::Message}, "m"},
      {"state", {.state = b::BlockState::Gated}, "a"},
      {"anchor kind", {.anchor_kind = "pr"}, "a"},
      {"anchor kind and value", {.anchor_kind = "file", .anchor_value = "src/a.cpp"}, "c"},
      {"since is inclusive", {.updated_since_ms = 2'000'000}, "cm"},
      {"until is inclusive", {.updated_until_ms = 2'000'000}, "ma"},
      {"window", {.updated_since_ms = 1'500'000, .updated_until_ms = 2'500'000}, "m"},
      {"saturating bounds", {.updated_since_ms = INT64_MIN, .updated_until_ms = INT64_MAX}, "cma"},
      {"actor exact", {.actor = "did:zelk:human/ann"}, "m"},
      {"actor is not a substring match", {.actor = "ann"}, ""},
      {"kind and state", {.kind = zelk_blocks::BlockKind::Command, .state = b::BlockState::Completed}, "c"},
  };
  for (const auto& tc : cases) EXPECT_EQ(ids(tc.filter), tc.expect) << tc.name;

  // Listings return whole envelopes, equal to what was inserted.
  auto all = store->list_blocks({});
  ASSERT_TRUE(all);
  // The oldest block comes last, so a is at index 2.
  EXPECT_EQ((*all)[2], a);

  // A stored envelope that no longer parses fails every listing that reaches it.
  ASSERT_EQ(sqlite3(db, "UPDATE blocks SET block_json = '{\"id\": 1}' WHERE kind = 'message';"), "");
  // The new text is valid JSON but not a block, so the row is still found and the failure comes
  // from reading its envelope.
  auto broken = store->list_blocks({});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, error::StoreError::Kind::Json);
  // The kind column was not changed, so this filter passes over the broken row and never has to
  // parse it.
  EXPECT_EQ(ids({.kind = zelk_blocks::BlockKind::Command}), "ca") << "the store stays usable";
}

TEST(BlockStoreList, ManyThreadsShareOneStore) {
  auto store = std::move(*BlockStore::open(":memory:", wall_clock));
  auto rx = store->events().subscribe();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // A failed ASSERT inside the lambda returns from the lambda only, ending that thread's loop;
    // the totals below would then fall short as well.
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(store->insert_block(command_block("x")));
        ASSERT_TRUE(store->list_blocks({.limit = 5u}));
      }
    });
  }
  // All threads must be done before the rows and events are counted.
  for (auto& th : threads) th.join();
  EXPECT_EQ(store->list_blocks({})->size(), 100u);
  std::size_t events = 0;
  while (rx.try_recv().event) ++events;
  // 4 threads with 25 inserts each make 100 blocks, and two events per insert make 200; listing
  // publishes none. That is well below the store's capacity of 1024, so the receiver loses nothing
  // even though it reads only at the end.
  EXPECT_EQ(events, 200u);
}

TEST(StoreEvents, LaggingReceiverSkipsTheOldestAndIsTold) {
  pubsub::Broadcast<int> channel(3);
  EXPECT_EQ(channel.send(1), 0u) << "no receiver: nothing kept";
  auto slow = channel.subscribe();
  auto fast = channel.subscribe();
  // send returns the number of receivers, here slow and fast.
  for (int i = 2; i <= 6; ++i) EXPECT_EQ(channel.send(i), 2u);
  auto first = slow.try_recv();
  // Five events, 2 to 6, went into a channel that holds three. 2 and 3 were dropped, so the first
  // read reports 2 skipped and delivers 4; 5 and 6 follow.
  EXPECT_EQ(first.skipped, 2u);
  EXPECT_EQ(first.event, 4);
  EXPECT_EQ(slow.try_recv().event, 5);
  EXPECT_EQ(slow.try_recv().event, 6);
  EXPECT_FALSE(slow.try_recv().event);

  auto got = fast.try_recv();
  // Each receiver has its own position: slow's reads did not move fast, which has missed the same
  // two events.
  EXPECT_EQ(got.skipped, 2u);
  // These two reads take 5 and 6, leaving fast with nothing pending, so that recv below can only
  // return 7.
  fast.try_recv();
  fast.try_recv();
  // recv waits for the event itself.
  std::thread sender([&] { channel.send(7); });
  // Works whether the sender runs before or after this call: 7 is either already queued or waited
  // for.
  auto seven = fast.recv();
  sender.join();
  EXPECT_EQ(seven.event, 7);
}

TEST(StoreErrorText, FixedMessages) {
  using K = error::StoreError::Kind;
  // The error's fields are given in the order kind, message, block id, version found, version
  // expected. The SchemaMismatch row with 3 and 1 therefore reads db=3, expected=1. Each kind uses
  // only the fields its text needs.
  struct Case {
    error::StoreError e;
    const char* text;
  } cases[] = {
      {{K::Io, "denied", {}, 0, 0}, "io: denied"},
      {{K::Sqlite, "locked", {}, 0, 0}, "sqlite: locked"},
      {{K::Json, "eof", {}, 0, 0}, "json: eof"},
      {{K::Reducer, "bad", {}, 0, 0}, "reducer: bad"},
      {{K::IllegalOp, "why", "b1", 0, 0}, "illegal op on block b1: why"},
      {{K::NotFound, {}, "b2", 0, 0}, "block not found: b2"},
      {{K::SchemaMismatch, {}, {}, 3, 1}, "schema version mismatch: db=3, expected=1"},
      {{K::Base64, "pad", {}, 0, 0}, "base64 decode: pad"},
      {{K::TimeFormat, "day", {}, 0, 0}, "time format: day"},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.e.message(), tc.text);
}

}  // namespace
}  // namespace zelk_blockstore::test
