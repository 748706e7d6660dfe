// The session daemon's commands: arguments read here, the work done by cmd_daemon.

#include "cmd_daemon/cmd_daemon.hpp"
#include "dispatch/bodies.hpp"

namespace zelk_shell::dispatch::bodies {

namespace cd = zelk_shell_lib::cmd_daemon;

namespace {
Arg<std::shared_ptr<cd::DaemonHandle>> handle(const Call& call) {
  auto h = call.services.state.get<cd::DaemonHandle>();
  if (!h) return std::unexpected(zelk::Json(state_not_managed("handle", call.entry.name)));
  return h;
}
std::optional<std::string> home(const Call& call) { return call.services.context.var("HOME"); }
}  // namespace

#define ZELK_SHELL_HANDLE          \
  auto h = handle(call);           \
  if (!h) return std::unexpected(h.error())

Outcome daemon_status(Call& call) {
  ZELK_SHELL_HANDLE;
  return cd::daemon_status(**h, home(call));
}

Outcome daemon_spawn(Call& call) {
  const std::string zelk = call.services.context.var("ZELK_BIN").value_or("zelk");
  return reply(cd::daemon_spawn(zelk.empty() ? std::string("zelk") : zelk, call.services.context.cwd));
}

Outcome daemon_list_sessions(Call& call) {
  ZELK_SHELL_HANDLE;
  return reply(cd::list_sessions(**h, home(call)));
}

Outcome daemon_open_session(Call& call) {
  Args a(call);
  auto workspace = a.text("workspace");
  if (!workspace) return std::unexpected(workspace.error());
  auto agent = a.opt_text("agent");
  if (!agent) return std::unexpected(agent.error());
  ZELK_SHELL_HANDLE;
  return reply(cd::open_session(**h, home(call), *workspace, *agent));
}

Outcome daemon_close_session(Call& call) {
  auto id = Args(call).text("id");
  if (!id) return std::unexpected(id.error());
  ZELK_SHELL_HANDLE;
  return reply(cd::close_session(**h, home(call), *id));
}

Outcome daemon_list_blocks(Call& call) {
  auto limit = Args(call).u64("limit");
  if (!limit) return std::unexpected(limit.error());
  ZELK_SHELL_HANDLE;
  return reply(cd::list_blocks(**h, home(call), *limit));
}

Outcome daemon_claim_zone(Call& call) {
  auto path = Args(call).text("path");
  if (!path) return std::unexpected(path.error());
  ZELK_SHELL_HANDLE;
  return reply(cd::claim_zone(**h, home(call), *path));
}

Outcome daemon_send_message(Call& call) {
  Args a(call);
  auto target = a.text("target");
  if (!target) return std::unexpected(target.error());
  auto body = a.text("body");
  if (!body) return std::unexpected(body.error());
  ZELK_SHELL_HANDLE;
  return reply(cd::send_message(**h, home(call), *target, *body));
}

Outcome daemon_handover(Call& call) {
  auto agent = Args(call).text("agent");
  if (!agent) return std::unexpected(agent.error());
  ZELK_SHELL_HANDLE;
  return reply(cd::handover(**h, home(call), *agent));
}

#undef ZELK_SHELL_HANDLE

}  // namespace zelk_shell::dispatch::bodies
