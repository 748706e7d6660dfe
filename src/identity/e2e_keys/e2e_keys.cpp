/*
 * Creates a passphrase-protected X25519 identity, unwraps content keys with it, and uses those
 * keys to seal and open text bodies. The files live in `.zelk/keys`: `identity.json` holds the
 * sealed secret, `cache.json` the content keys by org and version, and `active.json` the org and
 * version for new bodies. To seal a body, `save_cached_key` and `save_active` must have run for
 * the same org and version, since `maybe_seal_body` follows the active entry into the cache.
 * Binary values are stored as base64, and key copies are overwritten once they have been used.
 */
#include "identity/e2e_keys/e2e_keys.hpp"

#include <cstring>
#include <vector>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::e2e_keys {
namespace {

namespace stdfs = std::filesystem;

// Key files are read whole; none is anywhere near this.
constexpr std::size_t kMaxKeyFile = std::size_t{1} << 20;

// Standard base64 with its padding, exactly as it is written: text that
// another encoder would write differently is refused.
Result<std::string> decode(std::string_view text) {
  // Encoding the bytes again and comparing catches spellings that a lenient decoder might let
  // through. "QQ==" is the byte "A"; "QR==" differs in unused bits alone, and would come back as
  // "QQ==" and be refused.
  auto bytes = crypto::base64_decode(text);
  if (!bytes || crypto::base64_encode(*bytes) != text) return fail("invalid base64", Reason::invalid_input);
  return bytes;
}

std::string encode(const void* data, std::size_t size) {
  return crypto::base64_encode(std::string_view(static_cast<const char*>(data), size));
}

// Copies 32 bytes without looking at the length, so `bytes` must hold at least that many; callers
// check the size first or ask for 32 random bytes.
Key32 to_key(std::string_view bytes) {
  Key32 k{};
  std::memcpy(k.data(), bytes.data(), k.size());
  return k;
}

// The result is a second copy of the key, which the caller has to wipe separately from the array.
std::string as_bytes(const Key32& k) { return std::string(reinterpret_cast<const char*>(k.data()), k.size()); }

// Secret or not, every key file is the owner's alone.
Result<void> write_private(const stdfs::path& path, std::string_view data) {
  fs::WriteOptions options;
  options.mode = 0600;
  return fs::write_bytes(path, data, options);
}

Result<std::string> read_text(const stdfs::path& path) {
  fs::ReadOptions options;
  options.max_bytes = kMaxKeyFile;
  return fs::read_file(path, options);
}

std::optional<std::int32_t> i32_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  const auto v = it->get<std::int64_t>();
  // Large unsigned numbers need their own test because the signed conversion wraps:
  // 18446744073709551615 would become -1 and pass the range check below.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > 0x7fffffffu) return std::nullopt;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// A missing, unreadable or malformed cache reads as empty, so callers see a cache miss and not an
// error.
std::vector<KeyCacheEntry> read_cache(const stdfs::path& path) {
  std::vector<KeyCacheEntry> out;
  auto text = read_text(path);
  if (!text) return out;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_array()) return out;
  for (const auto& e : *doc) {
    // One bad entry discards the whole list, including the good entries before it. The next save
    // then writes a file with just its own entry.
    if (!e.is_object()) return {};
    auto org = json::string_member(e, "org_id");
    auto version = i32_of(e, "key_version");
    auto key = json::string_member(e, "content_key_b64");
    if (!org || !version || !key) return {};
    out.push_back({*org, *version, *key});
  }
  return out;
}

Json cache_json(const std::vector<KeyCacheEntry>& entries) {
  Json list = Json::array();
  for (const auto& e : entries) {
    Json j = Json::object();
    j["org_id"] = e.org_id;
    j["key_version"] = e.key_version;
    j["content_key_b64"] = e.content_key_b64;
    list.push_back(std::move(j));
  }
  return list;
}

}  // namespace

Json EncryptedIdentity::to_json() const {
  Json j = Json::object();
  j["public_key_b64"] = public_key_b64;
  j["salt_b64"] = salt_b64;
  j["nonce_b64"] = nonce_b64;
  j["ciphertext_b64"] = ciphertext_b64;
  return j;
}

stdfs::path keys_dir(const stdfs::path& dir) { return dir / ".zelk" / "keys"; }

Result<Key32> derive_kek(std::string_view passphrase, std::string_view salt) {
  return crypto::argon2id_kek(passphrase, salt);
}

// The salt and nonce are fresh for each identity and are stored beside the ciphertext, because
// unlocking needs both again. Nothing is written to disk here; that is left to `save_identity`.
Result<EncryptedIdentity> generate_identity(std::string_view passphrase) {
  std::string secret = crypto::random_bytes(32);
  Key32 sk = to_key(secret);
  crypto::wipe(secret.data(), secret.size());
  const Key32 pk = crypto::x25519_public(sk);
  const std::string salt = crypto::random_bytes(16);
  auto kek = derive_kek(passphrase, salt);
  if (!kek) {
    // The secret key already exists at this point, so this early return has to wipe it itself.
    crypto::wipe(sk.data(), sk.size());
    return std::unexpected(kek.error());
  }
  const std::string nonce = crypto::random_bytes(12);
  std::string plain = as_bytes(sk);
  std::string kek_bytes = as_bytes(*kek);
  auto sealed = crypto::chacha20poly1305_seal(kek_bytes, nonce, plain);
  // The wipes come before the result of the seal is looked at, so they cover success and failure
  // alike.
  crypto::wipe(plain.data(), plain.size());
  crypto::wipe(kek_bytes.data(), kek_bytes.size());
  crypto::wipe(kek->data(), kek->size());
  crypto::wipe(sk.data(), sk.size());
  if (!sealed) return fail("seal identity: " + sealed.error().message);
  EncryptedIdentity id;
  id.public_key_b64 = encode(pk.data(), pk.size());
  id.salt_b64 = crypto::base64_encode(salt);
  id.nonce_b64 = crypto::base64_encode(nonce);
  id.ciphertext_b64 = crypto::base64_encode(*sealed);
  return id;
}

Result<Key32> unlock_identity(const EncryptedIdentity& identity, std::string_view passphrase) {
  // The encoded fields are decoded before the key derivation, so damaged base64 is reported
  // without paying for Argon2.
  auto salt = decode(identity.salt_b64);
  if (!salt) return std::unexpected(salt.error());
  auto nonce = decode(identity.nonce_b64);
  if (!nonce) return std::unexpected(nonce.error());
  auto sealed = decode(identity.ciphertext_b64);
  if (!sealed) return std::unexpected(sealed.error());
  auto kek = derive_kek(passphrase, *salt);
  if (!kek) return std::unexpected(kek.error());
  if (nonce->size() != 12) {
    crypto::wipe(kek->data(), kek->size());
    return fail("identity nonce must be 12 bytes, got " + std::to_string(nonce->size()));
  }
  std::string kek_bytes = as_bytes(*kek);
  auto plain = crypto::chacha20poly1305_open(kek_bytes, *nonce, *sealed);
  crypto::wipe(kek_bytes.data(), kek_bytes.size());
  crypto::wipe(kek->data(), kek->size());
  // Authenticated decryption fails in the same way for a wrong passphrase and for altered data, so
  // both are reported as a bad passphrase.
  if (!plain) return fail("bad passphrase");
  // Reached when the data authenticates but holds something other than a 32-byte key; `to_key`
  // would otherwise copy the wrong number of bytes.
  if (plain->size() != 32) {
    crypto::wipe(plain->data(), plain->size());
    return fail("corrupt identity");
  }
  Key32 sk = to_key(*plain);
  crypto::wipe(plain->data(), plain->size());
  return sk;
}

Result<void> save_identity(const stdfs::path& dir, const EncryptedIdentity& identity) {
  return write_private(keys_dir(dir) / "identity.json", json::dump_pretty(identity.to_json()));
}

Result<EncryptedIdentity> parse_identity(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return fail("identity is not a JSON object");
  EncryptedIdentity id;
  // Pairs each JSON name with the member it fills, so the loop can name the first missing field in
  // its error. The text is not decoded here; bad base64 shows up in `unlock_identity`.
  const std::pair<const char*, std::string*> fields[] = {{"public_key_b64", &id.public_key_b64},
                                                         {"salt_b64", &id.salt_b64},
                                                         {"nonce_b64", &id.nonce_b64},
                                                         {"ciphertext_b64", &id.ciphertext_b64}};
  for (const auto& [name, out] : fields) {
    auto v = json::string_member(*doc, name);
    if (!v) return fail(std::string("missing field `") + name + "`");
    *out = std::move(*v);
  }
  return id;
}

Result<std::optional<EncryptedIdentity>> load_identity(const stdfs::path& dir) {
  auto text = read_text(keys_dir(dir) / "identity.json");
  if (!text) {
    // No file is a normal state, reported as success with an empty optional. Other read errors and
    // a malformed file stay errors, so a damaged identity is not mistaken for none.
    if (text.error().reason == Reason::not_found) return std::optional<EncryptedIdentity>();
    return std::unexpected(text.error());
  }
  auto id = parse_identity(*text);
  if (!id) return std::unexpected(id.error());
  return std::optional<EncryptedIdentity>(std::move(*id));
}

Result<Key32> unwrap_content_key(std::string_view wrapped, std::string_view nonce, const Key32& server_public,
                                 const Key32& identity_secret) {
  // X25519 gives both sides the same value, so the wrapping side reaches this key from its own
  // secret and this identity's public key.
  auto shared = crypto::x25519_shared(identity_secret, server_public);
  if (!shared) return fail("unwrap: " + shared.error().message);
  if (nonce.size() != 12) {
    crypto::wipe(shared->data(), shared->size());
    return fail("unwrap: nonce must be 12 bytes, got " + std::to_string(nonce.size()));
  }
  std::string key = as_bytes(*shared);
  crypto::wipe(shared->data(), shared->size());
  auto plain = crypto::chacha20poly1305_open(key, nonce, wrapped);
  crypto::wipe(key.data(), key.size());
  if (!plain) return fail("unwrap: " + plain.error().message);
  // The length is checked after authentication, since `to_key` needs 32 bytes.
  if (plain->size() != 32) {
    crypto::wipe(plain->data(), plain->size());
    return fail("bad content key length");
  }
  Key32 content = to_key(*plain);
  crypto::wipe(plain->data(), plain->size());
  return content;
}

Result<void> save_cached_key(const repo::Context& context, const stdfs::path& dir, const KeyCacheEntry& entry) {
  // Presence alone counts, so even the value "0" turns caching off. The call still reports
  // success, and a cache file already on disk is left in place.
  if (context.var("ZELK_E2E_NO_CACHE")) return {};
  const stdfs::path path = keys_dir(dir) / "cache.json";
  // Read, change and write under one lock: concurrent saves keep every entry.
  auto lock = fs::FileLock::acquire(fs::side_lock_file(path));
  if (!lock) return std::unexpected(lock.error());
  auto entries = read_cache(path);
  // Removing the old entry first keeps one key per org and version, so saving version 3 again
  // replaces it while versions 1 and 2 stay available for older bodies.
  std::erase_if(entries, [&](const KeyCacheEntry& e) {
    return e.org_id == entry.org_id && e.key_version == entry.key_version;
  });
  entries.push_back(entry);
  std::string text = json::dump(cache_json(entries));
  auto written = write_private(path, text);
  // The serialised text and the entries both hold content keys in base64, so both are overwritten,
  // whether or not the write succeeded.
  crypto::wipe(text.data(), text.size());
  for (auto& e : entries) crypto::wipe(e.content_key_b64.data(), e.content_key_b64.size());
  return written;
}

std::optional<Key32> load_cached_key(const stdfs::path& dir, std::string_view org_id, std::int32_t version) {
  auto entries = read_cache(keys_dir(dir) / "cache.json");
  std::optional<Key32> out;
  for (const auto& e : entries) {
    // The search ends at the first match, even when its key does not decode to 32 bytes; such an
    // entry counts as no key.
    if (e.org_id != org_id || e.key_version != version) continue;
    auto bytes = decode(e.content_key_b64);
    if (bytes && bytes->size() == 32) out = to_key(*bytes);
    if (bytes) crypto::wipe(bytes->data(), bytes->size());
    break;
  }
  for (auto& e : entries) crypto::wipe(e.content_key_b64.data(), e.content_key_b64.size());
  return out;
}

// Holds the org and version but no key, so switching keys does not touch the cache.
Result<void> save_active(const stdfs::path& dir, const ActiveKey& active) {
  Json j = Json::object();
  j["org_id"] = active.org_id;
  j["key_version"] = active.key_version;
  return write_private(keys_dir(dir) / "active.json", json::dump(j));
}

std::optional<ActiveKey> load_active(const stdfs::path& dir) {
  auto text = read_text(keys_dir(dir) / "active.json");
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto org = json::string_member(*doc, "org_id");
  auto version = i32_of(*doc, "key_version");
  if (!org || !version) return std::nullopt;
  return ActiveKey{*org, *version};
}

// An empty result covers no active entry, no cached key and a failed seal alike; the caller has to
// decide what to do with an unsealed body.
std::optional<SealedBody> maybe_seal_body(const stdfs::path& dir, std::string_view body) {
  auto active = load_active(dir);
  if (!active) return std::nullopt;
  auto key = load_cached_key(dir, active->org_id, active->key_version);
  if (!key) return std::nullopt;
  // A new nonce for every body, because ChaCha20-Poly1305 must not use one twice under the same
  // key. It is returned with the ciphertext.
  const std::string nonce = crypto::random_bytes(12);
  std::string k = as_bytes(*key);
  crypto::wipe(key->data(), key->size());
  auto sealed = crypto::chacha20poly1305_seal(k, nonce, body);
  crypto::wipe(k.data(), k.size());
  if (!sealed) return std::nullopt;
  // The version travels with the body so that `decrypt_for_active` can find the right key after
  // the active version has moved on.
  return SealedBody{crypto::base64_encode(*sealed), crypto::base64_encode(nonce), active->key_version};
}

Result<std::string> decrypt_for_active(const stdfs::path& dir, std::string_view ciphertext_b64,
                                       std::string_view nonce_b64, std::int32_t key_version) {
  auto active = load_active(dir);
  if (!active) return fail("no active E2E key");
  // The org comes from the active entry but the version from the caller: with version 3 active, a
  // body sealed under version 2 still opens if that key is cached. A body from another org does
  // not.
  auto key = load_cached_key(dir, active->org_id, key_version);
  if (!key) return fail("no cached content key for version " + std::to_string(key_version));
  auto ct = decode(ciphertext_b64);
  if (!ct) return fail("bad ct b64: " + ct.error().message);
  auto nonce = decode(nonce_b64);
  if (!nonce) return fail("bad nonce b64: " + nonce.error().message);
  if (nonce->size() != 12) return fail("open: nonce must be 12 bytes, got " + std::to_string(nonce->size()));
  std::string k = as_bytes(*key);
  crypto::wipe(key->data(), key->size());
  auto plain = crypto::chacha20poly1305_open(k, *nonce, *ct);
  crypto::wipe(k.data(), k.size());
  if (!plain) return fail("open: " + plain.error().message);
  // Authentication proves that the bytes are unchanged, not that they are text, so the encoding is
  // checked before they are returned as a body.
  if (!text::is_utf8(*plain)) return fail("body not utf-8: invalid UTF-8 sequence");
  return plain;
}

}  // namespace zelk::e2e_keys
