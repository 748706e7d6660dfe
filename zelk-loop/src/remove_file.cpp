// Removing one file under `.zelk/` without following a link on the way.
//
// A plain unlink resolves every directory of the path, so a card or lease
// whose directory a cloned repository turned into a link would be removed at
// the link's target, outside the repository. Here each directory from the
// first `.zelk` component down is entered with O_NOFOLLOW and the file is
// unlinked relative to the last one; a link at the file's own name is removed
// itself, as unlink always does.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "internal.hpp"
#include "zelk/fs.hpp"
#include "zelk/repo.hpp"

namespace zelk_loop::detail {

zelk::Result<void> remove_file(const std::filesystem::path& raw) {
  namespace stdfs = std::filesystem;
  const stdfs::path path = raw.lexically_normal();
  const std::string prefix = fmt::format("remove {}", path.string());
  const std::string leaf = path.filename().string();
  if (leaf.empty() || leaf == "." || leaf == "..") return std::unexpected(invalid_input(prefix + ": not a file path"));

  const stdfs::path parent = path.parent_path();
  std::vector<stdfs::path> dirs(parent.begin(), parent.end());
  std::size_t first = dirs.size();
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    if (dirs[i] == zelk::repo::kZelkDir) {
      first = i;
      break;
    }
  }
  stdfs::path base;
  for (std::size_t i = 0; i < first; ++i) base /= dirs[i];
  if (base.empty()) base = ".";

  auto errno_failure = [&](int err) {
    return std::unexpected(io_error(fmt::format("{}: {}", prefix, zelk::fs::errno_text(err))));
  };
  // Gone already, the file or a directory on its way: nothing to remove.
  zelk::fs::UniqueFd dir(zelk::fs::open_retry(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno == ENOENT ? zelk::Result<void>{} : errno_failure(errno);
  stdfs::path shown = base;
  for (std::size_t i = first; i < dirs.size(); ++i) {
    shown /= dirs[i];
    if (dirs[i] == ".") continue;
    if (dirs[i] == "..") return std::unexpected(invalid_input(prefix + ": \"..\" inside .zelk is not followed"));
    zelk::fs::UniqueFd sub(::openat(dir.get(), dirs[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    const bool opened = static_cast<bool>(sub);
    const int err = errno;
    // With O_PATH a link may open as itself rather than fail; either way it is not entered.
    if ((opened && ::fstat(sub.get(), &st) == 0 && S_ISLNK(st.st_mode)) ||
        (!opened && (err == ENOTDIR || err == ELOOP) &&
         ::fstatat(dir.get(), dirs[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
      return std::unexpected(zelk::Error{
          fmt::format("{}: {} is a symbolic link, which is not followed", prefix, shown.string()), "link"});
    if (!opened) return err == ENOENT ? zelk::Result<void>{} : errno_failure(err);
    dir = std::move(sub);
  }
  if (::unlinkat(dir.get(), leaf.c_str(), 0) != 0 && errno != ENOENT) return errno_failure(errno);
  return {};
}

}  // namespace zelk_loop::detail
