/*
 * Locates, reads and writes a JSON credentials file in the per-user configuration directory. A
 * caller turns a session into JSON and writes it to the looked-up path; reading by context uses
 * the same lookup, then the read by path. Reading turns every failure into a null value, while the
 * lookup and the write return errors.
 */
#include "cloud/server_credentials/server_credentials.hpp"

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::server_credentials {

namespace stdfs = std::filesystem;

Json Session::to_json() const {
  Json j = Json::object();
  j["cloud_url"] = cloud_url;
  j["jwt"] = jwt;
  j["api_token"] = api_token;
  j["org_slug"] = org_slug;
  j["username"] = username;
  // Without a fingerprint the key is left out, not written as null.
  if (tls_fingerprint) j["tls_fingerprint"] = *tls_fingerprint;
  return j;
}

Result<stdfs::path> file_path(const repo::Context& context) {
  if (!context.home) return fail("no home directory");
  stdfs::path dir = *context.home / ".config";
  // An empty or relative value is ignored; a relative one would make the path depend on the
  // working directory.
  if (auto xdg = context.var("XDG_CONFIG_HOME"); xdg && !xdg->empty() && stdfs::path(*xdg).is_absolute()) {
    dir = *xdg;
  }
  return dir / "zelk" / "credentials.json";
}

Json read(const stdfs::path& path) {
  // The limit is 1,048,576 bytes; a larger file reads as null.
  auto bytes = fs::read_file(path, {.max_bytes = 1u << 20});
  if (!bytes) return nullptr;
  auto value = json::parse(*bytes);
  if (!value) return nullptr;
  return *value;
}

Json read(const repo::Context& context) {
  auto path = file_path(context);
  if (!path) return nullptr;
  return read(*path);
}

Result<void> write(const stdfs::path& path, const Json& value) {
  if (auto made = fs::create_directories(path.parent_path(), true); !made) return made;
  return fs::write_json_pretty(path, value, {.mode = 0600, .follow_links = true});
}

}  // namespace zelk::server_credentials
