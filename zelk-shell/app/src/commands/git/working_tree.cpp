// Git working-tree commands: arguments read here, the work done by cmd_files.

#include "cmd_files/git_tree.hpp"
#include "dispatch/bodies.hpp"

namespace zelk_shell::dispatch::bodies {

namespace cf = zelk_shell_lib::cmd_files;

namespace {
using PathsOp = zelk::Result<std::string> (*)(const std::filesystem::path&, const std::vector<std::string>&);
Outcome with_paths(Call& call, PathsOp op) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto paths = text_list(call, "paths");
  if (!paths) return std::unexpected(paths.error());
  return reply(op(*root, *paths));
}
}  // namespace

Outcome git_status(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  return cf::git_status(*root);
}

Outcome git_status_v2(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  return cf::git_status_v2(*root);
}

Outcome git_stage(Call& call) { return with_paths(call, &cf::git_stage); }
Outcome git_unstage(Call& call) { return with_paths(call, &cf::git_unstage); }
Outcome git_discard(Call& call) { return with_paths(call, &cf::git_discard); }

Outcome git_commit(Call& call) {
  Args a(call);
  auto root = a.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto message = a.text("message");
  if (!message) return std::unexpected(message.error());
  return reply(cf::git_commit(*root, *message, call.services.context.now()));
}

Outcome git_last_commit_age(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  return cf::git_last_commit_age(*root, call.services.context.now());
}

}  // namespace zelk_shell::dispatch::bodies
