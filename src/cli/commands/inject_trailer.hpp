#pragma once
// zelk inject-trailer: its record, as its reader fills it from the parsed values.

#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::inject_trailer {

struct InjectTrailer {
  std::string commit_msg_file;
};
Result<InjectTrailer> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::inject_trailer
