/*
 * Checks the terminal grid against tmux, used as the reference, and against fixed expectations.
 * The comparison tests send the same bytes or the same program to both and compare the visible
 * text; they are skipped where the tools aren't installed. The vttest case also exercises the
 * session code, with the grid's replies going back to the program through PtySession::write. The
 * remaining tests cover sizes, colours, scrollback, selection and the render list, and need no
 * outside program.
 */
#include "zelk_term_core/grid.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "zelk_term_core/session.hpp"

namespace zelk_term_core {
namespace {

// Screen-exercising sequences of the kind vttest sends, each on its own.
struct Case {
  std::string name, bytes;
};
const std::vector<Case>& cases() {
  // Some literals are split, as in "\x97" "b", because a hex escape takes in every hex digit that
  // follows it and would swallow the letter.
  static const std::vector<Case> all = {
      {"cursor moves", "abc\x1b[5;10Hdef\x1b[2Ag\x1b[3Dh\x1b[Bi\x1b[1;1Hj\r\n\x1b[Ck"},
      {"scroll region", "\x1b[2;5r\x1b[5;1H1\n2\n3\n4\n5\n6\x1b[r\x1b[1;1Htop"},
      {"insert and delete characters", "abcdefgh\x1b[1;3H\x1b[2@XY\x1b[1;7H\x1b[2P"},
      {"insert and delete lines", "l1\r\nl2\r\nl3\r\nl4\x1b[2;1H\x1b[L\x1b[4;1H\x1b[2M"},
      {"erase in line and display", "aaaaaaaa\r\nbbbbbbbb\r\ncccccccc\x1b[2;4H\x1b[K\x1b[1;3H\x1b[1K\x1b[3;5H\x1b[J"},
      {"colours, inverse and dim", "\x1b[31mred\x1b[42mgreen\x1b[7minv\x1b[2mdim\x1b[38;5;200mi\x1b[38;2;1;2;3mt\x1b[0m plain"},
      {"wide characters", "a\xe5\xad\x97" "b\xf0\x9f\x98\x80" "c\r\n\xe4\xb8\xad\xe6\x96\x87"},
      {"wrap at the margin", std::string(100, 'w') + "\r\nnext"},
      {"no wrap mode", "\x1b[?7l" + std::string(90, 'n') + "\x1b[?7h"},
      {"alternate screen", "main text\x1b[?1049halt\x1b[3;3Hscreen"},
      {"alternate screen left", "main text\x1b[?1049halt\x1b[?1049l after"},
      {"tabs and backspace", "a\tb\tc\x08\x08X\r\n\x1b[3g\x1b[1;20H\x1bH\r\tT"},
      {"save and restore cursor", "ab\x1b" "7\x1b[10;10Hcd\x1b" "8ef"},
      {"reverse index at top", "one\r\ntwo\x1b[1;1H\x1bM\x1bMzero"},
      {"long output scrolls", [] {
         std::string s;
         // Forty lines on a 24-row screen push the first ones off the top.
         for (int i = 0; i < 40; ++i) s += "line " + std::to_string(i) + "\r\n";
         return s;
       }()},
  };
  return all;
}

// A wide character fills two cells; tmux prints it once.
std::string drop_wide_spacers(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += text[i];
    // The lead byte gives the length of the character. Three bytes or more is taken to mean wide,
    // which holds for the characters in these cases but not for UTF-8 in general.
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (len >= 3) {
      out.append(text, i + 1, len - 1);
      i += len - 1;
      // Drops one space at most, the second cell, so "\xe5\xad\x97 x" loses its gap while a real
      // space after the spacer stays.
      if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
    }
  }
  return out;
}

// Returns standard output alone. A failed start and a silent command both give an empty string,
// which is how the callers notice a missing tool.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

// What tmux shows for the same bytes on an 80 by 24 pane, trailing empty
// lines dropped.
std::string tmux_screen(const std::filesystem::path& dir, const std::string& bytes) {
  const auto file = dir / "bytes";
  std::ofstream(file, std::ios::binary) << bytes;
  const std::string sock = (dir / "tmux.sock").string();
  // A private socket and an empty configuration keep the user's own tmux server and settings out
  // of the result.
  const std::string tmux = "tmux -S '" + sock + "' -f /dev/null ";
  // Raw mode stops the terminal driver from altering the bytes. The signal is sent after cat has
  // finished, and the sleep keeps the pane alive for the capture.
  run(tmux + "new-session -d -x 80 -y 24 \"stty raw -echo; cat '" + file.string() + "'; " + tmux +
      "wait-for -S shown; exec sleep 600\"");
  // The time limit keeps a pane that never signals from hanging the test.
  run("timeout 30 " + tmux + "wait-for shown");
  std::string out = run(tmux + "capture-pane -p");
  // The next case uses the same socket and file, so this server has to be gone first.
  run(tmux + "kill-server");
  while (out.ends_with("\n\n")) out.pop_back();
  // A blank pane shrinks to a single newline, which stands for no text at all.
  if (out == "\n") out.clear();
  return out;
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name into its argument, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zelk-grid-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

TEST(GridTerminal, SequencesGiveTheScreenTmuxShowsWholeAndSplitAtEveryByte) {
  if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  for (const Case& c : cases()) {
    auto whole = GridTerminal::with_size(80, 24);
    whole.apply_output(c.bytes);
    // Compared with tmux once, then used as the expected text for every split, which spares a tmux
    // run per cut.
    const std::string text = whole.visible_text();
    EXPECT_EQ(drop_wide_spacers(text), tmux_screen(dir.path, c.bytes)) << c.name;
    // Cuts run from 1 to size - 1, so both pieces hold at least one byte: "abc" is split as "a",
    // "bc" and as "ab", "c".
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      auto split = GridTerminal::with_size(80, 24);
      split.apply_output(std::string_view(c.bytes).substr(0, cut));
      // An empty chunk in the middle of a sequence must not disturb the parser's state.
      split.apply_output("");
      split.apply_output(std::string_view(c.bytes).substr(cut));
      // Stops at the first differing cut, since later ones would mostly repeat the same failure.
      ASSERT_EQ(split.visible_text(), text) << c.name << " cut at " << cut;
    }
  }
}

// Debian's vttest, its first screen (cursor movements) after choosing it
// from the menu, reads back as tmux shows it.
TEST(GridTerminal, VttestCursorScreenReadsBackAsInTmux) {
  if (run("command -v vttest").empty() || run("command -v tmux").empty()) GTEST_SKIP() << "vttest or tmux missing";
  // The shell's answer ends in a newline, which can't be part of the program path passed to spawn.
  const std::string vttest = run("command -v vttest").substr(0, run("command -v vttest").find('\n'));
  TempDir dir;
  // In tmux: the menu, then "1" and Enter, until the screen asks for RETURN.
  const std::string sock = (dir.path / "tmux.sock").string();
  const std::string tmux = "tmux -S '" + sock + "' -f /dev/null ";
  run(tmux + "new-session -d -x 80 -y 24 \"TERM=xterm " + vttest + "; sleep 600\"");
  auto wait_tmux = [&](const std::string& needle) {
    // 600 tries with 50 ms between them give about 30 seconds, plus the time the captures take. An
    // empty string reports the timeout.
    for (int i = 0; i < 600; ++i) {
      std::string shown = run(tmux + "capture-pane -p");
      if (shown.find(needle) != std::string::npos) return shown;
      ::usleep(50000);
    }
    return std::string();
  };
  ASSERT_FALSE(wait_tmux("Enter choice number").empty());
  run(tmux + "send-keys 1 Enter");
  std::string expected = wait_tmux("Push <RETURN>");
  run(tmux + "kill-server");
  while (expected.ends_with("\n\n")) expected.pop_back();

  zelk_term_core::session::PtyConfig c;
  c.program = vttest;
  c.working_dir = "/";
  // The same terminal type as in the tmux run, so that both copies of vttest start from the same
  // setting.
  c.base_env = {"PATH=/usr/bin:/bin", "TERM=xterm"};
  c.size = {24, 80, 8, 16};
  auto s = zelk_term_core::session::PtySession::spawn(c);
  ASSERT_TRUE(s) << s.error().message;
  auto events = s->take_events();
  auto grid = GridTerminal::with_size(80, 24);
  // vttest asks for the device attributes first and waits for the answer.
  grid.set_reply([&](std::string_view answer) { (void)s->write(answer); });
  std::string raw;
  // Feeds events to the grid until the text appears, the program exits or 30 seconds pass. The
  // short receive timeout lets the loop look at the deadline even when no output comes.
  auto wait_grid = [&](const std::string& needle) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (grid.visible_text().find(needle) == std::string::npos && std::chrono::steady_clock::now() < until) {
      auto e = events->recv_for(std::chrono::milliseconds(100));
      if (!e) continue;
      // No output follows this event, so waiting longer would be pointless.
      if (std::holds_alternative<zelk_term_core::session::Exited>(*e)) break;
      if (auto* o = std::get_if<zelk_term_core::session::Output>(&*e)) {
        raw += *o->bytes;
        grid.apply_output(*o->bytes);
      }
    }
    // Looked up afresh because the loop may also have ended by exit or timeout.
    return grid.visible_text().find(needle) != std::string::npos;
  };
  ASSERT_TRUE(wait_grid("Enter choice number")) << grid.visible_text() << "\nraw: " << raw;
  // The Enter key sends a carriage return, not a newline.
  ASSERT_TRUE(s->write("1\r"));
  ASSERT_TRUE(wait_grid("Push <RETURN>")) << grid.visible_text();
  EXPECT_EQ(grid.visible_text(), expected);
}

TEST(GridTerminal, SizesAreClampedAndUnchangedSizesIgnored) {
  // The smallest grid is two columns by one row, and a request for nothing is raised to that.
  auto g = GridTerminal::with_size(0, 0);
  auto s = g.snapshot();
  EXPECT_EQ(s.cols, 2);
  EXPECT_EQ(s.rows, 1);
  // Clamps to the 2 by 1 the grid already has, so nothing may change.
  g.resize(1, 0);
  EXPECT_EQ(g.snapshot().cols, 2);
  g.resize(80, 24);
  s = g.snapshot();
  EXPECT_EQ(s.cols, 80);
  EXPECT_EQ(s.rows, 24);
  ASSERT_EQ(s.cells.size(), 24u);
  EXPECT_EQ(s.cells[0].size(), 80u);
}

TEST(GridTerminal, InverseSwapsColoursAndBlankCellsUseThePalette) {
  auto g = GridTerminal::with_size(10, 2);
  // 31 selects ansi[1] as foreground and 44 selects ansi[4] as background. The 7 that follows
  // keeps both and swaps them for B alone.
  g.apply_output("\x1b[31;44mA\x1b[7mB\x1b[0m");
  const Palette p = Palette::default_palette();
  auto s = g.snapshot();
  EXPECT_EQ(s.cells[0][0].fg, p.ansi[1]);
  EXPECT_EQ(s.cells[0][0].bg, p.ansi[4]);
  EXPECT_EQ(s.cells[0][1].fg, p.ansi[4]);
  EXPECT_EQ(s.cells[0][1].bg, p.ansi[1]);
  // This cell was never written, so it shows what an untouched one holds.
  EXPECT_EQ(s.cells[1][5].ch, U' ');
  EXPECT_EQ(s.cells[1][5].fg, p.foreground);
  EXPECT_EQ(s.cells[1][5].bg, p.background);
  EXPECT_EQ(s.cursor_col, 2);
  EXPECT_EQ(s.cursor_row, 0);
}

TEST(GridTerminal, ScrollbackKeptThroughPushedLinesAndTheViewportMovesWithinIt) {
  auto g = GridTerminal::with_size(20, 5);
  // The last newline leaves the cursor on an empty fifth row, so the screen holds rows 1096 to
  // 1099 and the scrollback the 1,000 before them, 96 to 1095.
  for (int i = 0; i < 1100; ++i) g.apply_output("row " + std::to_string(i) + "\r\n");
  auto lines = g.transcript_lines();
  // 1,000 lines of scrollback and the screen; the oldest fell off.
  ASSERT_EQ(lines.size(), 1000u + 4u);
  EXPECT_EQ(lines.front(), "row 96");
  EXPECT_EQ(lines.back(), "row 1099");
  // Five lines up, the view lies wholly in the scrollback, where the cursor has no position.
  g.scroll_lines(5);
  auto s = g.snapshot();
  EXPECT_EQ(s.cursor_col, kNoCursor);
  EXPECT_EQ(s.cursor_row, kNoCursor);
  EXPECT_EQ(g.visible_text(), "row 1091\nrow 1092\nrow 1093\nrow 1094\nrow 1095\n");
  // Scrolling too far in either direction stops at the end of the range: the oldest line here, the
  // live screen below.
  g.scroll_lines(100000);
  EXPECT_EQ(g.visible_text().substr(0, 7), "row 96\n");
  g.scroll_lines(-100000);
  EXPECT_EQ(g.snapshot().cursor_row, 4);
  EXPECT_EQ(g.visible_text(), "row 1096\nrow 1097\nrow 1098\nrow 1099\n");
}

TEST(GridTerminal, SelectionTextInReadingOrderAndClamped) {
  auto g = GridTerminal::with_size(10, 3);
  g.apply_output("abcdefgh\r\n  12345\r\n");
  // The fields are anchor column, anchor row, head column, head row. Columns 2 to 5, both
  // included, give "cdef" in whichever direction the selection was dragged.
  g.selection = GridSelection{5, 0, 2, 0};
  EXPECT_EQ(g.selected_text(), "cdef");
  g.selection = GridSelection{2, 0, 5, 0};
  EXPECT_EQ(g.selected_text(), "cdef");
  // Row 9 is clamped to the last row, which is empty, so the text ends with the newline after the
  // second line.
  g.selection = GridSelection{6, 0, 3, 9};
  EXPECT_EQ(g.selected_text(), "gh\n  12345\n");
  // A selection over blank cells gives an empty string, which differs from the absent value
  // returned when nothing is selected.
  g.selection = GridSelection{0, 2, 4, 2};
  EXPECT_EQ(g.selected_text(), "");
  g.selection.reset();
  EXPECT_FALSE(g.selected_text());
  EXPECT_EQ(g.visible_text(), "abcdefgh\n  12345\n");
}

TEST(GridTerminal, WrappedLinesAreOneTranscriptLineAndWideCharactersShowOnce) {
  auto g = GridTerminal::with_size(10, 4);
  // The first 16 characters wrap after column 10. The transcript joins the two rows again and
  // keeps the inner spaces.
  g.apply_output("0123456789ab  cd\r\n\xe5\xad\x97x");
  EXPECT_EQ(g.transcript_lines(), (std::vector<std::string>{"0123456789ab  cd", "\xe5\xad\x97x"}));
  // Unlike the transcript, the visible text shows the second cell of the wide character as a
  // space.
  EXPECT_EQ(g.visible_text(), "0123456789\nab  cd\n\xe5\xad\x97 x\n");
}

TEST(Palette, ResolvesIndexedTrueAndDefaultColours) {
  const Palette p = Palette::default_palette();
  auto idx = [&](std::uint8_t i) { return p.resolve({TermColor::Kind::indexed, i}); };
  // Indexes 16 to 231 form a 6 by 6 by 6 colour cube, whose first and last corners are black and
  // white.
  EXPECT_EQ(idx(16), (Rgba{0, 0, 0, 1}));
  EXPECT_EQ(idx(231), (Rgba{1, 1, 1, 1}));
  // From 232 on comes a grey ramp in steps of 10: 8 + 10 * 23 = 238 for index 255.
  EXPECT_EQ(idx(232), (Rgba{8 / 255.0f, 8 / 255.0f, 8 / 255.0f, 1}));
  EXPECT_EQ(idx(255), (Rgba{238 / 255.0f, 238 / 255.0f, 238 / 255.0f, 1}));
  EXPECT_EQ(idx(3), p.ansi[3]);
  EXPECT_EQ(p.resolve({TermColor::Kind::rgb, 0, 255, 0, 128}), (Rgba{1, 0, 128 / 255.0f, 1}));
  EXPECT_EQ(p.resolve({TermColor::Kind::default_bg}), p.background);
}

TEST(RenderList, RunsOfBackgroundTheCursorAndSelection) {
  const Palette p = Palette::default_palette();
  GridSnapshot s;
  s.cols = 4;
  s.rows = 3;
  RenderCell blank{U' ', p.foreground, p.background};
  s.cells.assign(3, std::vector<RenderCell>(4, blank));
  // Spaces in the default background need neither a rectangle nor a glyph, and without focus there
  // is no cursor.
  auto empty = build_render_list(s, p, false, 8, 16);
  EXPECT_TRUE(empty.bg_rects.empty());
  EXPECT_TRUE(empty.glyphs.empty());
  EXPECT_FALSE(empty.cursor);
  auto focused = build_render_list(s, p, true, 8, 16);
  ASSERT_TRUE(focused.cursor);
  const Rgba a = p.ansi[1], b = p.ansi[2];
  // Backgrounds a, a, b, a make three runs: columns 0 to 1, then 2, then 3. Equal colours that
  // don't touch are not merged, so the last run starts at 3 * 8 = 24.
  s.cells[1] = {{U'x', p.foreground, a}, {U'y', p.foreground, a}, {U' ', p.foreground, b}, {U'z', p.foreground, a}};
  s.cursor_col = 1;
  s.cursor_row = 1;
  auto list = build_render_list(s, p, true, 8, 16);
  ASSERT_EQ(list.bg_rects.size(), 3u);
  EXPECT_EQ(list.bg_rects[0].w, 16);
  EXPECT_EQ(list.bg_rects[1].w, 8);
  EXPECT_EQ(list.bg_rects[2].x, 24);
  // The space in column 2 has a background but no glyph, which leaves x, y and z.
  ASSERT_EQ(list.glyphs.size(), 3u);
  EXPECT_EQ(list.glyphs[1].color, p.background);  // under the cursor
  EXPECT_EQ(list.glyphs[0].color, p.foreground);
  std::vector<BgRect> sel;
  // Runs from column 3 of row 0 to column 1 of row 2: one cell is 8 wide, the full middle row 32,
  // and the two cells of the last row 16.
  append_selection_rects(sel, s, {3, 0, 1, 2}, p.selection, 8, 16);
  ASSERT_EQ(sel.size(), 3u);
  EXPECT_EQ(sel[0].x, 24);
  EXPECT_EQ(sel[0].w, 8);
  EXPECT_EQ(sel[1].w, 32);
  EXPECT_EQ(sel[2].w, 16);
}

}  // namespace
}  // namespace zelk_term_core
