#include "identity/manifest_sig/manifest_sig.hpp"

#include <system_error>

#include "zelk/fs.hpp"

namespace zelk::manifest_sig {

namespace stdfs = std::filesystem;

Result<stdfs::path> default_signing_key_path() {
  stdfs::path data_home;
  auto xdg = zelk::fs::env("XDG_DATA_HOME");
  if (xdg && stdfs::path(*xdg).is_absolute()) {
    data_home = *xdg;
  } else {
    auto home = zelk::fs::home_dir();
    if (!home || home->empty()) return fail("could not resolve the per-user directories for zelk (no home directory)");
    data_home = *home / ".local" / "share";
  }
  stdfs::path dir = data_home / "zelk";
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return fail("mkdir data_dir: " + ec.message());
  return dir / "signing.key";
}

}  // namespace zelk::manifest_sig
