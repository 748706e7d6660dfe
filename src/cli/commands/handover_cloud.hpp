#pragma once
// zelk handover-cloud: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::handover_cloud {

struct List {
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> limit;
  bool json = false;
};
struct Push {
  std::string session_id;
  std::string agent_name;
  std::string summary;
  std::optional<std::int64_t> token_count;
  bool json = false;
};
using HandoverCloudAction = std::variant<List, Push>;
struct HandoverCloud {
  HandoverCloudAction command;
};
Result<HandoverCloud> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::handover_cloud
