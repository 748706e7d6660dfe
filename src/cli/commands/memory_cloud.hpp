#pragma once
// zelk memory-cloud: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::memory_cloud {

struct List {
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> limit;
  bool json = false;
};
// Either a local entry or a free text; the grammar refuses both together.
struct Push {
  std::optional<std::string> entry_id;
  std::optional<std::string> body;
  std::optional<std::string> title;
  std::optional<std::string> kind;
  std::optional<std::string> repo_full_name;
  bool json = false;
};
struct Retract {
  std::string entry_id;
  bool json = false;
};
using MemoryCloudAction = std::variant<List, Push, Retract>;
struct MemoryCloud {
  MemoryCloudAction command;
};
Result<MemoryCloud> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::memory_cloud
