// Publishing commands: arguments read here, the work done by cmd_repo_publish.

#include "cmd_repo_publish/cmd_repo_publish.hpp"
#include "dispatch/bodies.hpp"

namespace zelk_shell::dispatch::bodies {

namespace rp = zelk_shell_lib::cmd_repo_publish;

namespace {
std::filesystem::path temp_dir(const Call& call) {
  auto t = call.services.context.var("TMPDIR");
  return t && !t->empty() ? std::filesystem::path(*t) : std::filesystem::path("/tmp");
}
}  // namespace

#define ZELK_SHELL_TEXT(var, key)   \
  auto var = Args(call).text(key); \
  if (!var) return std::unexpected(var.error())

Outcome repo_hosts(Call& call) {
  ZELK_SHELL_TEXT(dir, "dir");
  return rp::repo_hosts(*dir, temp_dir(call));
}

Outcome repo_state(Call& call) {
  ZELK_SHELL_TEXT(dir, "dir");
  auto r = rp::repo_state(*dir);
  if (!r) return failed(r.error());
  return std::move(*r);
}

Outcome repo_name_free(Call& call) {
  ZELK_SHELL_TEXT(provider, "provider");
  ZELK_SHELL_TEXT(owner, "owner");
  ZELK_SHELL_TEXT(name, "name");
  auto r = rp::repo_name_free(*provider, *owner, *name, temp_dir(call));
  if (!r) return failed(r.error());
  return *r;
}

Outcome repo_publish(Call& call) {
  ZELK_SHELL_TEXT(dir, "dir");
  ZELK_SHELL_TEXT(provider, "provider");
  ZELK_SHELL_TEXT(owner, "owner");
  ZELK_SHELL_TEXT(name, "name");
  auto is_private = Args(call).boolean("private");
  if (!is_private) return std::unexpected(is_private.error());
  auto r = rp::repo_publish(*dir, *provider, *owner, *name, *is_private);
  if (!r) return failed(r.error());
  return std::move(*r);
}

#undef ZELK_SHELL_TEXT

}  // namespace zelk_shell::dispatch::bodies
