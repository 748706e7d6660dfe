// Program lookup with a process-wide cache, and the shared version probe.
#include "zelk_agents/bin_resolve.hpp"

#include <sys/stat.h>

#include <mutex>
#include <unordered_map>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk_agents::bin_resolve {
namespace {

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

// What `which name` answers: a name with a slash is the path itself when it is
// an executable file; otherwise a search of PATH.
bool found_on_path(const std::string& name) { return zelk::proc::which(name).has_value(); }

std::optional<std::string> resolve_uncached(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (found_on_path(name)) return name;
  }
  std::vector<std::string> dirs = {"/opt/homebrew/bin", "/usr/local/bin"};
  if (auto home = zelk::fs::home_dir()) {
    const std::string h = home->string();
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

std::optional<std::string> resolve(const std::vector<std::string>& names) {
  std::string key;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) key += ' ';
    key += names[i];
  }
  {
    std::lock_guard lock(cache_mutex());
    auto it = cache().find(key);
    if (it != cache().end()) return it->second;
  }
  // The lock is not held while the file system is probed.
  std::optional<std::string> result = resolve_uncached(names);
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

std::optional<std::string> probe_version(const std::string& program, std::chrono::milliseconds timeout) {
  zelk::proc::Command command;
  command.program = program;
  command.args = {"--version"};
  command.timeout = timeout;  // standard input stays /dev/null
  auto output = zelk::proc::run(command);
  if (!output || output->timed_out) return std::nullopt;
  return version_from_output(output->out, output->err);
}

}  // namespace zelk_agents::bin_resolve
