#pragma once
// Terminal styles of the intent-gate commands, switched by one flag the
// program's edge decides (colour allowed on the stream being written).

#include "zelk/paint.hpp"

#include <string>
#include <string_view>

namespace zelk::verify_intent {

using Style = term::Paint;

// A label padded with blanks to 34 columns, then the value.
std::string detail_line(std::string_view label, std::string_view value);

}  // namespace zelk::verify_intent
