#pragma once
// zelk merge-driver: its record, as its reader fills it from the parsed values.

#include <cstddef>
#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::merge_driver {

struct MergeDriver {
  std::optional<std::string> base;
  std::optional<std::string> ours;
  std::optional<std::string> theirs;
  std::optional<std::string> path;
  std::size_t marker_size = 0;
  bool install = false;
  bool uninstall = false;
  bool status = false;
  bool json = false;
};
Result<MergeDriver> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::merge_driver
