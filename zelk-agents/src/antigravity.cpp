// Antigravity provider.
#include <array>
#include <cstdlib>

#include "zelk_agents/approval.hpp"
#include "zelk_agents/providers.hpp"

namespace zelk_agents::antigravity {
namespace {

// Builds the agy command line for one request. A model found in the known table gets its effort as
// a suffix on the model name, chosen from the levels that model lists. Any other model is passed
// as given, with effort in a separate flag. Approval words come next, and --print with the prompt
// ends the list.
struct KnownModel {
  std::string_view name;
  std::vector<std::string_view> levels;
};

const std::vector<KnownModel>& known_models() {
  static const std::vector<KnownModel> models = {
      {"gpt-oss-120b", {"medium"}},
      {"gemini-3.1-pro", {"low", "high"}},
      {"gemini-3.8-flash", {"low", "medium", "high"}},
      {"gemini-3.7-flash", {"low", "medium", "high"}},
      {"gemini-3.6-flash", {"low", "medium", "high"}},
  };
  return models;
}

// Words other than low and high rank 1, the same as medium.
int level_rank(std::string_view level) {
  if (level == "low") return 0;
  if (level == "high") return 2;
  return 1;
}

// A fast request ranks lowest even when an effort is also set. Without either, the middle rank
// applies, and Max shares rank 2 with High.
int requested_rank(const InvokeRequest& request) {
  if (request.fast) return 0;
  if (!request.effort) return 1;
  switch (*request.effort) {
    case ReasoningEffort::Low:
      return 0;
    case ReasoningEffort::Medium:
      return 1;
    case ReasoningEffort::High:
    case ReasoningEffort::Max:
      return 2;
  }
  return 1;
}

// The level nearest to the requested rank; on equal distance the higher one,
// on a complete tie the earlier one.
std::string_view choose_level(const KnownModel& model, int wanted) {
  // The level list must not be empty. For gemini-3.1-pro and rank 1, low and high are both one
  // step away, so the tie rule gives high.
  std::string_view best = model.levels.front();
  for (std::string_view level : model.levels) {
    const int d = std::abs(level_rank(level) - wanted);
    const int best_d = std::abs(level_rank(best) - wanted);
    if (d < best_d || (d == best_d && level_rank(level) > level_rank(best))) best = level;
  }
  return best;
}

}  // namespace

zelk::Result<Invocation> Antigravity::build_invocation(const InvokeRequest& request) const {
  Invocation inv;
  inv.program = "agy";
  if (request.mode == InvokeMode::Pty) return inv;
  auto& args = inv.args;
  const KnownModel* known = nullptr;
  if (request.model) {
    for (const auto& m : known_models()) {
      // Only an exact name matches: gemini-3.1-pro-low, already suffixed, is treated as unknown
      // and gets no second suffix.
      if (m.name == *request.model) known = &m;
    }
  }
  if (known) {
    args.push_back("--model");
    args.push_back(fmt::format("{}-{}", *request.model, choose_level(*known, requested_rank(request))));
  } else {
    if (request.model) {
      args.push_back("--model");
      args.push_back(*request.model);
    }
    if (request.fast) {
      args.insert(args.end(), {"--effort", "low"});
    } else if (request.effort) {
      args.push_back("--effort");
      // Max has no word of its own here and is sent as high.
      args.emplace_back(*request.effort == ReasoningEffort::Max ? std::string_view("high")
                                                                : to_string(*request.effort));
    }
  }
  if (request.approval) {
    for (auto& a : antigravity_args(*request.approval)) args.push_back(std::move(a));
  }
  args.push_back("--print");
  args.push_back(request.prompt);
  return inv;
}

}  // namespace zelk_agents::antigravity
