#include "terminal/marks.hpp"

#include <charconv>

#include "zelk/json.hpp"

namespace zelk_shell::terminal {

namespace {
std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string_view mark_kind_name(MarkKind kind) {
  switch (kind) {
    case MarkKind::prompt_start: return "prompt_start";
    case MarkKind::command_start: return "command_start";
    case MarkKind::command_end: return "command_end";
  }
  return "prompt_start";
}

std::int32_t parse_exit_status(std::string_view text) {
  if (text.empty() || !zelk::json::is_valid_utf8(text)) return 0;
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return 0;
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

void MarkParser::print(char32_t c) {
  if (phase_ != 2) return;
  if (cursor_ < buffer_.size()) {
    buffer_[cursor_] = c;
  } else {
    buffer_.push_back(c);
  }
  ++cursor_;
}

void MarkParser::execute(std::uint8_t byte) {
  if (phase_ == 2 && byte == 0x08 && cursor_ > 0) --cursor_;
}

void MarkParser::csi_dispatch(std::span<const std::uint16_t> params, std::string_view intermediates, bool ignored,
                              char final) {
  if (phase_ != 2 || ignored || !intermediates.empty()) return;
  const std::size_t n = params.empty() || params[0] == 0 ? 1 : params[0];
  switch (final) {
    case 'D': cursor_ -= std::min(n, cursor_); break;
    case 'C':
      cursor_ += n;
      if (cursor_ > buffer_.size()) buffer_.resize(cursor_, U' ');
      break;
    case 'K':
      if (params.empty() || params[0] == 0) buffer_.resize(std::min(cursor_, buffer_.size()));
      break;
    case 'P':
      if (cursor_ < buffer_.size()) buffer_.erase(cursor_, std::min(n, buffer_.size() - cursor_));
      break;
    case '@':
      if (cursor_ <= buffer_.size()) buffer_.insert(cursor_, n, U' ');
      break;
    default: break;
  }
}

std::string MarkParser::line() const {
  std::string out;
  for (char32_t c : buffer_) zelk::json::append_utf8(out, c);
  return out;
}

void MarkParser::clear_line() {
  buffer_.clear();
  cursor_ = 0;
}

void MarkParser::osc_dispatch(std::span<const std::string_view> params, bool) {
  if (params.size() < 2 || params[0] != "133" || params[1].empty()) return;
  const std::string_view p1 = params[1];
  switch (p1.front()) {
    case 'A':
      phase_ = 1;
      clear_line();
      marks_.push_back({std::nullopt, std::nullopt, MarkKind::prompt_start});
      break;
    case 'B':
      phase_ = 2;
      clear_line();
      break;
    case 'C': {
      const std::string whole = line();
      std::string_view text = trim(whole);
      pending_ = text.empty() ? std::nullopt : std::optional<std::string>(std::string(text));
      phase_ = 3;
      marks_.push_back({pending_, std::nullopt, MarkKind::command_start});
      break;
    }
    case 'D': {
      std::string_view status;
      if (params.size() >= 3) {
        status = params[2];
      } else if (p1.size() >= 2 && p1[1] == '=') {
        status = p1.substr(2);
      } else {
        status = p1.substr(1);
      }
      marks_.push_back({std::exchange(pending_, std::nullopt), parse_exit_status(status), MarkKind::command_end});
      phase_ = 0;
      clear_line();
      break;
    }
    default:
      break;
  }
}

std::vector<ParsedMark> MarkParser::take_marks() { return std::exchange(marks_, {}); }

}  // namespace zelk_shell::terminal
