#pragma once
// The connection's insides, shared by the statement files of the host
// database only (SQLite stays out of every other header).

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <utility>

#include "host/host_db/host_db.hpp"

namespace zelk::host_db {

struct Connection::Impl {
  SQLite::Database db;
  Clock clock;
  Impl(const std::filesystem::path& path, Clock c)
      : db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX,
           5000),
        clock(std::move(c)) {}
};

}  // namespace zelk::host_db
