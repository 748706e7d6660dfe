#pragma once

#include <cstdint>

#include "zelk_blockstore/error.hpp"

namespace SQLite {
class Database;
}

namespace zelk_blockstore::schema {

inline constexpr std::uint32_t kVersion = 1;

// Creates the schema in a new database (user_version 0) or re-applies it to a
// version-1 one; any other version is refused and the file left as it was.
error::StoreResult<void> init_db(SQLite::Database& db);
error::StoreResult<std::uint32_t> check_version(SQLite::Database& db);

}  // namespace zelk_blockstore::schema
