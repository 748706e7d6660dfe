#pragma once
// Capability tokens: "zelkcap1." + base64url(payload JSON) + "." +
// base64url(Ed25519 signature over those JSON bytes), signed by the node key.
// The node keeps no copy; whoever presents one holds what it says until it
// expires or the ledger marks it revoked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk_attestation/keys.hpp"

namespace zelk::node_auth {

struct CapabilityToken {
  std::uint32_t schema_version = 1;
  std::string repo_id;  // a repo id, or "*" for every repository
  std::vector<std::string> caps;
  std::int64_t iat = 0;
  std::int64_t exp = 0;  // 0: never expires
  std::string issuer;

  // Sets `issuer` to the key's id and signs.
  static Result<std::string> issue(CapabilityToken token, const zelk_attestation::SigningKey& key);
  // Checks the form and the signature against `key` and that the issuer is
  // that key; expiry, scope and caps are the caller's tests.
  static Result<CapabilityToken> parse_and_verify(std::string_view text, const zelk_attestation::VerifyingKey& key);
  bool has_cap(std::string_view word) const;
};

// "read" when either flag is set, then "push" when push is.
std::vector<std::string> normalize_caps(bool push, bool read);

// The token of a Bearer value, or of Basic credentials (the password, else
// the user name); nothing for any other form.
std::optional<std::string> token_from_authorization(std::string_view value);

}  // namespace zelk::node_auth
