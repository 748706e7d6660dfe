#pragma once
// Publishing a local folder as a new repository on GitHub or GitLab through
// their own command-line programs, `gh` and `glab`.

#include <filesystem>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_shell_lib::cmd_repo_publish {

namespace stdfs = std::filesystem;

struct Run {
  bool success = false;
  std::string out;  // lossy, trimmed
  std::string err;
};
Run run(const stdfs::path& dir, const std::string& program, const std::vector<std::string>& args);
bool installed(const std::string& program);
std::string slugify(std::string_view text);

zelk::Json github_provider(const stdfs::path& probe);
zelk::Json gitlab_provider(const stdfs::path& probe);
// `temp` is the folder used when `dir` is not an existing folder.
zelk::Json repo_hosts(const std::string& dir, const stdfs::path& temp);
zelk::Result<zelk::Json> repo_state(const std::string& dir);
zelk::Result<bool> repo_name_free(const std::string& provider, const std::string& owner, const std::string& name,
                                  const stdfs::path& temp);
zelk::Result<zelk::Json> repo_publish(const std::string& dir, const std::string& provider, const std::string& owner,
                                      const std::string& name, bool is_private);

}  // namespace zelk_shell_lib::cmd_repo_publish
