/*
 * Turns commit capture on and off for one working tree. Enabling checks for `.git`, prepares the
 * `.zelk` folder, installs the hook blocks and adds the tool gate, then prints a summary that
 * names the agents found on PATH. Disabling takes the blocks out of each listed hook, removes the
 * gate and, if given a context, uninstalls the agent integrations. Neither direction rolls back:
 * an error return leaves the steps already done in place.
 */
#include "setup/enable/capture_switch.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <system_error>

#include "setup/repo_setup/repo_setup.hpp"
#include "setup/tool_gate/agent_hook.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk/term.hpp"
#include "zelk_hooks/hook_installer.hpp"

namespace zelk::enable {

namespace stdfs = std::filesystem;
using zelk_hooks::HookInstaller;

namespace {

// Does not follow links, and accepts a file as well as a directory, so a linked worktree's `.git`
// file passes. A lookup error counts as absent.
bool exists_here(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(p, ec));
}


}  // namespace

// The agents form the outer loop, so the result follows the table and not the PATH order, and the
// `break` keeps a command found in two directories from being listed twice.
std::vector<std::string> detect_agents(const std::optional<std::string>& path_value) {
  static constexpr std::pair<std::string_view, std::string_view> kAgents[] = {
      {"claude", "Claude Code"}, {"codex", "Codex CLI"},     {"gemini", "Gemini CLI"}, {"cursor", "Cursor"},
      {"copilot", "Copilot CLI"}, {"opencode", "OpenCode"}, {"aider", "Aider"},
  };
  std::vector<std::string> found;
  if (!path_value) return found;
  std::vector<std::string_view> dirs;
  std::string_view rest = *path_value;
  // Cuts at each colon: "/a:/b" gives "/a" and "/b". An empty element is kept, and the command is
  // then looked up relative to the current directory, as a shell does for an empty PATH entry.
  for (;;) {
    const std::size_t colon = rest.find(':');
    dirs.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  for (const auto& [command, label] : kAgents) {
    for (auto d : dirs) {
      struct stat st{};
      const stdfs::path p = stdfs::path(std::string(d)) / command;
      // `stat` follows links, so a linked command counts. The executable bit is not tested, so
      // this shows that a file is present and not that it can run.
      if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        found.emplace_back(label);
        break;
      }
    }
  }
  return found;
}

std::string strip_blocks(std::string_view text) { return zelk_hooks::strip_blocks(text); }

// The order matters: `.git` is checked before anything is written, so a wrong folder gets no
// `.zelk`, and that folder must exist before its ignore file can be written. The first three setup
// steps are required and return their error.
Result<void> run(const stdfs::path& root, bool quiet, const std::optional<std::string>& program,
                 const std::optional<std::string>& path_value, std::ostream& out) {
  if (!exists_here(root / ".git"))
    return std::unexpected(Error{"Not a git repository. Run `git init` first, then `zelk enable`.", Reason::not_a_repository});
  if (auto made = fs::create_directories(repo::Layout(root).dir()); !made)
    return std::unexpected(Error{fmt::format("cannot create .zelk: {}", made.error().message), Reason::io});
  if (auto kept = repo_setup::ensure_zelk_gitignore(root, out); !kept)
    return std::unexpected(Error{fmt::format("cannot write .zelk/.gitignore: {}", kept.error().message), Reason::io});
  if (auto r = HookInstaller::enable(root, program, out); !r) return r;
  // The gate is optional. If it cannot be set up, capture still counts as on and the summary just
  // leaves out the live activity lines.
  const bool gate = tool_gate::ensure(root).has_value();
  // `quiet` drops only the summary below; the setup steps above were given `out` regardless.
  if (quiet) return {};
  out << "\n";
  out << fmt::format("{} Zelk capture is on.\n", term::bold(term::green("\u2713")));
  out << fmt::format("  Every commit now records a semantic checkpoint \u2014 {}, {}, {} \u2014 straight into git ({}).\n",
                     term::bold("what changed"), term::bold("why"), term::bold("by which agent"),
                     term::dim("refs/notes/zelk"));
  out << "  No MCP server, no agent setup. It just captures.\n";
  if (gate)
    out << fmt::format("  Live activity is on too \u2014 edits show on the {} as you work ({}).\n",
                       term::bold("Team Radar"), term::dim("zelk radar status"));
  const auto agents = detect_agents(path_value);
  if (!agents.empty()) {
    std::string list;
    for (const auto& a : agents) list += (list.empty() ? "" : ", ") + a;
    out << fmt::format("  Detected on your PATH: {}.\n", term::cyan(list));
  } else {
    out << fmt::format("  Works with any coding agent you run here \u2014 {}.\n",
                       term::dim("Claude Code, Cursor, Codex, Gemini, \u2026"));
  }
  out << "\n";
  out << fmt::format("  {}\n", term::dim("Next steps \u2014 Trace \u00b7 Crew \u00b7 Control:"));
  out << fmt::format("  {}   what's captured  {}\n", term::cyan("zelk status"), term::dim("\u00b7 zelk explain \u00b7 zelk rewind"));
  out << fmt::format("  {}     let agents do the work\n", term::cyan("zelk crew"));
  out << fmt::format("  {}   scoped access  {}\n", term::cyan("zelk access"), term::dim("\u00b7 zelk pr-review"));
  out << "\n";
  out << fmt::format("  {}  the full command reference\n", term::cyan("zelk commands"));
  out << fmt::format("  {}   turn capture back off\n", term::cyan("zelk disable"));
  out << "\n";
  out.flush();
  return {};
}

// Works through the hooks, the gate and the integrations in that order. Only a missing `.git` or a
// hook that cannot be cleaned ends the command with an error.
Result<void> disable(const stdfs::path& root, std::ostream& out,
                     const std::optional<integrations::InstallCtx>& integrations) {
  if (!exists_here(root / ".git")) return std::unexpected(Error{"Not a git repository.", Reason::not_a_repository});
  const stdfs::path dir = HookInstaller::hooks_dir(root);
  int cleaned = 0;
  for (auto name : kCleanedHooks) {
    auto removed = HookInstaller::remove_blocks(dir / name);
    // Stops at the first hook that fails; hooks earlier in the list stay cleaned, and the gate and
    // integrations are not touched.
    if (!removed) return std::unexpected(removed.error());
    // A false result means the hook had no block to take out, so it is left out of the count shown
    // to the user.
    if (!*removed) continue;
    ++cleaned;
  }
  auto removed = tool_gate::remove(root);
  // Both a successful call and a true result are needed before the gate is reported as removed.
  const bool gate = removed && *removed;
  if (integrations) {
    auto lines = integrations::uninstall_all(*integrations);
    // The hooks are already clean by now, so a failure here becomes a warning and the command goes
    // on to its summary.
    if (!lines) {
      out << fmt::format("  {} could not fully remove agent integrations: {}\n", term::yellow("\u26a0"),
                         lines.error().message);
    } else {
      for (const auto& line : *lines) out << fmt::format("  {} {}\n", term::green("\u2713"), line);
    }
  }
  out << "\n";
  // Either removal is enough for the "off" message, and each has its own line: with no hooks
  // cleaned but the gate removed, only the gate line is printed.
  if (cleaned > 0 || gate) {
    out << fmt::format("{} Zelk capture is off.\n", term::bold(term::green("\u2713")));
    if (cleaned > 0) out << fmt::format("  {} Cleaned Zelk's block from {} git hook(s).\n", term::dim("\u21b3"), cleaned);
    if (gate) out << fmt::format("  {} Removed the tool gate from .claude/settings.json.\n", term::dim("\u21b3"));
    out << fmt::format("  Your semantic history is preserved. Run {} to resume.\n", term::cyan("zelk enable"));
  } else {
    out << fmt::format("{} Zelk capture wasn't enabled here \u2014 nothing to remove.\n", term::blue("\u2139"));
  }
  out << "\n";
  out.flush();
  return {};
}

}  // namespace zelk::enable
