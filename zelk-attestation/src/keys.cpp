/*
 * Wraps raw Ed25519 key bytes in types: from_bytes yields a VerifyingKey only after a length and a
 * key check, and a SigningKey holds a seed with the public key derived from it and clears the seed
 * when destroyed.
 */
#include "zelk_attestation/keys.hpp"

#include <openssl/crypto.h>

#include <cstring>

#include "zelk/crypto.hpp"

namespace zelk_attestation {

std::string key_id_of(const PublicKeyBytes& public_key) {
  // Only the first 8 of the 32 bytes enter the id, so equal ids do not prove equal keys; compare
  // the whole key where that matters.
  return "did:zelk:key/" +
         zelk::crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(public_key.data()), 8));
}

std::expected<VerifyingKey, AttestationError> VerifyingKey::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 32)
    return std::unexpected(AttestationError::key("public key must be 32 bytes, got " + std::to_string(bytes.size())));
  PublicKeyBytes key{};
  std::memcpy(key.data(), bytes.data(), 32);
  if (auto valid = zelk::crypto::ed25519_public_check(key); !valid)
    return std::unexpected(AttestationError::key(std::move(valid.error().message)));
  return VerifyingKey(key);
}

std::expected<void, VerifyError> VerifyingKey::verify(std::string_view message, const SignatureBytes& signature) const {
  if (!zelk::crypto::ed25519_verify(bytes_, message, signature.bytes)) return std::unexpected(VerifyError::invalid());
  return {};
}

SigningKey::SigningKey(const Seed& seed) : seed_(seed), public_(zelk::crypto::ed25519_public_from_seed(seed)) {}

SigningKey SigningKey::generate() {
  Seed seed = zelk::crypto::ed25519_generate_seed();
  SigningKey key(seed);
  // The key holds its own copy by now; this clears the local one, which would otherwise stay on
  // the stack.
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

SigningKey SigningKey::from_seed(const Seed& seed) { return SigningKey(seed); }

SigningKey::~SigningKey() { wipe(); }

// A plain memset before destruction could be optimised away; OPENSSL_cleanse is not.
void SigningKey::wipe() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

SignatureBytes SigningKey::sign(std::string_view message) const {
  return SignatureBytes{zelk::crypto::ed25519_sign(seed_, message)};
}

}  // namespace zelk_attestation
