#pragma once
// The draw list of a screen: background and selection rectangles, one glyph
// per visible character, the cursor block; pixels from the top-left corner.

#include <cstdint>
#include <optional>
#include <vector>

#include "zelk_term_core/color.hpp"

namespace zelk_term_core {

struct GridSnapshot;

struct GridSelection {
  std::uint16_t anchor_col = 0, anchor_row = 0;
  std::uint16_t head_col = 0, head_row = 0;
};

struct BgRect {
  Rgba color;
  float x = 0, y = 0, w = 0, h = 0;
};

struct GlyphQuad {
  char32_t ch = 0;
  float x = 0, y = 0;
  Rgba color;
  bool bold = false;
};

struct RenderList {
  std::vector<BgRect> bg_rects;
  std::vector<GlyphQuad> glyphs;
  std::optional<BgRect> cursor;
};

RenderList build_render_list(const GridSnapshot& snapshot, const Palette& palette, bool focused, float cell_w,
                             float cell_h);
void append_selection_rects(std::vector<BgRect>& rects, const GridSnapshot& snapshot, const GridSelection& selection,
                            const Rgba& color, float cell_w, float cell_h);

// The selection's rows and, per row, the first column and the one after the
// last, clamped to the snapshot; shared by the text and the rectangles.
struct SelectionSpan {
  std::uint16_t row;
  std::size_t first, end;
};
std::vector<SelectionSpan> selection_spans(const GridSnapshot& snapshot, const GridSelection& selection);

}  // namespace zelk_term_core
