#pragma once
// TOON (Token-Oriented Object Notation) text of a JSON value: objects as
// indented "key: value" lines, uniform arrays of flat objects as one header
// with the field names and one comma-separated row per element.
//
// One fixed form: two-blank indentation, the comma as the only delimiter,
// array headers "[N]" without length marker or delimiter sign. No options,
// no decoder.

#include <string>

#include "zelk/error.hpp"

namespace zelk_toon {

// The TOON text of `value`, without trailing line feeds. Never fails.
std::string encode(const zelk::Json& value);

}  // namespace zelk_toon
