#pragma once
// The why report's styles are the terminal's caller-switched ones.

#include "zelk/paint.hpp"

namespace zelk::why {

using term::Paint;

}  // namespace zelk::why
