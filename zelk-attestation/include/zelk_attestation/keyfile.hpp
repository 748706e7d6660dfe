#pragma once
// Secret key files: exactly the 32 raw seed bytes, created with mode 0600.
// Every path is chosen by the caller.

#include <expected>
#include <filesystem>
#include <utility>

#include "zelk_attestation/error.hpp"
#include "zelk_attestation/keys.hpp"

namespace zelk_attestation::keyfile {

std::expected<SigningKey, AttestationError> load_signing_key(const std::filesystem::path& path);
// Never overwrites: fails with Io when any file exists at the path.
std::expected<void, AttestationError> save_signing_key(const SigningKey& key, const std::filesystem::path& path);
// Loads the key, or creates it (and missing directories) when the file does not exist;
// a creator that loses the race to another loads the winner's key.
std::expected<SigningKey, AttestationError> load_or_create(const std::filesystem::path& path);
// Replaces the key file with a new key in one rename; gives (old, new).
std::expected<std::pair<SigningKey, SigningKey>, AttestationError> rotate_key(const std::filesystem::path& path);

}  // namespace zelk_attestation::keyfile
