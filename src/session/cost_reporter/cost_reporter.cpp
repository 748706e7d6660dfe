/*
 * Prices token counts by matching the model name against a fixed rate table.
 * calculate_session_cost picks a stored session and passes its counts to breakdown_for, which
 * fills each cost field and their total; format_compact then prints from those stored fields
 * without pricing anything again. Nothing is kept between calls.
 */
#include "session/cost_reporter/cost_reporter.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace zelk::cost_reporter {

std::string CostBreakdown::format_compact() const {
  return fmt::format("~${:.4f} ({} in/{} out tokens, {})", total_cost, input_tokens, output_tokens, model);
}

CostBreakdown breakdown_for(std::string_view model, std::uint64_t input, std::uint64_t output,
                            std::uint64_t cache_read, std::uint64_t cache_creation) {
  struct Rate {
    std::string_view family;
    double in, out;
  };
  // The order matters, since the first family found wins: "gpt-4o" must precede "gpt-4", and the
  // two longer gemini names must precede "gemini", or the shorter entry would take their models.
  static constexpr std::array<Rate, 9> kRates = {{{"opus", 0.015, 0.075},
                                                  {"sonnet", 0.003, 0.015},
                                                  {"haiku", 0.00025, 0.00125},
                                                  {"gpt-4o", 0.005, 0.015},
                                                  {"gpt-4", 0.01, 0.03},
                                                  {"gpt-3.5", 0.0005, 0.0015},
                                                  {"gemini-2.0-flash", 0.0001, 0.0004},
                                                  {"gemini-2.5-pro", 0.00125, 0.01},
                                                  {"gemini", 0.00025, 0.001}}};
  double in_rate = 0.003, out_rate = 0.015;
  for (const Rate& r : kRates)
    if (model.find(r.family) != std::string_view::npos) {
      in_rate = r.in;
      out_rate = r.out;
      break;
    }
  CostBreakdown b;
  b.model = std::string(model);
  b.input_tokens = input;
  b.output_tokens = output;
  b.cache_read_tokens = cache_read;
  b.cache_creation_tokens = cache_creation;
  b.input_cost = static_cast<double>(input) / 1000.0 * in_rate;
  b.output_cost = static_cast<double>(output) / 1000.0 * out_rate;
  const double read = static_cast<double>(cache_read) / 1000.0 * in_rate;
  // Cache writes cost 1.25 times the input rate and reads a tenth of it. At 0.003, 1000 written
  // and 10000 read give 0.00375 + 0.003 = 0.00675, with savings of 0.027 that stay out of the
  // total.
  b.cache_cost = static_cast<double>(cache_creation) / 1000.0 * in_rate * 1.25 + 0.1 * read;
  b.cache_savings = 0.9 * read;
  b.total_cost = b.input_cost + b.output_cost + b.cache_cost;
  return b;
}

std::optional<CostBreakdown> calculate_session_cost(const session::SessionDerudur& store,
                                                    const std::optional<std::string>& session_id) {
  std::optional<session::AgentSession> s;
  // An id that matches no session yields nothing; it does not fall back to the active session.
  if (session_id) {
    for (session::AgentSession& r : store.list_sessions())
      if (r.session_id == *session_id) {
        s = std::move(r);
        break;
      }
  } else {
    s = store.get_active_session();
  }
  if (!s || !s->token_usage) return std::nullopt;
  const session::TokenUsage& u = *s->token_usage;
  return breakdown_for(s->model_name.value_or("claude-sonnet"), u.input_tokens, u.output_tokens, u.cache_read_tokens,
                       u.cache_creation_tokens);
}

}  // namespace zelk::cost_reporter
