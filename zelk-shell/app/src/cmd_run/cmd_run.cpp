#include "cmd_run/cmd_run.hpp"

#include <sys/stat.h>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk_shell::cmd_run {

std::optional<std::string> Disk::read(std::string_view relative) const {
  // Project files the detector reads are small; a huge one is not a manifest.
  auto text = zelk::fs::read_file(root / relative, {.max_bytes = std::size_t{16} << 20, .follow_links = true});
  if (!text || !zelk::json::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

bool Disk::exists(std::string_view relative) const {
  struct stat st {};
  return ::stat((root / relative).c_str(), &st) == 0;
}

}  // namespace zelk_shell::cmd_run
