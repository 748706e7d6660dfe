#pragma once
// zelk memory: its record, as its reader fills it from the parsed values.

#include "memory/memory_cmd/memory_cmd.hpp"
#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::memory {

struct Memory {
  zelk::memory::cli::MemoryAction command;
};
Result<Memory> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::memory
