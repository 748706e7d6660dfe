#include "zelk_attestation/keys.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

#include "base64_strict.hpp"
#include "zelk/crypto.hpp"

namespace zelk_attestation {
namespace {

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Checks that 32 bytes are the RFC 8032 (section 5.1.3) encoding of a point on
// edwards25519: y below p, and (y^2 - 1) / (d y^2 + 1) a square mod p whose
// root is not zero when the sign bit asks for a negative x. Gives an empty
// text for a valid point, else why it is not one.
std::string point_decoding_failure(const PublicKeyBytes& encoded) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) return "out of memory";
  auto bn = [] { return Bn(BN_new()); };
  Bn p = bn(), d = bn(), y = bn(), y2 = bn(), u = bn(), v = bn(), w = bn(), e = bn(), t = bn(), one = bn();
  if (!p || !d || !y || !y2 || !u || !v || !w || !e || !t || !one) return "out of memory";

  // p = 2^255 - 19
  BN_one(one.get());
  BN_lshift(p.get(), one.get(), 255);
  BN_sub_word(p.get(), 19);
  // d = -121665 / 121666 mod p
  BN_set_word(t.get(), 121666);
  if (!BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get())) return "internal arithmetic failure";
  BN_set_word(d.get(), 121665);
  BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get());
  BN_sub(d.get(), p.get(), d.get());

  std::array<std::uint8_t, 32> ybytes = encoded;
  bool x_negative = (ybytes[31] & 0x80) != 0;
  ybytes[31] &= 0x7f;
  BN_lebin2bn(ybytes.data(), static_cast<int>(ybytes.size()), y.get());
  if (BN_cmp(y.get(), p.get()) >= 0) return "point y coordinate is not reduced modulo p";

  BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
  BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get());
  BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
  BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());

  if (BN_is_zero(u.get())) {
    if (x_negative) return "cannot decompress Edwards point: x is zero but its sign bit is set";
    return {};
  }
  // d is not a square, so v is never zero.
  if (!BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get())) return "cannot decompress Edwards point";
  BN_mod_mul(w.get(), u.get(), t.get(), p.get(), ctx.get());
  // Euler's criterion: w is a square iff w^((p-1)/2) == 1.
  BN_sub(e.get(), p.get(), one.get());
  BN_rshift1(e.get(), e.get());
  BN_mod_exp(t.get(), w.get(), e.get(), p.get(), ctx.get());
  if (!BN_is_one(t.get())) return "cannot decompress Edwards point: no square root for x";
  return {};
}

}  // namespace

std::string key_id_of(const PublicKeyBytes& public_key) {
  return "did:zelk:key/" +
         detail::b64_encode_unpadded(std::string_view(reinterpret_cast<const char*>(public_key.data()), 8),
                                     detail::Alphabet::url_safe);
}

std::expected<VerifyingKey, AttestationError> VerifyingKey::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 32)
    return std::unexpected(AttestationError::key("public key must be 32 bytes, got " + std::to_string(bytes.size())));
  PublicKeyBytes key{};
  std::memcpy(key.data(), bytes.data(), 32);
  if (std::string why = point_decoding_failure(key); !why.empty())
    return std::unexpected(AttestationError::key(std::move(why)));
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
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

SigningKey SigningKey::from_seed(const Seed& seed) { return SigningKey(seed); }

SigningKey::~SigningKey() { wipe(); }

void SigningKey::wipe() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

SignatureBytes SigningKey::sign(std::string_view message) const {
  return SignatureBytes{zelk::crypto::ed25519_sign(seed_, message)};
}

}  // namespace zelk_attestation
