// zelk subagents: the Task-tool workers of a session. Run from hooks, so it never fails.

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/app.hpp"
#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "config/config.hpp"
#include "history/subagents/subagents.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"

namespace zelk::app::cmd::subagents {

// Lists the workers found beside a session's transcript, as JSON or as an indented table, and with
// `--push` also reports each of them to the cloud. The runs are read once and serve both the
// listing and the push. There is no read step or record here: run takes its values straight from
// the matches. Its return paths all give success, which keeps a hook that calls it from failing.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("subagents")
      .about("What ran inside a session: every Task-tool worker the agent spawned.\n\n"
             "Claude Code keeps a worker's transcript beside the session's, in a `<session-id>/subagents/` "
             "directory, with a sidecar naming what kind of worker it was and what its parent asked it for. Nothing "
             "read that until now, which is why a worker's edits arrived in the console anonymous — filed under "
             "the session, with no way to tell which worker did them.")
      .arg(Arg::option("session").help("The session the workers belong to. Only used for `--push`"))
      .arg(Arg::option("transcript", cli::Kind::Path).required().help(
          "The session's own transcript. Its sub-agent directory is the sibling this reads"))
      .arg(Arg::flag("json").help("Print the runs as JSON instead of a table"))
      .arg(Arg::flag("push").help(
          "Also tell the cloud about each run, so the console can show the chain of command rather than a flat "
          "list of edits"));
}

// Reading the runs comes first: the table, and only after it the check of `--push`.
Exit run(Context& ctx, const cli::Matches& m) {
  // Joining onto the working directory resolves a relative transcript path; an absolute one
  // replaces the directory altogether.
  const auto runs = zelk::subagents::runs_of(ctx.process.cwd / m.text("transcript"));
  // Tested before the empty case, so a session without workers still prints a valid empty array
  // under `--json` rather than the sentence.
  if (m.flag("json")) {
    Json rows = Json::array();
    for (const auto& r : runs) rows.push_back(r.to_json());
    std::cout << json::dump_pretty(rows) << "\n";
  } else if (runs.empty()) {
    std::cout << "no sub-agents ran in this session\n";
  } else {
    std::cout << runs.size() << " sub-agent(s) — " << m.text("transcript") << "\n";
    for (const auto& r : runs) {
      std::string indent;
      // Two spaces per level, with depth 0 treated as 1: depths 0 and 1 both indent by two spaces,
      // depth 3 by six.
      for (std::uint64_t d = 0; d < std::max<std::uint64_t>(r.spawn_depth, 1); ++d) indent += "  ";
      std::cout << indent << styled(ctx.colour_stdout, "\x1b[36m", r.agent_type) << " "
                << (r.description.empty() ? std::string("—") : r.description) << "  "
                << styled(ctx.colour_stdout, "\x1b[2m", r.agent_id) << "\n";
    }
  }
  // The listing has to be out before the message below, which goes to standard error through
  // stdio.
  std::cout.flush();
  if (!m.flag("push")) return Exit::success();
  const auto session = m.opt_text("session");
  if (!session) {
    // The name is printed with an explicit length, so it need not end in a null character.
    std::fprintf(stderr, "zelk %.*s: --push needs --session\n", static_cast<int>(ctx.command.size()),
                 ctx.command.data());
    return Exit::success();
  }
  const config::ZelkConfig cfg = config::ConfigDerudur::load(ctx.process);
  const zelk::transcript_sync::Cloud cloud{cloud_endpoint::origin_or_public(ctx.process, cfg.cloud_url),
                                           cloud_endpoint::token(ctx.process, cfg.cloud_api_token)};
  // The checkout the command runs in; outside one (or in a bare one) the directory itself.
  std::filesystem::path repo_path = ctx.process.cwd;
  if (auto repo = git::open(ctx.process.cwd, git::Search::upwards); repo)
    if (auto work = git::workdir(repo->get())) repo_path = *work;
  // A push that is not accepted only goes uncounted and the rest are still sent: with three runs
  // and one refused, the line reads "pushed 2/3" and the exit is still success.
  std::size_t accepted = 0;
  for (const auto& r : runs)
    if (zelk::subagents::push(ctx.process, cloud, *session, r, std::nullopt, repo_path)) ++accepted;
  std::cout << "pushed " << accepted << "/" << runs.size() << "\n";
  return Exit::success();
}

}  // namespace zelk::app::cmd::subagents
