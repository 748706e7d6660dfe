/*
 * Digests, text encodings, random bytes and Ed25519 are provided here as thin public functions
 * over file-local helpers. Both base64 alphabets share one encoder and one lenient decoder, and
 * the strict decoder validates the text before handing it to the lenient one. One-shot signing and
 * Ed25519Signer build their key with private_key and sign through sign_with. Malformed text or an
 * invalid point comes back as a failed Result, and a bad signature as false, whereas a library
 * failure while hashing or signing ends the process through crypto_broken. The classes keep their
 * OpenSSL state behind a void pointer, so the header needs no OpenSSL types.
 */
#include "zelk/crypto.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace zelk::crypto {
namespace {

// A default-constructed view has a null data(), so an empty view is given the address of a static
// byte instead. The callers pass a length of 0 with it, so that byte is not hashed.
const unsigned char* bytes_of(std::string_view s) {
  static const unsigned char empty = 0;
  return s.empty() ? &empty : reinterpret_cast<const unsigned char*>(s.data());
}

// The primitives below fail only when memory runs out or the library is
// broken; carrying on with a half-made key or digest would be worse.
[[noreturn]] void crypto_broken() { std::abort(); }

// Deleters for unique_ptr, so that early returns release the OpenSSL objects too.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Does not return null: failure aborts, so callers use the key unchecked. The caller owns the key.
Pkey private_key(const Ed25519Seed& seed) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) crypto_broken();
  return key;
}

// A symbol's position is its 6-bit value. The two alphabets differ only at 62 and 63, and
// b64_symbol relies on that.
constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Packs three bytes into a 24-bit number and cuts it into four 6-bit indexes, high bits first.
// "Man" is 0x4D616E, which gives 19, 22, 5, 46 and so "TWFu".
std::string b64_encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  // The padded length, 4 characters per started group of 3 bytes; without padding it is an upper
  // bound.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The step through unsigned char matters where char is signed: a byte of 0x80 or more would
  // otherwise sign-extend and spill ones into its neighbours' bits.
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    out.push_back(alphabet[v >> 6 & 63]);
    out.push_back(alphabet[v & 63]);
  }
  // One or two bytes may remain. The missing low bits are taken as zero: "M" gives "TQ" and "Ma"
  // gives "TWE", followed by "==" or "=" when padding is wanted.
  std::size_t rest = in.size() - i;
  if (rest == 1) {
    std::uint32_t v = byte(i) << 16;
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    out.push_back(alphabet[v >> 6 & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

// Lenient decoding: padding may be absent, and leftover bits in the last symbol are dropped
// unchecked, so "TQ==" and "TR==" both give "M". Callers that need one text per value use
// b64_decode_strict.
Result<std::string> b64_decode(std::string_view text, const char* alphabet, const char* what) {
  int table[256];
  for (int& t : table) t = -1;
  for (int k = 0; k < 64; ++k) table[static_cast<unsigned char>(alphabet[k])] = k;

  std::size_t len = text.size();
  std::size_t padding = 0;
  // Strips at most two '='. A third stays in the text and is refused below as an unexpected
  // character, since '=' is in neither alphabet.
  while (len > 0 && text[len - 1] == '=' && padding < 2) {
    --len;
    ++padding;
  }
  // Padding, once present, must complete a group of four: "TQ==" and "TQ" pass, "TQ=" does not.
  if (padding > 0 && text.size() % 4 != 0) return fail(fmt::format("invalid {}: bad padding", what));
  // A single leftover symbol holds 6 bits, too few for a byte.
  if (len % 4 == 1) return fail(fmt::format("invalid {}: bad length", what));

  std::string out;
  out.reserve(len / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t k = 0; k < len; ++k) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    int v = table[c];
    if (v < 0) {
      return fail(fmt::format("invalid {}: unexpected character at offset {}", what, k));
    }
    // New bits enter at the bottom, and `bits` counts those not yet written out. For "TWFu" the
    // count goes 6, 12, 10, 8 before output and leaves 4, 2, 0 after it. Older bits shift off the
    // top of the unsigned accumulator harmlessly, as at most 12 are ever needed.
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits & 0xFF));
    }
  }
  return out;
}

// The value of a symbol of the alphabet, or -1.
int b64_symbol(char c, const char* alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == alphabet[62]) return 62;
  if (c == alphabet[63]) return 63;
  return -1;
}

// Reports the first offending character before looking at the length. Text that passes these
// checks also satisfies b64_decode, which then does the conversion.
Result<std::string> b64_decode_strict(std::string_view text, const char* alphabet, const char* what) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Tested before the alphabet lookup, which would otherwise report '=' as an invalid symbol.
    if (c == '=') return fail(fmt::format("invalid padding at offset {}", i));
    if (b64_symbol(c, alphabet) < 0) {
      return fail(fmt::format("invalid symbol {}, offset {}", static_cast<unsigned>(static_cast<unsigned char>(c)), i));
    }
  }
  std::size_t rest = text.size() % 4;
  if (rest == 1) return fail("invalid input length");
  if (rest != 0) {
    // Two leftover characters carry 4 unused bits, three carry 2.
    int last = b64_symbol(text.back(), alphabet);
    // "TQ" ends in value 16, whose low four bits are zero, and is accepted; "TR" ends in 17, and
    // 17 & 0x0f is 1, so it is refused.
    int unused_mask = rest == 2 ? 0x0f : 0x03;
    if ((last & unused_mask) != 0) {
      return fail(fmt::format("invalid last symbol {}, offset {}",
                              static_cast<unsigned>(static_cast<unsigned char>(text.back())), text.size() - 1));
    }
  }
  return b64_decode(text, alphabet, what);
}

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// RFC 8032 point decoding without keeping the point: y below p, and
// (y^2 - 1) / (d y^2 + 1) a square mod p whose root is not zero when the
// sign bit asks for a negative x. Gives an empty text for a valid point, else
// why it is not one.
std::string point_decoding_failure(const Ed25519Public& encoded) {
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
  // The product is non-zero and below p, so subtracting it from p negates it and stays in range.
  BN_sub(d.get(), p.get(), d.get());

  // The encoding is y in little-endian order with the sign of x in the top bit of the last byte.
  // That bit is cleared in a copy, or it would count as 2^255 in y and fail the range check.
  Ed25519Public ybytes = encoded;
  bool x_negative = (ybytes[31] & 0x80) != 0;
  ybytes[31] &= 0x7f;
  BN_lebin2bn(ybytes.data(), static_cast<int>(ybytes.size()), y.get());
  // Values from p to 2^255 - 1 would be second encodings of 0 to 18, so they are refused rather
  // than reduced.
  if (BN_cmp(y.get(), p.get()) >= 0) return "point y coordinate is not reduced modulo p";

  // The curve equation -x^2 + y^2 = 1 + d x^2 y^2 gives x^2 = u / v, with u = y^2 - 1 and v = d
  // y^2 + 1.
  BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
  BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get());
  BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
  BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());

  // Zero needs its own branch: its power below would be 0, not 1, though x = 0 is a valid root.
  // Zero has no negative, so the sign bit must be clear. For y = 1, a last byte of 0x00 is
  // accepted and 0x80 refused.
  if (BN_is_zero(u.get())) {
    if (x_negative) return "cannot decompress Edwards point: x is zero but its sign bit is set";
    return {};
  }
  // d is not a square, so v is never zero.
  if (!BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get())) return "cannot decompress Edwards point";
  // w is the candidate for x^2; only whether it has a root matters here, so the root is not
  // computed.
  BN_mod_mul(w.get(), u.get(), t.get(), p.get(), ctx.get());
  // Euler's criterion: w is a square iff w^((p-1)/2) == 1.
  BN_sub(e.get(), p.get(), one.get());
  // p is odd, so p - 1 halves exactly.
  BN_rshift1(e.get(), e.get());
  BN_mod_exp(t.get(), w.get(), e.get(), p.get(), ctx.get());
  if (!BN_is_one(t.get())) return "cannot decompress Edwards point: no square root for x";
  return {};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The one-shot digest uses the direct SHA-256 functions, which OpenSSL 3 marks deprecated but
// keeps: they run the same code as the EVP digest without fetching it from a provider, which
// first loads the library's configuration and name tables (three quarters of the work of a
// process that hashes one short text).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
Digest32 sha256(std::string_view data) {
  Digest32 out{};
  SHA256_CTX ctx;
  if (SHA256_Init(&ctx) != 1 || SHA256_Update(&ctx, bytes_of(data), data.size()) != 1 ||
      SHA256_Final(out.data(), &ctx) != 1) {
    crypto_broken();
  }
  return out;
}
#pragma GCC diagnostic pop

// SHA-1 through the direct functions too, for the same reason.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
Digest20 sha1(std::string_view data) {
  Digest20 out{};
  SHA_CTX ctx;
  if (SHA1_Init(&ctx) != 1 || SHA1_Update(&ctx, bytes_of(data), data.size()) != 1 || SHA1_Final(out.data(), &ctx) != 1) {
    crypto_broken();
  }
  return out;
}
#pragma GCC diagnostic pop

std::string sha256_hex(std::string_view data) {
  Digest32 d = sha256(data);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string md5_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Goes through EVP, where a provider may refuse the digest; that is an expected outcome, so it
  // does not abort.
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr) != 1) return {};
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

// The incremental digest runs the direct SHA-256 functions for the same reason as the one-shot
// one above: a process that hashes a few texts never loads the library's configuration.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
Sha256::Sha256() : ctx_(new SHA256_CTX) {
  // The object is ready for update() once constructed.
  if (SHA256_Init(static_cast<SHA256_CTX*>(ctx_)) != 1) crypto_broken();
}

// The cast must name the type used with new, since deleting through a void pointer is undefined.
Sha256::~Sha256() { delete static_cast<SHA256_CTX*>(ctx_); }

void Sha256::update(std::string_view data) {
  // An empty piece leaves the digest unchanged, and skipping it avoids passing on a null pointer.
  if (data.empty()) return;
  if (SHA256_Update(static_cast<SHA256_CTX*>(ctx_), data.data(), data.size()) != 1) crypto_broken();
}

// Finishing starts a fresh digest, so the object can be used again.
Digest32 Sha256::finish() {
  Digest32 out{};
  auto* ctx = static_cast<SHA256_CTX*>(ctx_);
  // The order matters: the digest must be written out before SHA256_Init resets the state.
  if (SHA256_Final(out.data(), ctx) != 1 || SHA256_Init(ctx) != 1) crypto_broken();
  return out;
}
#pragma GCC diagnostic pop

Digest32 hmac_sha256(std::string_view key, std::string_view data) {
  Digest32 out{};
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), bytes_of(key), static_cast<int>(key.size()), bytes_of(data), data.size(), out.data(),
           &len) == nullptr) {
    crypto_broken();
  }
  return out;
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Without the unsigned conversion, a byte such as 0xAF could be negative and index before the
    // table; as 175 it gives 10 and 15, "af".
    auto b = static_cast<unsigned char>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Takes digits of either case, and empty text gives an empty result.
Result<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return fail("invalid hex: odd number of digits");
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t k = 0; k < text.size(); k += 2) {
    int hi = hex_value(text[k]);
    int lo = hex_value(text[k + 1]);
    if (hi < 0 || lo < 0) {
      // Names the first bad digit of the pair: "0g" reports offset 1, "g0" offset 0.
      return fail(fmt::format("invalid hex: unexpected character at offset {}", hi < 0 ? k : k + 1));
    }
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::string base64_encode(std::string_view bytes) { return b64_encode(bytes, kStd, true); }
Result<std::string> base64_decode(std::string_view text) { return b64_decode(text, kStd, "base64"); }
std::string base64url_encode(std::string_view bytes) { return b64_encode(bytes, kUrl, false); }
Result<std::string> base64url_decode(std::string_view text) { return b64_decode(text, kUrl, "base64url"); }
std::string base64_encode_unpadded(std::string_view bytes) { return b64_encode(bytes, kStd, false); }
Result<std::string> base64_decode_strict(std::string_view text) { return b64_decode_strict(text, kStd, "base64"); }
Result<std::string> base64url_decode_strict(std::string_view text) {
  return b64_decode_strict(text, kUrl, "base64url");
}

std::string random_bytes(std::size_t count) {
  // The kernel's generator, which OpenSSL's own seeds from: asking OpenSSL instead would set up
  // its providers and a DRBG first, a millisecond or more in a process that wants 16 bytes for
  // an id.
  std::string out(count, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  std::size_t done = 0;
  while (done < count) {
    // The kernel may deliver fewer bytes than asked, so the loop resumes at `done` until the
    // buffer is full. A count of 0 makes no call.
    const ssize_t n = ::getrandom(p + done, count - done, 0);
    // A signal arriving before any byte was delivered is not a failure, so the call is repeated.
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, because the loop would otherwise never advance.
    if (n <= 0) crypto_broken();
    done += static_cast<std::size_t>(n);
  }
  return out;
}

Ed25519Seed ed25519_generate_seed() {
  Ed25519Seed seed{};
  std::string r = random_bytes(seed.size());
  std::copy(r.begin(), r.end(), reinterpret_cast<char*>(seed.data()));
  return seed;
}

namespace {

Ed25519Public public_of(EVP_PKEY* key) {
  Ed25519Public pub{};
  // Passed in as the buffer's capacity and set by the call to the bytes written, hence the
  // comparison afterwards.
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key, pub.data(), &len) != 1 || len != pub.size()) crypto_broken();
  return pub;
}

}  // namespace

Ed25519Public ed25519_public_from_seed(const Ed25519Seed& seed) {
  Pkey key = private_key(seed);
  return public_of(key.get());
}

namespace {

Ed25519Signature sign_with(EVP_PKEY* key, std::string_view message) {
  MdCtx ctx(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing; the message is therefore
  // signed whole in one EVP_DigestSign call.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1) crypto_broken();
  Ed25519Signature sig{};
  std::size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, bytes_of(message), message.size()) != 1 || len != sig.size()) {
    crypto_broken();
  }
  return sig;
}

}  // namespace

Ed25519Signature ed25519_sign(const Ed25519Seed& seed, std::string_view message) {
  Pkey key = private_key(seed);
  return sign_with(key.get(), message);
}

// release() hands ownership to key_, which the destructor or a move assignment later frees.
Ed25519Signer::Ed25519Signer(const Ed25519Seed& seed) : key_(private_key(seed).release()) {}

// A moved-from signer holds null, which EVP_PKEY_free ignores.
Ed25519Signer::~Ed25519Signer() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

// The source is cleared so that two destructors do not free one key.
Ed25519Signer::Ed25519Signer(Ed25519Signer&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }

Ed25519Signer& Ed25519Signer::operator=(Ed25519Signer&& other) noexcept {
  // Without this test, a self-move would free the key and leave the signer empty.
  if (this != &other) {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
    key_ = other.key_;
    other.key_ = nullptr;
  }
  return *this;
}

Ed25519Signature Ed25519Signer::sign(std::string_view message) const {
  // A moved-from signer has no key, so signing with it aborts instead of returning a made-up
  // signature.
  if (key_ == nullptr) crypto_broken();
  return sign_with(static_cast<EVP_PKEY*>(key_), message);
}

Ed25519Public Ed25519Signer::public_key() const {
  if (key_ == nullptr) crypto_broken();
  return public_of(static_cast<EVP_PKEY*>(key_));
}

Result<void> ed25519_public_check(const Ed25519Public& key) {
  // An empty reason means the point is valid.
  if (std::string why = point_decoding_failure(key); !why.empty()) return fail(std::move(why));
  return {};
}

bool ed25519_public_is_valid(const Ed25519Public& key) { return ed25519_public_check(key).has_value(); }

// Failures to load the key or set up the context also give false, so the caller cannot tell them
// from a bad signature.
bool ed25519_verify(const Ed25519Public& key, std::string_view message, const Ed25519Signature& signature) {
  Pkey pub(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pub) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pub.get()) != 1) return false;
  // Compared with 1 because errors may be reported as negative values, which would convert to
  // true.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), bytes_of(message), message.size()) == 1;
}

}  // namespace zelk::crypto
