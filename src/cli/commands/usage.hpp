#pragma once
// zelk usage: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::usage {

struct Usage {
  std::string period;
  bool json = false;
  bool project = false;
  bool plan = false;
  std::optional<double> budget_daily;
  std::optional<double> budget_weekly;
  std::optional<double> budget_session;
  std::optional<std::string> export_;
  bool by_dev = false;
  bool push = false;
  std::optional<std::uint64_t> push_days;
};
Result<Usage> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::usage
