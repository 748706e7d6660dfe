/*
 * Keeps the HUD's position between runs as a small JSON object and converts stored coordinates to
 * window pixels. Writing drops fractions, reading accepts any JSON number, and each failure on the
 * way in ends as "no position".
 */
#include "hud/hud_pos.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk_shell::hud {

std::optional<std::filesystem::path> pos_file(const std::optional<std::filesystem::path>& home) {
  if (!home) return std::nullopt;
  return *home / ".zelk" / "hud-pos.json";
}

// Doubled braces are fmt's escape for literal ones. Fractions are cut toward zero, so 12.9 and
// -3.7 give {"x":12,"y":-3}.
std::string pos_text(double x, double y) {
  return fmt::format("{{\"x\":{},\"y\":{}}}", static_cast<long long>(x), static_cast<long long>(y));
}

std::optional<std::pair<double, double>> read_pos(const std::filesystem::path& file) {
  auto text = zelk::fs::read_file(file);
  if (!text) return std::nullopt;
  auto v = zelk::json::parse(*text);
  if (!v || !v->is_object()) return std::nullopt;
  auto x = v->find("x"), y = v->find("y");
  if (x == v->end() || y == v->end() || !x->is_number() || !y->is_number()) return std::nullopt;
  return std::pair{x->get<double>(), y->get<double>()};
}

void write_pos(const std::filesystem::path& file, double x, double y) {
  zelk::fs::WriteOptions options;
  options.durable = false;
  // An unsaved position only means the HUD opens where the window system puts it.
  (void)zelk::fs::write_bytes(file, pos_text(x, y), options);
}

// The limits are tested before the cast because converting an out-of-range double to int is
// undefined. NaN needs its own test, since it compares false with both limits.
int to_pixel(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace zelk_shell::hud
