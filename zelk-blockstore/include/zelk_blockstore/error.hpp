#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace zelk_blockstore::error {

// Every failure of the store, with its fixed display text (`message`).
struct StoreError {
  enum class Kind { Io, Sqlite, Json, Reducer, IllegalOp, NotFound, SchemaMismatch, Base64, TimeFormat };
  Kind kind = Kind::Io;
  std::string detail;           // the underlying error's text; IllegalOp: reason
  std::string block_id;         // IllegalOp, NotFound
  std::uint32_t found = 0;      // SchemaMismatch
  std::uint32_t expected = 0;   // SchemaMismatch

  static StoreError io(std::string detail) { return {Kind::Io, std::move(detail), {}, 0, 0}; }
  static StoreError sqlite(std::string detail) { return {Kind::Sqlite, std::move(detail), {}, 0, 0}; }
  static StoreError json(std::string detail) { return {Kind::Json, std::move(detail), {}, 0, 0}; }
  static StoreError schema_mismatch(std::uint32_t found, std::uint32_t expected) {
    return {Kind::SchemaMismatch, {}, {}, found, expected};
  }

  std::string message() const;
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

}  // namespace zelk_blockstore::error
