#pragma once
// Terminal text styles that the caller switches on or off, for reports that
// take their colour as a setting rather than from the process: a report
// written to a pipe or with colour turned off gets the plain text.

#include <string>
#include <string_view>

namespace zelk::term {

struct Paint {
  bool on = false;

  std::string wrap(std::string_view code, std::string_view text) const {
    if (!on) return std::string(text);
    std::string out = "\x1b[";
    out += code;
    out += 'm';
    out += text;
    out += "\x1b[0m";
    return out;
  }
  std::string bold(std::string_view t) const { return wrap("1", t); }
  std::string dim(std::string_view t) const { return wrap("2", t); }
  std::string italic(std::string_view t) const { return wrap("3", t); }
  std::string red(std::string_view t) const { return wrap("31", t); }
  std::string bold_red(std::string_view t) const { return wrap("1;31", t); }
  std::string green(std::string_view t) const { return wrap("32", t); }
  std::string bold_green(std::string_view t) const { return wrap("1;32", t); }
  std::string yellow(std::string_view t) const { return wrap("33", t); }
  std::string bold_yellow(std::string_view t) const { return wrap("1;33", t); }
  std::string blue(std::string_view t) const { return wrap("34", t); }
  std::string cyan(std::string_view t) const { return wrap("36", t); }
  std::string bold_cyan(std::string_view t) const { return wrap("1;36", t); }
  std::string white(std::string_view t) const { return wrap("37", t); }
  std::string bold_white(std::string_view t) const { return wrap("1;37", t); }

  // The marks reports begin their lines with.
  std::string cross() const { return wrap("1;31", "✗"); }
  std::string tick() const { return wrap("1;32", "✓"); }
  std::string warn() const { return yellow("⚠"); }
  std::string dot() const { return dim("•"); }
  std::string info() const { return blue("ℹ"); }
  std::string arrow() const { return dim("↳"); }
};

}  // namespace zelk::term
