#pragma once
// The self-updater: asks the update endpoints for the newest release, fetches
// it and keeps it only when its minisign signature by the program's update
// key holds. A release whose file, signature or trusted comment was changed
// leaves nothing behind.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/error.hpp"

namespace zelk_shell::updater {

struct Settings {
  std::vector<std::string> endpoints;  // "{{target}}" and "{{arch}}" are filled in
  std::string pubkey;                  // Base64 of the minisign public key file
  std::string target = "linux";
  std::string arch = "x86_64";
  std::string current_version;
};

// An endpoint answers a JSON object: "version", "url" and "signature" (the
// .minisig text), optionally "notes".
struct Release {
  std::string version;
  std::string url;
  std::string signature;
  std::string notes;
};

// -1, 0 or 1 as dotted numeric versions compare ("0.19.10" > "0.19.9");
// a part that is not a number compares as 0.
int compare_versions(std::string_view a, std::string_view b);

// The first endpoint that answers a release newer than the current version;
// none when every endpoint answered and none is newer. An endpoint that fails
// is skipped; when all fail, the last failure.
zelk::Result<std::optional<Release>> check(const Settings& settings);

// Fetches the release and checks its signature; the verified file is written
// whole into `dir` under the name of the URL's last segment, and its path is
// returned. Nothing is written when the check fails.
zelk::Result<std::filesystem::path> download(const Settings& settings, const Release& release,
                                             const std::filesystem::path& dir);

}  // namespace zelk_shell::updater
