#pragma once
// zelk attest: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::attest {

struct Verify {
  std::string block_id;
  bool no_rekor = false;
  bool json = false;
};
struct List {
  bool json = false;
  std::optional<std::string> human;
  std::optional<std::string> intent_type;
};
struct Share {
  bool json = false;
};
using AttestAction = std::variant<Verify, List, Share>;
struct Attest {
  AttestAction command;
};
Result<Attest> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::attest
