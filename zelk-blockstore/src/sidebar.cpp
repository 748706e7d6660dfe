/*
 * Derives the sidebar card of a block and writes it to sidebar_cards. upsert_sidebar_card combines
 * the other functions: priority_bucket gives the coarse order, Scoring::compute the order within a
 * bucket, and anchor_label and summary_for the text. Score and unread flag are snapshots taken
 * from the ScoringContext at the time of the write, so they stay as they are until the card is
 * written again.
 */
#include "zelk_blockstore/sidebar.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <chrono>

namespace zelk_blockstore::sidebar {

namespace b = zelk_blocks::block;
using zelk_blocks::BlockKind;

// The tick count is divided as nanoseconds, so 1234567 becomes 1234. The time columns of the
// database use this unit.
std::int64_t to_micros(const b::Timestamp& t) {
  auto ns = t.to_time_point().time_since_epoch().count();
  return ns / 1000;
}

// Adds up the boosts that apply, subtracts an age penalty and stops at zero. The focus boost
// counts once, even if the viewer is mentioned several times; the zone and unread boosts come on
// top of it.
double Scoring::compute(const b::Block& block, const ScoringContext& ctx) const {
  double boost = 0.0;
  bool focused = false;
  if (ctx.viewer) {
    if (auto* msg = std::get_if<zelk_blocks::MessagePayload>(&block.payload)) {
      for (const auto& m : msg->mentions) {
        if (m == *ctx.viewer) focused = true;
      }
    }
  }
  if (!focused) {
    // Function ids and file paths are looked up in the same focus_anchors set. The anchor holds
    // one alternative at a time, so at most one of these two lines assigns focused.
    if (auto* f = std::get_if<b::AnchorRef::Function>(&block.anchor.value)) focused = ctx.focus_anchors.contains(f->id);
    if (auto* f = std::get_if<b::AnchorRef::File>(&block.anchor.value)) focused = ctx.focus_anchors.contains(f->path);
  }
  if (focused) boost = focus_boost;
  if (auto* z = std::get_if<b::AnchorRef::Zone>(&block.anchor.value); z && ctx.focus_zones.contains(z->id)) {
    boost += zone_boost;
  }
  if (!ctx.seen.contains(block.id)) boost += unread_boost;
  auto diff = ctx.now.to_time_point() - block.created_at.to_time_point();
  std::int64_t age = std::chrono::duration_cast<std::chrono::seconds>(diff).count();
  // A block created after ctx.now has a negative age, which would otherwise raise its score.
  if (age < 1) age = 0;
  // The negative divisor makes age a deduction of decay_per_hour for each hour, fractions
  // included. With a boost of 10, a decay of 0.5 and an age of 7200 seconds, the score is 10 - 2 *
  // 0.5 = 9.
  double score = boost + (static_cast<double>(age) / -3600.0) * decay_per_hour;
  return score < 0.0 ? 0.0 : score;
}

// Lower numbers come first in the sidebar index, ahead of any score.
int priority_bucket(const b::Block& block) {
  switch (block.kind.value) {
    case BlockKind::ImpactAlert: return 0;
    case BlockKind::Message: return 1;
    // Shares the result of Proposal: bucket 1 while the block is gated, 3 in any other state.
    case BlockKind::Command:
    case BlockKind::Proposal: return block.state == b::BlockState::Gated ? 1 : 3;
    case BlockKind::ExternalMirror: return 2;
    case BlockKind::ZoneEvent:
    case BlockKind::BuildEvent:
    case BlockKind::Skill:
    case BlockKind::Branch: return 3;
    case BlockKind::SentinelEvent: return 4;
  }
  return 3;
}

// Returns the display form of an anchor, or nullopt for none, which becomes NULL in the card. The
// visitor needs an overload for each alternative, so a new anchor type fails to compile until it
// is handled here.
std::optional<std::string> anchor_label(const b::AnchorRef& anchor) {
  struct V {
    std::optional<std::string> operator()(const b::AnchorRef::Function& a) const { return a.id; }
    std::optional<std::string> operator()(const b::AnchorRef::File& a) const { return a.path; }
    std::optional<std::string> operator()(const b::AnchorRef::Pr& a) const {
      return fmt::format("{}/{}#{}", a.pr.provider, a.pr.path, a.pr.number);
    }
    std::optional<std::string> operator()(const b::AnchorRef::Zone& a) const { return "zone:" + a.id; }
    std::optional<std::string> operator()(const b::AnchorRef::Build& a) const { return "build:" + a.id; }
    std::optional<std::string> operator()(const b::AnchorRef::Block& a) const { return "block:" + a.id.to_string(); }
    std::optional<std::string> operator()(const b::AnchorRef::None&) const { return std::nullopt; }
  };
  return std::visit(V{}, anchor.value);
}

namespace {

// The first n Unicode scalar values of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < text.size() && count < n) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xC3 shifted right by 5 is 6, so it starts a
    // two-byte character.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    i += len;
    ++count;
  }
  // The clamp matters if the text ends inside a sequence, where i would run past the end.
  return text.substr(0, std::min(i, text.size()));
}

}  // namespace

// A summary in the intent wins over the payload; only when it is empty is a text built from the
// payload type.
std::string summary_for(const b::Block& block) {
  if (!block.intent.summary.empty()) return block.intent.summary;
  struct V {
    std::string operator()(const zelk_blocks::CommandPayload& p) const { return p.command; }
    std::string operator()(const zelk_blocks::ProposalPayload& p) const { return p.proposed_command; }
    std::string operator()(const zelk_blocks::MessagePayload& p) const {
      if (p.body.size() <= 120) return p.body;
      return first_chars(p.body, 120) + "\u2026";
    }
    std::string operator()(const zelk_blocks::SentinelPayload& p) const { return "sentinel: " + p.event_type; }
    std::string operator()(const zelk_blocks::ExternalMirrorPayload& p) const { return p.source + "#" + p.external_id; }
    std::string operator()(const zelk_blocks::ImpactPayload& p) const { return p.function_id + " " + p.change_kind; }
    std::string operator()(const zelk_blocks::ZonePayload& p) const { return "zone " + p.zone_id + " " + p.action; }
    std::string operator()(const zelk_blocks::BuildPayload& p) const { return "build " + p.build_id + " " + p.status; }
    std::string operator()(const zelk_blocks::SkillPayload& p) const { return "skill " + p.skill_name; }
    std::string operator()(const zelk_blocks::BranchPayload& p) const { return "branch: " + p.reason; }
  };
  return std::visit(V{}, block.payload);
}

// Inserts the card, or refreshes it if the block already has one. The update leaves created_at and
// children_count alone, so a count stored later is not reset to the 0 of the insert. The row in
// blocks must exist by the time the foreign key is checked.
error::StoreResult<void> upsert_sidebar_card(SQLite::Database& db, const b::Block& block, const Scoring& scoring,
                                             const ScoringContext& ctx) {
  try {
    SQLite::Statement st(db,
                         "INSERT INTO sidebar_cards (block_id, priority_bucket, score, actor_label, anchor_label, "
                         "summary, unread, children_count, created_at, updated_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8, ?9) "
                         "ON CONFLICT(block_id) DO UPDATE SET priority_bucket = excluded.priority_bucket, "
                         "score = excluded.score, actor_label = excluded.actor_label, "
                         "anchor_label = excluded.anchor_label, summary = excluded.summary, "
                         "unread = excluded.unread, updated_at = excluded.updated_at");
    const auto& id = block.id.bytes();
    st.bind(1, id.data(), static_cast<int>(id.size()));
    st.bind(2, priority_bucket(block));
    st.bind(3, scoring.compute(block, ctx));
    st.bind(4, block.provenance.actor);
    if (auto label = anchor_label(block.anchor)) {
      st.bind(5, *label);
    } else {
      st.bind(5);
    }
    // bind copies the string, so passing a temporary is fine here.
    st.bind(6, summary_for(block));
    st.bind(7, ctx.seen.contains(block.id) ? 0 : 1);
    st.bind(8, static_cast<std::int64_t>(to_micros(block.created_at)));
    st.bind(9, static_cast<std::int64_t>(to_micros(block.updated_at)));
    st.exec();
  } catch (const SQLite::Exception& e) {
    return std::unexpected(error::StoreError::sqlite(e.what()));
  }
  return {};
}

}  // namespace zelk_blockstore::sidebar
