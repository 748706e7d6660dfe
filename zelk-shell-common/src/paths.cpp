/*
 * Builds the data directory path from variables the caller passes in and picks the directory a
 * child starts in, asking the file system only whether the requested directory exists.
 */
#include "zelk_shell_common/paths.hpp"

#include <sys/stat.h>

#include "zelk/json.hpp"

namespace zelk_shell_common {

zelk::Result<std::string> zelk_dir(const std::optional<std::string>& home, const std::optional<std::string>& userprofile) {
  const std::optional<std::string>& base = home ? home : userprofile;
  if (!base) return zelk::fail("no HOME / USERPROFILE");
  std::string out = *base;
  // The slash is added only when it is missing, so "/h" and "/h/" both give "/h/.zelk".
  if (!out.empty() && out.back() != '/') out += '/';
  return out + ".zelk";
}

namespace {
std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}
}  // namespace

SpawnDir safe_spawn_dir(std::string_view requested, const std::optional<std::string>& home) {
  const std::string_view t = trim(requested);
  SpawnDir out;
  if (t.empty()) {
    out.warning =
        "[spawn_dir] WARNING: empty spawn root (no project bound) \u2014 falling back to the home directory so the "
        "agent never inherits the app's launch dir";
  } else {
    struct stat st{};
    // stat needs a terminated string, which a view into the request does not promise.
    const std::string path(t);
    // stat follows symbolic links, so a link to a directory is accepted. A regular file and a path
    // that cannot be examined both go on to the warning.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      out.dir = path;
      return out;
    }
    out.warning = "[spawn_dir] WARNING: requested spawn root " + zelk::json::quote(path) +
                  " is not an existing directory \u2014 falling back to the home directory so the agent never runs "
                  "inside the app's own launch dir";
  }
  out.dir = home ? *home : std::string("/");
  return out;
}

}  // namespace zelk_shell_common
