// Staging of scripts and the per-user directories the writers work in.

#include <charconv>
#include <system_error>

#include "common.hpp"
#include "zelk/text.hpp"
#include "zelk_hooks/hooks.hpp"

namespace zelk_hooks {

namespace {

// The revision recorded in a ".rev" file: an unsigned 32-bit decimal number,
// optionally with a leading "+".
std::optional<std::uint32_t> parse_revision(std::string_view text) {
  text = zelk::text::trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool write_script(const stdfs::path& path, std::string_view contents) {
  std::error_code ec;
  if (path.has_parent_path()) {
    stdfs::create_directories(path.parent_path(), ec);
    if (ec) return false;
  }
  if (!detail::write_text(path, contents)) return false;
  if (path.extension() == ".sh") {
    stdfs::permissions(path, static_cast<stdfs::perms>(0755), stdfs::perm_options::replace, ec);
  }
  return true;
}

bool stage_scripts(const stdfs::path& dir, std::span<const ScriptFile> scripts, std::uint32_t revision) {
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return false;
  const stdfs::path rev_file = dir / ".rev";
  if (auto stored = detail::read_text(rev_file)) {
    if (auto staged = parse_revision(*stored); staged && *staged > revision) return true;
  }
  for (const ScriptFile& script : scripts) {
    if (!write_script(dir / script.name, script.contents)) return false;
  }
  // The scripts are staged only once their revision is recorded: without it
  // the next staging could not tell them from older ones.
  return detail::write_text(rev_file, std::to_string(revision));
}

namespace shared {

std::optional<stdfs::path> stage_shared_scripts(const zelk::repo::Context& context) {
  if (!context.home) return std::nullopt;
  const stdfs::path dir = zelk::repo::HomeLayout(*context.home).plugin_scripts("zelk-agent");
  if (!write_script(dir / "on-post-tool-use.sh", texts::shared_post_tool_use())) return std::nullopt;
  return dir;
}

std::optional<stdfs::path> existing_agent_dir(const zelk::repo::Context& context, std::string_view name) {
  if (!context.home) return std::nullopt;
  stdfs::path dir = *context.home / stdfs::path(std::string(name));
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

std::string hook_command(const stdfs::path& scripts_dir, std::string_view agent_label) {
  const std::string quoted = detail::shell_quote(detail::path_text(scripts_dir / "on-post-tool-use.sh"));
  return "ZELK_HOOK_AGENT=" + std::string(agent_label) + " " + quoted;
}

}  // namespace shared

}  // namespace zelk_hooks
