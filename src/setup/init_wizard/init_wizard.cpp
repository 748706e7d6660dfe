/*
 * Runs the setup wizard from the first banner to the closing summary. `run` makes sure a Git
 * repository exists, settles which agents to wire up, configures them, obtains a provider key,
 * installs the Git hooks, marks the checkout with `.zelk` and finally sees to the watcher daemon.
 * Agents travel between steps as indexes into `repo_setup::kAgentNames`. Questions go to the
 * terminal directly while progress goes to the `out` stream, so `out` is flushed before a
 * question. Trouble with an agent or the daemon is printed and passed over; failing hooks or a
 * failing `.zelk` end the run with status 1.
 */
#include "setup/init_wizard/init_wizard.hpp"
#include "setup/integrations/integrations.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <git2.h>

#include <fmt/format.h>
#include <system_error>

#include "config/config.hpp"
#include "setup/repo_setup/repo_setup.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/term.hpp"
#include "zelk/text.hpp"
#include "zelk_hooks/hook_installer.hpp"
#include "zelk_hooks/hooks.hpp"

namespace zelk::init_wizard {

namespace stdfs = std::filesystem;

namespace {

// ---- the terminal --------------------------------------------------------

// The longest answer kept; the rest of a longer line is dropped.
constexpr std::size_t kMaxAnswer = 64 * 1024;

// Talks to the controlling terminal itself, so questions still work when standard input or output
// is redirected. It owns the descriptor and closes it once, which is why copying is ruled out.
class Tty {
 public:
  // Without a controlling terminal the open fails and `fd_` is negative. Callers have to test ok()
  // before the first say() or line().
  Tty() : fd_(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)) {}
  ~Tty() {
    if (fd_ >= 0) ::close(fd_);
  }
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;
  bool ok() const { return fd_ >= 0; }
  bool say(std::string_view s) const { return fs::write_all(fd_, s); }
  // One line without its line feed; nullopt at end of input before any byte.
  std::optional<std::string> line(bool hidden = false) const {
    term::TypedLine l = term::read_line(fd_, hidden, kMaxAnswer);
    // An empty line and the end of input are different answers: Enter gives an empty string, which
    // ask_yes_no takes as the default, while end of input gives nullopt. Text cut off by the end
    // of input, such as `y` without a line feed, still counts.
    if (l.ended && l.text.empty()) return std::nullopt;
    return std::move(l.text);
  }

 private:
  int fd_;
};

// nullopt means the question could not be put or was not answered, which the caller must keep
// apart from a plain no. `def` decides what Enter means and which letter the prompt shows as a
// capital.
std::optional<bool> ask_yes_no(std::string_view prompt, bool def) {
  Tty tty;
  if (!tty.ok()) return std::nullopt;
  // Any other word brings the question up again. The loop cannot spin on a closed terminal, since
  // a failed write or the end of input leaves it.
  for (;;) {
    if (!tty.say(fmt::format("{} {} {} ", term::green("?"), term::bold(prompt), term::dim(def ? "(Y/n)" : "(y/N)"))))
      return std::nullopt;
    auto l = tty.line();
    if (!l) return std::nullopt;
    // Blanks and case do not matter: ` YES ` becomes `yes`.
    const std::string w = text::to_lower(text::trim(*l));
    if (w.empty()) return def;
    if (w == "y" || w == "yes") return true;
    if (w == "n" || w == "no") return false;
  }
}

// The menu: the names numbered, the answer numbers separated by commas or
// blanks; chosen in menu order.
std::vector<std::size_t> ask_agents() {
  // No terminal, a failed write and the end of input all give an empty choice, which run treats
  // like choosing nobody.
  Tty tty;
  if (!tty.ok()) return {};
  std::string menu = fmt::format("{} {}\n", term::green("?"),
                                 term::bold("Which AI Agents will be working in this repository? (Use space to select "
                                            "MULTIPLE, Enter to confirm)"));
  for (std::size_t i = 0; i < std::size(repo_setup::kAgentNames); ++i)
    menu += fmt::format("  {}. {}\n", i + 1, repo_setup::kAgentNames[i]);
  menu += term::dim("  numbers, separated by spaces or commas: ");
  if (!tty.say(menu)) return {};
  auto l = tty.line();
  if (!l) return {};
  // One flag per menu entry. This drops duplicates and restores menu order: `3 1 3` sets flags 2
  // and 0 and returns the indexes 0 and 2.
  std::vector<bool> picked(std::size(repo_setup::kAgentNames), false);
  std::string num;
  // Ends the number collected so far, if there is one. Several separators in a row are harmless
  // because an empty `num` returns at once.
  auto take = [&] {
    if (num.empty()) return;
    std::size_t n = 0;
    for (char c : num) n = n * 10 + static_cast<std::size_t>(c - '0');
    // Menu numbers start at 1, indexes at 0. Zero and numbers past the end of the menu are dropped
    // without a message.
    if (n >= 1 && n <= picked.size()) picked[n - 1] = true;
    num.clear();
  };
  // The added blank ends the last number; without it the 3 in `1,3` would be collected but never
  // taken.
  for (char c : *l + " ") {
    // At most three digits are gathered, so the sum in `take` stays below 1000 and cannot
    // overflow. Whatever is not a digit separates, letters included.
    if (c >= '0' && c <= '9' && num.size() < 3) num.push_back(c);
    else take();
  }
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < picked.size(); ++i)
    if (picked[i]) chosen.push_back(i);
  return chosen;
}

// ---- output --------------------------------------------------------------

std::string centred(std::string_view title) {
  // Lengths come from the bare title, before colour codes that take no room on screen are added.
  // An odd remainder goes to the right: ` INITIALIZATION WIZARD ` has 23 characters, leaving 57,
  // so 28 dashes stand before it and 29 after. A title of 80 or more gets none.
  const std::size_t width = 80;
  const std::size_t len = title.size();
  const std::size_t left = len >= width ? 0 : (width - len) / 2;
  const std::size_t right = len >= width ? 0 : width - len - left;
  return std::string(left, '-') + term::bold(term::blue(title)) + std::string(right, '-');
}

// Fills lines greedily and breaks at blanks. Pass plain text and colour the result, as run does,
// since escape codes would be counted as width. The last line has no line feed.
std::string wrap80(std::string_view text) {
  std::string outv, line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t sp = text.find(' ', start);
    const std::string_view word = text.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start);
    start = sp == std::string_view::npos ? text.size() : sp + 1;
    // The 1 is the blank that would join the word on. A line of 75 takes a word of 4, making 80,
    // but not one of 5. A word longer than 80 is not cut; it gets a line of its own.
    if (!line.empty() && line.size() + 1 + word.size() > 80) {
      outv += line + "\n";
      line.clear();
    }
    if (!line.empty()) line += " ";
    line += word;
  }
  return outv + line;
}

void banner(std::ostream& out) {
  static constexpr std::string_view kLetters[] = {
      "  ░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░",
      "  ░░████████████░░░░████████████░░░░████░░░░░░░░░░░░████░░░░████░",
      "  ░░░░░░░░░████░░░░░████░░░░░░░░░░░░████░░░░░░░░░░░░████░░████░░░",
      "  ░░░░░░░████░░░░░░░██████████░░░░░░████░░░░░░░░░░░░████████░░░░░",
      "  ░░░░░████░░░░░░░░░████░░░░░░░░░░░░████░░░░░░░░░░░░████░░████░░░",
      "  ░░░████░░░░░░░░░░░████░░░░░░░░░░░░████░░░░░░░░░░░░████░░░░████░",
      "  ░░████████████░░░░████████████░░░░████████████░░░░████░░░░░████",
      "  ░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░",
  };
  std::string b = "\n";
  for (auto l : kLetters) b += std::string(l) + "\n";
  b += "\n      S O V E R E I G N   S E M A N T I C   V A U L T";
  out << term::bold(term::cyan(b)) << "\n";
  out << fmt::format("\n{} {}\n\n", term::bold("\u2728"), term::bold(term::cyan("AI-Native Semantic Version Control")));
}

// Supplies the list of valid names for the message about an unknown `--agents` value.
std::string joined_names() {
  std::string s;
  for (auto n : repo_setup::kAgentNames) s += (s.empty() ? "" : ", ") + std::string(n);
  return s;
}

// ---- steps ---------------------------------------------------------------

void stamp_agent_hooks(const stdfs::path& root, const repo::Context& context, std::ostream& out) {
  const auto report = zelk_hooks::wire_agents_for_repo(root, context);
  const std::string ok = term::green("\u2713");
  if (report.claude) out << fmt::format("    {} Claude hooks stamped \u2014 edits here log intent on their own.\n", ok);
  if (report.gemini) out << fmt::format("    {} Gemini extension staged in ~/.gemini/extensions/.\n", ok);
  if (report.codex) out << fmt::format("    {} {}\n", ok, "Codex hooks stamped in ~/.codex/hooks.json.");
  if (report.kimi) out << fmt::format("    {} {}\n", ok, "Kimi hook added to ~/.kimi/config.toml.");
  if (report.opencode) out << fmt::format("    {} {}\n", ok, "OpenCode plugin staged in ~/.config/opencode/plugin/.");
  if (report.pi) out << fmt::format("    {} {}\n", ok, "Pi extension staged in ~/.pi/agent/extensions/.");
  // The two MCP flags have no line of their own above, but either one is enough to hold this
  // warning back. It appears when neither of them nor the Claude hooks succeeded, whatever the
  // other agents report.
  if (!report.shell_mcp && !report.repo_mcp && !report.claude)
    out << fmt::format("    {} Couldn't stamp the agent hooks here; Zelk's tools still work, but edits won't record "
                       "themselves.\n",
                       term::yellow("\u26a0\ufe0f"));
}

// Having no key is not an error: a script, a missing terminal and an empty answer all return
// success, and the wizard goes on. A key that was given but could not be saved is the failure
// reported to run.
Result<void> provider_key(bool interactive, const repo::Context& context, std::ostream& out) {
  const std::string provider = config::ConfigDerudur::get_active_provider(context);
  // A key that is already configured ends the step silently, so repeated runs do not ask again.
  if (config::ConfigDerudur::get_api_key(provider, context)) return {};
  out << fmt::format("\n{} Zelk requires an LLM backend for planning and arbitration.\n", term::blue("\u2139\ufe0f "));
  out << fmt::format("  {} Current Provider: {}\n", term::dim("\u21b3"), term::yellow(provider));
  if (!interactive) {
    out << fmt::format("  {} Non-interactive: skipping API key prompt. Set via: zelk config\n", term::blue("\u2139"));
    return {};
  }
  // The prompt bypasses `out` and goes straight to the terminal. Unflushed, the explanation above
  // could appear after the question.
  out.flush();
  std::string key;
  {
    // The inner scope closes the terminal before the configuration is updated. Trimming removes
    // blanks picked up when pasting, and the end of input becomes an empty key.
    Tty tty;
    if (tty.ok() &&
        tty.say(fmt::format("{} {} ", term::green("?"),
                            term::bold(fmt::format("Please provide your {} API Key (Securely vaulted locally)", provider)))))
      key = std::string(text::trim(tty.line(true).value_or("")));
  }
  if (key.empty()) return {};
  // The key goes into the record as it stands now, under the file's lock.
  auto saved = config::ConfigDerudur::update(context, [&](config::ZelkConfig& cfg) {
    // Each provider has its own field. The last branch takes whatever name is not matched before
    // it, so a new provider with a field of its own needs a branch here.
    if (provider == "openai") cfg.openai_api_key = key;
    else if (provider == "mercury") cfg.mercury_api_key = key;
    else if (provider == "anthropic") cfg.anthropic_api_key = key;
    else cfg.gemini_api_key = key;
  });
  if (!saved) return std::unexpected(saved.error());
  out << fmt::format("{} Key securely vaulted.\n", term::bold(term::green("\u2713")));
  return {};
}

// Follows the same switch as other colours, so plain output carries no escape codes.
std::string italic(std::string_view s) {
  return term::colour_enabled() ? "\x1b[3m" + std::string(s) + "\x1b[0m" : std::string(s);
}

void summary(std::ostream& out) {
  out << fmt::format("\n{} {}\n\n", term::bold("\U0001f680"), term::bold(term::green("Zelk is now protecting your repository.")));
  out << fmt::format("   {} Code normally. Zelk automatically intercepts `{}`.\n", term::bold(term::cyan("1.")),
                     italic("git commit"));
  out << fmt::format("   {} Every file save is tracked by the watcher daemon for `{}`.\n", term::bold(term::cyan("2.")),
                     italic("zelk rewind"));
  out << fmt::format("   {} Run `{}` to verify semantic integrity before pushing.\n", term::bold(term::cyan("3.")),
                     italic("zelk pr-review --base main"));
  out << fmt::format("\n{}\n\n", term::bold("Welcome to the age of Agentic Engineering."));
}

}  // namespace

// Says whether the daemon may start, given the value of ZELK_NO_DAEMON. Unset, blank, `0`, `no`
// and `false` allow it; other values forbid it. Surrounding blanks are ignored but case is not, so
// `1` and also `False` keep the daemon off.
bool autostart_allowed(const std::optional<std::string>& no_daemon) {
  if (!no_daemon) return true;
  const std::string_view v = text::trim(*no_daemon);
  return v.empty() || v == "0" || v == "no" || v == "false";
}

// Three kinds of outcome: 0 when setup went through or the user declined a repository, 1 when the
// checkout ends up unguarded after a message was printed, and an error for Git, key saving and
// baseline failures, which are left for the caller to report.
Result<int> run(const Options& options, const Env& env, std::ostream& out, std::ostream& err) {
  const stdfs::path& cwd = env.cwd;
  banner(out);

  // The repository, opened here and not searched for upwards.
  git::init();
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, cwd.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    out << fmt::format("{} {}\n", term::bold(term::yellow("\u26a0\ufe0f")), term::bold("No Git repository found in this directory."));
    out << fmt::format("  {} Zelk requires a Git repository to operate.\n\n", term::dim("\u21b3"));
    out.flush();
    // Without a terminal the question is not put and the answer stays empty, which the test below
    // treats like a no. A repository is therefore created after an explicit or default yes, not by
    // a script.
    const auto yes = env.interactive ? ask_yes_no("Would you like to initialize a Git repository here?", true)
                                     : std::optional<bool>();
    if (!yes || !*yes) {
      out << fmt::format("\n  {} Run {} inside a Git repository, or let Zelk create one.\n", term::blue("\U0001f4a1"),
                         term::cyan("zelk init"));
      return 0;
    }
    // The handle from creation is released at once and the repository opened again with the same
    // flags as above, so the rest of the function works on `raw` whichever way it came about.
    git_repository* made = nullptr;
    if (git_repository_init(&made, cwd.c_str(), 0) < 0)
      return std::unexpected(git::last_error("cannot initialise a repository"));
    git_repository_free(made);
    out << fmt::format("  {} Git repository initialized.\n\n", term::bold(term::green("\u2713")));
    if (git_repository_open_ext(&raw, cwd.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0)
      return std::unexpected(git::last_error("cannot open the repository"));
  }
  git::Repository repo(raw);
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, raw) < 0) return std::unexpected(git::last_error("cannot read the index"));
  git::Index index(raw_index);
  const std::size_t entries = git_index_entrycount(raw_index);
  // Counts index entries, so untracked files do not matter and a repository just created has 0.
  // Exactly 1000 does not trigger the notice. It is advice only: the run continues, and
  // `--force-baseline` silences it.
  if (entries > 1000 && !options.force_baseline) {
    const std::string cont = term::dim("\u21b3");
    out << fmt::format("{} {}\n", term::bold(term::yellow("\u26a0\ufe0f")), term::bold("Large repository detected!"));
    out << fmt::format("  {} Your project has {} files. Initializing Zelk may trigger\n", cont, entries);
    out << fmt::format("  {} 'Intent Poisoning' on your next commit as it baselines the logic.\n", cont);
    out << fmt::format("  {} Recommendation: Run {} to baseline without blocks.\n", cont,
                       term::cyan(italic("zelk init --force-baseline")));
    out << "\n";
  }
  out << fmt::format("{}\n\n", term::dim(wrap80(
                                   "Zelk is a parasitic engine that wraps standard Git. It tracks the mathematical logic "
                                   "of your codebase (ASTs) rather than text diffs, allowing you to intercept, secure, "
                                   "and semantically rewind AI agent decisions.")));
  out << centred(" INITIALIZATION WIZARD ") << "\n\n";

  // The agents.
  std::vector<std::size_t> chosen;
  // An explicit `--agents` wins over the menu, even at a terminal.
  if (options.agents) {
    auto parsed = repo_setup::parse_agent_choice(*options.agents);
    if (!parsed) {
      // Sends the buffered progress out first, so the error message appears after it when both
      // streams share a screen.
      out.flush();
      err << fmt::format("{} --agents: don't know {}. Pick from: {}, or `all` / `none`.\n", term::red("\u2717"),
                         term::cyan(parsed.error().message), joined_names());
      err.flush();
      // A script must not read this run as a guarded repository.
      return 1;
    }
    chosen = std::move(*parsed);
  } else if (env.interactive) {
    out.flush();
    chosen = ask_agents();
  } else {
    out << fmt::format("  {} No terminal to ask in, so no agent integrations were installed.\n", term::blue("\u2139"));
    out << fmt::format("    {} Name them and re-run: {}\n", term::dim("\u21b3"),
                       term::cyan("zelk init --agents \"claude code,gemini cli\""));
  }
  if (chosen.empty())
    out << fmt::format("  {} No agents selected \u2014 repository tracking only.\n", term::blue("\u2139"));

  // Integrations of the agents that have one (Claude Code, Gemini CLI, OpenCode).
  bool integration = false;
  for (auto i : chosen) integration = integration || i == 0 || i == 2 || i == 6;
  // An empty HOME counts as unset. Joined to an empty path, the settings locations would become
  // relative and land in the current directory.
  const std::optional<stdfs::path> home =
      env.home && !env.home->empty() ? std::optional<stdfs::path>(*env.home) : std::nullopt;
  if (integration) {
    if (!home) {
      out << fmt::format("    {} HOME not set \u2014 skipping agent integrations.\n", term::red("\u2717"));
    } else {
      if (!env.program)
        out << fmt::format("  {} Could not verify the zelk binary path \u2014 machine-local configs will use bare "
                           "'zelk' (PATH-dependent).\n",
                           term::yellow("\u26a0\ufe0f"));
      integrations::InstallCtx ictx;
      ictx.root = cwd;
      ictx.home = *home;
      // Without a known binary path the bare name is used, and `program_verified` passes that
      // difference on to the installer.
      ictx.program = env.program.value_or("zelk");
      ictx.program_verified = env.program.has_value();
      ictx.clock = env.context.clock;
      std::vector<integrations::Agent> agents;
      // All chosen agents are offered; parse_agent yields nothing for those without an
      // integration, and they drop out here.
      for (auto i : chosen)
        if (auto a = integrations::parse_agent(repo_setup::kAgentNames[i])) agents.push_back(*a);
      auto lines = integrations::install(ictx, agents);
      // A failed integration is printed and not returned, since the Git hooks further down do not
      // depend on it.
      if (!lines) {
        out << fmt::format("    {} {}\n", term::red("\u2717"), lines.error().message);
      } else {
        for (const auto& line : *lines) out << fmt::format("    {} {}\n", term::green("\u2713"), line);
      }
    }
  }

  // The numbers are positions in kAgentNames, as in the integration test above. Reordering that
  // list without adapting both places would send an agent to the wrong step.
  for (auto i : chosen) {
    if (i == 1) configure_vscode(cwd, out);
    else if (i == 3) configure_cursor(cwd, home, out);
    else if (i == 4) configure_claude_desktop(cwd, home, out);
  }

  // libgit2 gives a null work directory for a bare repository, hence the fallback to the current
  // directory.
  const char* workdir = git_repository_workdir(raw);
  stamp_agent_hooks(workdir ? stdfs::path(workdir) : stdfs::path("."), env.context, out);
  // A key that cannot be saved ends the run here, before any Git hook is installed.
  if (auto key = provider_key(env.interactive, env.context, out); !key) return std::unexpected(key.error());

  out << "\n" << centred(" SECURING REPOSITORY ") << "\n\n";
  std::error_code ec;
  // symlink_status looks at the entry itself, so a `.husky` link whose target is gone is still
  // noticed. A failed lookup counts as absent. The hint does not stop the installation that
  // follows.
  if (stdfs::exists(stdfs::symlink_status(cwd / ".husky", ec))) {
    const std::string cont = term::dim("\u21b3");
    out << fmt::format("{} {}\n", term::bold(term::yellow("\u26a0\ufe0f")), term::bold("Husky detected in this project."));
    out << fmt::format("  {} Husky overrides standard Git hooks. To enable Zelk protection, manually add\n", cont);
    out << fmt::format("  {} the following line to your {} file:\n", cont, term::cyan(".husky/pre-commit"));
    out << fmt::format("\n    {}\n\n", term::green(italic("zelk capture-context")));
  }
  out << fmt::format("  {} Installing Semantic Git Hooks...\n", term::cyan("\u2699\ufe0f "));
  if (auto hooks = zelk_hooks::HookInstaller::enable(cwd, env.program, out); !hooks) {
    out << fmt::format("  {} {}\n", term::bold(term::red("\u2717")), hooks.error().message);
    // The repository is not guarded: the status says so.
    return 1;
  }
  // The repository's `.zelk` with its ignore file, which is what marks the
  // checkout as opted in (intents are logged, not quarantined).
  Result<void> opted_in = fs::create_directories(repo::Layout(cwd).dir());
  // Runs only if the directory could be made, and reuses the same result, so the single check
  // below covers both steps and shows the message of whichever failed.
  if (opted_in) opted_in = repo_setup::ensure_zelk_gitignore(cwd, out);
  if (!opted_in) {
    out << fmt::format("  {} could not write .zelk/.gitignore: {}\n", term::bold(term::red("\u2717")),
                       opted_in.error().message);
    return 1;
  }
  // Comes after the hooks and `.zelk` are in place. A failure is returned as an error, though both
  // of those already exist by then.
  if (options.force_baseline) {
    if (auto b = record_baseline(cwd, env.context, out); !b) return std::unexpected(b.error());
  }

  if (!autostart_allowed(env.no_daemon)) {
    out << fmt::format("  {} Watcher daemon not started \u2014 {} is set.\n", term::cyan("\u2699\ufe0f "),
                       term::cyan("ZELK_NO_DAEMON"));
    out << fmt::format("    {} Run {} yourself when you want save-by-save snapshots.\n", term::dim("\u21b3"),
                       term::cyan("zelk daemon"));
  } else {
    // Shared by the two branches in which a daemon is known to run; the failure branch leaves the
    // line out.
    const auto snapshots_line = [&] {
      out << fmt::format("    {} Snapshots stored in {}. Rewind will work even without commits.\n", term::dim("\u21b3"),
                         term::cyan(".zelk/snapshots/"));
    };
    // One daemon per checkout: a second would record every save twice.
    if (auto running = env.daemon_running ? env.daemon_running() : std::nullopt) {
      // Reached with a PID in hand. An unset `daemon_running` callback counts as no daemon and
      // leads to the start below.
      out << fmt::format("  {} Zelk watcher daemon already running here (PID: {}) \u2014 leaving it alone.\n",
                         term::cyan("\u2699\ufe0f "), *running);
      snapshots_line();
    } else {
      out << fmt::format("  {} Starting Zelk watcher daemon...\n", term::cyan("\u2699\ufe0f "));
      out.flush();
      // Begins as a failure, so an unset `start_daemon` callback ends in the same message as a
      // start that went wrong.
      Result<std::uint32_t> started = std::unexpected(Error{"no way to start the daemon"});
      if (env.start_daemon) started = env.start_daemon();
      // Not fatal: the hooks are already installed, so the user is told how to start the daemon by
      // hand and the run still ends with 0.
      if (!started) {
        out << fmt::format("    {} Could not auto-start daemon. Run {} manually in a separate terminal.\n",
                           term::yellow("\u26a0\ufe0f"), term::cyan("zelk daemon"));
      } else {
        out << fmt::format("    {} Watcher daemon started (PID: {}). Every file save is now tracked.\n",
                           term::green("\u2713"), *started);
        snapshots_line();
      }
    }
  }
  summary(out);
  out.flush();
  return 0;
}

}  // namespace zelk::init_wizard
