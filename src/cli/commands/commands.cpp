// zelk commands: the full reference, grouped into four families.

#include <algorithm>
#include <array>
#include <cstdio>

#include <fmt/format.h>

#include "cli/app.hpp"
#include "zelk/text.hpp"

namespace zelk::app::cmd::commands {

cli::Command declare() {
  return cli::Command("commands")
      .about("The full command reference, grouped by Trace · Crew · Control")
      .arg(cli::Arg::flag("all").help("Include internal plumbing commands too"));
}

namespace {

constexpr std::array<std::string_view, 4> kHeadings = {
    "TRACE      capture, understand, rewind", "CREW       plan and execute with agents",
    "CONTROL    policy, governance, access", "MORE       everything else — sync, sessions, node, plugins, …"};

constexpr std::array<std::string_view, 18> kTrace = {
    "init", "enable", "disable", "status", "rewind", "save", "log-intent", "recall", "explain", "history",
    "intents", "intent-vs-actual", "review", "diff", "audit", "change-note", "restore", "replay"};
constexpr std::array<std::string_view, 14> kCrew = {"crew", "plan", "propose-plan", "execute", "orchestrate",
                                                    "symphony", "runner", "work", "task", "worktrees",
                                                    "goals", "activity", "subagent", "a2a-task"};
constexpr std::array<std::string_view, 13> kControl = {"access", "policy", "scope", "grant", "request-access",
                                                       "goal-trace", "pr-review", "doctor", "config", "attest",
                                                       "keys", "taste", "refs"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& a, std::string_view n) {
  return std::find(a.begin(), a.end(), n) != a.end();
}

std::size_t group_of(std::string_view name) {
  if (in(kTrace, name)) return 0;
  if (in(kCrew, name)) return 1;
  if (in(kControl, name)) return 2;
  return 3;
}

struct Entry {
  std::string name;
  std::string about;
  bool everyday;
};

}  // namespace

// The reference of a definition; public for the tests through the arm.
std::string render(const cli::Command& root, bool all, bool colour) {
  std::array<std::vector<Entry>, 4> groups;
  for (const cli::Command& c : root.subs()) {
    if (c.name() == "help") continue;
    if (c.is_hidden() && !all) continue;
    std::string about = c.short_about();
    about = std::string(zelk::text::trim_ascii(std::string_view(about).substr(0, about.find('\n'))));
    groups[group_of(c.name())].push_back({c.name(), about, is_everyday(c.name())});
  }
  std::string out = "\n";
  out += "  " + styled(colour, "\x1b[1m", "zelk — commands grouped by Trace · Crew · Control") + "\n";
  out += "  " + styled(colour, "\x1b[2m", "★ marks the everyday commands shown in `zelk --help`.") + "\n";
  for (std::size_t g = 0; g < groups.size(); ++g) {
    auto& entries = groups[g];
    if (entries.empty()) continue;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    std::size_t width = 0;
    for (const Entry& e : entries) width = std::max(width, e.name.size());
    out += "\n  " + styled(colour, "\x1b[1m\x1b[36m", kHeadings[g]) + "\n";
    for (const Entry& e : entries) {
      const std::string mark = e.everyday ? styled(colour, "\x1b[33m", "★") : " ";
      out += fmt::format("    {} {}{}  {}\n", mark, e.name, std::string(width - e.name.size(), ' '),
                         styled(colour, "\x1b[2m", e.about));
    }
  }
  out += "\n";
  const std::string help = styled(colour, "\x1b[36m", "zelk <command> --help");
  if (all) {
    out += fmt::format("  Run {} for details on any command.\n", help);
  } else {
    out += fmt::format("  Run {} for any command; {} also lists internal plumbing.\n", help,
                       styled(colour, "\x1b[36m", "zelk commands --all"));
  }
  out += "\n";
  return out;
}

Exit run(Context& ctx, const cli::Matches& m) {
  const cli::Command root = build_root();  // the full definition, not the shaped one
  std::fputs(render(root, m.flag("all"), ctx.colour_stdout).c_str(), stdout);
  return Exit::success();
}

}  // namespace zelk::app::cmd::commands
