#pragma once
// zelk change-note: its record, as its reader fills it from the parsed values.

#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::change_note {

struct ChangeNote {
  std::string sha;
  bool json = false;
};
Result<ChangeNote> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::change_note
