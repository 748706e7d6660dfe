#pragma once
// Where this machine's signing key lives.

#include <filesystem>

#include "zelk/repo.hpp"
#include "zelk/error.hpp"

namespace zelk::manifest_sig {

// "signing.key" in the per-user data directory of zelk: $XDG_DATA_HOME/zelk
// when the context's XDG_DATA_HOME is an absolute path, else
// <home>/.local/share/zelk with the context's home. The directory (and its
// parents) is created; the key file is not. Errors: no home directory known,
// or "mkdir data_dir: " and the system's message.
Result<std::filesystem::path> default_signing_key_path(const repo::Context& context);

}  // namespace zelk::manifest_sig
