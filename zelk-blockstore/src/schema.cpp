/*
 * Creates the SQLite tables and indexes for blocks, their operations, references and sidebar
 * cards, and guards them with a version number kept in the database header. init_db is meant to
 * run on each new connection before other use: it turns on foreign keys, then creates, tops up or
 * refuses the schema according to check_version.
 */
#include "zelk_blockstore/schema.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

namespace zelk_blockstore::schema {

namespace {

// Each statement says IF NOT EXISTS, so the script can run again on a finished database; it adds
// missing tables and indexes but does not change existing ones. Foreign keys are deferred, so
// within one transaction a row may be inserted before the row it refers to, and the check comes at
// commit.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS blocks (
  id BLOB PRIMARY KEY,
  kind TEXT NOT NULL,
  state TEXT NOT NULL,
  parent_id BLOB REFERENCES blocks(id) DEFERRABLE INITIALLY DEFERRED,
  prior_sibling_id BLOB REFERENCES blocks(id) DEFERRABLE INITIALLY DEFERRED,
  supersedes_id BLOB REFERENCES blocks(id) DEFERRABLE INITIALLY DEFERRED,
  anchor_kind TEXT NOT NULL,
  anchor_value TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  block_json TEXT NOT NULL,
  partition_key TEXT NOT NULL DEFAULT 'default',
  compaction_version INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_blocks_parent ON blocks(parent_id);
CREATE INDEX IF NOT EXISTS idx_blocks_anchor ON blocks(anchor_kind, anchor_value);
CREATE INDEX IF NOT EXISTS idx_blocks_kind_state ON blocks(kind, state);
CREATE INDEX IF NOT EXISTS idx_blocks_updated ON blocks(updated_at DESC);

CREATE TABLE IF NOT EXISTS block_ops (
  op_id BLOB PRIMARY KEY,
  block_id BLOB NOT NULL REFERENCES blocks(id) DEFERRABLE INITIALLY DEFERRED,
  actor TEXT NOT NULL,
  ts INTEGER NOT NULL,
  lamport INTEGER NOT NULL,
  payload_kind TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  partition_key TEXT NOT NULL DEFAULT 'default'
);
CREATE INDEX IF NOT EXISTS idx_block_ops_order ON block_ops(block_id, ts, lamport, actor);
CREATE INDEX IF NOT EXISTS idx_block_ops_kind ON block_ops(payload_kind);

CREATE TABLE IF NOT EXISTS block_refs (
  block_id BLOB NOT NULL REFERENCES blocks(id) DEFERRABLE INITIALLY DEFERRED,
  ref_kind TEXT NOT NULL,
  ref_value TEXT NOT NULL,
  PRIMARY KEY (block_id, ref_kind, ref_value)
);
CREATE INDEX IF NOT EXISTS idx_block_refs_kv ON block_refs(ref_kind, ref_value);

CREATE TABLE IF NOT EXISTS sidebar_cards (
  block_id BLOB PRIMARY KEY REFERENCES blocks(id) DEFERRABLE INITIALLY DEFERRED,
  priority_bucket INTEGER NOT NULL,
  score REAL NOT NULL,
  actor_label TEXT NOT NULL,
  anchor_label TEXT,
  summary TEXT NOT NULL,
  unread INTEGER NOT NULL DEFAULT 1,
  children_count INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_sidebar_prio ON sidebar_cards(priority_bucket, score DESC, updated_at DESC);
)sql";

}  // namespace

// user_version is 0 in a database where nobody has set it, which is how init_db recognizes a new
// file.
error::StoreResult<std::uint32_t> check_version(SQLite::Database& db) {
  try {
    SQLite::Statement st(db, "PRAGMA user_version");
    if (!st.executeStep()) return std::unexpected(error::StoreError::sqlite("PRAGMA user_version returned no row"));
    auto v = st.getColumn(0).getInt64();
    return static_cast<std::uint32_t>(v);
  } catch (const SQLite::Exception& e) {
    return std::unexpected(error::StoreError::sqlite(e.what()));
  }
}

error::StoreResult<void> init_db(SQLite::Database& db) {
  try {
    db.exec("PRAGMA foreign_keys = ON;");
    auto version = check_version(db);
    if (!version) return std::unexpected(version.error());
    if (*version == 0) {
      // One transaction, so a failure leaves no half-made schema behind.
      SQLite::Transaction tx(db);
      // If either statement throws, tx is destroyed without a commit and rolls back the tables and
      // the version together.
      db.exec(kSchema);
      // The literal must equal kVersion: with any other value, the next init_db would refuse the
      // database just created.
      db.exec("PRAGMA user_version = 1;");
      tx.commit();
    } else if (*version == kVersion) {
      db.exec(kSchema);
    } else {
      return std::unexpected(error::StoreError::schema_mismatch(*version, kVersion));
    }
  } catch (const SQLite::Exception& e) {
    return std::unexpected(error::StoreError::sqlite(e.what()));
  }
  return {};
}

}  // namespace zelk_blockstore::schema
