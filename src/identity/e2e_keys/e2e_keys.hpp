#pragma once
// A person's end-to-end identity and the organisation's content key on this
// machine. The identity is an X25519 key pair whose secret is stored sealed
// with ChaCha20-Poly1305 under a key derived from a passphrase by Argon2id;
// the content key arrives wrapped to the identity's public key and is kept,
// unwrapped, in a cache file so later processes can seal without the
// passphrase. Files under `<dir>/.zelk/keys/`, all mode 0600 and written
// atomically (content keys lie there in clear); `cache.json` is changed
// under a lock so concurrent saves keep every entry.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/crypto.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::e2e_keys {

using Key32 = crypto::X25519Key;

struct EncryptedIdentity {
  std::string public_key_b64, salt_b64, nonce_b64, ciphertext_b64;
  Json to_json() const;
};
struct ActiveKey {
  std::string org_id;
  std::int32_t key_version = 0;
};
struct KeyCacheEntry {
  std::string org_id;
  std::int32_t key_version = 0;
  std::string content_key_b64;
};

std::filesystem::path keys_dir(const std::filesystem::path& dir);

Result<Key32> derive_kek(std::string_view passphrase, std::string_view salt);
Result<EncryptedIdentity> generate_identity(std::string_view passphrase);
Result<Key32> unlock_identity(const EncryptedIdentity& identity, std::string_view passphrase);
Result<void> save_identity(const std::filesystem::path& dir, const EncryptedIdentity& identity);
Result<std::optional<EncryptedIdentity>> load_identity(const std::filesystem::path& dir);
Result<EncryptedIdentity> parse_identity(std::string_view text);

Result<Key32> unwrap_content_key(std::string_view wrapped, std::string_view nonce, const Key32& server_public,
                                 const Key32& identity_secret);

// `ZELK_E2E_NO_CACHE` set in the context (even empty): nothing is written.
Result<void> save_cached_key(const repo::Context& context, const std::filesystem::path& dir,
                             const KeyCacheEntry& entry);
std::optional<Key32> load_cached_key(const std::filesystem::path& dir, std::string_view org_id, std::int32_t version);
Result<void> save_active(const std::filesystem::path& dir, const ActiveKey& active);
std::optional<ActiveKey> load_active(const std::filesystem::path& dir);

struct SealedBody {
  std::string ciphertext_b64, nonce_b64;
  std::int32_t key_version = 0;
};
std::optional<SealedBody> maybe_seal_body(const std::filesystem::path& dir, std::string_view body);
Result<std::string> decrypt_for_active(const std::filesystem::path& dir, std::string_view ciphertext_b64,
                                       std::string_view nonce_b64, std::int32_t key_version);

}  // namespace zelk::e2e_keys
