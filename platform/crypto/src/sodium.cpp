// X25519, ChaCha20-Poly1305 (IETF) and Argon2id through libsodium.

#include <sodium.h>

#include <cstring>
#include <string>

#include "zelk/crypto.hpp"

namespace zelk::crypto {
namespace {

// The static runs sodium_init once, even when threads race for the first call, and keeps the
// answer. A return of 1 means the library was already initialised, so every value from 0 up counts
// as success.
bool ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

Result<void> need(bool ok) {
  if (!ok) return fail("libsodium could not be initialised");
  return {};
}

}  // namespace

// The return type carries no error, so a failed initialisation shows only as a key of zeros.
X25519Key x25519_public(const X25519Key& secret) {
  X25519Key out{};
  if (!ready()) return out;
  crypto_scalarmult_curve25519_base(out.data(), secret.data());
  return out;
}

Result<X25519Key> x25519_shared(const X25519Key& secret, const X25519Key& their_public) {
  if (auto r = need(ready()); !r) return std::unexpected(r.error());
  // The multiplication clamps the secret, which sets a high bit, so a zero secret would not make
  // it fail; it has to be caught here.
  if (sodium_is_zero(secret.data(), secret.size())) return fail("x25519: the secret key is all zero");
  X25519Key out{};
  // libsodium refuses a point of small order, whose shared secret would be zero.
  if (crypto_scalarmult_curve25519(out.data(), secret.data(), their_public.data()) != 0)
    return fail("x25519: the public key is of low order");
  return out;
}

// The result is the ciphertext followed by the 16-byte tag, without the nonce, which the caller
// must keep for opening. A nonce must not be used twice with the same key.
Result<std::string> chacha20poly1305_seal(std::string_view key, std::string_view nonce, std::string_view plain) {
  if (auto r = need(ready()); !r) return std::unexpected(r.error());
  if (key.size() != crypto_aead_chacha20poly1305_ietf_KEYBYTES)
    return fail("chacha20poly1305: key must be 32 bytes, got " + std::to_string(key.size()));
  if (nonce.size() != crypto_aead_chacha20poly1305_ietf_NPUBBYTES)
    return fail("chacha20poly1305: nonce must be 12 bytes, got " + std::to_string(nonce.size()));
  std::string out(plain.size() + crypto_aead_chacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long written = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(
      reinterpret_cast<unsigned char*>(out.data()), &written, reinterpret_cast<const unsigned char*>(plain.data()),
      plain.size(), nullptr, 0, nullptr, reinterpret_cast<const unsigned char*>(nonce.data()),
      reinterpret_cast<const unsigned char*>(key.data()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

Result<std::string> chacha20poly1305_open(std::string_view key, std::string_view nonce, std::string_view sealed) {
  if (auto r = need(ready()); !r) return std::unexpected(r.error());
  if (key.size() != crypto_aead_chacha20poly1305_ietf_KEYBYTES)
    return fail("chacha20poly1305: key must be 32 bytes, got " + std::to_string(key.size()));
  if (nonce.size() != crypto_aead_chacha20poly1305_ietf_NPUBBYTES)
    return fail("chacha20poly1305: nonce must be 12 bytes, got " + std::to_string(nonce.size()));
  // Without this check the subtraction below would wrap around to a huge size.
  if (sealed.size() < crypto_aead_chacha20poly1305_ietf_ABYTES) return fail("authentication failed");
  std::string out(sealed.size() - crypto_aead_chacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(out.data()), &written, nullptr,
          reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(), nullptr, 0,
          reinterpret_cast<const unsigned char*>(nonce.data()), reinterpret_cast<const unsigned char*>(key.data())) != 0) {
    // Nothing of the output buffer is handed out when the tag does not match; it is cleared before
    // the string is freed.
    wipe(out.data(), out.size());
    return fail("authentication failed");
  }
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// The key depends on the 3 passes and the 64 MiB of memory (64 << 20 bytes) as much as on the
// passphrase and salt, so changing either number yields different keys for the same input.
Result<X25519Key> argon2id_kek(std::string_view passphrase, std::string_view salt) {
  if (auto r = need(ready()); !r) return std::unexpected(r.error());
  if (salt.size() != crypto_pwhash_argon2id_SALTBYTES)
    return fail("argon2id: salt must be 16 bytes, got " + std::to_string(salt.size()));
  X25519Key out{};
  if (crypto_pwhash_argon2id(out.data(), out.size(), passphrase.data(), passphrase.size(),
                             reinterpret_cast<const unsigned char*>(salt.data()), 3, std::size_t{64} << 20,
                             crypto_pwhash_argon2id_ALG_ARGON2ID13) != 0)
    return fail("argon2id: out of memory");
  return out;
}

// sodium_memzero is not optimised away as a plain memset before a free can be. Size 0 returns
// before the pointer is used.
void wipe(void* data, std::size_t size) {
  if (size == 0) return;
  sodium_memzero(data, size);
}

}  // namespace zelk::crypto
