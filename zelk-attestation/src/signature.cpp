/*
 * Converts 64-byte signatures to unpadded base64 text and back, refusing text that does not decode
 * to exactly 64 bytes.
 */
#include "zelk_attestation/signature.hpp"

#include <fmt/format.h>

#include <cstring>

#include "zelk/crypto.hpp"

namespace zelk_attestation {

std::string SignatureBytes::to_b64() const {
  return zelk::crypto::base64_encode_unpadded(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::expected<SignatureBytes, AttestationError> SignatureBytes::from_b64(std::string_view text) {
  auto decoded = zelk::crypto::base64_decode_strict(text);
  if (!decoded) return std::unexpected(AttestationError::base64(decoded.error().message));
  // 64 bytes make 86 characters; 84 characters can decode without error but to 63 bytes, and the
  // copy below would then read past the end.
  if (decoded->size() != 64)
    return std::unexpected(
        AttestationError::base64(fmt::format("signature b64 decoded to {} bytes (expected 64)", decoded->size())));
  SignatureBytes out;
  std::memcpy(out.bytes.data(), decoded->data(), 64);
  return out;
}

}  // namespace zelk_attestation
