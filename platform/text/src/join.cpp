/*
 * Appends the items in order with the separator between neighbours; no items give an empty string.
 */
#include "zelk/text_extra.hpp"

namespace zelk::text {

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace zelk::text
