/*
 * Finds where a path really lies by walking it one component at a time, asking the file system
 * about each and replacing links by their targets. `place_of` does this once for the repository
 * root and the call's directory, and `judge` then does it for each path and compares the result
 * with the real root. Both sides must come out of `resolve`, because the comparison is by name
 * alone and a link left on either side would spoil it. `expand_glob` starts from the same base
 * directory.
 */
#include "guard/path_judge/path_judge.hpp"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace zelk::path_judge {

namespace stdfs = std::filesystem;

namespace {

// Counted over a whole `resolve` call, so a link that points to itself ends in an error at the
// 41st step instead of looping.
constexpr int kMaxLinks = 40;

// Empty parts and `.` are dropped while `..` is kept for `resolve` to fold: `/a//./b/../c/` gives
// `a`, `b`, `..`, `c`.
std::deque<std::string> components(const std::string& text) {
  std::deque<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto slash = text.find('/', start);
    std::string part = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// Compares whole components, so `/work/repo2` is not under `/work/repo` as it would be with a
// plain prefix test.
bool is_under(const stdfs::path& path, const stdfs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

}  // namespace

Result<stdfs::path> resolve(const stdfs::path& absolute) {
  if (!absolute.is_absolute()) return fail("not an absolute path: " + absolute.string());
  std::deque<std::string> todo = components(absolute.string());
  stdfs::path done = "/";
  bool missing = false;
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    // Folded only when reached, after the links before it were followed, so it leaves the target's
    // directory and not the link's. The parent of `/` is `/`, so extra `..` parts do no harm.
    if (part == "..") {
      done = done.parent_path();
      continue;
    }
    stdfs::path next = done / part;
    if (missing) {
      done = std::move(next);
      continue;
    }
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      const int err = errno;
      // ENOTDIR, a name below something that is no directory, counts as missing too. Another
      // error, such as a denied lookup, is returned, since the rest of the path could hide a link.
      if (err == ENOENT || err == ENOTDIR) {
        missing = true;
        done = std::move(next);
        continue;
      }
      return fail("cannot look up " + next.string() + ": " + std::strerror(err));
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return fail("too many links in " + absolute.string());
      // Some links, those under `/proc` among them, report a size of 0, so a 256-byte buffer is
      // used for them. `readlink` adds no terminator; the length it returns sets the final size.
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
      if (n < 0) return fail("cannot read the link " + next.string() + ": " + std::strerror(errno));
      target.resize(static_cast<std::size_t>(n));
      auto parts = components(target);
      // Pushed from last to first so they come out in order ahead of what remains: with `x` still
      // to do, a link to `../a/b` leaves `..`, `a`, `b`, `x`. `done` is still the link's
      // directory, the right start for a relative target.
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_front(*it);
      if (!target.empty() && target.front() == '/') done = "/";
      continue;
    }
    done = std::move(next);
  }
  return done;
}

Result<Place> place_of(const stdfs::path& root, const std::optional<std::string>& cwd) {
  Place place;
  place.root = root.lexically_normal();
  std::error_code ec;
  stdfs::path abs_root = root.is_absolute() ? root : stdfs::absolute(root, ec);
  if (ec) return fail("cannot resolve the repository root: " + ec.message());
  auto real_root = resolve(abs_root);
  if (!real_root) return std::unexpected(real_root.error());
  place.real_root = *real_root;
  place.base = place.real_root;
  if (cwd && !cwd->empty()) {
    stdfs::path given(*cwd);
    auto base = resolve(given.is_absolute() ? given : abs_root / given);
    if (!base) return std::unexpected(base.error());
    place.base = *base;
  }
  return place;
}

Result<Judged> judge(const Place& place, std::string_view path) {
  Judged j;
  j.given = std::string(path);
  stdfs::path p{j.given};
  auto real = resolve(p.is_absolute() ? p : place.base / p);
  if (!real) return std::unexpected(real.error());
  j.real = *real;
  j.inside = is_under(j.real, place.real_root);
  if (j.inside) {
    const stdfs::path below = j.real.lexically_relative(place.real_root);
    // With a root `/r` that links to `/data/r`, the path `a` is real at `/data/r/a` but shown as
    // `/r/a`. The root itself would give `.`, which is not appended.
    j.shown = below.empty() || below == "." ? place.root : place.root / below;
  } else {
    j.shown = j.real;
  }
  return j;
}

bool is_device_sink(const stdfs::path& real) {
  const std::string t = real.string();
  return t == "/dev/null" || t == "/dev/stdout" || t == "/dev/stderr" || t == "/dev/tty" || t.starts_with("/dev/fd/") ||
         t.starts_with("/proc/self/fd/");
}

std::optional<std::vector<std::string>> expand_glob(const Place& place, std::string_view pattern, std::size_t limit) {
  std::string full(pattern);
  const bool absolute = !full.empty() && full.front() == '/';
  if (!absolute) full = (place.base / full).string();
  glob_t g{};
  const int rc = ::glob(full.c_str(), GLOB_NOSORT, nullptr, &g);
  // Releases the result on each way out, the failed ones included.
  struct Freer {
    glob_t* g;
    ~Freer() { ::globfree(g); }
  } freer{&g};
  // No match and no answer differ: an empty list means the pattern names nothing, while none means
  // the caller has no list to rely on. Exactly `limit` matches still pass.
  if (rc == GLOB_NOMATCH) return std::vector<std::string>{};
  if (rc != 0) return std::nullopt;
  if (g.gl_pathc > limit) return std::nullopt;
  std::vector<std::string> out;
  for (std::size_t k = 0; k < g.gl_pathc; ++k) out.emplace_back(g.gl_pathv[k]);
  return out;
}

}  // namespace zelk::path_judge
