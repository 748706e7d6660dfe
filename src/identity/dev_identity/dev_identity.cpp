#include "identity/dev_identity/dev_identity.hpp"

#include <git2.h>

#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::dev_identity {
namespace {

// A value that is not UTF-8 is no readable text: it counts as missing.
std::string string_value(git_config* cfg, const char* key) {
  git_buf buf = GIT_BUF_INIT;
  if (git_config_get_string_buf(&buf, cfg, key) != 0) return {};
  std::string value(buf.ptr, buf.size);
  git_buf_dispose(&buf);
  if (!json::is_valid_utf8(value)) return {};
  return std::string(text::trim(value));
}

}  // namespace

DevIdentity dev_identity(const std::filesystem::path& dir) {
  git::init();
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, dir.c_str(), GIT_REPOSITORY_OPEN_CROSS_FS, nullptr) != 0) return {};
  git::Repository repo(raw);
  return dev_identity_in(repo.get());
}

DevIdentity dev_identity_in(git_repository* repo) {
  DevIdentity id;
  if (!repo) return id;
  git_config* cfg_raw = nullptr;
  if (git_repository_config_snapshot(&cfg_raw, repo) != 0) return id;
  git::Config cfg(cfg_raw);

  id.email = text::to_lower(string_value(cfg.get(), "user.email"));
  id.name = string_value(cfg.get(), "user.name");
  const std::size_t at = id.email.find('@');
  id.handle = text::to_lower(at == std::string::npos ? id.email : id.email.substr(0, at));
  return id;
}

std::string git_user(const repo::Context& context) {
  std::optional<std::string> name;
  // A context without a directory names no repository (not the process's).
  if (!context.cwd.empty())
    if (auto repo = git::open(context.cwd, git::Search::upwards)) name = git::config_string(repo->get(), "user.name");
  if (name) return *name;
  // Set but empty is still a value; only an unset USER falls through.
  if (auto user = context.var("USER")) return *user;
  return "unknown";
}

}  // namespace zelk::dev_identity
