#pragma once
// zelk crdt: its record, as its reader fills it from the parsed values.

#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::crdt {

struct Status {};
struct Pull {};
using CrdtAction = std::variant<Status, Pull>;
struct Crdt {
  CrdtAction command;
};
Result<Crdt> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::crdt
