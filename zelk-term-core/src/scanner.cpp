/*
 * A byte-at-a-time state machine that splits terminal output into printed characters, control
 * bytes and escape sequences, and reports each to a Performer. What has been gathered so far lives
 * in members, so a sequence or a UTF-8 character may be cut anywhere between two calls. ESC clears
 * the parameters and intermediates, the following bytes fill them, and a final byte dispatches
 * them and returns to ground. Device-control strings are consumed without being reported.
 */
#include "zelk_term_core/scanner.hpp"

#include <algorithm>

namespace zelk_term_core {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
// Leaves out 0x18, 0x1a and 0x1b, which advance handles before it looks at the state.
bool is_execute(std::uint8_t b) { return b <= 0x17 || b == 0x19 || (b >= 0x1c && b <= 0x1f); }
}  // namespace

void Scanner::clear() {
  params_.clear();
  current_ = 0;
  have_current_ = false;
  intermediates_.clear();
  ignoring_ = false;
}

void Scanner::param_digit(std::uint8_t byte) {
  have_current_ = true;
  // Capping after every digit keeps the product small however many digits arrive: 99999 becomes
  // 65535.
  current_ = std::min<std::uint32_t>(current_ * 10 + (byte - '0'), 0xFFFF);
}

// A missing value is stored as 0, so "1;;3" gives 1, 0, 3. Values beyond kMaxParams are dropped
// and the sequence is flagged for the performer.
void Scanner::param_separator() {
  if (params_.size() >= kMaxParams) {
    ignoring_ = true;
  } else {
    params_.push_back(static_cast<std::uint16_t>(current_));
  }
  current_ = 0;
  have_current_ = false;
}

// Stores the value that no separator followed. "ESC[H" keeps an empty list, while "ESC[5;H" gives
// 5, 0.
void Scanner::finish_params() {
  if (have_current_ || !params_.empty()) param_separator();
}

// Private markers land here as well: "ESC[?7l" is dispatched with "?" as its intermediate and 7 as
// its parameter.
void Scanner::collect(std::uint8_t byte) {
  if (intermediates_.size() >= kMaxIntermediates) {
    ignoring_ = true;
  } else {
    intermediates_.push_back(static_cast<char>(byte));
  }
}

// Splits at each semicolon, so "133;D;0" gives three parts and an empty command gives one empty
// part. The parts are views into osc_, which is cleared right after the dispatch, so a performer
// must copy what it wants to keep.
void Scanner::osc_end(Performer& performer, bool bell) {
  std::vector<std::string_view> parts;
  std::string_view rest(osc_);
  for (;;) {
    auto at = rest.find(';');
    if (at == std::string_view::npos) {
      parts.push_back(rest);
      break;
    }
    parts.push_back(rest.substr(0, at));
    rest.remove_prefix(at + 1);
  }
  performer.osc_dispatch(parts, bell);
  osc_.clear();
}

void Scanner::flush_utf8(Performer& performer) {
  if (need_ > 0) {
    need_ = 0;
    performer.print(kReplacement);
  }
}

void Scanner::utf8(Performer& performer, std::uint8_t byte) {
  if (need_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      // Each continuation byte adds six bits: E5 AD 97 goes 0x5, 0x16D, 0x5B57.
      code_ = (code_ << 6) | (byte & 0x3F);
      if (--need_ == 0) {
        // min_ is the smallest value that needs this length, so an overlong form such as C0 80
        // (value 0, minimum 0x80) is replaced. Surrogates and values above 0x10FFFF are replaced
        // too.
        bool bad = code_ < min_ || code_ > 0x10FFFF || (code_ >= 0xD800 && code_ <= 0xDFFF);
        performer.print(bad ? kReplacement : code_);
      }
      return;
    }
    // A lead byte or ASCII cut the character short.
    flush_utf8(performer);
  }
  if (byte < 0x80) {
    performer.print(byte);
  } else if ((byte & 0xE0) == 0xC0) {
    code_ = byte & 0x1F, need_ = 1, min_ = 0x80;
  } else if ((byte & 0xF0) == 0xE0) {
    code_ = byte & 0x0F, need_ = 2, min_ = 0x800;
  } else if ((byte & 0xF8) == 0xF0) {
    code_ = byte & 0x07, need_ = 3, min_ = 0x10000;
  } else {
    performer.print(kReplacement);
  }
}

void Scanner::advance(Performer& performer, std::uint8_t b) {
  // Anywhere: CAN and SUB abort a sequence, ESC starts a new one. Inside an
  // operating-system command ESC is the start of its terminator.
  if (b == 0x18 || b == 0x1a) {
    // Flushed first, so the replacement character comes out ahead of the control.
    flush_utf8(performer);
    if (state_ == State::osc_string) osc_.clear();
    state_ = State::ground;
    performer.execute(b);
    return;
  }
  if (b == 0x1b) {
    flush_utf8(performer);
    // The command is dispatched on the ESC itself. The backslash after it is then read in the
    // escape state and reaches esc_dispatch as a sequence of its own.
    if (state_ == State::osc_string) osc_end(performer, false);
    state_ = State::escape;
    clear();
    return;
  }

  switch (state_) {
    case State::ground:
      if (need_ == 0 && is_execute(b)) {
        performer.execute(b);
      } else if (need_ > 0 && b < 0x80) {
        flush_utf8(performer);
        if (is_execute(b)) {
          performer.execute(b);
        } else if (b != 0x7f) {
          performer.print(b);
        }
      } else if (b == 0x7f) {
        // DEL is ignored.
      } else {
        utf8(performer, b);
      }
      return;

    case State::escape:
      // Controls inside a sequence take effect at once and leave the state alone, so the sequence
      // carries on after them.
      if (is_execute(b)) {
        performer.execute(b);
      } else if (b >= 0x20 && b <= 0x2f) {
        collect(b);
        state_ = State::escape_intermediate;
      } else if (b == '[') {
        state_ = State::csi_entry;
      } else if (b == ']') {
        osc_.clear();
        state_ = State::osc_string;
      } else if (b == 'P') {
        state_ = State::dcs_entry;
      } else if (b == 'X' || b == '^' || b == '_') {
        state_ = State::string_ignore;
      } else if (b >= 0x30 && b <= 0x7e) {
        // The introducers tested above fall within this range too, so their branches have to come
        // first.
        performer.esc_dispatch(intermediates_, ignoring_, b);
        state_ = State::ground;
      }
      return;

    case State::escape_intermediate:
      if (is_execute(b)) {
        performer.execute(b);
      } else if (b >= 0x20 && b <= 0x2f) {
        collect(b);
      } else if (b >= 0x30 && b <= 0x7e) {
        performer.esc_dispatch(intermediates_, ignoring_, b);
        state_ = State::ground;
      }
      return;

    case State::csi_entry:
    case State::csi_param:
      if (is_execute(b)) {
        performer.execute(b);
      } else if (b >= '0' && b <= '9') {
        param_digit(b);
        state_ = State::csi_param;
      } else if (b == ';' || b == ':') {
        param_separator();
        state_ = State::csi_param;
      } else if (b >= 0x3c && b <= 0x3f) {
        // Private markers belong at the start only.
        if (state_ == State::csi_entry) {
          collect(b);
          state_ = State::csi_param;
        } else {
          // A misplaced marker spoils the sequence: csi_ignore swallows the rest through its final
          // byte and dispatches nothing.
          state_ = State::csi_ignore;
        }
      } else if (b >= 0x20 && b <= 0x2f) {
        collect(b);
        state_ = State::csi_intermediate;
      } else if (b >= 0x40 && b <= 0x7e) {
        finish_params();
        performer.csi_dispatch(params_, intermediates_, ignoring_, static_cast<char>(b));
        state_ = State::ground;
      }
      return;

    case State::csi_intermediate:
      if (is_execute(b)) {
        performer.execute(b);
      } else if (b >= 0x20 && b <= 0x2f) {
        collect(b);
      } else if (b >= 0x30 && b <= 0x3f) {
        // Parameters may not follow an intermediate, so this sequence is dropped as well.
        state_ = State::csi_ignore;
      } else if (b >= 0x40 && b <= 0x7e) {
        finish_params();
        performer.csi_dispatch(params_, intermediates_, ignoring_, static_cast<char>(b));
        state_ = State::ground;
      }
      return;

    case State::csi_ignore:
      if (is_execute(b)) {
        performer.execute(b);
      } else if (b >= 0x40 && b <= 0x7e) {
        state_ = State::ground;
      }
      return;

    case State::osc_string:
      if (b == 0x07) {
        osc_end(performer, true);
        state_ = State::ground;
      } else if (b >= 0x20 || b == 0x09) {
        // Bytes past the buffer are dropped; the command still ends where
        // its terminator stands.
        if (osc_.size() < kOscBuffer) osc_.push_back(static_cast<char>(b));
      }
      return;

    case State::dcs_entry:
    case State::dcs_param:
    case State::dcs_intermediate:
      if (b >= 0x40 && b <= 0x7e) {
        state_ = State::dcs_passthrough;
      } else if (b >= 0x20 && b <= 0x3f) {
        state_ = State::dcs_param;
      }
      return;

    // No byte seen here ends the string, not even BEL; ESC, CAN and SUB leave these states before
    // the switch is reached.
    case State::dcs_passthrough:
    case State::dcs_ignore:
    case State::string_ignore:
      // Device-control and other strings are skipped to their ESC '\'.
      return;
  }
}

}  // namespace zelk_term_core
