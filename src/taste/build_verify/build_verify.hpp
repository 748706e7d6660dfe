#pragma once
// The project's own build and type checks, found by their marker files in the
// directory and run one after another within one time budget. A check that
// outlives the budget is killed with its whole process group, so no compiler
// it started is left running.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::build_verify {

struct CheckResult {
  std::string name;
  std::string status;  // "green", "red" or "timeout"
  std::uint64_t duration_ms = 0;
  std::optional<std::string> stderr_tail;
};
Json to_json(const CheckResult& r);

struct BuildStatus {
  std::string status;  // "skipped", "red", "timeout" or "green"
  std::vector<CheckResult> checks;
  std::uint64_t total_ms = 0;
};

// The checks of the context's directory; programs are found on the context's PATH.
BuildStatus verify(const repo::Context& ctx, std::uint64_t budget_secs);

// "1.5s", "250ms", "12µs", "7ns": the compact notation of a duration.
std::string compact_duration(std::chrono::nanoseconds d);

}  // namespace zelk::build_verify
