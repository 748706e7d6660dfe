#pragma once
// Carries a checkout through its declared environment: reads the declaration
// and its seal, runs the plan's shell commands in a working directory and
// feeds each result back into the run until a report comes out.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zelk/proc.hpp"
#include "zelk_env/drive.hpp"
#include "zelk_env/lock.hpp"
#include "zelk_env/spec.hpp"

namespace zelk::worktree_scripts {

// Added to the inherited environment of every command; a later pair wins.
using ExtraEnv = std::vector<std::pair<std::string, std::string>>;
// Waits the given milliseconds before a repeated readiness probe.
using Sleep = std::function<void(std::uint64_t)>;
void sleep_ms(std::uint64_t ms);

template <class T>
using TextResult = Result<T>;

struct Declared {
  zelk_env::spec::EnvSpec spec;
  zelk_env::lock::TrustState trust;
};

// `sh -c <script>` in cwd with the extra environment; not started.
proc::Command base(const std::filesystem::path& cwd, const std::string& script, const ExtraEnv& extra);
// Runs a script with the caller's standard streams (output discarded when
// quiet); true when it exits 0. A blank script succeeds without a shell.
bool run_phase(const std::filesystem::path& cwd, const std::string& script, bool quiet, const ExtraEnv& extra);

zelk_env::spec::Lifecycle load(const std::filesystem::path& root);
TextResult<Declared> declared(const std::filesystem::path& root);
// A dry run: every check runs, nothing is changed.
TextResult<zelk_env::drive::EnvReport> observe(const std::filesystem::path& root, const std::filesystem::path& cwd,
                                               bool include_setup, const ExtraEnv& extra,
                                               const Sleep& sleep = sleep_ms);
// Refuses a stale or invalid seal unless forced; `captured` keeps the output
// of installs off the terminal.
TextResult<zelk_env::drive::EnvReport> bring_to_spec(const std::filesystem::path& root,
                                                     const std::filesystem::path& cwd, bool include_setup,
                                                     bool captured, const ExtraEnv& extra, bool force,
                                                     const Sleep& sleep = sleep_ms);
// Runs each service's stop command (last first), then the archive script;
// gives how many succeeded.
TextResult<std::size_t> teardown(const std::filesystem::path& root, const std::filesystem::path& cwd, bool quiet,
                                 const ExtraEnv& extra);
zelk_env::drive::EnvReport pump(zelk_env::drive::Run run, const std::filesystem::path& cwd, bool captured,
                                const ExtraEnv& extra, zelk_env::lock::TrustState trust,
                                const Sleep& sleep = sleep_ms);

}  // namespace zelk::worktree_scripts
