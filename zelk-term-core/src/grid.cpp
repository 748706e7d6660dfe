/*
 * Keeps a terminal screen by feeding program output to libvterm and reading its cells back. While
 * it takes in output, libvterm calls back into the shared state, which stores lines that leave the
 * top of the screen and gives them back when asked. Drawing and visible or selected text start
 * from a snapshot of the viewport, while the transcript reads scrollback and screen directly. The
 * public methods take the state's mutex; the state's own methods and the callbacks expect it to be
 * held already. Copies of a terminal share one state but have their own selection and focus.
 */
#include "zelk_term_core/grid.hpp"

extern "C" {
#include <vterm.h>
}

#include <algorithm>
#include <deque>

#include "zelk/json.hpp"

namespace zelk_term_core {

namespace {

// Covers Unicode white space beyond ASCII, the no-break space included, so such characters are
// also trimmed from line ends.
bool is_space(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v' || c == 0x85 ||
         c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::u32string trim_end(std::u32string s) {
  while (!s.empty() && is_space(s.back())) s.pop_back();
  return s;
}

std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) zelk::json::append_utf8(out, c);
  return out;
}

// The default tests come first because libvterm sets the default flags on top of an RGB or indexed
// colour. Tested later, a default colour would be fixed to its stored value and no longer follow
// the palette.
TermColor term_color(const VTermColor& c) {
  TermColor t;
  if (VTERM_COLOR_IS_DEFAULT_FG(&c)) {
    t.kind = TermColor::Kind::default_fg;
  } else if (VTERM_COLOR_IS_DEFAULT_BG(&c)) {
    t.kind = TermColor::Kind::default_bg;
  } else if (VTERM_COLOR_IS_INDEXED(&c)) {
    t.kind = TermColor::Kind::indexed;
    t.index = c.indexed.idx;
  } else {
    t.kind = TermColor::Kind::rgb;
    t.r = c.rgb.red, t.g = c.rgb.green, t.b = c.rgb.blue;
  }
  return t;
}

// An empty cell holds 0 and the cell to the right of a wide character holds 0xFFFFFFFF; both read
// as a space. Only the first code point is used, so combining marks are not carried over.
char32_t cell_char(const VTermScreenCell& cell) {
  const std::uint32_t c = cell.chars[0];
  return c == 0 || c == 0xFFFFFFFFu ? U' ' : static_cast<char32_t>(c);
}

// Widths 0, 1 and 2 all become 2, so a wide character fits on a row.
std::uint16_t clamp_cols(std::uint16_t c) { return c < 3 ? 2 : c; }
std::uint16_t clamp_rows(std::uint16_t r) { return r == 0 ? 1 : r; }

}  // namespace

// Owns the libvterm instance and the scrollback. libvterm is given this object's address, so the
// object must stay where it is; hence no copying, and a shared pointer in the terminal.
struct TermState {
  struct Line {
    std::vector<VTermScreenCell> cells;
    bool wraps = false;
  };

  std::mutex mutex;
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  Palette palette;
  std::uint16_t cols = 0, rows = 0;
  std::deque<Line> scrollback;
  // Number of lines the viewport is scrolled back, 0 being the live screen. It must not exceed
  // scrollback.size(), or viewport_row would index before the first line.
  std::size_t offset = 0;
  bool altscreen = false;
  // The start of a UTF-8 character that the last call cut off; libvterm would
  // take it as an invalid sequence, so it waits for the rest.
  std::string pending;
  std::function<void(std::string_view)> reply;
  // libvterm keeps a pointer to this table, not a copy, so it has to live as long as the screen.
  VTermScreenCallbacks callbacks{};

  TermState(std::uint16_t c, std::uint16_t r, const Palette& p) : palette(p), cols(c), rows(r) {
    vt = vterm_new(rows, cols);
    vterm_set_utf8(vt, 1);
    // Answers to the program's queries go to the owner's reply, if any.
    vterm_output_set_callback(
        vt,
        [](const char* bytes, size_t len, void* user) {
          auto* self = static_cast<TermState*>(user);
          // Runs inside vterm_input_write with the mutex held. The mutex is not recursive, so a
          // reply that called back into the model would lock it a second time.
          if (self->reply) self->reply(std::string_view(bytes, len));
        },
        this);
    screen = vterm_obtain_screen(vt);
    state = vterm_obtain_state(vt);
    callbacks.sb_pushline = [](int n, const VTermScreenCell* cells, void* user) {
      static_cast<TermState*>(user)->push_line(n, cells);
      return 1;
    };
    callbacks.sb_popline = [](int n, VTermScreenCell* cells, void* user) {
      return static_cast<TermState*>(user)->pop_line(n, cells);
    };
    callbacks.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
      if (prop == VTERM_PROP_ALTSCREEN) static_cast<TermState*>(user)->altscreen = val->boolean;
      return 1;
    };
    vterm_screen_set_callbacks(screen, &callbacks, this);
    // Without this libvterm keeps no separate alternate screen, and full-screen programs would
    // draw over the normal one.
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
  }
  ~TermState() { vterm_free(vt); }
  TermState(const TermState&) = delete;
  TermState& operator=(const TermState&) = delete;

  void push_line(int n, const VTermScreenCell* cells) {
    Line line;
    // The cells belong to libvterm and are valid only during the callback, so they are copied.
    line.cells.assign(cells, cells + n);
    line.wraps = full(line.cells);
    scrollback.push_back(std::move(line));
    if (scrollback.size() > kScrollbackLines) scrollback.pop_front();
    offset = std::min(offset, scrollback.size());
  }

  // Gives the newest scrollback line back to libvterm, or returns 0 when there is none. The line
  // may date from another width: 80 stored cells asked for as 100 get 20 blanks in the default
  // colours, and asked for as 60 lose their last 20.
  int pop_line(int n, VTermScreenCell* cells) {
    if (scrollback.empty()) return 0;
    Line line = std::move(scrollback.back());
    scrollback.pop_back();
    VTermScreenCell blank{};
    blank.width = 1;
    vterm_state_get_default_colors(state, &blank.fg, &blank.bg);
    for (int i = 0; i < n; ++i) cells[i] = i < static_cast<int>(line.cells.size()) ? line.cells[i] : blank;
    // The scrollback just became shorter, so a view scrolled to its very top has to move down with
    // it.
    offset = std::min(offset, scrollback.size());
    return 1;
  }

  // This libvterm keeps no mark of an automatic wrap; a row written up to
  // its last cell is taken to go on in the next one.
  static bool full(const std::vector<VTermScreenCell>& cells) {
    return !cells.empty() && cell_char(cells.back()) != U' ';
  }

  // The cells of viewport row i at the current offset.
  std::vector<VTermScreenCell> viewport_row(int i) const {
    std::vector<VTermScreenCell> out;
    if (static_cast<std::size_t>(i) < offset) {
      return scrollback[scrollback.size() - offset + static_cast<std::size_t>(i)].cells;
    }
    const int r = i - static_cast<int>(offset);
    out.resize(cols);
    for (int c = 0; c < cols; ++c) vterm_screen_get_cell(screen, VTermPos{r, c}, &out[static_cast<std::size_t>(c)]);
    return out;
  }

  RenderCell render(const VTermScreenCell& cell) const {
    RenderCell out;
    out.fg = palette.resolve(term_color(cell.fg));
    out.bg = palette.resolve(term_color(cell.bg));
    // Swapped after resolving, so that reversed default colours become the palette's real
    // foreground and background.
    if (cell.attrs.reverse) std::swap(out.fg, out.bg);
    out.ch = cell_char(cell);
    out.bold = cell.attrs.bold;
    return out;
  }

  GridSnapshot snapshot() const {
    GridSnapshot snap;
    snap.cols = cols;
    snap.rows = rows;
    // Fills the cells to the right of a stored line that is narrower than the present screen.
    RenderCell blank;
    blank.fg = palette.foreground;
    blank.bg = palette.background;
    snap.cells.assign(rows, std::vector<RenderCell>(cols, blank));
    for (int i = 0; i < rows; ++i) {
      auto row = viewport_row(i);
      for (std::size_t c = 0; c < row.size() && c < cols; ++c) snap.cells[static_cast<std::size_t>(i)][c] = render(row[c]);
    }
    // libvterm reports the cursor in screen rows, which match viewport rows only when nothing is
    // scrolled back.
    if (offset == 0) {
      VTermPos pos{};
      vterm_state_get_cursorpos(state, &pos);
      snap.cursor_col = static_cast<std::uint16_t>(pos.col);
      snap.cursor_row = static_cast<std::uint16_t>(pos.row);
    } else {
      snap.cursor_col = snap.cursor_row = kNoCursor;
    }
    return snap;
  }

  std::vector<std::string> transcript() const {
    std::vector<std::u32string> lines;
    bool previous_wrapped = false;
    // Appends a row to the line before it if that one ran on: at 4 columns, the rows "abcd" and
    // "ef" give the single line "abcdef".
    auto add = [&](const std::vector<VTermScreenCell>& cells, bool wraps) {
      std::u32string text;
      for (std::size_t c = 0; c < cells.size(); ++c) {
        if (c > 0 && cells[c - 1].width == 2) continue;  // the spacer of a wide character
        text += cell_char(cells[c]);
      }
      if (!wraps) text = trim_end(std::move(text));
      if (previous_wrapped && !lines.empty()) {
        lines.back() += text;
      } else {
        lines.push_back(std::move(text));
      }
      previous_wrapped = wraps;
    };
    // The scrollback belongs to the normal screen, so it is left out while the alternate one
    // shows.
    if (!altscreen)
      for (const Line& line : scrollback) add(line.cells, line.wraps);
    for (int r = 0; r < rows; ++r) {
      std::vector<VTermScreenCell> cells(cols);
      for (int c = 0; c < cols; ++c) vterm_screen_get_cell(screen, VTermPos{r, c}, &cells[static_cast<std::size_t>(c)]);
      // The last row has no row after it to go on in, so it never counts as wrapped.
      add(cells, r + 1 < rows && full(cells));
    }
    while (!lines.empty() && trim_end(lines.back()).empty()) lines.pop_back();
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(utf8(l));
    return out;
  }
};

GridTerminal GridTerminal::with_palette(std::uint16_t cols, std::uint16_t rows, const Palette& palette) {
  GridTerminal g;
  // The palette is held twice: the state's copy colours the cells, and this one is used by
  // render_list. Assigning the public member later leaves the cell colours as they were.
  g.palette = palette;
  g.state_ = std::make_shared<TermState>(clamp_cols(cols), clamp_rows(rows), palette);
  return g;
}

GridTerminal GridTerminal::with_size(std::uint16_t cols, std::uint16_t rows) {
  return with_palette(cols, rows, Palette::default_palette());
}

void GridTerminal::apply_output(std::string_view bytes) const {
  if (bytes.empty()) return;
  std::lock_guard lock(state_->mutex);
  std::string input = std::move(state_->pending);
  // A moved-from string has unspecified contents, so it is emptied explicitly.
  state_->pending.clear();
  input.append(bytes);
  // Hold back a character whose lead byte is among the last three and whose
  // continuation bytes have not all come.
  const std::size_t n = input.size();
  // Three bytes are enough to look at, since a UTF-8 character has at most four. If input ends in
  // C3, the lead byte of a two-byte character, then back is 1 and len is 2, so C3 waits; when A9
  // arrives, the next call passes on C3 A9 together.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(input[n - back]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (len > back) {
      state_->pending = input.substr(n - back);
      input.resize(n - back);
    }
    break;
  }
  if (!input.empty()) vterm_input_write(state_->vt, input.data(), input.size());
}

void GridTerminal::set_reply(std::function<void(std::string_view)> reply) const {
  std::lock_guard lock(state_->mutex);
  state_->reply = std::move(reply);
}

void GridTerminal::resize(std::uint16_t cols, std::uint16_t rows) const {
  cols = clamp_cols(cols);
  rows = clamp_rows(rows);
  std::lock_guard lock(state_->mutex);
  if (cols == state_->cols && rows == state_->rows) return;
  state_->cols = cols;
  state_->rows = rows;
  // Changing the height can make libvterm push or pop scrollback lines, so the callbacks may run
  // here, under the lock already taken.
  vterm_set_size(state_->vt, rows, cols);
}

void GridTerminal::scroll_lines(std::int32_t delta) const {
  if (delta == 0) return;
  std::lock_guard lock(state_->mutex);
  const auto top = static_cast<std::int64_t>(state_->scrollback.size());
  // A positive delta goes back to older lines. The sum is made in 64 bits so it cannot overflow,
  // then clamped: with 40 stored lines and an offset of 5, a delta of -8 gives 0 and 100 gives 40.
  const std::int64_t next = std::clamp<std::int64_t>(static_cast<std::int64_t>(state_->offset) + delta, 0, top);
  state_->offset = static_cast<std::size_t>(next);
}

GridSnapshot GridTerminal::snapshot() const {
  std::lock_guard lock(state_->mutex);
  return state_->snapshot();
}

RenderList GridTerminal::render_list(float cell_w, float cell_h) const {
  // One snapshot serves both the cells and the selection, so output arriving meanwhile cannot make
  // them disagree. The lock is released before the list is built.
  GridSnapshot snap = snapshot();
  RenderList list = build_render_list(snap, palette, focused, cell_w, cell_h);
  if (selection) append_selection_rects(list.bg_rects, snap, *selection, palette.selection, cell_w, cell_h);
  return list;
}

std::string GridTerminal::visible_text() const { return snapshot_to_text(snapshot()); }

std::optional<std::string> GridTerminal::selected_text() const {
  if (!selection) return std::nullopt;
  return snapshot_selection_text(snapshot(), *selection);
}

std::vector<std::string> GridTerminal::transcript_lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->transcript();
}

// Blank rows at the end are dropped but those in between stay. Each remaining row ends in a
// newline, and a blank screen gives an empty string.
std::string snapshot_to_text(const GridSnapshot& snap) {
  std::vector<std::u32string> lines;
  for (const auto& row : snap.cells) {
    std::u32string s;
    for (const auto& c : row) s += c.ch;
    lines.push_back(trim_end(std::move(s)));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (const auto& l : lines) out += utf8(l) + "\n";
  return out;
}

std::string snapshot_selection_text(const GridSnapshot& snap, const GridSelection& sel) {
  std::string out;
  bool first = true;
  for (const SelectionSpan& span : selection_spans(snap, sel)) {
    std::u32string s;
    for (std::size_t c = span.first; c < span.end; ++c) s += snap.cells[span.row][c].ch;
    // Newlines go only between rows, so the copied text does not end in one.
    if (!first) out += "\n";
    first = false;
    out += utf8(trim_end(std::move(s)));
  }
  return out;
}

}  // namespace zelk_term_core
