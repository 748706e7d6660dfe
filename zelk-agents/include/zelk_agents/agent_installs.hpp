#pragma once
// Install health of the coding-agent programs: which copy of each program the
// PATH starts, which other copies it hides, and whether a newer one exists.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_agents::agent_installs {

// One distinct copy of an agent's program.
struct AgentInstall {
  std::string path;  // directory joined with the program name, as found (not the link's target)
  std::optional<std::string> raw_version;
  std::optional<std::string> version;  // the dotted number read out of raw_version
  bool on_path = false;
  bool operator==(const AgentInstall&) const = default;
};

struct AgentInstallHealth {
  std::string agent_id;
  std::string bin;
  std::optional<AgentInstall> running;  // the first copy found in a PATH directory
  std::vector<AgentInstall> shadowed;   // every other copy, in search order
  bool stale = false;                   // a copy newer than the running one exists
  std::optional<std::string> newest_version;
};

zelk::Json to_json(const AgentInstall& install);
// {"agent_id","bin","running","shadowed","stale","newest_version"}
zelk::Json to_json(const AgentInstallHealth& health);
zelk::Json to_json(const std::vector<AgentInstallHealth>& report);

struct SearchDir {
  std::filesystem::path dir;
  bool on_path = false;
};

// The PATH entries (split at ':', in order, each on PATH), then, when not
// already listed (compared by path components): the npm global prefix's
// "bin", under `home` .local/bin, .npm-global/bin, .bun/bin, .volta/bin,
// .yarn/bin and .cargo/bin, then /opt/homebrew/bin and /usr/local/bin.
std::vector<SearchDir> search_dirs(const std::optional<std::string>& path_var,
                                   const std::optional<std::filesystem::path>& home,
                                   const std::optional<std::filesystem::path>& npm_prefix);

// The trimmed output of `npm prefix -g` (npm found and run with `path_var`
// as PATH; 3-second bound, standard input /dev/null), computed once per
// process and PATH; nothing when npm cannot tell.
std::optional<std::filesystem::path> npm_global_prefix(const std::optional<std::string>& path_var);

// The first line of what `program --version` prints (standard output, else
// standard error), trimmed; nothing when it cannot start, runs past the
// probe's 3-second bound or prints nothing.
std::optional<std::string> raw_version_of(const std::string& program);
// The first token (split at white space, ',', '(' and ')') that, without its
// leading 'v's and cut before its first '+' or '-', is dotted decimal digits.
std::optional<std::string> version_from_raw(std::string_view raw);
// -1, 0 or 1: dotted numbers compared piece by piece (missing pieces are 0,
// a piece that is not an unsigned number counts as 0).
int compare_versions(std::string_view a, std::string_view b);

// The distinct executable copies of `bin` in the directories, in search
// order; two links to one file count once (the first found stays).
std::vector<AgentInstall> copies_in(const std::vector<SearchDir>& dirs, const std::string& bin);
AgentInstallHealth health_for(std::string agent_id, std::string bin, std::vector<AgentInstall> installs);

// The seven reported agents ("claude", "gemini", "codex", "cursor" with
// "cursor-agent", "kimi", "opencode", "pi") over these directories.
std::vector<AgentInstallHealth> collect_install_health(const std::vector<SearchDir>& dirs);
// The same over the context's PATH and home and the npm prefix. Blocking.
std::vector<AgentInstallHealth> collect_install_health(const zelk::repo::Context& context);

}  // namespace zelk_agents::agent_installs
