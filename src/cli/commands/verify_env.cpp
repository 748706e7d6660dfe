// zelk verify-env.

#include <iostream>

#include <fmt/format.h>

#include "cli/app.hpp"
#include "cli/commands/verify_env.hpp"
#include "config/config.hpp"
#include "guard/deploy_check/deploy_check.hpp"
#include "guard/staged_index/staged_index.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::app::cmd::verify_env {

// Checks the repository's tracked code against a list of dependencies forbidden for a target
// environment. Read collects the target names; run picks one, loads that environment's constraint
// file, opens the repository and compares the two. Without a constraint file or without findings
// the run succeeds. With findings, the configuration decides between a warning that still succeeds
// and a strict refusal with status 1.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("verify-env")
      .about("(Internal) Verify semantic safety")
      .hidden()
      .arg(Arg::option("target").short_flag('t'))
      .arg(Arg::positional("pos_target").var_args());
}

// Both ways of naming the target are kept apart here; run decides which one counts.
Result<VerifyEnv> read(const cli::Matches& m) {
  VerifyEnv r;
  r.target = m.opt_text("target");
  r.pos_target = m.texts("pos_target");
  return r;
}

// The tracked code of the repository checked against the environment's
// forbidden dependencies. The constraint file and the tracked files are read
// at the repository's top, wherever in it the command runs, so a run from a
// subdirectory judges the same code instead of finding no constraints there.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const bool c = ctx.colour_stdout;
  // The option wins over the positional, and only the first positional is used. With -t staging qa
  // the target is staging, with qa alone it is qa, and with nothing it is production.
  const std::string env = record->target       ? *record->target
                          : !record->pos_target.empty() ? record->pos_target.front()
                                                        : std::string("production");
  std::cout << fmt::format("{} {} {}\n", styled(c, "\x1b[1m", "🛡️ "),
                           styled(c, "\x1b[1m\x1b[36m", "Zelk Production Gatekeeper: Simulating Deployment to"),
                           styled(c, "\x1b[1m\x1b[33m", env));
  const repo::Context& context = ctx.process;
  // Falls back to the working directory when no repository root is known.
  const std::filesystem::path top = context.root.value_or(context.cwd);
  // The file name depends on the environment, so each target can have its own constraints.
  const std::string name = deploy_check::constraint_file_name(env);
  auto text = fs::read_file(top / name);
  if (!text) {
    std::cout << fmt::format("{} No constraint schema found at {}. Deployment allowed.\n",
                             styled(c, "\x1b[1m\x1b[32m", "✓"), name);
    std::cout.flush();
    return Exit::success();
  }
  auto constraints = json::parse(*text);
  // A constraint file that does not parse ends in an error. It is not treated like a file that is
  // absent, which would let the code pass unchecked.
  if (!constraints) return Exit::error(constraints.error().message);
  const std::vector<std::string> forbidden = deploy_check::forbidden_texts(*constraints);
  // What has been printed so far is flushed before the repository is opened, so it stays ahead of
  // any message on standard error.
  std::cout.flush();
  // Git names an alternative index in this variable, for example while it commits only some paths,
  // so it is handed on to the opening of the repository.
  auto repo = open_repo(top, context.var("GIT_INDEX_FILE"), ctx.colour_stderr);
  if (!repo) return Exit::error(repo.error().message);
  auto found = deploy_check::check_index(repo->get(), staged_index::root_of(repo->get()), forbidden);
  // A check that could not be completed is an error, kept apart from a check that found nothing.
  if (!found) return Exit::error(found.error().message);
  if (found->empty()) {
    std::cout << fmt::format("{} AST logic perfectly conforms to {} constraints. Safe to deploy.\n",
                             styled(c, "\x1b[1m\x1b[32m", "✓"), env);
    std::cout.flush();
    return Exit::success();
  }
  // The configuration is loaded only once there are violations, since it affects just how they are
  // reported and which status is returned.
  const config::ZelkConfig config = config::ConfigDerudur::load(context);
  const bool strict = config.strict_gatekeeper_mode;
  if (strict) {
    std::cout << fmt::format("{} Deployment Gatekeeper: Violation detected in Strict Mode. Commit blocked.\n",
                             styled(c, "\x1b[1m\x1b[31m", "🚨"));
  } else {
    std::cout << fmt::format("{} Deployment Gatekeeper: The AI logic contains forbidden calls for production.\n",
                             styled(c, "\x1b[1m\x1b[33m", "⚠️"));
  }
  for (const auto& v : *found) {
    std::cout << fmt::format("  {} {} calls forbidden dependency: {}\n", styled(c, "\x1b[2m", "↳"),
                             styled(c, "\x1b[33m", v.function), styled(c, "\x1b[31m", v.dependency));
  }
  // Outside strict mode the violations have been listed but the command still succeeds, so a hook
  // that goes by the status carries on.
  if (!strict) {
    std::cout << fmt::format("  {} This is a policy warning. The commit will proceed.\n",
                             styled(c, "\x1b[2m\x1b[3m", "↳"));
    std::cout.flush();
    return Exit::success();
  }
  // The lock counts only when both the hash and the salt are set. It changes the advice printed
  // below, not the status.
  const bool locked = config.strict_mode_passcode_hash && config.strict_mode_passcode_salt;
  if (locked) {
    std::cout << fmt::format("  {} Strict mode is passcode-locked (human must unlock from terminal).\n",
                             styled(c, "\x1b[34m", "💡"));
  } else {
    std::cout << fmt::format("  {} To allow these changes, set `strict_gatekeeper_mode: false` with `zelk config set "
                             "strict-mode false`\n",
                             styled(c, "\x1b[34m", "💡"));
  }
  std::cout.flush();
  // Reached only in strict mode with at least one violation; this status is what stops a caller
  // that checks it.
  return Exit::status(1);
}

}  // namespace zelk::app::cmd::verify_env
