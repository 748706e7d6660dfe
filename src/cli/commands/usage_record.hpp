#pragma once
// zelk usage-record: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::usage_record {

struct UsageRecord {
  std::string session;
  std::string agent;
  std::optional<std::string> model;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache = 0;
};
Result<UsageRecord> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::usage_record
