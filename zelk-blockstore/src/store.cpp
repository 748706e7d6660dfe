/*
 * Stores blocks in SQLite and lists them back by filter. open prepares the directory, connection
 * and schema; insert_block writes the block row and its sidebar card and then announces both;
 * list_blocks runs one cached query and parses the stored JSON. conn_mutex_ guards the connection
 * and the cached statement, while ctx_mutex_ guards only the scoring context. insert_block takes
 * them in that order, so code that needs both must not take them the other way round.
 */
#include "zelk_blockstore/store.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>
#include <system_error>

#include "zelk_blockstore/schema.hpp"

namespace zelk_blockstore::store {

namespace b = zelk_blocks::block;
using error::StoreError;

struct BlockStore::Conn {
  explicit Conn(const std::string& path)
      : db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLITE_OPEN_NOMUTEX) {}
  // Declared before list_stmt so that it is destroyed after it: the statement has to be finalized
  // while the database is still open.
  SQLite::Database db;
  std::unique_ptr<SQLite::Statement> list_stmt;  // the one cached listing statement
};

namespace {

// One fixed text serves all filters: a parameter bound to NULL makes its condition true and so
// switches it off. Both time bounds are inclusive and in microseconds, like the column. The actor
// has no column of its own and is read out of the JSON for each row tested.
constexpr const char* kListSql =
    "SELECT block_json FROM blocks WHERE "
    "(?1 IS NULL OR kind = ?1) AND (?2 IS NULL OR state = ?2) AND (?3 IS NULL OR parent_id = ?3) AND "
    "(?4 IS NULL OR anchor_kind = ?4) AND (?5 IS NULL OR anchor_value = ?5) AND "
    "(?6 IS NULL OR updated_at >= ?6) AND (?7 IS NULL OR updated_at <= ?7) AND "
    "(?8 IS NULL OR json_extract(block_json, '$.provenance.actor') = ?8) "
    "ORDER BY updated_at DESC LIMIT ?9";

// Clamps instead of overflowing, so an extreme bound still acts as no bound. 1500 becomes 1500000,
// and anything above 9223372036854775 becomes the largest value.
std::int64_t ms_to_us_saturating(std::int64_t ms) {
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  if (ms > hi / 1000) return hi;
  if (ms < lo / 1000) return lo;
  return ms * 1000;
}

// A missing id is bound as NULL, which means no reference in an insert and no filter in a listing.
void bind_id(SQLite::Statement& st, int index, const std::optional<b::BlockId>& id) {
  if (id) {
    st.bind(index, id->bytes().data(), static_cast<int>(id->bytes().size()));
  } else {
    st.bind(index);
  }
}

void bind_text(SQLite::Statement& st, int index, const std::optional<std::string>& text) {
  if (text) {
    st.bind(index, *text);
  } else {
    st.bind(index);
  }
}

}  // namespace

// Splits an anchor into the kind and value columns of blocks. Listings compare filter text with
// these stored words, so changing one would leave existing rows unmatched. Unlike the sidebar's
// anchor_label, the value carries no zone:, build: or block: prefix, because the kind has its own
// column.
std::pair<std::string, std::optional<std::string>> anchor_columns(const b::AnchorRef& anchor) {
  struct V {
    using R = std::pair<std::string, std::optional<std::string>>;
    R operator()(const b::AnchorRef::Function& a) const { return {"function", a.id}; }
    R operator()(const b::AnchorRef::File& a) const { return {"file", a.path}; }
    R operator()(const b::AnchorRef::Pr& a) const {
      return {"pr", fmt::format("{}/{}#{}", a.pr.provider, a.pr.path, a.pr.number)};
    }
    R operator()(const b::AnchorRef::Zone& a) const { return {"zone", a.id}; }
    R operator()(const b::AnchorRef::Build& a) const { return {"build", a.id}; }
    R operator()(const b::AnchorRef::Block& a) const { return {"block", a.id.to_string()}; }
    R operator()(const b::AnchorRef::None&) const { return {"none", std::nullopt}; }
  };
  return std::visit(V{}, anchor.value);
}

BlockStore::BlockStore(std::unique_ptr<Conn> conn, Clock clock)
    : rings_(output_ring::RingRegistry::create()), conn_(std::move(conn)), clock_(std::move(clock)) {}

// Defined here, where Conn is complete, because unique_ptr needs the full type to delete it.
BlockStore::~BlockStore() = default;

error::StoreResult<std::unique_ptr<BlockStore>> BlockStore::open(const std::filesystem::path& path, Clock clock) {
  const std::string text = path.string();
  // An in-memory database has no file, so there is no directory to create.
  if (text != ":memory:") {
    auto parent = path.parent_path();
    if (!parent.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(parent, ec);
      if (ec) return std::unexpected(StoreError::io(fmt::format("{}: {}", parent.string(), ec.message())));
    }
  }
  std::unique_ptr<Conn> conn;
  try {
    conn = std::make_unique<Conn>(text);
  } catch (const SQLite::Exception& e) {
    return std::unexpected(StoreError::sqlite(e.what()));
  }
  if (auto r = schema::init_db(conn->db); !r) return std::unexpected(r.error());
  // The version is read back after init_db, which catches a schema script that writes a number
  // other than kVersion.
  auto version = schema::check_version(conn->db);
  if (!version) return std::unexpected(version.error());
  if (*version != schema::kVersion) {
    return std::unexpected(StoreError::schema_mismatch(*version, schema::kVersion));
  }
  if (!clock) clock = [] { return std::chrono::system_clock::time_point(); };
  return std::unique_ptr<BlockStore>(new BlockStore(std::move(conn), std::move(clock)));
}

// Returns a copy, so scoring runs without holding ctx_mutex_. The clock is also called outside the
// lock, and its time replaces whatever now the stored context had.
sidebar::ScoringContext BlockStore::current_ctx() const {
  sidebar::ScoringContext copy;
  {
    std::lock_guard lock(ctx_mutex_);
    copy = scoring_ctx_;
  }
  copy.now = b::Timestamp::from_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_()));
  return copy;
}

// Adds a new block; an id that is already stored violates the primary key and comes back as an
// sqlite error. Events go out only after both the row and the card have been written, and an
// earlier error returns without sending any.
error::StoreResult<void> BlockStore::insert_block(const b::Block& block) {
  {
    std::lock_guard lock(conn_mutex_);
    std::string json;
    try {
      // Serialized before the database is touched, so a block that cannot be written as JSON
      // leaves no row.
      json = b::to_json_compact(block);
    } catch (const std::exception& e) {
      return std::unexpected(StoreError::json(e.what()));
    }
    auto [anchor_kind, anchor_value] = anchor_columns(block.anchor);
    try {
      SQLite::Statement st(conn_->db,
                           "INSERT INTO blocks (id, kind, state, parent_id, prior_sibling_id, supersedes_id, "
                           "anchor_kind, anchor_value, created_at, updated_at, block_json) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
      st.bind(1, block.id.bytes().data(), static_cast<int>(block.id.bytes().size()));
      st.bind(2, std::string(block.kind.serde_name()));
      st.bind(3, std::string(b::state_name(block.state)));
      bind_id(st, 4, block.parent_id);
      bind_id(st, 5, block.prior_sibling_id);
      bind_id(st, 6, block.supersedes_id);
      st.bind(7, anchor_kind);
      bind_text(st, 8, anchor_value);
      st.bind(9, static_cast<std::int64_t>(sidebar::to_micros(block.created_at)));
      st.bind(10, static_cast<std::int64_t>(sidebar::to_micros(block.updated_at)));
      st.bind(11, json);
      st.exec();
    } catch (const SQLite::Exception& e) {
      return std::unexpected(StoreError::sqlite(e.what()));
    }
    auto ctx = current_ctx();
    // Must follow the block insert, since the card refers to that row through a foreign key.
    if (auto r = sidebar::upsert_sidebar_card(conn_->db, block, scoring_, ctx); !r) return r;
  }
  // Sent after the inner scope has released conn_mutex_, so the connection is not blocked while
  // events go out. The insert is announced before the card.
  events_.send(pubsub::BlockInserted{block.kind, block.id});
  events_.send(pubsub::CardUpdated{block.id});
  return {};
}

// Returns matching blocks, most recently updated first. Rows are copied out as text under the lock
// and parsed after it is released, which keeps the time on the connection short. One row that does
// not parse fails the whole call.
error::StoreResult<std::vector<b::Block>> BlockStore::list_blocks(const BlockFilter& filter) {
  std::vector<std::string> rows;
  {
    std::lock_guard lock(conn_mutex_);
    try {
      // Compiled on first use and kept, so later calls skip preparing the SQL.
      if (!conn_->list_stmt) conn_->list_stmt = std::make_unique<SQLite::Statement>(conn_->db, kListSql);
      auto& st = *conn_->list_stmt;
      st.reset();
      // SQLite keeps bound values across a reset, so they are cleared to keep the previous filter
      // from leaking into this one.
      st.clearBindings();
      bind_text(st, 1, filter.kind ? std::optional<std::string>(std::string(filter.kind->serde_name())) : std::nullopt);
      bind_text(st, 2, filter.state ? std::optional<std::string>(std::string(b::state_name(*filter.state))) : std::nullopt);
      bind_id(st, 3, filter.parent_id);
      bind_text(st, 4, filter.anchor_kind);
      bind_text(st, 5, filter.anchor_value);
      if (filter.updated_since_ms) {
        st.bind(6, static_cast<std::int64_t>(ms_to_us_saturating(*filter.updated_since_ms)));
      } else {
        st.bind(6);
      }
      if (filter.updated_until_ms) {
        st.bind(7, static_cast<std::int64_t>(ms_to_us_saturating(*filter.updated_until_ms)));
      } else {
        st.bind(7);
      }
      bind_text(st, 8, filter.actor);
      st.bind(9, static_cast<std::int64_t>(filter.limit.value_or(kDefaultLimit)));
      while (st.executeStep()) rows.push_back(st.getColumn(0).getString());
      // Ends the read at once; a statement left unreset could keep its read transaction open until
      // the next listing.
      st.reset();
    } catch (const SQLite::Exception& e) {
      if (conn_->list_stmt) {
        try {
          // After a failed step, reset reports the same error again and throws; that second
          // exception is swallowed so the first one is returned.
          conn_->list_stmt->reset();
        } catch (const SQLite::Exception&) {
        }
      }
      return std::unexpected(StoreError::sqlite(e.what()));
    }
  }
  std::vector<b::Block> blocks;
  blocks.reserve(rows.size());
  for (const auto& row : rows) {
    auto block = b::parse_block(row);
    if (!block) return std::unexpected(StoreError::json(block.error().message));
    blocks.push_back(std::move(*block));
  }
  return blocks;
}

}  // namespace zelk_blockstore::store
