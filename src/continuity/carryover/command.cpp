#include "continuity/carryover/command.hpp"

#include <fmt/format.h>

#include "continuity/carryover/assemble.hpp"
#include "continuity/carryover/redact.hpp"
#include "continuity/carryover/render.hpp"
#include "intent/why/paint.hpp"
#include "zelk/json.hpp"

namespace zelk::continuity {

namespace stdfs = std::filesystem;

Result<void> run_carryover(const repo::Context& context, const CarryoverInputs& in, std::ostream& out) {
  repo::Context here = context;
  if (!in.repo.empty() && in.repo != ".") {
    std::error_code ec;
    stdfs::path given(in.repo);
    stdfs::path resolved = stdfs::canonical(given.is_absolute() ? given : context.cwd / given, ec);
    if (ec) return fail(fmt::format("--repo {}: {}", in.repo, ec.message()));
    if (!stdfs::is_directory(resolved, ec)) {
      return fail(fmt::format("chdir {}: {}", resolved.string(), std::make_error_code(std::errc::not_a_directory).message()));
    }
    repo::Context at = repo::Context::at(resolved);
    here.cwd = at.cwd;
    here.root = at.root;
  }
  auto mode = model::parse_mode(in.mode);
  if (!mode) return fail(fmt::format("--mode must be `full` or `semantic`, got `{}`", in.mode));

  assemble::AssembleOptions opts;
  opts.target_agent = in.agent;
  opts.since_hours = in.since_hours;
  opts.max_intents = 25;
  opts.max_checkpoints = 8;
  opts.max_nodes = 40;
  opts.mode = *mode;
  model::ZelkCarryover record = assemble::assemble(here, opts);
  if (!in.keep_raw) redact::redact_carryover(record);

  if (in.inject) {
    if (!in.agent) return fail("--inject requires --agent <name>");
    auto result = render::inject(record, *in.agent, here.cwd, here.var("PATH"));
    if (!result) return std::unexpected(result.error());
    if (in.json) {
      out << json::dump_pretty(result->to_json()) << "\n";
    } else {
      out << fmt::format("✓ {} {} (ZELK:RESUME section for {})\n", result->created ? "created" : "updated",
                         result->path, *in.agent);
      out << fmt::format("  → launch:  `{}`  (resumes from the injected context)\n", result->launch);
      out << fmt::format("  → auth:    {}\n", result->auth);
      if (!result->on_path) {
        out << fmt::format("  ⚠ `{}` not found on PATH — install it before launching\n", result->launch);
      }
    }
    return {};
  }
  if (in.json) {
    out << json::dump_pretty(record.to_json()) << "\n";
  } else {
    out << render::to_markdown(record);
  }
  return {};
}

void resume_injected(const repo::Context& context, bool keep, std::ostream& out, std::ostream& err, bool colour) {
  const why::Paint p{colour};
  auto blocks = render::find_resume_blocks(context.cwd);
  if (blocks.empty()) {
    out << "\n" << p.dim("↳") << " No injected carryover found in this repo.\n";
    out << "  " << p.dim("↳") << " A previous brain leaves one with: " << p.cyan("zelk carryover --inject --agent <name>")
        << "\n";
    out << "  " << p.dim("↳") << " Or resume a branch's session with: " << p.cyan("zelk resume <branch>") << "\n";
    return;
  }
  const render::ResumeBlock& first = blocks.front();
  const std::string name = stdfs::path(first.path).filename().string();
  out << "\n" << p.bold("🔄") << " " << p.wrap("1;36", "Resuming carryover injected for " + first.agent) << "\n\n";
  if (blocks.size() > 1) {
    out << "  " << p.wrap("34", "ℹ") << " " << blocks.size()
        << " context files carry a carryover; using the freshest (" << p.cyan(name) << ").\n\n";
  }
  out << first.body << "\n";
  if (keep) {
    out << "\n" << p.bold_green("✓") << " Left the ZELK:RESUME block in " << p.cyan(name) << " (--keep).\n";
    return;
  }
  auto consumed = render::consume(first.path, context.cwd);
  if (consumed) {
    out << "\n" << p.bold_green("✓") << " Consumed — cleared the carryover from " << p.cyan(name)
        << " so it won't re-trigger.\n";
  } else {
    err << "warn: could not clear carryover from " << name << ": " << consumed.error().message << "\n";
  }
}

}  // namespace zelk::continuity
