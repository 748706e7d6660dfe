#pragma once
// The server credentials file: the session with a self-hosted team server or
// team host, kept beside the global configuration in the per-user
// configuration directory ($XDG_CONFIG_HOME/zelk, else ~/.config/zelk) as
// credentials.json. It holds a session token and an API token, so it is
// written 0600 through a temporary file and a rename, and never anywhere but
// under the user's home: without one there is no file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::server_credentials {

// A fresh session, members in the order the file is written. The fingerprint
// is the certificate that a join verified (or accepted) for a host with a
// self-signed certificate; the shared cloud client pins it.
struct Session {
  std::string cloud_url;
  std::string jwt;
  std::string api_token;
  std::string org_slug;
  std::string username;
  std::optional<std::string> tls_fingerprint;

  Json to_json() const;
};

// The file's path; an error when the context has no home directory.
Result<std::filesystem::path> file_path(const repo::Context& context);

// The file's JSON value: null when there is no file, it cannot be read (a
// link, not a regular file, too large) or it is not JSON.
Json read(const std::filesystem::path& path);
Json read(const repo::Context& context);

// Writes `value` (an object) indented by two spaces, no final newline, mode
// 0600 from the start, creating the directory first.
Result<void> write(const std::filesystem::path& path, const Json& value);

}  // namespace zelk::server_credentials
