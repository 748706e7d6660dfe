// zelk generate-stubs.

#include "cli/app.hpp"
#include "cli/commands/generate_stubs.hpp"

namespace zelk::app::cmd::generate_stubs {

cli::Command declare() {
  return cli::Command("generate-stubs")
      .about("(Internal) Create compiler-safe dummy logic for Enterprise RBAC")
      .hidden();
}

Result<GenerateStubs> read(const cli::Matches& m) {
  (void)m;
  return GenerateStubs{};
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::generate_stubs
