/*
 * Fills a Context. at() sets the directory and the repository root found from it; from_process()
 * builds on that, adding home and a copy of the environment, which var() searches instead of the
 * live one.
 */
#include "zelk/repo.hpp"

#include <system_error>

#include "zelk/fs.hpp"

extern char** environ;

namespace zelk::repo {

namespace stdfs = std::filesystem;

std::optional<std::string> Context::var(std::string_view name) const {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

Context Context::at(const stdfs::path& dir) {
  Context c;
  std::error_code ec;
  c.cwd = stdfs::absolute(dir, ec).lexically_normal();
  if (ec) c.cwd = dir;
  c.root = find_root(c.cwd, c.cwd);
  return c;
}

Context Context::from_process() {
  std::error_code ec;
  const stdfs::path here = stdfs::current_path(ec);
  Context c;
  if (!ec) c = at(here);  // a directory removed under the process gives no repository
  c.home = fs::home_dir();
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    // Splitting at the first '=' turns A=b=c into A and b=c; a repeated name keeps its first
    // value.
    c.env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return c;
}

}  // namespace zelk::repo
