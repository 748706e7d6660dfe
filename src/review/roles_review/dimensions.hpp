#pragma once
// The specialist dimensions a reviewer panel covers, by depth tier.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zelk::review::dimensions {

enum class Tier { Low = 0, Medium = 1, High = 2, Max = 3 };
Tier parse_tier(std::string_view text);
std::string_view label(Tier tier);

struct Dimension {
  std::string_view id;
  std::string_view label;
  std::string_view persona;
  std::string_view focus;
  std::size_t cap;
  Tier min_tier;
  bool precision;
};

std::span<const Dimension> catalogue();
// The dimensions a tier includes, in catalogue order.
std::vector<const Dimension*> for_tier(Tier tier);
std::string build_prompt(const Dimension& d, std::string_view diff, std::string_view context);

}  // namespace zelk::review::dimensions
