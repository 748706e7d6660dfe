#pragma once
// `zelk update`: finds a newer release, asks, downloads the release asset, checks
// its signature by the release key and only then swaps it in for the running
// executable with one rename.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk::self_update {

// Where release assets are downloaded from unless ZELK_RELEASE_DOWNLOAD_URL says
// otherwise: "<base>/v<version>/<asset>".
inline constexpr std::string_view kDefaultDownloadBase = "https://github.com/zelk-dev/zelk/releases/download";
// The Ed25519 public key (64 hex digits) whose signature a release asset must
// carry unless ZELK_RELEASE_KEY names another.
inline constexpr std::string_view kDefaultReleaseKey =
    "6a15e630f6f522492d3cf5a6532d6249b3d2eedf259596b1ea828978e3226ab2";

// A downloaded asset larger than this is refused.
inline constexpr std::size_t kMaxAssetBytes = 256u << 20;
inline constexpr int kMaxRedirects = 5;

// "zelk-linux-amd64" on this system.
std::string asset_name();
// "<base>/v<version>/<asset>", the base's trailing "/" dropped.
std::string download_url(std::string_view base, std::string_view version, std::string_view asset);
// The executable's path with its extension replaced by "tmp".
std::filesystem::path temp_path(const std::filesystem::path& executable);

// The text a release signature is made over. It names the version and the
// asset as well as the file's digest, so an older signed binary cannot be
// passed off as a newer release.
std::string signed_text(std::string_view version, std::string_view asset, std::string_view sha256_hex);

// Checks `body` against the detached signature `sig` (the 64 signature bytes,
// raw or in base64) by `release_key` (64 hex digits).
Result<void> verify_asset(std::string_view body, std::string_view sig, std::string_view version,
                          std::string_view asset, std::string_view release_key);

// What the update needs from its surroundings.
struct Services {
  // The newer version (no leading "v"), nothing when there is none or the
  // check failed.
  std::function<std::optional<std::string>()> check;
  // The yes/no question; an error when it cannot be asked.
  std::function<Result<bool>(std::string_view question)> confirm;
  // The two refreshes of what was written into agents' configuration.
  std::function<void()> refresh_integrations;
  std::function<void()> refresh_owned_integrations;
  // The running executable's path.
  std::function<Result<std::filesystem::path>()> executable;
};

struct Settings {
  std::string current_version;
  std::string download_base{kDefaultDownloadBase};
  std::string release_key{kDefaultReleaseKey};
  bool colour = false;
};

// The whole command. Progress goes to `out`; nothing is replaced unless the
// asset's signature verifies, and a failed step leaves no temporary file of
// its own making.
Result<void> perform_update(const Settings& settings, const Services& services, std::ostream& out);

}  // namespace zelk::self_update
