#pragma once
// `zelk usage`: the front of token-usage and cost accounting. It pushes this
// machine's daily spend, sets budget caps, and reports usage (per session,
// per developer or per plan) as text, JSON or CSV. The caps are this
// command's own work, kept in the global configuration; the report, its
// export and the budget alerts are the usage report's. Jobs not here yet
// are named in the outcome.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "session/session_store/session_store.hpp"
#include "session/usage_push/usage_push.hpp"
#include "zelk/repo.hpp"

namespace zelk::usage_cmd {

struct Args {
  std::string period = "today";
  bool json = false;
  bool project = false;
  bool plan = false;
  std::optional<double> budget_daily;
  std::optional<double> budget_weekly;
  std::optional<double> budget_session;
  std::optional<std::string> export_path;
  bool by_dev = false;
  bool push = false;
  std::optional<std::uint64_t> push_days;
};

struct Setup {
  const repo::Context& context;
  const session::SessionDerudur& store;
  std::ostream& out;
  std::ostream& err;
  bool colour = false;
  bool err_colour = false;
  // The sender of the usage push, bound to the cloud address and token; it
  // fails when there is no token.
  std::function<Result<usage_push::Post>()> connect;
  // The plan usage report of a window (it reads the agents' histories),
  // printed, as JSON or exported; gives the status.
  std::function<int(std::uint64_t window)> plan;
};

struct Outcome {
  int status = 0;
  // The service the command stopped at, when it is not built: nothing after
  // it ran.
  std::optional<std::string> absent;
};

// The window of a period in seconds ("all": the largest value); none for a
// period that is not one of today, day, week, month, all.
std::optional<std::uint64_t> window_seconds(std::string_view period);

Outcome run(const Setup& setup, const Args& args);

}  // namespace zelk::usage_cmd
