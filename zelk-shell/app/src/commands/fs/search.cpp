// Search and replace commands: arguments read here, the work done by cmd_search.

#include "cmd_search/cmd_search.hpp"
#include "dispatch/bodies.hpp"

namespace zelk_shell::dispatch::bodies {

namespace cs = zelk_shell_lib::cmd_search;

namespace {
Arg<cs::GrepOpts> opts(const Call& call) {
  auto raw = Args(call).opt_json("opts");
  if (!raw) return std::unexpected(raw.error());
  if (!*raw) return cs::GrepOpts{};
  auto o = cs::read_opts(**raw);
  if (!o) return std::unexpected(zelk::Json(invalid_args_text("opts", call.entry.name, o.error().message)));
  return std::move(*o);
}
}  // namespace

Outcome fs_grep_content(Call& call) {
  Args a(call);
  auto root = a.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto query = a.text("query");
  if (!query) return std::unexpected(query.error());
  auto o = opts(call);
  if (!o) return std::unexpected(o.error());
  return reply(cs::grep_content(*root, *query, *o));
}

Outcome fs_grep_symbol(Call& call) {
  Args a(call);
  auto root = a.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto name = a.text("name");
  if (!name) return std::unexpected(name.error());
  const std::string zelk = call.services.context.var("ZELK_BIN").value_or("zelk");
  return reply(cs::grep_symbol(*root, *name, zelk.empty() ? std::string("zelk") : zelk));
}

Outcome fs_replace_in_files(Call& call) {
  Args a(call);
  auto root = a.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto paths = text_list(call, "paths");
  if (!paths) return std::unexpected(paths.error());
  auto query = a.text("query");
  if (!query) return std::unexpected(query.error());
  auto replacement = a.text("replacement");
  if (!replacement) return std::unexpected(replacement.error());
  auto o = opts(call);
  if (!o) return std::unexpected(o.error());
  return reply(cs::replace_in_files(*root, *paths, *query, *replacement, *o));
}

Outcome fs_find_files(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  return cs::find_files(*root);
}

}  // namespace zelk_shell::dispatch::bodies
