// pi: an extension module in ~/.pi/agent/extensions/.

#include <system_error>

#include "zelk_hooks/hooks.hpp"

namespace zelk_hooks::pi {

bool stamp_pi_extension(const zelk::repo::Context& context) {
  if (!shared::stage_shared_scripts(context)) return false;
  if (!context.home) return false;
  const stdfs::path agent_dir = *context.home / ".pi" / "agent";
  std::error_code ec;
  if (!stdfs::is_directory(agent_dir, ec)) return false;
  return opencode::write_if_changed(agent_dir / "extensions" / "zelk.ts", extension_module());
}

}  // namespace zelk_hooks::pi
