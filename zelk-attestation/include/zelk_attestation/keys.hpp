#pragma once
// Ed25519 identity keys (RFC 8032) and their printable key ids.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "zelk_attestation/error.hpp"
#include "zelk_attestation/signature.hpp"

namespace zelk_attestation {

using Seed = std::array<std::uint8_t, 32>;
using PublicKeyBytes = std::array<std::uint8_t, 32>;

// "did:zelk:key/" and the first 8 bytes of the public key in unpadded
// URL-safe base64: always 24 characters.
std::string key_id_of(const PublicKeyBytes& public_key);

// An Ed25519 public key. Always a valid curve point: it is made only by
// from_bytes (which checks the encoding) or from a SigningKey.
class VerifyingKey {
 public:
  // Fails with Key when the bytes are not the compressed encoding of a point.
  static std::expected<VerifyingKey, AttestationError> from_bytes(std::span<const std::uint8_t> bytes);

  const PublicKeyBytes& to_bytes() const { return bytes_; }
  std::string key_id() const { return key_id_of(bytes_); }
  // Plain RFC 8032 verification of a pure Ed25519 signature.
  std::expected<void, VerifyError> verify(std::string_view message, const SignatureBytes& signature) const;

  friend bool operator==(const VerifyingKey&, const VerifyingKey&) = default;

 private:
  friend class SigningKey;
  explicit VerifyingKey(const PublicKeyBytes& bytes) : bytes_(bytes) {}
  PublicKeyBytes bytes_{};
};

// An Ed25519 key pair. The secret seed is wiped when the key is destroyed.
class SigningKey {
 public:
  // A fresh key from the operating system's random source.
  static SigningKey generate();
  static SigningKey from_seed(const Seed& seed);

  SigningKey(const SigningKey& other) = default;
  SigningKey& operator=(const SigningKey& other) = default;
  ~SigningKey();

  const Seed& seed() const { return seed_; }
  const PublicKeyBytes& public_key() const { return public_; }
  VerifyingKey verifying_key() const { return VerifyingKey(public_); }
  std::string key_id() const { return key_id_of(public_); }
  // Pure Ed25519 over the message (no prehash, no context); deterministic.
  SignatureBytes sign(std::string_view message) const;
  // Overwrites the secret bytes now (the destructor does it as well).
  void wipe();

 private:
  explicit SigningKey(const Seed& seed);
  Seed seed_{};
  PublicKeyBytes public_{};
};

}  // namespace zelk_attestation
