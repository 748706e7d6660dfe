// zelk atlas.

#include <cstdio>
#include <system_error>

#include <iostream>

#include "cli/app.hpp"
#include "orchestrate/vuv/provider.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/atlas.hpp"
#include "code/atlas/atlas.hpp"
#include "code/parser/services.hpp"
#include "zelk/fs.hpp"

namespace zelk::app::cmd::atlas {

// Declares the `atlas` command and gathers what the atlas builder needs: the options, the colour
// choices, the clock, the working directory and its detected ecosystem. The builder does its
// writing through two sinks and returns the exit status.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("atlas")
      .about("Build a human-readable directory of every symbol — features, components, atoms, and recurring "
             "patterns — written to .zelk/atlas.json + atlas.md")
      .arg(Arg::flag("ai").help("Layer LLM-polished one-line summaries on top of the structural ones"))
      .arg(Arg::flag("json").help("Emit the JSON registry to stdout instead of the terminal story"))
      .arg(Arg::flag("full").help(
          "Write the complete atlas.md directory; default caps each section and notes what it left out"));
}

// Reads three flags, each false when absent, so nothing here can fail; the `Result` keeps the
// shape `run` expects.
Result<Atlas> read(const cli::Matches& m) {
  Atlas r;
  r.ai = m.flag("ai");
  r.json = m.flag("json");
  r.full = m.flag("full");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto args = read(m);
  if (!args) return Exit::error(args.error().message);
  std::error_code ec;
  // The `error_code` form reports failure instead of throwing, for example when the current
  // directory has been deleted underneath the shell.
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) {
    (void)fs::write_all(2, styled(ctx.colour_stderr, "\x1b[1;31m", "atlas:") + " not inside a project directory\n");
    return Exit::status(1);
  }
  zelk::atlas::RunOptions o;
  o.ai = args->ai;
  o.json = args->json;
  o.full = args->full;
  o.colour_out = ctx.colour_stdout;
  o.colour_err = ctx.colour_stderr;
  zelk::atlas::AtlasEnv env;
  env.now_ms = process_edge::now_ms();
  env.scan.working_directory = cwd.string();
  env.scan.ecosystem = parser::detect_ecosystem(cwd);
  // The sinks write straight to descriptors 1 and 2, past stdio's buffer. Without this flush, text
  // already buffered would appear after the atlas output.
  std::fflush(stdout);
  zelk::atlas::Sinks sinks{[](std::string_view t) { (void)fs::write_all(1, t); },
                           [](std::string_view t) { (void)fs::write_all(2, t); }};
  // The refinement asks the configured provider; its warnings go to standard error.
  vuv::ProviderModel model(ctx.process, vuv::ModelRole::Researcher, std::cerr, ctx.colour_stderr);
  // The model is passed whether or not `--ai` was given; `o.ai` carries that choice.
  const int status = zelk::atlas::run(cwd, o, env, &model, sinks);
  return Exit::status(status);
}

}  // namespace zelk::app::cmd::atlas
