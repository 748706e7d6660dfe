#pragma once
// zelk connect: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::connect {

struct Connect {
  std::optional<std::string> url;
  std::optional<std::string> code;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> fingerprint;
  bool accept_self_signed = false;
  bool no_browser = false;
};
Result<Connect> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::connect
