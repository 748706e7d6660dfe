#pragma once
// Checks a minisign signature: an Ed25519 signature of the file (or of its
// BLAKE2b-512 hash, the prehashed form) by the expected key, and the global
// signature that binds the trusted comment to it. A file, a signature or a
// trusted comment changed by one byte fails.

#include <string>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk_shell::updater {

struct Verified {
  std::string trusted_comment;  // without "trusted comment: "
};

// `public_key`: the key's base64 text or the whole public key file.
// `signature`: the text of the .minisig file.
zelk::Result<Verified> verify_minisign(std::string_view public_key, std::string_view signature, std::string_view data);

}  // namespace zelk_shell::updater
