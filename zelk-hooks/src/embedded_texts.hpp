#pragma once
// The staged texts compiled into the library, keyed by their path under src/texts/.

#include <span>
#include <string_view>

namespace zelk_hooks::texts {

struct EmbeddedText {
  std::string_view key;
  std::string_view text;
};

std::span<const EmbeddedText> embedded();

// The text under `key`; empty when there is none (a build fault the tests catch).
std::string_view text(std::string_view key);

}  // namespace zelk_hooks::texts
