#pragma once
// Where the HUD window was last: ~/.zelk/hud-pos.json, {"x":X,"y":Y}.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace zelk_shell::hud {

std::optional<std::filesystem::path> pos_file(const std::optional<std::filesystem::path>& home);
std::string pos_text(double x, double y);
// None for a missing or unreadable file, text that is not JSON, or an object
// whose x or y is missing or not a number.
std::optional<std::pair<double, double>> read_pos(const std::filesystem::path& file);
// Creates the directory and writes the file; errors are ignored.
void write_pos(const std::filesystem::path& file, double x, double y);
// A position as whole pixels: truncated toward zero, saturated, NaN as 0.
int to_pixel(double v);

}  // namespace zelk_shell::hud
