#pragma once
// Canonical JSON: one exact byte sequence per value, so a signature made over
// it on one machine verifies on any other. The bytes are those of the shared
// canonical writer (keys ordered by UTF-16 code units, strings escaped as in
// RFC 8785) with only integers accepted as numbers, written with all their
// digits; text that is not UTF-8 is refused, never replaced.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk_blocks::block {
struct Block;
}

namespace zelk_blocks::canonicalization {

struct CanonError {
  enum class Kind { Json, NonInteger, NotObject };
  Kind kind = Kind::NonInteger;
  // Json: the writer's error text (text that is not UTF-8, and where);
  // NonInteger: the number's text;
  // NotObject: what was found instead.
  std::string detail;

  std::string message() const;
};

using Bytes = std::vector<std::uint8_t>;

// The canonical bytes of a value; fails for a non-integer number and for
// text that is not UTF-8.
std::expected<Bytes, CanonError> canonicalize(const zelk::Json& value);
// The bytes a block signature covers: the block's value tree with
// provenance.signature set to null and the members that may change after
// signing (state, updated_at, actual_impacts, policy, attestations,
// extensions) removed.
std::expected<Bytes, CanonError> canonicalize_for_signing(const block::Block& block);
// The same for a block already held as a JSON value (read by key path rather
// than through the typed reader).
std::expected<Bytes, CanonError> canonicalize_signing_value(zelk::Json tree);

// Appends one value in canonical form. Nothing of a failing value is written.
std::expected<void, CanonError> write_value(Bytes& out, const zelk::Json& value);

// The bytes as text (canonical output is UTF-8).
inline std::string to_string(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace zelk_blocks::canonicalization
