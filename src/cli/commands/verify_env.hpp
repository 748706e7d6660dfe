#pragma once
// zelk verify-env: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::verify_env {

struct VerifyEnv {
  std::optional<std::string> target;
  std::vector<std::string> pos_target;
};
Result<VerifyEnv> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::verify_env
