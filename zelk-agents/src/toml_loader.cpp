// The user's declared agents from ~/.zelk/agents.toml.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "generic_cli_internal.hpp"
#include "toml_node.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk_agents/bin_resolve.hpp"
#include "zelk_agents/registry.hpp"

namespace zelk_agents::toml_loader {
namespace {

// The file's bytes, or the errno of the failing call.
std::expected<std::string, int> read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

zelk::Result<std::vector<GenericProviderConfig>> parse_agents_toml(std::string_view text) {
  auto root = toml_node::parse(text);
  if (!root) return std::unexpected(root.error());
  const zelk::json::Node* agents = root->find("agent");
  if (!agents) return std::vector<GenericProviderConfig>{};
  return zelk::json::as_list(*agents,
                             [](const zelk::json::Node& item) { return read_generic_provider_config(item, true); });
}

zelk::Result<void> merge_user_toml(Registry& registry, const zelk::repo::Context& context) {
  if (!context.home) return {};
  const std::string path = zelk::repo::HomeLayout(*context.home).agents_toml().string();
  const auto lookup = bin_resolve::Lookup::of(context);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};

  auto text = read_whole(path);
  if (!text) return zelk::fail(fmt::format("read {}: {}", path, std::strerror(text.error())));
  if (!zelk::json::is_valid_utf8(*text)) return zelk::fail(fmt::format("read {}: stream did not contain valid UTF-8", path));

  auto entries = parse_agents_toml(*text);
  if (!entries) return zelk::fail(fmt::format("parse {}: {}", path, entries.error().message));

  for (auto& entry : *entries) {
    // Emptiness is judged on the raw text: an id of spaces passes.
    if (entry.id.empty()) return zelk::fail("agents.toml entry missing 'id'");
    if (entry.bin.empty()) return zelk::fail(fmt::format("agents.toml entry '{}' missing 'bin'", entry.id));
    registry.push(std::make_shared<GenericCliProvider>(std::move(entry), lookup));
  }
  return {};
}

}  // namespace zelk_agents::toml_loader
