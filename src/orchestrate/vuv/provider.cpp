#include "orchestrate/vuv/provider.hpp"

namespace zelk::vuv {

Result<std::string> ProviderModel::generate_content(std::string_view system, std::string_view user, int role,
                                                    double temperature) {
  const auto chosen = role >= 0 && role <= 3 ? static_cast<ModelRole>(role) : fallback_;
  auto text = vuv::generate_content(context_, system, user, chosen, static_cast<float>(temperature),
                                    Warnings{warnings_, colour_});
  if (!text) return fail("the language model gave no answer");
  return std::move(*text);
}

}  // namespace zelk::vuv
