#pragma once
// zelk grant: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::grant {

struct Issue {
  std::string op;
  std::string target;
  std::uint64_t ttl_mins = 0;
  bool no_pin = false;
};
struct List {
  bool json = false;
};
struct Revoke {
  std::string grant_id;
};
using GrantAction = std::variant<Issue, List, Revoke>;
struct Grant {
  GrantAction command;
};
Result<Grant> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::grant
