#pragma once
// Signatures of memory entries. The payload is five lines: a domain label
// that keeps these signatures apart from everything else the repository key
// signs, the entry's id, its section, the SHA-256 of its content and its write
// time. Only those four values are signed, so tags, provenance, validity and
// sharing marks may change without breaking the signature.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "memory/store/records.hpp"
#include "zelk/repo.hpp"
#include "zelk_attestation/keys.hpp"

namespace zelk::memory::signing {

// 15 ASCII bytes.
inline constexpr std::string_view kDomainLabel = "zelk-mem-entry1";

std::string signing_payload(std::string_view id, std::string_view section, std::string_view content,
                            std::uint64_t added_at);

// Where a writer gets its key; nothing leaves entries unsigned.
using KeySource = std::function<std::optional<zelk_attestation::SigningKey>()>;
// The repository key of the checkout, created on first use.
KeySource repository_key(const repo::Context& context);

// Sets sig, sig_pubkey and sig_key_id; without a key the entry is left as it was.
void stamp(MemoryEntry& entry, std::string_view section, const KeySource& key);

struct SignatureVerdict {
  enum class Kind { valid, invalid, unsigned_entry };
  Kind kind = Kind::unsigned_entry;
  std::string detail;  // the key id when valid, the reason when invalid
  std::string_view name() const;
};
SignatureVerdict check_entry_signature(const MemoryEntry& entry, std::string_view section);

}  // namespace zelk::memory::signing
