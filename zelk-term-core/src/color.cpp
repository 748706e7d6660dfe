/*
 * Turns stored terminal colours into RGBA floats and supplies the built-in palette. Bytes are
 * scaled by 1/255, and a cell's colour is then taken from the palette, converted directly, or
 * computed from its index. Resolving depends only on the palette and the colour passed in, so it
 * needs no set-up or locking of its own.
 */
#include "zelk_term_core/color.hpp"

#include <cmath>
#include <limits>

namespace zelk_term_core {

bool same_color(const Rgba& x, const Rgba& y) {
  const float eps = std::numeric_limits<float>::epsilon();
  return std::fabs(x.r - y.r) < eps && std::fabs(x.g - y.g) < eps && std::fabs(x.b - y.b) < eps &&
         std::fabs(x.a - y.a) < eps;
}

Rgba from_bytes(std::uint8_t r, std::uint8_t g, std::uint8_t b, float a) {
  return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f, a};
}

Rgba midpoint(const Rgba& x, const Rgba& y) { return {(x.r + y.r) / 2, (x.g + y.g) / 2, (x.b + y.b) / 2, 1.0f}; }

Palette Palette::default_palette() {
  Palette p;
  const std::uint8_t table[16][3] = {{0, 0, 0},       {205, 49, 49},   {13, 188, 121},  {229, 229, 16},
                                     {36, 114, 200},  {188, 63, 188},  {17, 168, 205},  {229, 229, 229},
                                     {102, 102, 102}, {241, 76, 76},   {35, 209, 139},  {245, 245, 67},
                                     {59, 142, 234},  {214, 112, 214}, {41, 184, 219},  {255, 255, 255}};
  for (int i = 0; i < 16; ++i) p.ansi[i] = from_bytes(table[i][0], table[i][1], table[i][2]);
  p.foreground = from_bytes(229, 229, 229);
  p.background = from_bytes(10, 10, 10);
  p.cursor = from_bytes(106, 165, 255);
  p.selection = from_bytes(106, 165, 255, 0.35f);
  return p;
}

Rgba Palette::resolve(const TermColor& c) const {
  switch (c.kind) {
    case TermColor::Kind::default_fg: return foreground;
    case TermColor::Kind::default_bg: return background;
    case TermColor::Kind::rgb: return from_bytes(c.r, c.g, c.b);
    case TermColor::Kind::indexed: break;
  }
  if (c.index < 16) return ansi[c.index];
  if (c.index < 232) {
    // Indices 16 to 231 are a 6x6x6 cube with blue changing fastest. Index 110 gives n = 94, so
    // the levels are 2, 3 and 4, which become the bytes 135, 175 and 215.
    const int n = c.index - 16;
    auto level = [](int v) -> float { return v == 0 ? 0.0f : static_cast<float>(55 + 40 * v) / 255.0f; };
    return {level(n / 36), level((n % 36) / 6), level(n % 6), 1.0f};
  }
  // Indices 232 to 255 are greys from 8 to 238 in steps of 10.
  const float grey = static_cast<float>(8 + 10 * (c.index - 232)) / 255.0f;
  return {grey, grey, grey, 1.0f};
}

}  // namespace zelk_term_core
