#pragma once
// Where this machine's signing key lives.

#include <filesystem>

#include "zelk/error.hpp"

namespace zelk::manifest_sig {

// "signing.key" in the per-user data directory of zelk: $XDG_DATA_HOME/zelk
// when XDG_DATA_HOME is an absolute path, else ~/.local/share/zelk. The
// directory (and its parents) is created; the key file is not. Errors: no home
// directory known, or "mkdir data_dir: " and the system's message.
Result<std::filesystem::path> default_signing_key_path();

}  // namespace zelk::manifest_sig
