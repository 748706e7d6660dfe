#pragma once
// zelk snapshot-file: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::snapshot_file {

struct SnapshotFile {
  std::vector<std::string> paths;
  std::string trigger;
  std::string agent;
  std::optional<std::string> why;
  std::optional<std::string> session;
};
Result<SnapshotFile> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::snapshot_file
