// Git branch, diff, blame and history commands: arguments read here, the
// work done by cmd_files.

#include "cmd_files/git_refs.hpp"
#include "dispatch/bodies.hpp"

namespace zelk_shell::dispatch::bodies {

namespace cf = zelk_shell_lib::cmd_files;

namespace {
// Reads each named text argument in order; the first failure is the outcome.
template <std::size_t N>
Arg<std::array<std::string, N>> texts(const Call& call, const std::array<std::string_view, N>& keys) {
  Args a(call);
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    auto v = a.text(keys[i]);
    if (!v) return std::unexpected(v.error());
    out[i] = std::move(*v);
  }
  return out;
}
Arg<bool> since_base(const Call& call) {
  auto v = Args(call).opt_json("sinceBase");
  if (!v) return std::unexpected(v.error());
  if (!*v) return false;
  if (!(*v)->is_boolean())
    return std::unexpected(zelk::Json(invalid_args_text("sinceBase", call.entry.name, "invalid type, expected a boolean")));
  return (*v)->get<bool>();
}
}  // namespace

#define ZELK_SHELL_TEXTS(n, ...)                                        \
  auto args = texts<n>(call, std::array<std::string_view, n>{__VA_ARGS__}); \
  if (!args) return std::unexpected(args.error());                      \
  auto& v = *args

Outcome git_branch(Call& call) { ZELK_SHELL_TEXTS(1, "repoRoot"); return cf::git_branch(v[0]); }
Outcome git_branches(Call& call) { ZELK_SHELL_TEXTS(1, "repoRoot"); return cf::git_branches(v[0]); }
Outcome git_branches_rich(Call& call) { ZELK_SHELL_TEXTS(1, "repoRoot"); return cf::git_branches_rich(v[0]); }
Outcome git_create_branch(Call& call) {
  ZELK_SHELL_TEXTS(2, "repoRoot", "name");
  return reply(cf::git_create_branch(v[0], v[1]));
}
Outcome git_checkout(Call& call) {
  ZELK_SHELL_TEXTS(2, "repoRoot", "branch");
  return reply(cf::git_checkout(v[0], v[1]));
}
Outcome git_ahead_behind(Call& call) { ZELK_SHELL_TEXTS(1, "repoRoot"); return reply(cf::git_ahead_behind(v[0])); }

Outcome git_diff(Call& call) {
  ZELK_SHELL_TEXTS(2, "repoRoot", "file");
  auto since = since_base(call);
  if (!since) return std::unexpected(since.error());
  return reply(cf::git_diff(v[0], v[1], *since));
}
Outcome git_diff_base(Call& call) {
  ZELK_SHELL_TEXTS(3, "repoRoot", "base", "file");
  return reply(cf::git_diff_base(v[0], v[1], v[2]));
}
Outcome git_diff_at_commit(Call& call) {
  ZELK_SHELL_TEXTS(3, "repoRoot", "sha", "file");
  return reply(cf::git_diff_at_commit(v[0], v[1], v[2]));
}
Outcome git_diff_stats_per_file(Call& call) {
  ZELK_SHELL_TEXTS(1, "repoRoot");
  auto since = since_base(call);
  if (!since) return std::unexpected(since.error());
  return reply(cf::git_diff_stats_per_file(v[0], *since));
}
Outcome git_blame_lines(Call& call) {
  ZELK_SHELL_TEXTS(2, "repoRoot", "file");
  return cf::git_blame_lines(v[0], v[1]);
}
Outcome git_show_head(Call& call) {
  ZELK_SHELL_TEXTS(2, "repoRoot", "file");
  return cf::git_show_head(v[0], v[1]);
}

Outcome git_commit_graph(Call& call) {
  ZELK_SHELL_TEXTS(1, "repoRoot");
  auto limit = Args(call).read("limit", zelk::json::as_u32);
  if (!limit) return std::unexpected(limit.error());
  return reply(cf::git_commit_graph(v[0], *limit));
}
Outcome git_show_commit(Call& call) {
  ZELK_SHELL_TEXTS(2, "repoRoot", "sha");
  return cf::git_show_commit(v[0], v[1]);
}
Outcome git_commit_file_stats(Call& call) {
  ZELK_SHELL_TEXTS(2, "repoRoot", "sha");
  return cf::git_commit_file_stats(v[0], v[1]);
}
Outcome git_branch_diff_files(Call& call) {
  ZELK_SHELL_TEXTS(3, "repoRoot", "baseRef", "headRef");
  return reply(cf::git_branch_diff_files(v[0], v[1], v[2]));
}
Outcome git_branch_diff_file(Call& call) {
  ZELK_SHELL_TEXTS(4, "repoRoot", "baseRef", "headRef", "file");
  return cf::git_branch_diff_file(v[0], v[1], v[2], v[3]);
}

#undef ZELK_SHELL_TEXTS

}  // namespace zelk_shell::dispatch::bodies
