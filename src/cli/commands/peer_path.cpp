// Confinement of a teammate's file path to the work tree.

#include "cli/commands/peer_path.hpp"

#include <fmt/format.h>

#include <string>
#include <system_error>

#include "cli/app.hpp"

namespace zelk::app::cmd::peer_path {

namespace stdfs = std::filesystem;

namespace {

bool under(const stdfs::path& base, const stdfs::path& p) {
  auto b = base.begin();
  auto q = p.begin();
  for (; b != base.end(); ++b, ++q) {
    if (b->empty()) continue;  // the trailing empty element of "dir/"
    if (q == p.end() || *q != *b) return false;
  }
  return true;
}

}  // namespace

Result<stdfs::path> inside_work_tree(const stdfs::path& root, std::string_view file_path) {
  if (file_path.empty()) return fail("empty path");
  if (file_path.find('\0') != std::string_view::npos) return fail("leaves the work tree");
  // A backslash or drive letter is a separator or a root elsewhere; refuse it everywhere.
  if (file_path.front() == '/' || file_path.front() == '\\' ||
      (file_path.size() > 1 && file_path[1] == ':'))
    return fail("absolute path");
  const stdfs::path rel(file_path);
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return fail("absolute path");
  bool any = false;
  for (const auto& part : rel) {
    const std::string s = part.string();
    if (s == ".." || s.find('\\') != std::string::npos) return fail("leaves the work tree");
    if (s == ".git") return fail("inside .git");
    if (!s.empty() && s != ".") any = true;
  }
  if (!any) return fail("empty path");
  std::error_code ec;
  const stdfs::path base = stdfs::weakly_canonical(root, ec);
  if (ec) return fail(fmt::format("work tree unreadable: {}", ec.message()));
  const stdfs::path target = (base / rel).lexically_normal();
  // Links already on disk decide where a write would really go, dangling ones included (a
  // write through a dangling link creates its target), so every link on the way is followed.
  stdfs::path real = base;
  int hops = 0;
  for (const auto& part : target.lexically_relative(base)) {
    real /= part;
    for (;;) {
      const auto st = stdfs::symlink_status(real, ec);
      if (ec || !stdfs::is_symlink(st)) break;
      if (++hops > 40) return fail("links out of the work tree");
      stdfs::path to = stdfs::read_symlink(real, ec);
      if (ec) return fail("links out of the work tree");
      if (to.is_relative()) to = real.parent_path() / to;
      // Links in the target's own directories resolve too; what does not exist stays as spelled.
      real = stdfs::weakly_canonical(to, ec);
      if (ec) real = to.lexically_normal();
      if (!under(base, real)) return fail("links out of the work tree");
    }
    ec.clear();
  }
  if (!under(base, real) || real == base) return fail("links out of the work tree");
  for (const auto& part : real.lexically_relative(base))
    if (part == ".git") return fail("inside .git");
  return target;
}

std::string skip_line(std::string_view file_path, std::string_view reason, bool colour) {
  return fmt::format("  {} {} — skipped: {}\n", styled(colour, "\x1b[33m", "⚠"), file_path, reason);
}

}  // namespace zelk::app::cmd::peer_path
