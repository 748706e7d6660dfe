/*
 * Checks how a block turns into a sidebar card: its priority bucket, score and summary line, and
 * the table row that holds them. The first three tests call those computations on blocks in
 * memory. The last two insert blocks through a store, which writes the cards along the way, and
 * read the rows back from the database file with SQL. Scores depend on the time in the scoring
 * context, so tests set that time, use blocks far in the past or round the result.
 */
#include "zelk_blockstore/sidebar.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "zelk_blockstore/store.hpp"

namespace zelk_blockstore::test {
namespace {

using namespace zelk_blockstore::sidebar;
using zelk_blocks::BlockKind;
namespace fs = std::filesystem;

// A second connection to the store's file, writing a card directly.
struct SQLiteRewrite {
  SQLite::Database db;
  // Opens for writing without the create flag, so the store must have made the file first. The
  // connection lasts as long as this object.
  explicit SQLiteRewrite(const fs::path& path) : db(path.string(), SQLite::OPEN_READWRITE) {}
  // Takes the context from the caller, which lets a test mark blocks as seen before the card is
  // written.
  error::StoreResult<void> operator()(const b::Block& block, const Scoring& scoring, const ScoringContext& ctx) {
    return upsert_sidebar_card(db, block, scoring, ctx);
  }
};

// Bucket 0 sorts first. Being gated lifts a command or proposal from 3 to 1, next to messages;
// impact alerts take 0, external mirrors 2 and sentinel events 4, each tried here in one state.
TEST(SidebarBuckets, ByKindAndState) {
  using S = b::BlockState;
  struct Case {
    BlockKind kind;
    zelk_blocks::BlockPayload payload;
    S state;
    int bucket;
  } cases[] = {
      {BlockKind::ImpactAlert, zelk_blocks::ImpactPayload{"f", "removed"}, S::Running, 0},
      {BlockKind::Message, zelk_blocks::MessagePayload{"hi", {}}, S::Completed, 1},
      {BlockKind::Command, zelk_blocks::CommandPayload{"ls", {}, "/"}, S::Gated, 1},
      {BlockKind::Command, zelk_blocks::CommandPayload{"ls", {}, "/"}, S::Running, 3},
      {BlockKind::Proposal, zelk_blocks::ProposalPayload{"rm", {}}, S::Gated, 1},
      {BlockKind::Proposal, zelk_blocks::ProposalPayload{"rm", {}}, S::Proposed, 3},
      {BlockKind::ExternalMirror, zelk_blocks::ExternalMirrorPayload{"jira", "7", nullptr}, S::Running, 2},
      {BlockKind::ZoneEvent, zelk_blocks::ZonePayload{"z", "enter"}, S::Running, 3},
      {BlockKind::BuildEvent, zelk_blocks::BuildPayload{"b", "ok"}, S::Running, 3},
      {BlockKind::Skill, zelk_blocks::SkillPayload{"s", nullptr}, S::Running, 3},
      {BlockKind::Branch, zelk_blocks::BranchPayload{"r"}, S::Running, 3},
      {BlockKind::SentinelEvent, zelk_blocks::SentinelPayload{"intent", nullptr}, S::Running, 4},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(priority_bucket(make_block(tc.kind, tc.payload, tc.state)), tc.bucket) << tc.kind.serde_name();
  }
}

TEST(SidebarScores, BoostsAndDecay) {
  // In order: the boost for a mention or a focused anchor, the boost for a focused zone, the boost
  // for an unread block, and the loss per hour of age. Ten hours cost 0.5, so an unread block
  // falls from 3.0 to 2.5; at eighty hours the loss of 4.0 exceeds the boost and the score stops
  // at 0.
  const Scoring w{10.0, 5.0, 3.0, 0.05};
  const std::int64_t now = 1'800'000'000'000;
  // A negative age puts the block in the future, and a fraction of an hour gives ages below one
  // second.
  auto at_age_hours = [&](double hours) {
    auto blk = command_block("x");
    blk.created_at = at_ms(now - static_cast<std::int64_t>(hours * 3'600'000));
    return blk;
  };
  ScoringContext ctx;
  ctx.now = at_ms(now);

  auto msg = make_block(BlockKind::Message, zelk_blocks::MessagePayload{"ping @ann", {"ann", "bob"}});
  msg.created_at = ctx.now;
  msg.anchor.value = b::AnchorRef::File{"src/a.cpp"};
  // A copy that differs in its anchor alone, so a gap between the two scores comes from the
  // anchor.
  auto zoned = msg;
  zoned.anchor.value = b::AnchorRef::Zone{"payments"};
  // Kept in a variable because the context below needs the id of the very block that is scored.
  auto seen = at_age_hours(0);

  // Copied from the plain context, so the present stays the same and just viewer, focus and seen
  // blocks change.
  ScoringContext viewer = ctx;
  viewer.viewer = "ann";
  viewer.focus_anchors = {"src/a.cpp"};
  viewer.focus_zones = {"payments"};
  viewer.seen = {seen.id};
  ScoringContext other_viewer = viewer;
  other_viewer.viewer = "Ann";  // byte for byte only

  struct Case {
    const char* name;
    b::Block block;
    const ScoringContext* ctx;
    // For the viewer "ann", the mention and the focused file share one boost: 10 + 3 = 13. With
    // the zone anchor the boosts add up: 10 + 5 + 3 = 18. For "Ann" the mention does not match,
    // which leaves 5 + 3 = 8 for the zone, while the focused file still earns 10 + 3.
    double score;
  } cases[] = {
      {"new block, empty context", at_age_hours(0), &ctx, 3.0},
      {"ten hours old", at_age_hours(10), &ctx, 2.5},
      {"eighty hours old", at_age_hours(80), &ctx, 0.0},
      {"from the future counts as age 0", at_age_hours(-5), &ctx, 3.0},
      {"under a second counts as 0", at_age_hours(0.9 / 3600), &ctx, 3.0},
      {"mention and focused file: one focus boost", msg, &viewer, 13.0},
      {"mention, focused zone, unread", zoned, &viewer, 18.0},
      {"focused file without a mention match", msg, &other_viewer, 13.0},
      {"zone without mention match", zoned, &other_viewer, 8.0},
      {"seen: no unread boost", seen, &viewer, 0.0},
  };
  // The comparison allows just rounding error, so even the tiny decay of a block 0.9 seconds old
  // would show if ages were not cut to whole seconds.
  for (const auto& tc : cases) EXPECT_DOUBLE_EQ(w.compute(tc.block, *tc.ctx), tc.score) << tc.name;
}

TEST(SidebarSummaries, IntentFirstThenPayload) {
  auto with = [](BlockKind k, zelk_blocks::BlockPayload p) { return make_block(k, std::move(p)); };
  // One character over the limit of 120, to pair with the message of exactly 120 that passes
  // unchanged.
  std::string long_ascii(121, 'a');
  std::string wide;
  // The length check counts bytes but the cut counts characters: 150 bytes exceed 120, so an
  // ellipsis is added, while the 50 characters are kept whole.
  for (int i = 0; i < 50; ++i) wide += "\u20ac";  // 50 three-byte characters, 150 bytes
  struct Case {
    b::Block block;
    std::string summary;
  } cases[] = {
      {with(BlockKind::Command, zelk_blocks::CommandPayload{"make", {}, "/"}), "make"},
      {with(BlockKind::Proposal, zelk_blocks::ProposalPayload{"rm -rf build", {}}), "rm -rf build"},
      {with(BlockKind::Message, zelk_blocks::MessagePayload{std::string(120, 'a'), {}}), std::string(120, 'a')},
      {with(BlockKind::Message, zelk_blocks::MessagePayload{long_ascii, {}}), std::string(120, 'a') + "\u2026"},
      {with(BlockKind::Message, zelk_blocks::MessagePayload{wide, {}}), wide + "\u2026"},
      {with(BlockKind::SentinelEvent, zelk_blocks::SentinelPayload{"intent", nullptr}), "sentinel: intent"},
      {with(BlockKind::ExternalMirror, zelk_blocks::ExternalMirrorPayload{"jira", "PRJ-7", nullptr}), "jira#PRJ-7"},
      {with(BlockKind::ImpactAlert, zelk_blocks::ImpactPayload{"src/a.cpp::f", "removed"}), "src/a.cpp::f removed"},
      {with(BlockKind::ZoneEvent, zelk_blocks::ZonePayload{"payments", "enter"}), "zone payments enter"},
      {with(BlockKind::BuildEvent, zelk_blocks::BuildPayload{"b7", "green"}), "build b7 green"},
      {with(BlockKind::Skill, zelk_blocks::SkillPayload{"review", nullptr}), "skill review"},
      {with(BlockKind::Branch, zelk_blocks::BranchPayload{"try a cache"}), "branch: try a cache"},
  };
  for (const auto& tc : cases) EXPECT_EQ(summary_for(tc.block), tc.summary) << tc.block.kind.serde_name();
  // The payload alone would give "make"; a non-empty intent summary takes precedence.
  auto intent = with(BlockKind::Command, zelk_blocks::CommandPayload{"make", {}, "/"});
  intent.intent.summary = "run the build";
  EXPECT_EQ(summary_for(intent), "run the build");
}

TEST(SidebarCards, TableRowsAndRewrite) {
  TempDir dir;
  const fs::path db = dir.path / "store.db";
  auto store = std::move(*store::BlockStore::open(db, wall_clock));

  auto gated = command_block("deploy", b::BlockState::Gated);
  // Milliseconds that do not end in zeros make the stored microseconds easy to check:
  // 1700000000123 becomes 1700000000123000.
  gated.created_at = at_ms(1'700'000'000'123);
  gated.updated_at = at_ms(1'700'000'000'456);
  auto zoned = make_block(BlockKind::ZoneEvent, zelk_blocks::ZonePayload{"payments", "enter"});
  zoned.anchor.value = b::AnchorRef::Zone{"payments"};
  auto built = make_block(BlockKind::BuildEvent, zelk_blocks::BuildPayload{"b1", "ok"});
  built.anchor.value = b::AnchorRef::Build{"b1"};
  auto linked = make_block(BlockKind::Branch, zelk_blocks::BranchPayload{"alt"});
  linked.anchor.value = b::AnchorRef::Block{gated.id};
  auto pr = make_block(BlockKind::ExternalMirror, zelk_blocks::ExternalMirrorPayload{"gh", "7", nullptr});
  pr.anchor.value = b::AnchorRef::Pr{{"github", "acme/app", 7}};
  auto fn = make_block(BlockKind::ImpactAlert, zelk_blocks::ImpactPayload{"f", "removed"});
  fn.anchor.value = b::AnchorRef::Function{"src/a.cpp::f"};
  // Inserting a block also writes its card; nothing else in this test creates the rows read next.
  for (const auto* blk : {&gated, &zoned, &built, &linked, &pr, &fn}) ASSERT_TRUE(store->insert_block(*blk));

  // Cards in the index's order: bucket, then score, then update time.
  EXPECT_EQ(sqlite3(db, "SELECT priority_bucket, ifnull(anchor_label, 'NULL'), summary, unread, children_count "
                        "FROM sidebar_cards INDEXED BY idx_sidebar_prio "
                        "ORDER BY priority_bucket, score DESC, updated_at DESC, summary;"),
            "0|src/a.cpp::f|f removed|1|0\n"
            "1|NULL|deploy|1|0\n"
            "2|github/acme/app#7|gh#7|1|0\n"
            "3|block:" + gated.id.to_string() + "|branch: alt|1|0\n"
            "3|build:b1|build b1 ok|1|0\n"
            "3|zone:payments|zone payments enter|1|0\n");
  EXPECT_EQ(sqlite3(db, "SELECT score = 0.0, created_at, updated_at, actor_label FROM sidebar_cards "
                        "WHERE summary = 'deploy';"),
            "1|1700000000123000|1700000000456000|did:zelk:agent/tester\n")
      << "created long ago: fully decayed; times in microseconds";
  // Rounding hides the decay during the test run: at 0.05 an hour, a few seconds cost far less
  // than 0.0005.
  EXPECT_EQ(sqlite3(db, "SELECT round(score, 3) FROM sidebar_cards WHERE summary = 'zone payments enter';"), "3.0\n");

  // A second write replaces the computed columns and keeps children_count and created_at.
  ASSERT_EQ(sqlite3(db, "PRAGMA foreign_keys = ON; UPDATE sidebar_cards SET children_count = 4 "
                        "WHERE summary = 'deploy';"),
            "");
  // The copy keeps the block's id, so the second write lands on the existing row.
  auto moved = gated;
  moved.state = b::BlockState::Running;
  moved.intent.summary = "deploy, now running";
  // Deliberately different from the stored time; the row must still show the first creation time
  // afterwards.
  moved.created_at = at_ms(1'000);
  moved.updated_at = at_ms(1'700'000'999'000);
  moved.provenance.actor = "did:zelk:human/ann";
  moved.anchor.value = b::AnchorRef::File{"ops/deploy.sh"};
  {
    SQLiteRewrite rewrite(db);
    ScoringContext ctx = store->current_ctx();
    // Marking the block as seen is what turns unread from 1 to 0.
    ctx.seen = {gated.id};
    ASSERT_TRUE(rewrite(moved, store->scoring(), ctx));
  }
  // The row is looked up through the block's payload, because the card's summary has changed.
  // Bucket 3 follows from the running state, and a file anchor shows its bare path.
  EXPECT_EQ(sqlite3(db, "SELECT priority_bucket, anchor_label, summary, unread, children_count, created_at, "
                        "updated_at, actor_label FROM sidebar_cards WHERE block_id = "
                        "(SELECT id FROM blocks WHERE json_extract(block_json, '$.payload.command') = 'deploy');"),
            "3|ops/deploy.sh|deploy, now running|0|4|1700000000123000|1700000999000000|did:zelk:human/ann\n");
}

// The cards' scores are taken at the time of the clock the store was opened
// with, not the system's: ten hours after its creation an unread command has
// lost half a point of its unread boost.
TEST(SidebarCards, ScoredAtTheStoresClock) {
  TempDir dir;
  const fs::path db = dir.path / "store.db";
  const auto created = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000));
  // The clock refers to the variable above, which therefore has to outlive the store.
  auto store = std::move(*store::BlockStore::open(db, [&] { return created + std::chrono::hours(10); }));
  EXPECT_EQ(store->current_ctx().now, at_ms(1'700'036'000'000));
  auto deploy = command_block("deploy");
  // Equal to the base of the store's clock, so the age is exactly ten hours. Measured by the
  // system clock the block would be far older than the 60 hours that use up the unread boost, and
  // the score would be 0.
  deploy.created_at = deploy.updated_at = at_ms(1'700'000'000'000);
  ASSERT_TRUE(store->insert_block(deploy));
  EXPECT_EQ(sqlite3(db, "SELECT round(score, 3) FROM sidebar_cards WHERE summary = 'deploy';"), "2.5\n");
}

}  // namespace
}  // namespace zelk_blockstore::test
