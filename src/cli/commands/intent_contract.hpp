#pragma once
// zelk intent-contract: its record, as its reader fills it from the parsed values.

#include <string>
#include <variant>
#include <vector>

#include "guard/verify_intent/contract_cmd.hpp"
#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::intent_contract {

// The approval's fields are the contract module's own arguments.
using Approve = ::zelk::verify_intent::ApproveArgs;
struct Show {
  bool json = false;
};
struct Amend {
  std::vector<std::string> approve_removal;
  bool json = false;
};
using IntentContractSubcommands = std::variant<Approve, Show, Amend>;
struct IntentContract {
  IntentContractSubcommands command;
};
Result<IntentContract> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::intent_contract
