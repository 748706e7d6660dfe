/*
 * Three functions without shared state: the caller passes in the accessibility setting and the
 * age, and only the terminal check asks the system.
 */
#include "helpers/terminal/terminal.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "zelk/json.hpp"

namespace zelk {

std::string a11y_label(std::string_view glyph, std::string_view words, const std::optional<std::string>& accessible) {
  const bool on = accessible && json::is_valid_utf8(*accessible) && (*accessible == "1" || *accessible == "true");
  if (on) return fmt::format("[{}]", words);
  return std::string(glyph);
}

bool atty_detect() { return ::isatty(STDOUT_FILENO) == 1 && ::isatty(STDIN_FILENO) == 1; }

// Division rounds down, so 7199 seconds is still "1h ago"; days are the largest unit.
std::string human_age(std::uint64_t s) {
  if (s < 60) return "moments ago";
  if (s < 3600) return fmt::format("{}m ago", s / 60);
  if (s < 86400) return fmt::format("{}h ago", s / 3600);
  return fmt::format("{}d ago", s / 86400);
}

}  // namespace zelk
