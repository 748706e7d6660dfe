#pragma once
// `zelk init`: the set-up wizard that brings the repository in the given
// directory under zelk (agent choice, editor files, agent hooks, provider
// key, git hooks, an optional baseline checkpoint, the watcher daemon).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "zelk/repo.hpp"
#include "zelk/error.hpp"

namespace zelk::init_wizard {

struct Options {
  bool force_baseline = false;
  std::optional<std::string> agents;
};

// What the wizard takes from its process.
struct Env {
  std::filesystem::path cwd;            // the top of the working tree
  std::optional<std::string> home;      // HOME (empty counts as unset)
  bool interactive = false;             // standard input and output are terminals
  std::optional<std::string> program;   // the verified path of zelk
  std::optional<std::string> no_daemon; // ZELK_NO_DAEMON
  repo::Context context;                // the home, variables and clock the wizard reads with
  // The watcher daemon: the process id of one already watching `cwd`, and
  // the start of a new one there (its process id). Unset: none is found, and
  // none can be started (the wizard says to run `zelk daemon` by hand).
  std::function<std::optional<std::uint32_t>()> daemon_running;
  std::function<Result<std::uint32_t>()> start_daemon;
};

// The exit status of a wizard that ended by itself (0, or 1 when `--agents`
// named no agent or the git hooks could not be installed); an error fails the
// command.
Result<int> run(const Options& options, const Env& env, std::ostream& out, std::ostream& err);

// Editor steps: `home` is where the Cursor and Claude Desktop files live
// (nullopt: those steps are skipped with a line).
void configure_vscode(const std::filesystem::path& cwd, std::ostream& out);
void configure_cursor(const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& home,
                      std::ostream& out);
void configure_claude_desktop(const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& home,
                              std::ostream& out);

// The baseline checkpoint of every tracked source file, dated by the
// context's clock and stamped with its session variables; its id on success.
Result<std::string> record_baseline(const std::filesystem::path& cwd, const repo::Context& context, std::ostream& out);

// ZELK_NO_DAEMON switches the daemon off unless empty, "0", "no" or "false".
bool autostart_allowed(const std::optional<std::string>& no_daemon);

}  // namespace zelk::init_wizard
