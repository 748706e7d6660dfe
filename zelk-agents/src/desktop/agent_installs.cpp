// Install health: copies of each agent program, their versions and which one runs.
#include "zelk_agents/agent_installs.hpp"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "zelk/fs.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk_agents/bin_resolve.hpp"

namespace zelk_agents::agent_installs {
namespace {

namespace stdfs = std::filesystem;

// Finds the installed copies of each agent program, asks each for its version, and reports which
// one runs and whether a newer one exists. Collection builds a directory list, gathers and probes
// the copies in it, then judges them; the to_json overloads render the result. Directory order
// carries meaning throughout: PATH entries come first in their own order, so the first on-path
// copy is taken as the running one. The npm prefix answers are the only state kept between calls.
zelk::Json optional_text(const std::optional<std::string>& text) {
  return text ? zelk::Json(*text) : zelk::Json(nullptr);
}

// Links followed: a regular file with any execute bit.
bool is_executable_file(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Equal by components, so "/a/b/" and "/a/b" are one directory.
bool same_dir(const stdfs::path& a, const stdfs::path& b) {
  auto ia = a.begin(), ib = b.begin();
  // A trailing slash appears as an empty last component, which this steps over. Links are not
  // resolved, so two spellings of one directory through a link still differ; copies_in merges
  // their programs later.
  auto skip_empty = [](stdfs::path::iterator& it, const stdfs::path& p) {
    while (it != p.end() && it->empty()) ++it;
  };
  for (;;) {
    skip_empty(ia, a);
    skip_empty(ib, b);
    if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
    if (*ia != *ib) return false;
    ++ia;
    ++ib;
  }
}

// Unicode white space as the token reader splits at it.
bool starts_with_space(std::string_view text, std::size_t at, std::size_t& width) {
  // Each entry takes two or three bytes in UTF-8, so width tells the caller how far to step. It is
  // left untouched when the answer is false.
  static constexpr std::array<std::string_view, 19> kSpaces = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  const char c = text[at];
  if (c == ' ' || (c >= '\t' && c <= '\r')) {
    width = 1;
    return true;
  }
  for (std::string_view s : kSpaces) {
    if (text.substr(at).starts_with(s)) {
      width = s.size();
      return true;
    }
  }
  return false;
}

// Requires at least one dot and digits in every piece: 1.2 passes, while 12, 1. and 1..2 fail.
bool dotted_digits(std::string_view text) {
  if (text.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (piece.empty()) return false;
    for (char c : piece)
      if (c < '0' || c > '9') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::optional<std::string> version_of_token(std::string_view token) {
  while (!token.empty() && (token.front() == 'v' || token.front() == 'V')) token.remove_prefix(1);
  if (token.find('.') == std::string_view::npos) return std::nullopt;
  // Build and pre-release suffixes are dropped, so v1.2.3-beta.4 becomes 1.2.3. The digits check
  // comes after the cut because the dot may have been in the suffix: 2-a.b leaves 2, which is
  // rejected.
  token = token.substr(0, token.find_first_of("+-"));
  if (!dotted_digits(token)) return std::nullopt;
  return std::string(token);
}

std::uint64_t piece_value(std::string_view piece) {
  // from_chars does not accept a leading plus, so it is removed first. A piece that is empty, not
  // fully numeric or too large for 64 bits counts as 0.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size() || piece.empty()) return 0;
  return value;
}

// Empty pieces are kept, so positions stay aligned for comparison; an empty text yields one empty
// piece.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    out.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Pairs of agent id and program name, in the order the report lists them. The two differ for
// cursor.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kAgents = {{
    {"claude", "claude"},
    {"gemini", "gemini"},
    {"codex", "codex"},
    {"cursor", "cursor-agent"},
    {"kimi", "kimi"},
    {"opencode", "opencode"},
    {"pi", "pi"},
}};

}  // namespace

zelk::Json to_json(const AgentInstall& install) {
  zelk::Json out = zelk::Json::object();
  out["path"] = install.path;
  out["raw_version"] = optional_text(install.raw_version);
  out["version"] = optional_text(install.version);
  out["on_path"] = install.on_path;
  return out;
}

zelk::Json to_json(const AgentInstallHealth& health) {
  zelk::Json out = zelk::Json::object();
  out["agent_id"] = health.agent_id;
  out["bin"] = health.bin;
  // Null when no copy lies on PATH, even if copies were found elsewhere.
  out["running"] = health.running ? to_json(*health.running) : zelk::Json(nullptr);
  zelk::Json shadowed = zelk::Json::array();
  for (const auto& s : health.shadowed) shadowed.push_back(to_json(s));
  out["shadowed"] = std::move(shadowed);
  out["stale"] = health.stale;
  out["newest_version"] = optional_text(health.newest_version);
  return out;
}

zelk::Json to_json(const std::vector<AgentInstallHealth>& report) {
  zelk::Json out = zelk::Json::array();
  for (const auto& h : report) out.push_back(to_json(h));
  return out;
}

// PATH entries are kept exactly as listed, including repeats and empty ones, and marked as
// on-path. The extra directories follow, marked as off-path.
std::vector<SearchDir> search_dirs(const std::optional<std::string>& path_var, const std::optional<stdfs::path>& home,
                                   const std::optional<stdfs::path>& npm_prefix) {
  std::vector<SearchDir> dirs;
  if (path_var) {
    std::string_view rest = *path_var;
    for (;;) {
      const std::size_t colon = rest.find(':');
      dirs.push_back({stdfs::path(std::string(rest.substr(0, colon))), true});
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  std::vector<stdfs::path> extras;
  if (npm_prefix) extras.push_back(*npm_prefix / "bin");
  if (home) {
    for (const char* sub : {".local/bin", ".npm-global/bin", ".bun/bin", ".volta/bin", ".yarn/bin", ".cargo/bin"}) {
      extras.push_back(*home / sub);
    }
  }
  extras.emplace_back("/opt/homebrew/bin");
  extras.emplace_back("/usr/local/bin");
  for (auto& extra : extras) {
    const bool listed =
        std::any_of(dirs.begin(), dirs.end(), [&](const SearchDir& d) { return same_dir(d.dir, extra); });
    // The check runs against the growing list, so extras are also compared with each other. With
    // an npm prefix of /usr/local, /usr/local/bin is added once, at the npm position.
    if (!listed) dirs.push_back({std::move(extra), false});
  }
  return dirs;
}

std::optional<stdfs::path> npm_global_prefix(const std::optional<std::string>& path_var) {
  // Asked once per PATH value; a second caller with the same PATH waits for the first.
  static std::mutex lock;
  static std::map<std::optional<std::string>, std::optional<stdfs::path>> known;
  // The lock stays held while npm runs, so callers with a different PATH wait as well.
  std::lock_guard guard(lock);
  if (auto it = known.find(path_var); it != known.end()) return it->second;
  auto ask = [&]() -> std::optional<stdfs::path> {
    if (!bin_resolve::which("npm", path_var)) return std::nullopt;
    zelk::proc::Command command;
    command.program = "npm";
    command.args = {"prefix", "-g"};
    command.env.emplace_back("PATH", path_var);
    command.timeout = bin_resolve::kVersionProbeTimeout;  // standard input stays /dev/null
    auto output = zelk::proc::run(command);
    if (!output || output->timed_out) return std::nullopt;
    const std::string decoded = zelk::json::utf8_lossy(output->out);
    const std::string_view trimmed = zelk::text::trim(decoded);
    if (trimmed.empty()) return std::nullopt;
    return stdfs::path(std::string(trimmed));
  };
  // A failed or timed-out answer is stored too, so npm is not asked again for that PATH during the
  // life of the process.
  return known.emplace(path_var, ask()).first->second;
}

std::optional<std::string> raw_version_of(const std::string& program) {
  // An empty lookup has no PATH, so a bare name would yield nothing. The caller must pass a name
  // containing a slash, as copies_in does.
  auto line = bin_resolve::probe_version(program, bin_resolve::Lookup{});  // always a path
  if (!line) return std::nullopt;
  const std::string_view trimmed = zelk::text::trim(*line);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Returns the first token that reads as a version. In "tool-cli 0.42.1 (build 7)" the first token
// has no dot and is passed over, so the result is 0.42.1. A slash does not separate tokens, so
// tool/1.2.3 gives nothing.
std::optional<std::string> version_from_raw(std::string_view raw) {
  std::size_t i = 0;
  std::size_t token_start = 0;
  auto token_at = [&](std::size_t end) -> std::optional<std::string> {
    // Neighbouring separators leave an empty token between them, which is skipped.
    if (end <= token_start) return std::nullopt;
    return version_of_token(raw.substr(token_start, end - token_start));
  };
  while (i < raw.size()) {
    std::size_t width = 1;
    const char c = raw[i];
    if (c == ',' || c == '(' || c == ')' || starts_with_space(raw, i, width)) {
      if (auto v = token_at(i)) return v;
      i += width;
      token_start = i;
      continue;
    }
    ++i;
  }
  // The last token has no separator after it and is tested here.
  return token_at(raw.size());
}

// Pieces compare as numbers and missing ones count as 0: 1.10.0 is above 1.9.9, and 1.2 equals
// 1.2.0.
int compare_versions(std::string_view a, std::string_view b) {
  const auto pa = split_dots(a), pb = split_dots(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::uint64_t x = i < pa.size() ? piece_value(pa[i]) : 0;
    const std::uint64_t y = i < pb.size() ? piece_value(pb[i]) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::vector<AgentInstall> copies_in(const std::vector<SearchDir>& dirs, const std::string& bin) {
  std::vector<AgentInstall> out;
  std::set<stdfs::path> seen;
  for (const auto& [dir, on_path] : dirs) {
    const stdfs::path candidate = dir / bin;
    if (!is_executable_file(candidate)) continue;
    std::error_code ec;
    // Links are resolved only to recognise the same file reached through several directories. The
    // first directory wins, and the reported path stays the unresolved one. If resolution fails,
    // the joined path serves as the key.
    stdfs::path canonical = stdfs::canonical(candidate, ec);
    if (ec) canonical = candidate;
    if (!seen.insert(canonical).second) continue;
    AgentInstall install;
    install.path = zelk::json::utf8_lossy(candidate.string());
    // Started by its joined path, never looked up again on PATH.
    std::string program = candidate.string();
    // An empty PATH entry joins to the bare program name. The prefix pins it to the working
    // directory, and without the slash the version probe would refuse it.
    if (program.find('/') == std::string::npos) program = "./" + program;
    install.raw_version = raw_version_of(program);
    if (install.raw_version) install.version = version_from_raw(*install.raw_version);
    install.on_path = on_path;
    out.push_back(std::move(install));
  }
  return out;
}

// Expects the copies in search order, since the first on-path one is taken as running. All others
// become shadowed, which means every copy when none is on PATH.
AgentInstallHealth health_for(std::string agent_id, std::string bin, std::vector<AgentInstall> installs) {
  AgentInstallHealth health;
  health.agent_id = std::move(agent_id);
  health.bin = std::move(bin);
  auto running = std::find_if(installs.begin(), installs.end(), [](const AgentInstall& i) { return i.on_path; });
  for (auto it = installs.begin(); it != installs.end(); ++it) {
    if (it == running) continue;
    health.shadowed.push_back(*it);
  }
  for (const auto& install : installs) {
    if (!install.version) continue;
    // A later copy with an equal version wins.
    if (!health.newest_version || compare_versions(*health.newest_version, *install.version) <= 0) {
      // Equal versions may be spelled differently: 1.2 followed by 1.2.0 reports 1.2.0.
      health.newest_version = install.version;
    }
  }
  if (running != installs.end()) {
    health.running = *running;
    // A running 1.9.0 beside a copy at 1.10.0 is stale. If the running version is unknown, the
    // result is false.
    health.stale = running->version && health.newest_version &&
                   compare_versions(*health.newest_version, *running->version) > 0;
  }
  return health;
}

// Each agent gets an entry even when no copy is found. Every distinct copy found is started once
// for its version, one after another.
std::vector<AgentInstallHealth> collect_install_health(const std::vector<SearchDir>& dirs) {
  std::vector<AgentInstallHealth> out;
  for (const auto& [id, bin] : kAgents) {
    out.push_back(health_for(std::string(id), std::string(bin), copies_in(dirs, std::string(bin))));
  }
  return out;
}

std::vector<AgentInstallHealth> collect_install_health(const zelk::repo::Context& context) {
  const auto path_var = context.var("PATH");
  // The npm question uses the same PATH as the directory list, so both describe the caller's
  // environment.
  return collect_install_health(search_dirs(path_var, context.home, npm_global_prefix(path_var)));
}

}  // namespace zelk_agents::agent_installs
