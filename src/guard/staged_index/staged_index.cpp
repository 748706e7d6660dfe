#include "guard/staged_index/staged_index.hpp"

#include <git2.h>
#include <git2/sys/repository.h>

#include <fmt/format.h>

#include "zelk/text.hpp"

namespace zelk::staged_index {

Result<git::Repository> open(const std::filesystem::path& dir, const std::optional<std::string>& index_file) {
  git::init();
  git::Repository repo;
  if (git_repository_open_ext(git::out_ptr(repo), dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0)
    return std::unexpected(git::last_error("could not open the repository"));
  if (index_file && !text::trim(*index_file).empty() && text::is_utf8(*index_file)) {
    std::filesystem::path p(*index_file);
    if (p.is_relative()) p = dir / p;
    git::Index index;
    if (git_index_open(git::out_ptr(index), p.c_str()) == 0) git_repository_set_index(repo.get(), index.get());
  }
  return repo;
}

std::filesystem::path root_of(git_repository* repo) {
  if (const char* wd = git_repository_workdir(repo)) return std::filesystem::path(wd).lexically_normal();
  return std::filesystem::path(git_repository_path(repo)).lexically_normal();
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
                               "not_a_repository"});
}

}  // namespace zelk
