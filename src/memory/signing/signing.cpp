/*
 * Signs memory entries and checks those signatures. Both directions build their bytes with
 * signing_payload, so a change to its layout makes the signatures already stored fail. The public
 * key is kept in the entry, so a check needs no key store; it shows that the embedded key signed
 * the entry, not whose key that is.
 */
#include "memory/signing/signing.hpp"

#include <fmt/format.h>

#include "identity/repo_key/repo_key.hpp"
#include "zelk/crypto.hpp"

namespace zelk::memory::signing {

namespace za = zelk_attestation;

std::string signing_payload(std::string_view id, std::string_view section, std::string_view content,
                            std::uint64_t added_at) {
  // Hashing keeps the content to one line, so line breaks inside a fact cannot shift the fields
  // around it.
  return fmt::format("{}\n{}\n{}\n{}\n{}", kDomainLabel, id, section, crypto::sha256_hex(content), added_at);
}

KeySource repository_key(const repo::Context& context) {
  // Captures a copy of the context, so the source may outlive the caller's. A key that fails to
  // load counts as no key.
  return [context]() -> std::optional<za::SigningKey> {
    auto key = repo_key::load_or_create(context);
    if (!key) return std::nullopt;
    return std::move(*key);
  };
}

void stamp(MemoryEntry& entry, std::string_view section, const KeySource& key) {
  if (!key) return;
  auto k = key();
  if (!k) return;
  // The four signed values must be final by now; moving the entry to another section later also
  // breaks the signature.
  const auto sig = k->sign(signing_payload(entry.id, section, entry.content, entry.added_at));
  const auto& pub = k->public_key();
  entry.sig = sig.to_b64();
  entry.sig_pubkey = crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(pub.data()), pub.size()));
  entry.sig_key_id = k->key_id();
  k->wipe();
}

std::string_view SignatureVerdict::name() const {
  switch (kind) {
    case Kind::valid: return "valid";
    case Kind::invalid: return "invalid";
    case Kind::unsigned_entry: return "unsigned";
  }
  return "unsigned";
}

SignatureVerdict check_entry_signature(const MemoryEntry& e, std::string_view section) {
  using K = SignatureVerdict::Kind;
  // The three fields stand or fall together: with one or two of them the entry is invalid, not
  // unsigned.
  const int present = int(e.sig.has_value()) + int(e.sig_pubkey.has_value()) + int(e.sig_key_id.has_value());
  if (present == 0) return {K::unsigned_entry, {}};
  if (present < 3) return {K::invalid, "incomplete signature fields"};
  auto raw = crypto::base64url_decode_strict(*e.sig_pubkey);
  if (!raw) return {K::invalid, "malformed pubkey: " + raw.error().message};
  if (raw->size() != 32) return {K::invalid, "pubkey is not 32 bytes"};
  auto vk = za::VerifyingKey::from_bytes(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size()));
  if (!vk) return {K::invalid, "invalid pubkey: " + vk.error().message()};
  // Ties the claimed id to the embedded key, so the id returned with a valid verdict belongs to
  // the key that verified.
  if (vk->key_id() != *e.sig_key_id)
    return {K::invalid, fmt::format("embedded pubkey derives {} but the entry claims {}", vk->key_id(), *e.sig_key_id)};
  auto sig = za::SignatureBytes::from_b64(*e.sig);
  if (!sig) return {K::invalid, "malformed signature: " + sig.error().message()};
  if (!vk->verify(signing_payload(e.id, section, e.content, e.added_at), *sig))
    return {K::invalid, "signature does not verify over the canonical payload"};
  return {K::valid, *e.sig_key_id};
}

}  // namespace zelk::memory::signing
