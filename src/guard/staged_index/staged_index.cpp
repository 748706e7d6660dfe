/*
 * Opens a repository at a directory, optionally with a different index file installed, and rewords
 * a failure for the command line. open_repo passes a repository from staged_index::open straight
 * through and replaces the error otherwise.
 */
#include "guard/staged_index/staged_index.hpp"

#include <fmt/format.h>

#include "zelk/text.hpp"

namespace zelk::staged_index {

Result<git::Repository> open(const std::filesystem::path& dir, const std::optional<std::string>& index_file) {
  auto opened = git::open(dir);
  if (!opened) return std::unexpected(git::last_error("could not open the repository"));
  git::Repository repo = std::move(*opened);
  // A value that is blank or not valid UTF-8 leaves the repository's own index in use. Trimming
  // serves the test alone; the path is built from the value as given.
  if (index_file && !text::trim(*index_file).empty() && text::is_utf8(*index_file)) {
    std::filesystem::path p(*index_file);
    if (p.is_relative()) p = dir / p;
    // An index that cannot be opened leaves the repository's own in place.
    (void)git::install_index(repo.get(), p);
  }
  return repo;
}

std::filesystem::path root_of(git_repository* repo) {
  // Normalising is purely textual: "." and ".." are folded without following symbolic links.
  if (auto wd = git::workdir(repo)) return wd->lexically_normal();
  return git::git_dir(repo).lexically_normal();
}

}  // namespace zelk::staged_index

namespace zelk {

Result<git::Repository> open_repo(const std::filesystem::path& cwd, const std::optional<std::string>& index_file,
                                  bool colour) {
  auto repo = staged_index::open(cwd, index_file);
  if (repo) return repo;
  auto style = [&](std::string_view code, std::string_view t) {
    return colour ? fmt::format("\x1b[{}m{}\x1b[0m", code, t) : std::string(t);
  };
  return std::unexpected(Error{fmt::format("{} Not a Git repository. Run {} first, or use {} to set one up.",
                                           style("1;31", "error:"), style("36", "git init"), style("36", "zelk init")),
                               Reason::not_a_repository});
}

}  // namespace zelk
