#pragma once
// zelk doctor: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::doctor {

struct Doctor {
  bool json = false;
};
Result<Doctor> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::doctor
