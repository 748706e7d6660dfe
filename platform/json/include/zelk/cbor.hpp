#pragma once
// CBOR (RFC 8949) for the same JSON value type: maps keep their member order,
// byte strings are binary values, and a reader that refuses a map giving a
// key twice, as records read from outside must.

#include <cstddef>
#include <string>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk::json {

// The value's encoding: definite lengths, shortest heads, members in order;
// a binary value is a byte string.
std::string to_cbor(const Json& value);

// The first CBOR item of the bytes (what follows it is ignored). A map with
// a key given twice, a key that is not text, and nesting deeper than
// `max_depth` are refused with a description of the fault.
Result<Json> from_cbor(std::string_view bytes, std::size_t max_depth = 256);

}  // namespace zelk::json
