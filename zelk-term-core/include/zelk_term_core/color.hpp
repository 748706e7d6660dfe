#pragma once
// Colours of the native terminal: RGBA floats, the palette, and the
// resolution of the colours a terminal cell stores.

#include <array>
#include <cstdint>

namespace zelk_term_core {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
  bool operator==(const Rgba&) const = default;
};
// Each component differs by less than the single-precision epsilon.
bool same_color(const Rgba& x, const Rgba& y);
Rgba from_bytes(std::uint8_t r, std::uint8_t g, std::uint8_t b, float a = 1.0f);
Rgba midpoint(const Rgba& x, const Rgba& y);  // alpha 1

// A cell's colour as the emulator keeps it.
struct TermColor {
  enum class Kind : std::uint8_t { default_fg, default_bg, indexed, rgb };
  Kind kind = Kind::default_fg;
  std::uint8_t index = 0;
  std::uint8_t r = 0, g = 0, b = 0;
};

struct Palette {
  std::array<Rgba, 16> ansi;
  Rgba foreground;
  Rgba background;
  Rgba cursor;
  Rgba selection;

  static Palette default_palette();
  Rgba resolve(const TermColor& color) const;
};

}  // namespace zelk_term_core
