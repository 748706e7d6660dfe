// The store of trusted publisher keys.

#include <nlohmann/json.hpp>

#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_plugin_sign/plugin_sign.hpp"

namespace zelk_plugin_sign {

namespace stdfs = std::filesystem;

namespace {

// Members of other names are skipped; a missing one is named; one given twice is refused.
zelk::Result<std::string> required_text(const zelk::json::Node& object, std::string_view key) {
  const zelk::json::Node* found = nullptr;
  // The scan does not stop at the first match, since a second member of the same name would
  // otherwise go unnoticed.
  for (const auto& [k, v] : object.members) {
    if (k != key) continue;
    if (found) return std::unexpected(zelk::json::at(zelk::Error{"duplicate field `" + std::string(key) + "`"}, v.pos));
    found = &v;
  }
  if (!found)
    return std::unexpected(zelk::json::at(zelk::Error{"missing field `" + std::string(key) + "`"}, object.end));
  return zelk::json::as_text(*found);
}

// The first error ends the parse, so a store is never returned in part. An object without keys
// gives an empty store.
zelk::Result<TrustStore> parse_store(const zelk::json::Node& root) {
  if (root.kind != zelk::json::Node::Kind::Object)
    return std::unexpected(zelk::json::invalid_type(root, "struct TrustStore"));
  TrustStore store;
  bool seen = false;
  for (const auto& [k, v] : root.members) {
    if (k != "keys") continue;
    if (seen) return std::unexpected(zelk::json::at(zelk::Error{"duplicate field `keys`"}, v.pos));
    seen = true;
    if (v.kind != zelk::json::Node::Kind::Array)
      return std::unexpected(zelk::json::invalid_type(v, "a sequence"));
    for (const auto& item : v.items) {
      if (item.kind != zelk::json::Node::Kind::Object)
        return std::unexpected(zelk::json::invalid_type(item, "struct TrustedKey"));
      // Only the three texts themselves are required here. A key that is not valid base64 still
      // loads and is turned down later by find, so one bad entry does not block the others.
      TrustedKey key;
      auto id = required_text(item, "key_id");
      if (!id) return std::unexpected(id.error());
      auto publisher = required_text(item, "publisher");
      if (!publisher) return std::unexpected(publisher.error());
      auto b64 = required_text(item, "public_key_b64");
      if (!b64) return std::unexpected(b64.error());
      store.keys.push_back({std::move(*id), std::move(*publisher), std::move(*b64)});
    }
  }
  return store;
}

// Standard base64 with its padding present and canonical.
std::optional<std::string> decode_padded(std::string_view text) {
  // Decoding and encoding again must give the same text, which rules out stray final bits: QQ== is
  // the byte A and passes, while QR== cannot, as that byte encodes to QQ==. QQ alone fails on its
  // length.
  if (text.size() % 4 != 0) return std::nullopt;
  auto bytes = zelk::crypto::base64_decode(text);
  if (!bytes || zelk::crypto::base64_encode(*bytes) != text) return std::nullopt;
  return *bytes;
}

}  // namespace

std::optional<stdfs::path> TrustStore::default_path(const std::optional<stdfs::path>& home) {
  if (!home || home->empty()) return std::nullopt;
  return *home / ".zelk" / "plugin-trust.json";
}

zelk::Result<TrustStore> TrustStore::load(const stdfs::path& path) {
  zelk::fs::ReadOptions options;
  options.max_bytes = std::size_t{16} << 20;
  auto text = zelk::fs::read_file(path, options);
  if (!text) {
    // Starting empty lets add_to create the store with its first key.
    if (text.error().reason == zelk::Reason::not_found) return TrustStore{};
    return std::unexpected(text.error());
  }
  auto node = zelk::json::parse_node(*text);
  if (!node) return zelk::fail(path.string() + ": " + node.error().message, zelk::Reason::invalid_data);
  auto store = parse_store(*node);
  if (!store) return zelk::fail(path.string() + ": " + store.error().message, zelk::Reason::invalid_data);
  return store;
}

zelk::Result<void> TrustStore::save(const stdfs::path& path) const {
  // An array keeps the entries in order, which matters because find uses the first match.
  zelk::Json keys_json = zelk::Json::array();
  for (const auto& k : keys) {
    zelk::Json entry = zelk::Json::object();
    entry["key_id"] = k.key_id;
    entry["publisher"] = k.publisher;
    entry["public_key_b64"] = k.public_key_b64;
    keys_json.push_back(std::move(entry));
  }
  zelk::Json doc = zelk::Json::object();
  doc["keys"] = std::move(keys_json);
  return zelk::fs::write_bytes(path, write_pretty(doc));
}

std::optional<TrustStore::Found> TrustStore::find(std::string_view key_id) const {
  for (const auto& entry : keys) {
    if (entry.key_id != key_id) continue;
    // The first entry with the id decides: if its key is bad the search ends, even if a later
    // entry has the same id. A usable key is 32 bytes, which is 44 characters in padded base64.
    auto bytes = decode_padded(entry.public_key_b64);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    auto key = zelk_attestation::VerifyingKey::from_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!key) return std::nullopt;
    return Found{*key, entry.publisher};
  }
  return std::nullopt;
}

TrustedKey TrustStore::add_key(const zelk_attestation::VerifyingKey& key, std::string publisher) {
  const auto& raw = key.to_bytes();
  const std::string b64 =
      zelk::crypto::base64_encode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  // The id is derived from the key itself, so adding the same key under a new name renames its
  // entry and keeps its position rather than adding a second.
  const std::string id = key.key_id();
  for (auto& entry : keys) {
    if (entry.key_id != id) continue;
    entry.publisher = std::move(publisher);
    entry.public_key_b64 = b64;
    return entry;
  }
  keys.push_back({id, std::move(publisher), b64});
  return keys.back();
}

zelk::Result<TrustedKey> TrustStore::add_to(const stdfs::path& path, const zelk_attestation::VerifyingKey& key,
                                            std::string publisher) {
  // The lock is taken before the load and held until return. Otherwise two callers could both read
  // a store of one key, each write two, and the later save would drop the other's addition.
  auto lock = zelk::fs::FileLock::acquire(zelk::fs::side_lock_file(path));
  if (!lock) return std::unexpected(lock.error());
  auto store = load(path);
  // A store that cannot be read or parsed ends the call here, so it is not overwritten by one
  // holding just the new key.
  if (!store) return std::unexpected(store.error());
  TrustedKey entry = store->add_key(key, std::move(publisher));
  if (auto saved = store->save(path); !saved) return std::unexpected(saved.error());
  return entry;
}

}  // namespace zelk_plugin_sign
