#include "identity/manifest_sig/manifest_sig.hpp"

#include <optional>
#include <string>
#include <system_error>

#include "zelk/fs.hpp"

namespace zelk::manifest_sig {

namespace stdfs = std::filesystem;

namespace {

Result<stdfs::path> key_path(const std::optional<std::string>& xdg, const std::optional<stdfs::path>& home) {
  stdfs::path data_home;
  if (xdg && !xdg->empty() && stdfs::path(*xdg).is_absolute()) {
    data_home = *xdg;
  } else {
    if (!home || home->empty()) return fail("could not resolve the per-user directories for zelk (no home directory)");
    data_home = *home / ".local" / "share";
  }
  stdfs::path dir = data_home / "zelk";
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return fail("mkdir data_dir: " + ec.message());
  return dir / "signing.key";
}

}  // namespace

Result<stdfs::path> default_signing_key_path(const repo::Context& context) {
  return key_path(context.var("XDG_DATA_HOME"), context.home);
}

}  // namespace zelk::manifest_sig
