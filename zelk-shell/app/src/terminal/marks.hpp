#pragma once
// Command marks in a terminal's output: the OSC 133 prompt-marking sequences
// that the shell integration makes bash and zsh send (A before the prompt, B
// where the user's typing begins, C before a command runs, D with its exit
// status), and the command line the shell echoed between B and C.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/json.hpp"
#include "zelk_term_core/scanner.hpp"

namespace zelk_shell::terminal {

enum class MarkKind : std::uint8_t { prompt_start, command_start, command_end };
std::string_view mark_kind_name(MarkKind kind);

struct ParsedMark {
  std::optional<std::string> text;
  std::optional<std::int32_t> exit_code;
  MarkKind kind = MarkKind::prompt_start;
  bool operator==(const ParsedMark&) const = default;
};

// The receiver of the scanner's output. The command line is the text the
// shell's line editor leaves between B and C: printed characters at a cursor
// that backspace and the cursor and erase sequences of line editors move and
// cut (zsh, for one, redraws the first character it echoes), so an edited
// line is recorded as it finally stood.
class MarkParser final : public zelk_term_core::Performer {
 public:
  void print(char32_t c) override;
  void execute(std::uint8_t byte) override;
  void csi_dispatch(std::span<const std::uint16_t> params, std::string_view intermediates, bool ignored,
                    char final) override;
  void osc_dispatch(std::span<const std::string_view> params, bool bell) override;

  // The marks found since the last call, oldest first; the list is left empty.
  std::vector<ParsedMark> take_marks();

 private:
  std::string line() const;
  void clear_line();

  std::u32string buffer_;
  std::size_t cursor_ = 0;
  std::vector<ParsedMark> marks_;
  std::optional<std::string> pending_;
  int phase_ = 0;  // 0 idle, 1 prompt, 2 typing, 3 running
};

// The exit status of a D mark: decimal, optional sign, 32-bit; anything
// else is 0.
std::int32_t parse_exit_status(std::string_view text);

}  // namespace zelk_shell::terminal
