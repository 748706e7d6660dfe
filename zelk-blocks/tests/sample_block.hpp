/*
 * Builds one block entirely from fixed values, so tests can compare its written form with a
 * constant; fields not set here keep their defaults.
 */
#pragma once
// A small intent block used by the envelope and canonical-form tests.

#include <nlohmann/json.hpp>

#include "zelk_blocks/block.hpp"

namespace zelk_blocks::testing {

inline block::Block sample_block() {
  using namespace block;
  Block b;
  b.id = *BlockId::parse("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
  b.kind = BlockKind::SentinelEvent;
  b.intent.summary = "add retries";
  b.intent.detail = "add retries to the fetch loop";
  b.declared_impacts.writes_paths = {"src/fetch.rs"};
  zelk::Json body = zelk::Json::object();
  body["agent_id"] = "claude";
  body["intent"] = "add retries to the fetch loop";
  // This is 2 March 2025 at 10:20:30 UTC, the same second as the day-61 timestamp below, so change
  // both together.
  body["ts_unix"] = 1740910830;
  b.payload = SentinelPayload{"intent", body};
  b.state = BlockState::Completed;
  b.provenance.actor = "did:zelk:agent/claude";
  b.provenance.origin_host = "devbox";
  Timestamp t;
  t.year = 2025;
  t.day_of_year = 61;
  t.hour = 10;
  t.minute = 20;
  t.second = 30;
  t.nanosecond = 500000000;
  b.created_at = t;
  b.updated_at = t;
  return b;
}

}  // namespace zelk_blocks::testing
