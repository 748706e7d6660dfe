#pragma once
// zelk ws: its record, as its reader fills it from the parsed values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::ws {

struct Listen {
  std::uint64_t seconds = 0;
  std::size_t stop_after = 0;
  std::size_t expect_min = 0;
  std::optional<std::string> format;
};
using WsAction = std::variant<Listen>;
struct Ws {
  WsAction command;
};
Result<Ws> read(const cli::Matches& m);

// The frames that carry something: those whose text holds none of `"type":"heartbeat"`,
// `"type":"pong"`, `"type":"RAW"`, `"type":"ready"`, `"type":"RUN_STARTED"` (plain substring
// tests, spelled without spaces, so `"type": "heartbeat"` counts as a payload).
std::size_t payload_frames(const std::vector<std::string>& frames);

}  // namespace zelk::app::cmd::ws
