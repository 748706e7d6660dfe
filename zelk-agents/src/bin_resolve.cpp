// Program lookup with a process-wide cache, and the shared version probe.
#include "zelk_agents/bin_resolve.hpp"

#include <sys/stat.h>

#include <mutex>
#include <unordered_map>

#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk_agents::bin_resolve {
namespace {

namespace stdfs = std::filesystem;

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}

std::unordered_map<std::string, std::optional<std::string>>& cache() {
  static std::unordered_map<std::string, std::optional<std::string>> c;
  return c;
}

// Links are followed; the execute permission is not checked here.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_executable_file(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// What `which name` answers: a name with a slash is the path itself when it is
// an executable file; otherwise a search of the lookup's PATH.
bool found_on_path(const std::string& name, const Lookup& lookup) {
  if (name.find('/') != std::string::npos) return is_executable_file(name);
  return !name.empty() && which(name, lookup.path).has_value();
}

std::optional<std::string> resolve_uncached(const std::vector<std::string>& names, const Lookup& lookup) {
  for (const auto& name : names) {
    if (found_on_path(name, lookup)) return name;
  }
  std::vector<std::string> dirs = {"/opt/homebrew/bin", "/usr/local/bin"};
  if (lookup.home) {
    const std::string h = lookup.home->string();
    for (const char* sub : {"/.local/bin", "/.npm-global/bin", "/.bun/bin", "/.cargo/bin", "/bin"}) {
      dirs.push_back(h + sub);
    }
  }
  for (const auto& dir : dirs) {
    for (const auto& name : names) {
      if (name.empty()) continue;
      std::string candidate = dir + "/" + name;
      if (is_regular_file(candidate)) return zelk::json::utf8_lossy(candidate);
    }
  }
  return std::nullopt;
}

}  // namespace

Lookup Lookup::of(const zelk::repo::Context& context) { return Lookup{context.var("PATH"), context.home}; }

std::optional<std::string> which(std::string_view program, const std::optional<std::string>& path_var) {
  if (!path_var) return std::nullopt;
  std::string_view rest = *path_var;
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // Joining with an absolute name gives the name itself; an empty entry
    // leaves the bare name, taken from the working directory.
    const stdfs::path candidate = stdfs::path(std::string(dir)) / std::string(program);
    if (is_executable_file(candidate)) return zelk::json::utf8_lossy(candidate.string());
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<std::string> resolve(const std::vector<std::string>& names, const Lookup& lookup) {
  // One process may serve callers with different PATHs and homes: each pair
  // has its own answers. Neither a PATH value nor a path holds a NUL.
  std::string key;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) key += ' ';
    key += names[i];
  }
  key += '\0';
  key += lookup.path ? "=" + *lookup.path : std::string("-");
  key += '\0';
  key += lookup.home ? "=" + lookup.home->string() : std::string("-");
  {
    std::lock_guard lock(cache_mutex());
    auto it = cache().find(key);
    if (it != cache().end()) return it->second;
  }
  // The lock is not held while the file system is probed.
  std::optional<std::string> result = resolve_uncached(names, lookup);
  std::lock_guard lock(cache_mutex());
  cache()[key] = result;
  return result;
}

std::optional<std::string> version_from_output(std::string_view out, std::string_view err) {
  std::string decoded = zelk::json::utf8_lossy(out);
  std::string_view text = zelk::text::trim_ascii(decoded);
  std::string decoded_err;
  if (text.empty()) {
    decoded_err = zelk::json::utf8_lossy(err);
    text = zelk::text::trim_ascii(decoded_err);
  }
  if (text.empty()) return std::nullopt;
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

std::optional<std::string> probe_version(const std::string& program, const Lookup& lookup,
                                         std::chrono::milliseconds timeout) {
  // A bare name is found on the caller's PATH only, never on the process's.
  const bool bare = program.find('/') == std::string::npos;
  if (bare && !lookup.path) return std::nullopt;
  zelk::proc::Command command;
  command.program = program;
  command.args = {"--version"};
  // It runs with that PATH too, so a script's interpreter is found where the
  // caller would find it.
  if (lookup.path) command.env.emplace_back("PATH", lookup.path);
  command.timeout = timeout;  // standard input stays /dev/null
  auto output = zelk::proc::run(command);
  if (!output || output->timed_out) return std::nullopt;
  return version_from_output(output->out, output->err);
}

}  // namespace zelk_agents::bin_resolve
