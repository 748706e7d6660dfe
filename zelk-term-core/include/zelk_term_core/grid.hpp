#pragma once
// One terminal screen: output fed through libvterm's state into a cell grid
// with 1,000 lines of scrollback (kept through its push-line callbacks), and
// what drawing and copying need of it: snapshots of the viewport, the draw
// list, the visible, selected and whole text. libvterm stays out of this
// header.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk_term_core/color.hpp"
#include "zelk_term_core/render.hpp"

namespace zelk_term_core {

inline constexpr std::size_t kScrollbackLines = 1000;
inline constexpr std::uint16_t kNoCursor = 0xFFFF;

struct RenderCell {
  char32_t ch = U' ';
  Rgba fg, bg;
  bool bold = false;
  bool dim = false;
};

struct GridSnapshot {
  std::vector<std::vector<RenderCell>> cells;
  std::uint16_t cols = 0, rows = 0;
  std::uint16_t cursor_col = 0, cursor_row = 0;
};

struct TermState;

class GridTerminal {
 public:
  static GridTerminal with_palette(std::uint16_t cols, std::uint16_t rows, const Palette& palette);
  static GridTerminal with_size(std::uint16_t cols, std::uint16_t rows);

  void apply_output(std::string_view bytes) const;
  // Where the terminal's answers to the program's queries go (device
  // attributes, cursor position): without one they are dropped, and a
  // program that waits for them (vttest, for one) waits. Called while the
  // output is applied; it must not call back into this model.
  void set_reply(std::function<void(std::string_view)> reply) const;
  void resize(std::uint16_t cols, std::uint16_t rows) const;
  void scroll_lines(std::int32_t delta) const;
  GridSnapshot snapshot() const;
  RenderList render_list(float cell_w, float cell_h) const;
  std::string visible_text() const;
  std::optional<std::string> selected_text() const;
  std::vector<std::string> transcript_lines() const;

  Palette palette;
  std::optional<GridSelection> selection;
  bool focused = false;

 private:
  std::shared_ptr<TermState> state_;
};

std::string snapshot_to_text(const GridSnapshot& snapshot);
std::string snapshot_selection_text(const GridSnapshot& snapshot, const GridSelection& selection);

}  // namespace zelk_term_core
