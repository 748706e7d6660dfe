#pragma once
// Token counts priced at the providers' list rates per 1,000 tokens.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "session/session_store/session_store.hpp"

namespace zelk::cost_reporter {

struct CostBreakdown {
  std::string model;
  std::uint64_t input_tokens = 0, output_tokens = 0, cache_read_tokens = 0, cache_creation_tokens = 0;
  double input_cost = 0, output_cost = 0, cache_cost = 0, cache_savings = 0, total_cost = 0;

  // "~$0.0081 (1200 in/300 out tokens, claude-sonnet)": the total to four decimals, the counts
  // and the model.
  std::string format_compact() const;
};

// The rates are those of the first family the model name contains (case
// matters), else the mid-range default.
CostBreakdown breakdown_for(std::string_view model, std::uint64_t input, std::uint64_t output,
                            std::uint64_t cache_read, std::uint64_t cache_creation);

// The session with that id, else the active one; nothing without a session
// or without token usage. The model defaults to "claude-sonnet".
std::optional<CostBreakdown> calculate_session_cost(const session::SessionDerudur& store,
                                                    const std::optional<std::string>& session_id);

}  // namespace zelk::cost_reporter
