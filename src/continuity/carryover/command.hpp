#pragma once
// The body of `zelk carryover`: assemble, redact unless told not to, then
// print Markdown or JSON, or write the resume block into the target agent's
// instruction file and say how to start that agent.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "continuity/carryover/assemble.hpp"
#include "zelk/repo.hpp"
#include "zelk/error.hpp"

namespace zelk::continuity {

struct CarryoverInputs {
  std::string repo;  // empty or "." is the context's directory
  std::string mode;
  std::optional<std::string> agent;
  std::int64_t since_hours = 0;
  bool json = false;
  bool inject = false;
  bool keep_raw = false;
};

// The active agent session and its transcript as the session store of the
// context's checkout keeps them, for process `pid`.
std::unique_ptr<assemble::Sources> stored_sessions(const repo::Context& context, std::uint32_t pid);

// Nothing is printed when it fails.
Result<void> run_carryover(const repo::Context& context, const CarryoverInputs& inputs, std::ostream& out);

// The body of `zelk resume` without a branch: prints the freshest injected
// carry-over of the context's directory and removes it unless `keep`. A
// failed removal is a warning on `err`.
void resume_injected(const repo::Context& context, bool keep, std::ostream& out, std::ostream& err, bool colour);

}  // namespace zelk::continuity
