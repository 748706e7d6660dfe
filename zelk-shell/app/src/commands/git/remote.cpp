// New repositories and exchanges with remotes: arguments read here, the
// work done by cmd_files.

#include "cmd_files/git_remote.hpp"
#include "dispatch/bodies.hpp"

namespace zelk_shell::dispatch::bodies {

namespace cf = zelk_shell_lib::cmd_files;

Outcome git_clone(Call& call) {
  Args a(call);
  auto url = a.text("url");
  if (!url) return std::unexpected(url.error());
  auto parent = a.text("parentDir");
  if (!parent) return std::unexpected(parent.error());
  auto name = a.opt_text("name");
  if (!name) return std::unexpected(name.error());
  return reply(cf::git_clone(*url, *parent, *name, call.services.context.cwd));
}

Outcome git_init(Call& call) {
  Args a(call);
  auto parent = a.text("parentDir");
  if (!parent) return std::unexpected(parent.error());
  auto name = a.text("name");
  if (!name) return std::unexpected(name.error());
  return reply(cf::git_init(*parent, *name, call.services.context.cwd));
}

Outcome scaffold_template(Call& call) {
  Args a(call);
  auto parent = a.text("parentDir");
  if (!parent) return std::unexpected(parent.error());
  auto name = a.text("name");
  if (!name) return std::unexpected(name.error());
  auto tmpl = a.text("template");
  if (!tmpl) return std::unexpected(tmpl.error());
  return reply(cf::scaffold_template(*parent, *name, *tmpl, call.services.context.cwd));
}

Outcome git_remote_origin(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  return cf::git_remote_origin(*root);
}

Outcome git_fetch(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  return reply(cf::git_fetch(*root));
}

Outcome git_pull(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  return reply(cf::git_pull(*root));
}

Outcome git_push(Call& call) {
  Args a(call);
  auto root = a.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto up = a.boolean("setUpstream");
  if (!up) return std::unexpected(up.error());
  return reply(cf::git_push(*root, *up));
}

Outcome git_sync(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  return reply(cf::git_sync(*root));
}

Outcome git_merge_branch(Call& call) {
  Args a(call);
  auto root = a.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto branch = a.text("branch");
  if (!branch) return std::unexpected(branch.error());
  auto message = a.opt_text("message");
  if (!message) return std::unexpected(message.error());
  return reply(cf::git_merge_branch(*root, *branch, *message));
}

}  // namespace zelk_shell::dispatch::bodies
