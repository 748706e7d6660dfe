// OpenCode: a plugin module in the user's OpenCode configuration directory.

#include <system_error>

#include "common.hpp"
#include "zelk_hooks/hooks.hpp"

namespace zelk_hooks::opencode {

namespace {

std::optional<stdfs::path> config_dir(const zelk::repo::Context& context) {
  if (auto xdg = context.var("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return stdfs::path(*xdg);
  if (!context.home) return std::nullopt;
  return *context.home / ".config";
}

}  // namespace

bool write_if_changed(const stdfs::path& path, std::string_view contents) {
  if (auto current = detail::read_text(path); current && *current == contents) return true;
  return write_script(path, contents);
}

bool stamp_opencode_plugin(const zelk::repo::Context& context) {
  if (!shared::stage_shared_scripts(context)) return false;
  auto config = config_dir(context);
  if (!config) return false;
  const stdfs::path dir = *config / "opencode";
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec)) return false;
  return write_if_changed(dir / "plugin" / "zelk.js", plugin_module());
}

}  // namespace zelk_hooks::opencode
