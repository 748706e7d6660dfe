#pragma once
// The configured language model as the content provider that the atlas's
// refinement and the goal prover ask: a role outside the four is `fallback`,
// and the client's warning lines go to `warnings`.

#include <iosfwd>
#include <string>
#include <string_view>

#include "code/atlas/atlas.hpp"
#include "orchestrate/vuv/vuv.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::vuv {

class ProviderModel final : public atlas::ContentProvider {
 public:
  ProviderModel(const repo::Context& context, ModelRole fallback, std::ostream& warnings, bool colour)
      : context_(context), fallback_(fallback), warnings_(warnings), colour_(colour) {}

  Result<std::string> generate_content(std::string_view system, std::string_view user, int role,
                                       double temperature) override;

 private:
  const repo::Context& context_;
  ModelRole fallback_;
  std::ostream& warnings_;
  bool colour_;
};

}  // namespace zelk::vuv
