#pragma once
// zelk capture-context: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::capture_context {

struct CaptureContext {
  bool force = false;
  // Set: only the staged record's note blob is stored ahead, in this git
  // directory (the process the capture starts for it).
  std::optional<std::string> store_blob_in;
};
Result<CaptureContext> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::capture_context
