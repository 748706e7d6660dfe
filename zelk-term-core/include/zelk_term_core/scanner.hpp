#pragma once
// An escape-sequence scanner for terminal output, for the readers that follow
// the byte stream themselves (command marks, session readers) rather than
// keeping a screen. It splits the stream into printable characters (UTF-8
// decoded, invalid sequences as U+FFFD), control bytes, control sequences,
// escape sequences and operating-system commands, keeping its state between
// calls so a sequence split across reads is seen whole.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk_term_core {

// What the scanner hands over. Every callback has an empty default, so a
// reader overrides only what it looks at.
class Performer {
 public:
  virtual ~Performer() = default;
  virtual void print(char32_t) {}
  virtual void execute(std::uint8_t) {}
  // CSI: numeric parameters (an empty one is 0), intermediates, final byte.
  // `ignored` is set when the sequence held more than the scanner keeps.
  virtual void csi_dispatch(std::span<const std::uint16_t>, std::string_view, bool, char) {}
  virtual void esc_dispatch(std::string_view, bool, std::uint8_t) {}
  // An operating-system command split at ';'. Ended by BEL or by ESC '\'.
  virtual void osc_dispatch(std::span<const std::string_view>, bool) {}
};

class Scanner {
 public:
  // Bytes of one operating-system command that are kept; the rest of a
  // longer one is dropped, so an endless command costs no memory.
  static constexpr std::size_t kOscBuffer = 1024;
  static constexpr std::size_t kMaxParams = 32;
  static constexpr std::size_t kMaxIntermediates = 2;

  void advance(Performer& performer, std::uint8_t byte);
  void feed(Performer& performer, std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) advance(performer, b);
  }
  void feed(Performer& performer, std::string_view bytes) {
    for (char c : bytes) advance(performer, static_cast<std::uint8_t>(c));
  }

 private:
  enum class State : std::uint8_t {
    ground,
    escape,
    escape_intermediate,
    csi_entry,
    csi_param,
    csi_intermediate,
    csi_ignore,
    osc_string,
    dcs_entry,
    dcs_param,
    dcs_intermediate,
    dcs_passthrough,
    dcs_ignore,
    string_ignore,  // SOS, PM, APC
  };

  void clear();
  void param_digit(std::uint8_t byte);
  void param_separator();
  void collect(std::uint8_t byte);
  void finish_params();
  void osc_end(Performer& performer, bool bell);
  void utf8(Performer& performer, std::uint8_t byte);
  void flush_utf8(Performer& performer);

  State state_ = State::ground;
  std::vector<std::uint16_t> params_;
  std::uint32_t current_ = 0;
  bool have_current_ = false;
  std::string intermediates_;
  bool ignoring_ = false;
  std::string osc_;
  // A UTF-8 character being read in the ground state.
  char32_t code_ = 0;
  int need_ = 0;
  char32_t min_ = 0;
};

}  // namespace zelk_term_core
