#pragma once
// zelk ask-user: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::ask_user {

struct AskUser {
  std::string question;
  std::string kind;
  std::optional<std::string> options;
};
Result<AskUser> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::ask_user
