#pragma once
// zelk verify-intent: its record, as its reader fills it from the parsed values.

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::verify_intent {

struct VerifyIntent {
  bool staged = false;
  bool json = false;
};
Result<VerifyIntent> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::verify_intent
