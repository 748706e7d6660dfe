/*
 * Turns a grid snapshot into coloured rectangles and positioned glyphs, scaled by the cell size cw
 * by ch. Selection geometry takes two steps: selection_spans works in rows and columns, and
 * append_selection_rects scales its spans to the units of the render list. The snapshot is read
 * and never changed.
 */
#include "zelk_term_core/render.hpp"

#include <algorithm>

#include "zelk_term_core/grid.hpp"

namespace zelk_term_core {

// Spans are half-open although the selection includes both end cells. On a 4-column grid, column 3
// of row 0 to column 1 of row 2 gives [3,4), [0,4) and [0,2).
std::vector<SelectionSpan> selection_spans(const GridSnapshot& snap, const GridSelection& sel) {
  std::vector<SelectionSpan> out;
  if (snap.cells.empty()) return out;
  const bool anchor_first =
      sel.anchor_row < sel.head_row || (sel.anchor_row == sel.head_row && sel.anchor_col <= sel.head_col);
  std::uint16_t sc = anchor_first ? sel.anchor_col : sel.head_col, sr = anchor_first ? sel.anchor_row : sel.head_row;
  std::uint16_t ec = anchor_first ? sel.head_col : sel.anchor_col, er = anchor_first ? sel.head_row : sel.anchor_row;
  const auto last = static_cast<std::uint16_t>(snap.cells.size() - 1);
  sr = std::min(sr, last);
  er = std::min(er, last);
  for (std::uint16_t r = sr; r <= er; ++r) {
    const std::size_t n = snap.cells[r].size();
    // An empty row must be skipped before n - 1 is computed, which would wrap around.
    if (n == 0) continue;
    const std::size_t first = r == sr ? std::min<std::size_t>(sc, n - 1) : 0;
    const std::size_t end = r == er ? std::min<std::size_t>(ec, n - 1) + 1 : n;
    // Clamping can put both ends on the last row in the wrong column order. With 3 rows, row 5
    // column 3 to row 9 column 1 gives first 3 and end 2, and the max makes that an empty span.
    out.push_back({r, first, std::max(first, end)});
  }
  return out;
}

RenderList build_render_list(const GridSnapshot& snap, const Palette& palette, bool focused, float cw, float ch) {
  RenderList list;
  // The row is checked before it is used as an index to check the column.
  const bool cursor = focused && snap.cursor_col != kNoCursor && snap.cursor_row != kNoCursor &&
                      snap.cursor_row < snap.cells.size() && snap.cursor_col < snap.cells[snap.cursor_row].size();
  for (std::size_t r = 0; r < snap.cells.size(); ++r) {
    const auto& row = snap.cells[r];
    std::size_t start = 0;
    while (start < row.size()) {
      std::size_t end = start + 1;
      while (end < row.size() && same_color(row[end].bg, row[start].bg)) ++end;
      // Runs in the default background yield no rectangle, so whoever draws the list has to fill
      // that colour first.
      if (!same_color(row[start].bg, palette.background))
        list.bg_rects.push_back({row[start].bg, static_cast<float>(start) * cw, static_cast<float>(r) * ch,
                                 static_cast<float>(end - start) * cw, ch});
      start = end;
    }
  }
  if (cursor)
    list.cursor = BgRect{palette.cursor, static_cast<float>(snap.cursor_col) * cw,
                         static_cast<float>(snap.cursor_row) * ch, cw, ch};
  for (std::size_t r = 0; r < snap.cells.size(); ++r) {
    for (std::size_t c = 0; c < snap.cells[r].size(); ++c) {
      const RenderCell& cell = snap.cells[r][c];
      if (cell.ch == 0 || cell.ch == U' ') continue;
      // Drawn in the background colour, the character stays readable on the cursor block.
      const bool under_cursor = cursor && r == snap.cursor_row && c == snap.cursor_col;
      list.glyphs.push_back({cell.ch, static_cast<float>(c) * cw, static_cast<float>(r) * ch,
                             under_cursor ? palette.background : cell.fg, cell.bold});
    }
  }
  return list;
}

void append_selection_rects(std::vector<BgRect>& rects, const GridSnapshot& snap, const GridSelection& sel,
                            const Rgba& color, float cw, float ch) {
  for (const SelectionSpan& s : selection_spans(snap, sel))
    rects.push_back({color, static_cast<float>(s.first) * cw, static_cast<float>(s.row) * ch,
                     static_cast<float>(s.end - s.first) * cw, ch});
}

}  // namespace zelk_term_core
