/*
 * Builds the node line the crew verbs print, and the coloured words in it. Stored text goes
 * through printable before paint, so the escape sequences in the finished line are the ones added
 * here. Priority and place markers print fixed words instead of the stored ones.
 */
#include "worklog/crew_cmd/crew_style.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "zelk/text.hpp"
#include "zelk/term.hpp"

namespace zelk::crew_cmd::style {

std::string paint(bool on, std::string_view sgr, std::string_view text) { return term::styled(on, sgr, text); }

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Read as unsigned, since a signed char would put UTF-8 bytes from 0x80 up below 0x20 and
    // replace them too.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      out += "\xEF\xBF\xBD";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string status(bool on, std::string_view s) {
  if (s == "working") return paint(on, kCyanBold, s);
  if (s == "completed") return paint(on, kGreenBold, s);
  if (s == "failed" || s == "rejected") return paint(on, kRedBold, s);
  if (s == "canceled") return paint(on, kDim, s);
  if (s == "submitted") return std::string(s);
  return paint(on, kYellow, s);
}

namespace {

std::string priority_marker(bool on, std::string_view p) {
  if (p == "critical") return paint(on, kRedBold, "critical");
  if (p == "high") return paint(on, kYellow, "high");
  if (p == "medium") return "medium";
  // An unknown priority such as "urgent" also shows as low.
  return paint(on, kDim, "low");
}

std::string place_marker(bool on, const std::optional<std::string>& place) {
  if (!place) return {};
  auto p = zelk_loop::normalize_place(*place);
  if (p == "cloud") return paint(on, kCyan, "  ☁ cloud");
  if (p == "local") return paint(on, kDim, "  ▪ local");
  // A place that normalises to neither word leaves no mark.
  return {};
}

std::string short_of(std::string_view id) {
  // "t-ab12" gives "ab12"; an id without the prefix stays whole.
  if (id.size() >= 2 && id.substr(0, 2) == "t-") return std::string(id.substr(2));
  return std::string(id);
}

}  // namespace

std::string node_line(bool on, const zelk_loop::LoopTask& t) {
  std::string line = fmt::format("  {}  {}  [{}] {}{}\n", paint(on, kYellowBold, printable(t.short_id())),
                                 paint(on, kBold, printable(t.title)), status(on, printable(t.status)),
                                 priority_marker(on, t.priority), place_marker(on, t.place));
  if (!t.depends_on.empty()) {
    std::vector<std::string> deps;
    // Dependency ids come from the node file as well, so they are cleaned before paint adds its
    // codes.
    for (const auto& d : t.depends_on) deps.push_back(printable(short_of(d)));
    line += fmt::format("       {} {}\n", paint(on, kDim, "depends on:"), paint(on, kDim, text::join(deps, ", ")));
  }
  return line;
}

}  // namespace zelk::crew_cmd::style
