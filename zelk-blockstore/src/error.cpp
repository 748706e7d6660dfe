/*
 * Turns a StoreError into one line of text: a prefix chosen by kind, then the fields that kind
 * uses, which are block_id, detail or the found and expected versions.
 */
#include "zelk_blockstore/error.hpp"

#include <fmt/format.h>

namespace zelk_blockstore::error {

std::string StoreError::message() const {
  switch (kind) {
    case Kind::Io: return fmt::format("io: {}", detail);
    case Kind::Sqlite: return fmt::format("sqlite: {}", detail);
    case Kind::Json: return fmt::format("json: {}", detail);
    case Kind::Reducer: return fmt::format("reducer: {}", detail);
    case Kind::IllegalOp: return fmt::format("illegal op on block {}: {}", block_id, detail);
    case Kind::NotFound: return fmt::format("block not found: {}", block_id);
    case Kind::SchemaMismatch: return fmt::format("schema version mismatch: db={}, expected={}", found, expected);
    case Kind::Base64: return fmt::format("base64 decode: {}", detail);
    case Kind::TimeFormat: return fmt::format("time format: {}", detail);
  }
  // Reached only when kind holds a value outside the cases above.
  return detail;
}

}  // namespace zelk_blockstore::error
