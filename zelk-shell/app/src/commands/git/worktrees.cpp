// Linked and derudud worktree commands: arguments read here, the work done
// by cmd_files and worktree.

#include "cmd_files/git_worktree.hpp"
#include "cmd_files/paths.hpp"
#include "dispatch/bodies.hpp"
#include "worktree/worktree.hpp"
#include "worktree_recover/worktree_recover.hpp"

namespace zelk_shell::dispatch::bodies {

namespace cf = zelk_shell_lib::cmd_files;
namespace wt = zelk_shell_lib::worktree;
namespace wr = zelk_shell_lib::worktree_recover;

namespace {
std::optional<std::string> home(const Call& call) { return call.services.context.var("HOME"); }
}  // namespace

#define ZELK_SHELL_TEXT(var, key)   \
  auto var = Args(call).text(key); \
  if (!var) return std::unexpected(var.error())

Outcome git_worktree_list(Call& call) {
  ZELK_SHELL_TEXT(root, "repoRoot");
  return reply(cf::git_worktree_list(*root));
}

Outcome git_worktree_add(Call& call) {
  ZELK_SHELL_TEXT(root, "repoRoot");
  ZELK_SHELL_TEXT(path, "worktreePath");
  auto branch = Args(call).opt_text("branch");
  if (!branch) return std::unexpected(branch.error());
  return reply(cf::git_worktree_add(*root, *path, *branch));
}

Outcome git_worktree_rebase(Call& call) {
  ZELK_SHELL_TEXT(path, "worktreePath");
  ZELK_SHELL_TEXT(onto, "ontoRef");
  return reply(cf::git_worktree_rebase(*path, *onto));
}

Outcome git_worktree_remove(Call& call) {
  ZELK_SHELL_TEXT(root, "repoRoot");
  ZELK_SHELL_TEXT(path, "worktreePath");
  auto force = Args(call).boolean("force");
  if (!force) return std::unexpected(force.error());
  return reply(cf::git_worktree_remove(*root, *path, *force));
}

Outcome worktree_resolve_path(Call& call) {
  ZELK_SHELL_TEXT(root, "repoRoot");
  ZELK_SHELL_TEXT(branch, "branch");
  auto safe = wt::safe_resolve_derudud_path(*root, *branch, home(call));
  if (!safe) return failed(safe.error());
  return zelk::Json(cf::lossy(safe->path.string()));
}

Outcome worktree_resolve_ref(Call& call) {
  ZELK_SHELL_TEXT(root, "repoRoot");
  ZELK_SHELL_TEXT(raw, "raw");
  auto r = wt::resolve_start_point(*root, *raw);
  if (!r) return failed(r.error());
  return r->to_json();
}

Outcome worktree_create_derudud(Call& call) {
  ZELK_SHELL_TEXT(root, "repoRoot");
  ZELK_SHELL_TEXT(branch, "branch");
  ZELK_SHELL_TEXT(start, "startRaw");
  auto r = wt::resolve_start_point(*root, *start);
  if (!r) return failed(r.error());
  return reply(wt::create_derudud_worktree(*root, *branch, *r, home(call)));
}

Outcome worktree_remove_derudud(Call& call) {
  ZELK_SHELL_TEXT(root, "repoRoot");
  ZELK_SHELL_TEXT(path, "worktreePath");
  return reply(wt::remove_derudud_worktree(*root, *path));
}

Outcome worktree_scan_lost(Call& call) {
  ZELK_SHELL_TEXT(root, "repoRoot");
  return reply(wr::worktree_scan_lost(*root, home(call)));
}

Outcome worktree_reattach(Call& call) {
  ZELK_SHELL_TEXT(root, "repoRoot");
  ZELK_SHELL_TEXT(path, "worktreePath");
  return reply(wr::worktree_reattach(*root, *path, home(call)));
}

Outcome worktree_prune_ghosts(Call& call) {
  ZELK_SHELL_TEXT(root, "repoRoot");
  return reply(wr::worktree_prune_ghosts(*root, home(call)));
}

#undef ZELK_SHELL_TEXT

}  // namespace zelk_shell::dispatch::bodies
