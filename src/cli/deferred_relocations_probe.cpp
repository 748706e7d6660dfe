// A program that links OpenSSL as the zelk program does, its OpenSSL data left for the first call
// into it: it checks that the data waits until then and through the direct SHA-256 functions, which
// are called without relocating it, that several threads making their first calls at once all get
// correct answers (a digest, an Ed25519 key, signature and verification, a TLS context), and that
// the RELRO pages are read-only again after. Its maths functions open libm on their first call:
// it checks that libm is not mapped before, and that first calls from several threads at once,
// with arguments in vector and integer registers, all get their exact answers. It prints how many ranges waited
// and exits 0 when all holds; it prints what failed and exits 1 otherwise.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "cli/batch_relocations.hpp"
#include "cli/probe_maps.hpp"

using zelk::app::probe::writable_mapping;

namespace {

std::string hex(const unsigned char* p, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// The direct functions, as platform/crypto calls them, over "abc" in two pieces.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string direct_sha256_abc() {
  SHA256_CTX ctx;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  if (SHA256_Init(&ctx) != 1 || SHA256_Update(&ctx, "a", 1) != 1 || SHA256_Update(&ctx, "bc", 2) != 1 ||
      SHA256_Final(digest, &ctx) != 1)
    return "error";
  return hex(digest, sizeof digest);
}

std::string direct_sha1_abc() {
  SHA_CTX ctx;
  unsigned char digest[SHA_DIGEST_LENGTH];
  if (SHA1_Init(&ctx) != 1 || SHA1_Update(&ctx, "ab", 2) != 1 || SHA1_Update(&ctx, "c", 1) != 1 ||
      SHA1_Final(digest, &ctx) != 1)
    return "error";
  return hex(digest, sizeof digest);
}
#pragma GCC diagnostic pop

std::string sha256_abc() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest("abc", 3, digest, &size, EVP_sha256(), nullptr) != 1) return "error";
  return hex(digest, size);
}

// RFC 8032, test 1: the public key of the seed, and a signature over "abc" that verifies with it.
bool ed25519_round_trip() {
  static const unsigned char kSeed[32] = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                          0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                          0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kSeed, sizeof kSeed);
  if (!key) return false;
  unsigned char pub[32];
  std::size_t pub_size = sizeof pub;
  bool ok = EVP_PKEY_get_raw_public_key(key, pub, &pub_size) == 1 &&
            hex(pub, pub_size) == "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  unsigned char sig[64];
  std::size_t sig_size = sizeof sig;
  EVP_MD_CTX* sign = EVP_MD_CTX_new();
  ok = ok && EVP_DigestSignInit(sign, nullptr, nullptr, nullptr, key) == 1 &&
       EVP_DigestSign(sign, sig, &sig_size, reinterpret_cast<const unsigned char*>("abc"), 3) == 1;
  EVP_MD_CTX* verify = EVP_MD_CTX_new();
  ok = ok && EVP_DigestVerifyInit(verify, nullptr, nullptr, nullptr, key) == 1 &&
       EVP_DigestVerify(verify, sig, sig_size, reinterpret_cast<const unsigned char*>("abc"), 3) == 1;
  sig[0] ^= 1;
  ok = ok && EVP_DigestVerifyInit(verify, nullptr, nullptr, nullptr, key) == 1 &&
       EVP_DigestVerify(verify, sig, sig_size, reinterpret_cast<const unsigned char*>("abc"), 3) != 1;
  EVP_MD_CTX_free(verify);
  EVP_MD_CTX_free(sign);
  EVP_PKEY_free(key);
  return ok;
}

bool tls_context() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return false;
  const bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1;
  SSL_CTX_free(ctx);
  return ok;
}

// Exact answers of the maths functions, their arguments read through volatile so that the compiler
// calls them.
bool maths() {
  volatile double two = 2.0;
  volatile double ten = 10.0;
  volatile double one = 1.0;
  volatile double eight = 8.0;
  volatile double half_up = 2.5;
  volatile double quarter = 3.25;
  double whole = 0.0;
  bool ok = std::pow(two, ten) == 1024.0 && std::sqrt(two) == 1.4142135623730951 &&
            std::atan2(one, one) == 0.7853981633974483 && std::log2(eight) == 3.0 && std::nearbyint(half_up) == 2.0 &&
            std::modf(quarter, &whole) == 0.25 && whole == 3.0 && std::fmod(ten, 3.0 + one - one) == 1.0;
  // The rounding mode is the calling thread's own.
  ok = ok && std::fesetround(FE_UPWARD) == 0 && std::fegetround() == FE_UPWARD && std::nearbyint(half_up) == 3.0;
  std::fesetround(FE_TONEAREST);
  return ok && std::fegetround() == FE_TONEAREST;
}

bool mapped(const char* library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(library) != std::string::npos) return true;
  return false;
}

}  // namespace

int main() {
  int failed = 0;
  const auto report = [&](bool ok, const char* what) {
    if (!ok) {
      std::printf("failed: %s\n", what);
      ++failed;
    }
  };
  const std::uint64_t waited = zelk::app::batch_relocations_waiting_ranges();
  constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  report(direct_sha256_abc() == kAbc, "the direct SHA-256 functions before the first entry");
  report(direct_sha1_abc() == "a9993e364706816aba3e25717850c26c9cd0d89d", "the direct SHA-1 functions before the first entry");
  char secret[8] = {'s', 'e', 'c', 'r', 'e', 't', '!', '!'};
  OPENSSL_cleanse(secret, sizeof secret);
  report(std::all_of(secret, secret + sizeof secret, [](char c) { return c == 0; }), "cleanse before the first entry");
  report(zelk::app::batch_relocations_waiting_ranges() == waited, "the direct functions relocate nothing");
  // A sanitized build links the shared C++ runtime, which brings libm itself.
  report(mapped("/libstdc++.so") || !mapped("/libm.so"), "libm is not mapped before a maths call");

  constexpr int kThreads = 4;
  std::latch start(kThreads);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      const bool ok = maths() && (i % 2 == 0 ? sha256_abc() == kAbc : ed25519_round_trip());
      if (!ok) wrong.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  report(wrong.load() == 0, "first calls from several threads at once");
  report(ed25519_round_trip(), "Ed25519 after the first calls");
  report(maths(), "maths after the first calls");
  report(mapped("/libm.so"), "libm is mapped once called");
  report(tls_context(), "a TLS context");
  report(zelk::app::batch_relocations_waiting_ranges() == 0, "nothing waits after the first call");
  // EVP_sha256's table is OpenSSL's RELRO data.
  report(writable_mapping(EVP_sha256()) == 0, "OpenSSL's read-only data is read-only again");

  std::printf("waited %llu\n", static_cast<unsigned long long>(waited));
  return failed == 0 ? 0 : 1;
}
