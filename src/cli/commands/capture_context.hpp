#pragma once
// zelk capture-context: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::capture_context {

struct CaptureContext {
  bool force = false;
};
Result<CaptureContext> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::capture_context
