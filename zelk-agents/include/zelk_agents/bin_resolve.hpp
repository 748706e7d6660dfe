#pragma once
// Finding agent programs, and the "--version" probe every agent shares.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk_agents::bin_resolve {

// The first way to start one of the names: the bare name when it is found on
// PATH, else the full path of a regular file named so in one of the usual
// install directories (/opt/homebrew/bin, /usr/local/bin, then under HOME:
// .local/bin, .npm-global/bin, .bun/bin, .cargo/bin, bin). Found and not-found
// answers are cached for the life of the process, keyed by the names joined
// with single spaces.
std::optional<std::string> resolve(const std::vector<std::string>& names);

// How long a version probe may run before it counts as failed; a hanging
// program must not hold up the agent list.
inline constexpr std::chrono::milliseconds kVersionProbeTimeout{3000};

// Starts `program --version` with /dev/null as standard input and returns the
// first line of its trimmed standard output, else of its trimmed standard
// error. Nothing when it cannot start, times out or prints nothing. The exit
// status is not looked at.
std::optional<std::string> probe_version(const std::string& program,
                                         std::chrono::milliseconds timeout = kVersionProbeTimeout);

// The version text of captured output, as probe_version reads it.
std::optional<std::string> version_from_output(std::string_view out, std::string_view err);

}  // namespace zelk_agents::bin_resolve
