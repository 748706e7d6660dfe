// The MCP server entry of `zelk mcp` in the repository's .mcp.json and in the
// desktop application's own configuration file.

#include <system_error>

#include <nlohmann/json.hpp>

#include "common.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/repo.hpp"
#include "zelk_hooks/hooks.hpp"

namespace zelk_hooks::mcp {

std::optional<std::string> which_zelk(const zelk::repo::Context& context) {
  auto found = zelk::proc::which("zelk", context.var("PATH"));
  if (!found) return std::nullopt;
  std::string path = found->string();
  if (!zelk::json::is_valid_utf8(path)) return std::nullopt;
  return path;
}

zelk::Json zelk_server(const zelk::repo::Context& context) {
  zelk::Json entry = zelk::Json::object();
  entry["command"] = which_zelk(context).value_or("zelk");
  entry["args"] = zelk::Json::array({"mcp"});
  return entry;
}

bool is_legacy_zelk_server(const zelk::Json& value) {
  if (!value.is_object()) return false;
  auto command = value.find("command");
  if (command == value.end() || !command->is_string()) return false;
  const std::string& text = command->get_ref<const std::string&>();
  const bool named_zelk = text == "zelk" || (text.size() >= 5 && text.ends_with("/zelk"));
  if (!named_zelk) return false;
  auto args = value.find("args");
  return args != value.end() && args->is_array() && args->size() == 1 && (*args)[0].is_string() &&
         (*args)[0].get_ref<const std::string&>() == "mcp";
}

bool ensure_repo_mcp_json(const stdfs::path& root, const zelk::repo::Context& context) {
  const stdfs::path path = root / ".mcp.json";
  if (!detail::stays_inside(root, path)) return false;
  return detail::update_json_object(path, [&](zelk::Json& doc) {
    auto servers = doc.find("mcpServers");
    if (servers == doc.end()) {
      doc["mcpServers"] = zelk::Json::object();
    } else if (!servers->is_object()) {
      return false;
    }
    zelk::Json& map = doc["mcpServers"];
    // Assigning through operator[] keeps an existing member's position.
    map[std::string(kServerKey)] = zelk_server(context);
    if (auto legacy = map.find(std::string(kLegacyKey)); legacy != map.end() && is_legacy_zelk_server(*legacy))
      map.erase(legacy);
    return true;
  }, zelk::repo::Layout(root).agent_files_lock());
}

std::optional<std::string> ensure_shell_mcp_config(const zelk::repo::Context& context) {
  if (!context.home) return std::nullopt;
  const zelk::repo::HomeLayout home(*context.home);
  std::error_code ec;
  stdfs::create_directories(home.dir(), ec);
  zelk::Json servers = zelk::Json::object();
  servers[std::string(kServerKey)] = zelk_server(context);
  zelk::Json doc = zelk::Json::object();
  doc["mcpServers"] = std::move(servers);
  const stdfs::path path = home.shell_mcp_config();
  if (!detail::write_json(path, doc)) return std::nullopt;
  return detail::path_text(path);
}

}  // namespace zelk_hooks::mcp
