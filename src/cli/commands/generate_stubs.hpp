#pragma once
// zelk generate-stubs: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::generate_stubs {

struct GenerateStubs {};
Result<GenerateStubs> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::generate_stubs
