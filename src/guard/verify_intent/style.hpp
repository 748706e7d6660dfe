#pragma once
// Terminal styles of the intent-gate commands, switched by one flag the
// program's edge decides (colour allowed on the stream being written).

#include <string>
#include <string_view>

namespace zelk::verify_intent {

struct Style {
  bool colour = false;

  std::string wrap(std::string_view code, std::string_view text) const {
    if (!colour) return std::string(text);
    std::string out;
    out.append("\x1b[").append(code).append("m").append(text).append("\x1b[0m");
    return out;
  }
  std::string bold(std::string_view t) const { return wrap("1", t); }
  std::string dim(std::string_view t) const { return wrap("2", t); }
  std::string red(std::string_view t) const { return wrap("31", t); }
  std::string green(std::string_view t) const { return wrap("32", t); }
  std::string yellow(std::string_view t) const { return wrap("33", t); }
  std::string bold_red(std::string_view t) const { return wrap("1;31", t); }
  std::string bold_green(std::string_view t) const { return wrap("1;32", t); }
  std::string bold_yellow(std::string_view t) const { return wrap("1;33", t); }
};

// A label padded with blanks to 34 columns, then the value.
std::string detail_line(std::string_view label, std::string_view value);

}  // namespace zelk::verify_intent
