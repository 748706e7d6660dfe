// zelk impact: the blast radius of deleting or changing one symbol.

#include <cstdio>

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/impact.hpp"
#include "cli/commands/reading.hpp"
#include "code/impact/impact.hpp"
#include "code/parser/services.hpp"
#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::app::cmd::impact {

// Reports what depends on one symbol, as JSON or as text. run finds the repository root, rewrites
// the file argument relative to it, hands both to the deletion analysis and writes the rendered
// result in one piece.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("impact")
      .about("Blast radius for one symbol — who depends on it and which user-facing features ride on it, from "
             "the reverse call graph. No AI tokens. Powers the \"N things depend on this\" pre-flight before "
             "a surgical Rewind, so you see the fallout *before* you restore")
      .arg(Arg::positional("symbol").required().help(
          "The symbol (function / class name) you're about to change or revert"))
      .arg(Arg::positional("file").required().help("The file that declares it. Repo-relative or absolute"))
      .arg(Arg::flag("json"));
}

Result<Impact> read(const cli::Matches& m) {
  Impact r;
  ZELK_TAKE(r.symbol, reading::text(m, "symbol"));
  ZELK_TAKE(r.file, reading::text(m, "file"));
  r.json = m.flag("json");
  return r;
}

namespace {

// An absolute path under the root becomes the rest below it; anything else is kept.
std::string fix_file(const std::filesystem::path& root, const std::string& file) {
  const std::filesystem::path p(file);
  // A relative path is kept as typed, so from a subdirectory it must still be written from the
  // repository root.
  if (!p.is_absolute()) return file;
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  if (r != root.end()) return file;
  std::filesystem::path rest;
  for (; q != p.end(); ++q) rest /= *q;
  return json::utf8_lossy(rest.string());
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto args = read(m);
  if (!args) return Exit::error(args.error().message);
  const std::filesystem::path cwd = process_edge::cwd();
  // Without a repository around it, the current directory serves as the root.
  const std::filesystem::path root = repo::find_root(cwd, cwd).value_or(cwd);
  const std::string file = fix_file(root, args->file);

  zelk::impact::ImpactEnv env;
  env.now_ms = process_edge::now_ms();
  env.scan.working_directory = cwd.string();
  env.scan.ecosystem = parser::detect_ecosystem(cwd);
  // The analysis takes a list of symbols; this command gives it exactly one.
  const auto result = zelk::impact::analyze_deletion(root, file, {args->symbol}, env);
  std::string out = args->json ? json::dump_pretty(zelk::impact::to_json(result)) + "\n"
                               : zelk::impact::render_text(result, args->symbol, file, ctx.colour_stdout);
  process_edge::write_stdout(out);
  return Exit::success();
}

}  // namespace zelk::app::cmd::impact
