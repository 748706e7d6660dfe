// Repository-side files reached under the link rule.

#include "setup/repo_files/repo_files.hpp"

#include <system_error>

#include "zelk/fs.hpp"

namespace zelk::repo_files {

namespace stdfs = std::filesystem;

namespace {

// The comparison goes component by component, so `/repo-old` is not taken as inside `/repo`, as a
// plain string prefix would have it. A path equal to the root counts as inside.
bool within(const stdfs::path& root, const stdfs::path& p) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    // Iterating `/repo/` yields an empty last component; comparing it with a real name would
    // reject everything below the root.
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

}  // namespace

Result<stdfs::path> resolve_inside(const stdfs::path& root, const stdfs::path& path) {
  std::error_code ec;
  // The root is resolved as well. If it is itself reached through a link, the resolved path would
  // not begin with its unresolved spelling.
  const stdfs::path real_root = stdfs::weakly_canonical(root, ec);
  if (ec) return fail(root.string() + ": " + ec.message(), Reason::io);
  const stdfs::path real = stdfs::weakly_canonical(path, ec);
  if (ec) return fail(path.string() + ": " + ec.message(), Reason::io);
  if (!within(real_root, real))
    return fail(path.string() + " is a symbolic link leading out of the repository", Reason::link);
  return real;
}

Result<std::string> read_text(const stdfs::path& root, const stdfs::path& path, std::size_t max_bytes) {
  auto real = resolve_inside(root, path);
  if (!real) return std::unexpected(real.error());
  fs::ReadOptions options;
  options.max_bytes = max_bytes;
  options.follow_links = true;
  return fs::read_file(*real, options);
}

Result<void> write(const stdfs::path& root, const stdfs::path& path, std::string_view bytes) {
  auto real = resolve_inside(root, path);
  if (!real) return std::unexpected(real.error());
  fs::WriteOptions options;
  options.follow_links = true;
  return fs::write_bytes(*real, bytes, options);
}

Result<bool> remove(const stdfs::path& root, const stdfs::path& path) {
  std::error_code ec;
  // The status is that of the name itself, so a link whose target is gone still counts as present.
  const auto status = stdfs::symlink_status(path, ec);
  if (status.type() == stdfs::file_type::not_found) return false;
  // Only the parent is resolved. The last component is joined back unresolved, so a link is
  // removed rather than the file it points at.
  auto parent = resolve_inside(root, path.parent_path());
  if (!parent) return std::unexpected(parent.error());
  return fs::remove_file(*parent / path.filename(), true);
}

}  // namespace zelk::repo_files
