#pragma once
// zelk resume: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::resume {

struct Resume {
  std::optional<std::string> branch;
  bool keep = false;
};
Result<Resume> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::resume
