/*
 * Checks key derivation, wrapping, body sealing and the stored files against a second
 * implementation in Python, so that an error made alike in the C++ sealing and opening would still
 * show. The middle test follows one content key from a fresh identity through unwrapping to the
 * cache and active files, then seals in one language and opens in the other. The last saves from
 * parallel threads and reads the cache back. Steps inside a test depend on their order, since
 * later ones read files that earlier ones wrote.
 */
#include "identity/e2e_keys/e2e_keys.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::e2e_keys {
namespace {

namespace stdfs = std::filesystem;
using zelk_test::TempDir;

// Debian's own Python packages judge the primitives.
zelk::proc::Output python(const std::string& script, const std::vector<std::string>& args = {}) {
  // After `-c script`, Python puts the remaining arguments in `sys.argv` from index 1, which is
  // where the scripts below read them.
  std::vector<std::string> all{"-c", script};
  all.insert(all.end(), args.begin(), args.end());
  return zelk_test::run("/usr/bin/python3", all);
}

std::string hex(std::string_view bytes) { return crypto::hex_encode(bytes); }
// Views the key's 32 raw bytes as text without copying them, then shares the overload above.
std::string hex(const Key32& k) { return hex(std::string_view(reinterpret_cast<const char*>(k.data()), 32)); }

mode_t mode_of(const stdfs::path& p) {
  // Zero-initialised, so when `lstat` fails the mode reads as 0 and a comparison with 0600 fails
  // instead of reading garbage.
  struct stat st {};
  ::lstat(p.c_str(), &st);
  // The mask drops the file-type bits: a regular file's 0100600 compares as 0600.
  return st.st_mode & 0777;
}

// The cost parameters are part of the stored format in effect: `EncryptedIdentity` carries the
// salt but not the costs, so changing them in `derive_kek` would leave existing identities
// impossible to unlock. The script pins them at 3 passes, 65536 KiB (64 MiB) and one lane.
TEST(E2eKeys, DerivedKekEqualsPythonArgon2AndOnlySixteenByteSaltsAreTaken) {
  const std::string salt = "0123456789abcdef";
  auto kek = derive_kek("correct horse", salt);
  ASSERT_TRUE(kek) << kek.error().message;
  auto py = python(
      "import sys; from argon2.low_level import hash_secret_raw, Type\n"
      "print(hash_secret_raw(b'correct horse', sys.argv[1].encode(), time_cost=3, memory_cost=65536, "
      "parallelism=1, hash_len=32, type=Type.ID, version=19).hex())",
      {salt});
  ASSERT_EQ(py.exit_code, 0) << py.err;
  // Python's `print` ends its output with a newline, hence the one added here.
  EXPECT_EQ(hex(*kek) + "\n", py.out);
  auto short_salt = derive_kek("x", "short");
  ASSERT_FALSE(short_salt);
  EXPECT_EQ(short_salt.error().message, "argon2id: salt must be 16 bytes, got 5");
}

TEST(E2eKeys, AContentKeyWrappedByPythonUnlocksAndBodiesOpenBothWays) {
  TempDir dir;
  auto identity = generate_identity("pw");
  ASSERT_TRUE(identity) << identity.error().message;
  ASSERT_TRUE(save_identity(dir.path(), *identity));
  auto loaded = load_identity(dir.path());
  // Two layers are tested: the result says whether reading worked, the optional inside it whether
  // an identity was there.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(json::dump((*loaded)->to_json()), json::dump(identity->to_json()));
  EXPECT_EQ(unlock_identity(**loaded, "wrong").error().message, "bad passphrase");
  auto secret = unlock_identity(**loaded, "pw");
  ASSERT_TRUE(secret) << secret.error().message;

  // The server side in Python: an ephemeral key, the shared secret as the key, a random content key.
  auto wrap = python(
      "import sys, base64, os\n"
      "from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey\n"
      "from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305\n"
      "from cryptography.hazmat.primitives import serialization as s\n"
      "member = X25519PublicKey.from_public_bytes(base64.b64decode(sys.argv[1]))\n"
      "eph = X25519PrivateKey.generate()\n"
      "shared = eph.exchange(member)\n"
      "content = os.urandom(32); nonce = os.urandom(12)\n"
      "wrapped = ChaCha20Poly1305(shared).encrypt(nonce, content, None)\n"
      "raw = eph.public_key().public_bytes(s.Encoding.Raw, s.PublicFormat.Raw)\n"
      "print(wrapped.hex(), nonce.hex(), raw.hex(), content.hex())",
      {identity->public_key_b64});
  ASSERT_EQ(wrap.exit_code, 0) << wrap.err;
  std::istringstream fields(wrap.out);
  std::string wrapped_hex, nonce_hex, eph_hex, content_hex;
  // The script prints four hex fields parted by spaces, and hex holds no whitespace, so `>>`
  // splits them in the order printed.
  fields >> wrapped_hex >> nonce_hex >> eph_hex >> content_hex;
  Key32 eph{};
  auto eph_bytes = *crypto::hex_decode(eph_hex);
  std::memcpy(eph.data(), eph_bytes.data(), 32);
  // X25519 gives both sides the same secret: Python combined the ephemeral private key with the
  // member's public key, this call combines the ephemeral public key with the member's secret. The
  // raw result serves directly as the cipher key, so adding a hash on one side alone would break
  // unwrapping.
  auto content = unwrap_content_key(*crypto::hex_decode(wrapped_hex), *crypto::hex_decode(nonce_hex), eph, *secret);
  ASSERT_TRUE(content) << content.error().message;
  EXPECT_EQ(hex(*content), content_hex);
  // The nonce here has 5 bytes where the cipher takes 12; it must come back as an error.
  EXPECT_FALSE(unwrap_content_key(*crypto::hex_decode(wrapped_hex), "short", eph, *secret));
  EXPECT_FALSE(unwrap_content_key(*crypto::hex_decode(wrapped_hex), *crypto::hex_decode(nonce_hex), eph, Key32{}));

  repo::Context context = repo::Context::at(dir.path());
  const std::string content_b64 =
      crypto::base64_encode(std::string_view(reinterpret_cast<const char*>(content->data()), 32));
  ASSERT_TRUE(save_cached_key(context, dir.path(), {"org", 3, content_b64}));
  // `maybe_seal_body` is given no key, only the directory: the active file names the organisation
  // and version, and the cache holds the key for that pair, so both saves must precede sealing.
  ASSERT_TRUE(save_active(dir.path(), {"org", 3}));
  for (const char* f : {"identity.json", "cache.json", "active.json"})
    EXPECT_EQ(mode_of(keys_dir(dir.path()) / f), 0600u) << f;

  auto sealed = maybe_seal_body(dir.path(), "fn body() {}");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->key_version, 3);
  // Opening with no associated data shows that the sealed text is bound to nothing but key and
  // nonce; adding such data in C++ would make this decryption fail.
  auto opened_by_python = python(
      "import sys, base64\nfrom cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305\n"
      "k = bytes.fromhex(sys.argv[1]); print(ChaCha20Poly1305(k).decrypt(base64.b64decode(sys.argv[3]), "
      "base64.b64decode(sys.argv[2]), None).decode(), end='')",
      {content_hex, sealed->ciphertext_b64, sealed->nonce_b64});
  EXPECT_EQ(opened_by_python.out, "fn body() {}") << opened_by_python.err;
  auto sealed_by_python = python(
      "import sys, base64, os\nfrom cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305\n"
      "k = bytes.fromhex(sys.argv[1]); n = os.urandom(12)\n"
      "print(base64.b64encode(ChaCha20Poly1305(k).encrypt(n, 'héllo'.encode(), None)).decode(), "
      "base64.b64encode(n).decode())",
      {content_hex});
  std::istringstream py_fields(sealed_by_python.out);
  std::string ct, nonce;
  py_fields >> ct >> nonce;
  auto opened = decrypt_for_active(dir.path(), ct, nonce, 3);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*opened, "héllo");
  // The version comes from the caller, not from the active file, so asking for 4 while only 3 is
  // cached names the version that is absent.
  EXPECT_EQ(decrypt_for_active(dir.path(), ct, nonce, 4).error().message, "no cached content key for version 4");
  auto flipped = *crypto::base64_decode(ct);
  // One changed bit in the ciphertext invalidates the Poly1305 tag, so opening must fail and give
  // back no altered text.
  flipped[0] ^= 1;
  EXPECT_TRUE(decrypt_for_active(dir.path(), crypto::base64_encode(flipped), nonce, 3).error().message.starts_with("open: "));
  auto empty = maybe_seal_body(dir.path(), "");
  ASSERT_TRUE(empty);
  // An empty body still seals to the 16-byte tag, which is 24 characters in base64; the 12-byte
  // nonce makes 16.
  EXPECT_EQ(empty->ciphertext_b64.size(), 24u);
  EXPECT_EQ(empty->nonce_b64.size(), 16u);
}

TEST(E2eKeys, TheCacheKeepsEveryEntryOfConcurrentSavesAndHonoursNoCache) {
  TempDir dir;
  repo::Context context = repo::Context::at(dir.path());
  const std::string key_b64 = crypto::base64_encode(std::string(32, 'k'));
  constexpr int kSavers = 8;
  std::vector<std::thread> savers;
  // Each thread saves a different version, so a save that read the file before another's write and
  // replaced it afterwards would lose an entry, which the loop below would find.
  for (int i = 0; i < kSavers; ++i)
    savers.emplace_back([&, i] { ASSERT_TRUE(save_cached_key(context, dir.path(), {"org", i, key_b64})); });
  for (auto& t : savers) t.join();
  for (int i = 0; i < kSavers; ++i) EXPECT_TRUE(load_cached_key(dir.path(), "org", i)) << i;
  ASSERT_TRUE(save_cached_key(context, dir.path(), {"org", 2, crypto::base64_encode(std::string(32, 'n'))}));
  auto doc = json::parse(zelk_test::read_text(keys_dir(dir.path()) / "cache.json"));
  ASSERT_TRUE(doc);
  // Saving version 2 again replaces its entry, so the count stays 8 instead of growing to 9, and
  // the replacement stands last in the array.
  EXPECT_EQ(doc->size(), static_cast<std::size_t>(kSavers));
  EXPECT_EQ(doc->back()["key_version"], 2);
  EXPECT_EQ(*load_cached_key(dir.path(), "org", 2), Key32{[] {
              Key32 k{};
              k.fill('n');
              return k;
            }()});
  const std::string before = zelk_test::read_text(keys_dir(dir.path()) / "cache.json");
  // The variable counts as set even when empty: the save reports success, yet the file must stay
  // identical byte for byte.
  context.env["ZELK_E2E_NO_CACHE"] = "";
  ASSERT_TRUE(save_cached_key(context, dir.path(), {"other", 1, key_b64}));
  EXPECT_EQ(zelk_test::read_text(keys_dir(dir.path()) / "cache.json"), before);
  // A wider mode is narrowed on the next write.
  ::chmod((keys_dir(dir.path()) / "cache.json").c_str(), 0644);
  // Saving must be switched on again, because the mode is narrowed only when the file is really
  // written.
  context.env.erase("ZELK_E2E_NO_CACHE");
  ASSERT_TRUE(save_cached_key(context, dir.path(), {"other", 1, key_b64}));
  EXPECT_EQ(mode_of(keys_dir(dir.path()) / "cache.json"), 0600u);
  // An absent identity file is a success holding an empty optional, whereas a file lacking its
  // fields is an error, so damage is not mistaken for "no identity yet".
  EXPECT_FALSE(load_identity(dir.path()).value());
  zelk_test::write_text(keys_dir(dir.path()) / "identity.json", "{}");
  EXPECT_EQ(load_identity(dir.path()).error().message, "missing field `public_key_b64`");
}

}  // namespace
}  // namespace zelk::e2e_keys
