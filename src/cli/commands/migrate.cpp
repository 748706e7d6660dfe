// zelk migrate.

#include "cli/app.hpp"
#include "cli/commands/migrate.hpp"

#include <chrono>
#include <iostream>

#include "setup/migrate/migrate.hpp"

namespace zelk::app::cmd::migrate {

// Imports instructions written for other AI tools into the shared AGENTS.md, or reports what would
// change. run finds the root from the working directory, passes it on with the apply switch and
// the current time, then renders the returned report as JSON or text.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("migrate")
      .about("Bring instructions from other AI IDEs into the shared AGENTS.md every agent reads "
             "(.cursorrules, .cursor/rules/, .windsurfrules, .clinerules, copilot-instructions, GEMINI.md). "
             "Reports by default; `--apply` writes. Source files are never modified")
      .arg(Arg::flag("apply").help(
          "Write the imported instructions into AGENTS.md (default is a read-only report of what would "
          "change)"))
      .arg(Arg::flag("json").help("Machine-readable JSON output"));
}

Result<Migrate> read(const cli::Matches& m) {
  Migrate r;
  r.apply = m.flag("apply");
  r.json = m.flag("json");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto opts = read(m);
  if (!opts) return Exit::error(opts.error().message);
  const auto root = ::zelk::migrate::find_root(ctx.process.cwd);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(ctx.process.now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which is held at 0; cast directly, -1 would
  // become 18446744073709551615.
  auto report = ::zelk::migrate::run_in(root, opts->apply, secs < 0 ? 0 : static_cast<std::uint64_t>(secs));
  if (!report) {
    std::cerr << "zelk migrate: " << report.error().message << "\n";
    std::cerr.flush();
    return Exit::status(1);
  }
  // The JSON rendering gets a newline added here, while the text rendering is printed as it comes.
  std::cout << (opts->json ? ::zelk::migrate::render_json(*report) + "\n" : ::zelk::migrate::render_text(*report));
  std::cout.flush();
  return Exit::success();
}

}  // namespace zelk::app::cmd::migrate
