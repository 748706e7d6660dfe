#pragma once
// The daily spend per model of this machine's Claude Code logs, and its push
// to the organisation's cost meter: one row per finished UTC day and model,
// in batches of 20, each row with a stable external id so that a re-run
// only adds what the service has not seen. No prompt, path or project name
// is sent.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::usage_push {

using Json = nlohmann::ordered_json;

struct DailyModelSpend {
  std::string date;  // YYYY-MM-DD, UTC
  std::string model;
  std::uint64_t messages = 0, input_tokens = 0, output_tokens = 0;
  std::uint64_t day_start = 0;
  double estimated_cost = 0;
};

// The list-price estimate of one log line.
double line_estimate(std::string_view model, std::uint64_t input, std::uint64_t output, std::uint64_t cache_read,
                     std::uint64_t cache_creation);

// Rows of the days before today from `since` on, by date then model.
std::vector<DailyModelSpend> daily_model_spend(const repo::Context& ctx, std::uint64_t since);

// Sends one request body and gives the service's reply.
using Post = std::function<Result<Json>(const Json& body)>;

struct PushResult {
  std::string developer_id;
  std::uint64_t recorded = 0, duplicate = 0, rejected = 0, sent = 0;
};

// `connect` gives the sender, or the reason there is none (no token); it is
// asked before anything is read.
Result<PushResult> push(const repo::Context& ctx, std::uint64_t days, const std::function<Result<Post>()>& connect);

}  // namespace zelk::usage_push
