#pragma once
// zelk intents: its record, as its reader fills it from the parsed values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::intents {

struct Query {
  std::optional<std::string> intent_type;
  std::int64_t since_hours = 0;
  std::size_t limit = 0;
  bool json = false;
};
struct Push {
  bool json = false;
};
struct Summary {
  std::int64_t since_hours = 0;
  std::size_t sample_per_type = 0;
  bool json = false;
};
using IntentsAction = std::variant<Query, Push, Summary>;
struct Intents {
  IntentsAction command;
};
Result<Intents> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::intents
