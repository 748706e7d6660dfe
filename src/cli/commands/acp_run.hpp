#pragma once
// zelk acp-run: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <string>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::acp_run {

struct AcpRun {
  std::string cmd;
  std::vector<std::string> args;
  std::string prompt;
  std::uint64_t timeout = 0;
  bool json = false;
};
Result<AcpRun> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::acp_run
