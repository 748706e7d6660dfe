#pragma once
// Finding agent programs, and the "--version" probe every agent shares.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/repo.hpp"

namespace zelk_agents::bin_resolve {

// Where programs are looked for: the PATH value and the user's home, as the
// caller's context gives them (never the process's own). An unset PATH finds
// nothing on PATH; no home leaves out the install directories under it.
struct Lookup {
  std::optional<std::string> path;
  std::optional<std::filesystem::path> home;

  // PATH and the home of `context`.
  static Lookup of(const zelk::repo::Context& context);
  bool operator==(const Lookup&) const = default;
};

// The first executable regular file (links followed) named `program` in the
// directories of `path_var` (split at ':'; an empty entry is the working
// directory; an absolute name stays itself). The joined path, not the link's
// target; nothing when `path_var` is unset or no directory has it.
std::optional<std::string> which(std::string_view program, const std::optional<std::string>& path_var);

// The first way to start one of the names: the bare name when it is found on
// the lookup's PATH (a name with a slash: when it is itself an executable
// file), else the full path of a regular file named so in one of the usual
// install directories (/opt/homebrew/bin, /usr/local/bin, then under the
// home: .local/bin, .npm-global/bin, .bun/bin, .cargo/bin, bin). Found and
// not-found answers are cached for the life of the process, keyed by the
// names joined with single spaces, the PATH and the home.
std::optional<std::string> resolve(const std::vector<std::string>& names, const Lookup& lookup);

// How long a version probe may run before it counts as failed; a hanging
// program must not hold up the agent list.
inline constexpr std::chrono::milliseconds kVersionProbeTimeout{3000};

// Starts `program --version` (a bare name is looked up on the lookup's PATH,
// and is not found without one; the lookup's PATH, when set, is the
// program's too) with /dev/null as standard input and returns
// the first line of its trimmed standard output, else of its trimmed
// standard error. Nothing when it cannot start, times out or prints nothing.
// The exit status is not looked at.
std::optional<std::string> probe_version(const std::string& program, const Lookup& lookup,
                                         std::chrono::milliseconds timeout = kVersionProbeTimeout);

// The version text of captured output, as probe_version reads it.
std::optional<std::string> version_from_output(std::string_view out, std::string_view err);

}  // namespace zelk_agents::bin_resolve
