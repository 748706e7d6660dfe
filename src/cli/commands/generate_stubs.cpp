// zelk generate-stubs.

#include "cli/app.hpp"
#include "cli/commands/generate_stubs.hpp"

#include "code/stub/stub.hpp"
#include "zelk/fs.hpp"

namespace zelk::app::cmd::generate_stubs {

// Runs the stub generator on the process's working directory, prints the text it hands back and
// ends with its status.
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
  const auto done = zelk::stub::generate_stubs(ctx.process.cwd, ctx.colour_stdout);
  // Comes before the status: text that can't be written ends the command with 1.
  if (!fs::write_all(1, done.out)) return Exit::status(1);
  return Exit::status(done.status);
}

}  // namespace zelk::app::cmd::generate_stubs
