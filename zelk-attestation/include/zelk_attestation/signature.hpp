#pragma once
// The 64-byte Ed25519 signature and its text form.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "zelk_attestation/error.hpp"

namespace zelk_attestation {

struct SignatureBytes {
  std::array<std::uint8_t, 64> bytes{};

  // Standard base64 alphabet without padding: always 86 characters.
  std::string to_b64() const;
  // Refuses padding, characters outside the standard alphabet and a last
  // character with non-zero leftover bits; the decoded length must be 64.
  static std::expected<SignatureBytes, AttestationError> from_b64(std::string_view text);

  friend bool operator==(const SignatureBytes&, const SignatureBytes&) = default;
};

}  // namespace zelk_attestation
