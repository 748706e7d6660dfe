#pragma once
// This device's identity (~/.zelk/device.json, made on first use), the
// identity to show inside a repository, and the team room id of a
// repository, which every client computes alike: the repository's own
// override, else its normalised origin URL, else its path.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::cmd_device {

struct DeviceIdentity {
  std::string device_id;
  std::string display_name;
  std::string email;
  bool operator==(const DeviceIdentity&) const = default;
};
zelk::Json to_json(const DeviceIdentity& identity);  // device_id, display_name, email
// device_id and display_name required, email defaults to empty, a key given twice refused.
zelk::Result<DeviceIdentity> parse_identity(std::string_view text);

// The stored identity; a new one (a fresh UUID, the global git name and
// e-mail) when there is none, or it does not parse, or its id is blank. The
// first file is created exclusively, so callers racing at first use all get
// the one identity that was stored.
zelk::Result<DeviceIdentity> load_or_create_device(const zelk::repo::Context& context);
// Replaces ~/.zelk/device.json whole (mode 0600).
zelk::Result<void> save_device(const zelk::repo::Context& context, const DeviceIdentity& identity);
// The stored identity with the repository's git name and e-mail over it; writes nothing.
zelk::Result<DeviceIdentity> effective_identity(const zelk::repo::Context& context, const std::filesystem::path& repo_root);

std::optional<std::string> read_origin_url(const zelk::repo::Context& context, const std::filesystem::path& repo_root);
// A verification failure of a signed override is told to `warn`.
std::optional<std::string> read_repo_override(const std::filesystem::path& repo_root,
                                              const std::function<void(const std::string&)>& warn);
std::string normalise_origin_url(std::string_view url);
std::string room_id_for_repo(const zelk::repo::Context& context, const std::filesystem::path& repo_root,
                             const std::function<void(const std::string&)>& warn);

// The one room of the channel every repository shares.
inline constexpr std::string_view kGlobalRoomId = "5a0e1c8f3b7d4e6a9c2f1b0d8e7a6c5b4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a";

}  // namespace zelk_shell::cmd_device
