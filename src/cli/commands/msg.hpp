#pragma once
// zelk msg: its record, as its reader fills it from the parsed values.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::msg {

struct Send {
  std::string message;
  std::optional<std::string> to;
};
struct List {
  std::size_t limit = 0;
  bool json = false;
};
using MsgSubcommands = std::variant<Send, List>;
struct Msg {
  MsgSubcommands command;
};
Result<Msg> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::msg
