#pragma once
// The plain-language reports of the goal tools: how far a goal is built, from
// the structured proof (zelk_prove) or from the ledger's recorded outcome
// (zelk_goals_prove).

#include <string>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk::mcp {

// "Couldn't check "{goal}" yet: {error}" when the proof reports an error,
// else the headline, an empty line and one line per check.
std::string prove_report(std::string_view goal, const Json& proof);

// The same from the ledger's outcome (an empty object when it printed none),
// closed by the line of the recorded run.
std::string goals_prove_report(std::string_view goal, const Json& outcome);

}  // namespace zelk::mcp
