#pragma once
// Cryptographic primitives over OpenSSL 3: SHA-256, SHA-1, HMAC, base64, hex, secure
// random bytes and Ed25519 (RFC 8032). Byte strings travel as std::string.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk::crypto {

using Digest32 = std::array<std::uint8_t, 32>;

Digest32 sha256(std::string_view data);
std::string sha256_hex(std::string_view data);  // 64 lower-case hex digits
// SHA-1, for checksums other tools write with it (never for security).
using Digest20 = std::array<std::uint8_t, 20>;
Digest20 sha1(std::string_view data);
// BLAKE3 (plain hashing, 32-byte output), our own portable implementation.
Digest32 blake3(std::string_view data);
std::string blake3_hex(std::string_view data);  // 64 lower-case hex digits
// MD5 as 32 lower-case hex digits, for names that other tools derive with it (never for
// security); the empty text if OpenSSL refuses the digest (a FIPS-only provider).
std::string md5_hex(std::string_view data);

// Incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data);
  Digest32 finish();

 private:
  void* ctx_;
};

Digest32 hmac_sha256(std::string_view key, std::string_view data);

std::string hex_encode(std::string_view bytes);  // lower case
Result<std::string> hex_decode(std::string_view text);

std::string base64_encode(std::string_view bytes);          // standard alphabet, padded
Result<std::string> base64_decode(std::string_view text);   // standard alphabet, padding optional
std::string base64url_encode(std::string_view bytes);       // URL-safe alphabet, no padding
Result<std::string> base64url_decode(std::string_view text);  // URL-safe, padding optional
std::string base64_encode_unpadded(std::string_view bytes);  // standard alphabet, no padding

// Strict unpadded decoding: padding, characters outside the alphabet, a
// length of 4n+1 and non-zero leftover bits in the last character are all
// refused, so every byte string has exactly one accepted text. The errors
// read "invalid padding at offset 3", "invalid symbol 33, offset 0",
// "invalid input length", "invalid last symbol 66, offset 1".
Result<std::string> base64_decode_strict(std::string_view text);     // standard alphabet
Result<std::string> base64url_decode_strict(std::string_view text);  // URL-safe alphabet

// Bytes from the operating system's secure generator.
std::string random_bytes(std::size_t count);

// Ed25519: 32-byte seeds (secret keys), 32-byte public keys, 64-byte signatures.
using Ed25519Seed = std::array<std::uint8_t, 32>;
using Ed25519Public = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

Ed25519Seed ed25519_generate_seed();
Ed25519Public ed25519_public_from_seed(const Ed25519Seed& seed);
Ed25519Signature ed25519_sign(const Ed25519Seed& seed, std::string_view message);
// The same signatures for many messages by one key, which is set up (its
// public half derived) once instead of for each message.
class Ed25519Signer {
 public:
  explicit Ed25519Signer(const Ed25519Seed& seed);
  ~Ed25519Signer();
  Ed25519Signer(Ed25519Signer&& other) noexcept;
  Ed25519Signer& operator=(Ed25519Signer&& other) noexcept;
  Ed25519Signer(const Ed25519Signer&) = delete;
  Ed25519Signer& operator=(const Ed25519Signer&) = delete;
  Ed25519Signature sign(std::string_view message) const;
  // The public half, derived when the signer was made: a caller that needs
  // it as well as the signer derives it once.
  Ed25519Public public_key() const;

 private:
  void* key_ = nullptr;  // the library's key object
};
// Whether 32 bytes are the RFC 8032 (section 5.1.3) encoding of a point on
// edwards25519. The check form names why not: "point y coordinate is not
// reduced modulo p", "cannot decompress Edwards point: ...".
bool ed25519_public_is_valid(const Ed25519Public& key);
Result<void> ed25519_public_check(const Ed25519Public& key);
// Plain RFC 8032 verification; false for a bad signature or an invalid key.
bool ed25519_verify(const Ed25519Public& key, std::string_view message, const Ed25519Signature& signature);

// ---- end-to-end encryption, over libsodium -------------------------------------

using X25519Key = std::array<std::uint8_t, 32>;

// The public key of a 32-byte X25519 secret (RFC 7748; clamped when used).
X25519Key x25519_public(const X25519Key& secret);
// The shared secret of our secret and their public key. Refused: an all-zero
// secret, and a public key of low order (an all-zero result).
Result<X25519Key> x25519_shared(const X25519Key& secret, const X25519Key& their_public);

// ChaCha20-Poly1305 of RFC 8439 (32-byte key, 12-byte nonce, the 16-byte tag
// after the ciphertext), empty associated data. A key or nonce of another
// length is an error; so is a ciphertext that does not authenticate
// ("authentication failed").
Result<std::string> chacha20poly1305_seal(std::string_view key, std::string_view nonce, std::string_view plain);
Result<std::string> chacha20poly1305_open(std::string_view key, std::string_view nonce, std::string_view sealed);

// Argon2id version 0x13, 64 MiB, 3 passes, 1 lane, 32 bytes out. The salt
// must be 16 bytes ("argon2id: salt must be 16 bytes, got N").
Result<X25519Key> argon2id_kek(std::string_view passphrase, std::string_view salt);

// Overwrites the bytes with zeros in a way the compiler keeps.
void wipe(void* data, std::size_t size);

// SipHash with `c` compression and `d` finalisation rounds under a 16-byte
// key: siphash13 is SipHash-1-3 (the hash of identifiers derived from
// names), siphash24 the original SipHash-2-4.
using SipKey = std::array<std::uint8_t, 16>;
std::uint64_t siphash13(std::string_view bytes, const SipKey& key = {});
std::uint64_t siphash24(std::string_view bytes, const SipKey& key = {});
// siphash13 under the zero key of the text's bytes followed by 0xFF, as a
// hasher that closes each string with that byte takes a string: the names and
// fingerprints made so are kept on disk, and must not change.
std::uint64_t siphash13_text(std::string_view text);

}  // namespace zelk::crypto
