#pragma once
// A client of a Sigstore Rekor transparency log (REST version 1, entry kind
// "hashedrekord"): the log keeps the SHA-256 of an artifact, its signature and
// the signer's public key. The log's address always comes from the caller.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "zelk/json.hpp"

namespace zelk::rekor {

struct RekorEntryRef {
  std::string uuid;
  std::int64_t log_index = 0;
  std::string rekor_url;   // the base address as the caller passed it
  std::string sha256_hex;  // of the artifact

  Json to_json() const;
};
// A reference as its sidecar file holds it: all four members required, one
// given twice refused ("duplicate field `uuid`"), unknown ones ignored.
zelk::Result<RekorEntryRef> read_entry_ref(std::string_view text);

struct RekorError {
  enum class Kind { Build, Network, Status, Parse, Mismatch };
  Kind kind = Kind::Network;
  std::string detail;
  long status = 0;  // Status
  // "build entry: ...", "network: ...", "rekor 500: <body>",
  // "parse rekor response: ...", "rekor entry does not match expected: ...".
  std::string message() const;
};

template <class T>
using RekorResult = std::expected<T, RekorError>;

std::string sha256_hex(std::string_view bytes);
// The Ed25519 key as an RFC 8410 SubjectPublicKeyInfo in a PEM block.
std::string public_key_pem(const std::array<std::uint8_t, 32>& public_key);
// The compact hashedrekord entry sent to the log.
std::string hashedrekord_body(std::string_view artifact_sha256_hex, std::string_view signature_b64,
                              const std::array<std::uint8_t, 32>& public_key);

// POSTs one entry to "<base>/api/v1/log/entries" (trailing slashes of the base dropped).
RekorResult<RekorEntryRef> publish_hashedrekord(std::string_view base_url, std::string_view artifact,
                                                std::string_view signature_b64,
                                                const std::array<std::uint8_t, 32>& public_key);
// Fetches the entry the reference names and checks index, digest and signature.
RekorResult<void> verify_inclusion(const RekorEntryRef& entry, std::string_view signature_b64);
// The check of a fetched answer alone.
RekorResult<void> verify_fetched_entry(const Json& response, const RekorEntryRef& entry,
                                       std::string_view signature_b64);

}  // namespace zelk::rekor
