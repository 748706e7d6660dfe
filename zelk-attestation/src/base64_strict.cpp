/*
 * Converts between bytes and unpadded base64 in either alphabet. Decoding checks the symbols, then
 * the length, then the leftover bits, and only a text that passes goes on to the crypto library's
 * decoder. A refused text gives an error string for the first check that failed.
 */
#include "base64_strict.hpp"

#include <fmt/format.h>

#include "zelk/crypto.hpp"

namespace zelk_attestation::detail {
namespace {

int symbol_value(char c, Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (alphabet == Alphabet::standard) {
    if (c == '+') return 62;
    if (c == '/') return 63;
  } else {
    if (c == '-') return 62;
    if (c == '_') return 63;
  }
  return -1;
}

}  // namespace

std::expected<std::string, std::string> b64_decode_strict(std::string_view text, Alphabet alphabet) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') return std::unexpected(fmt::format("invalid padding at offset {}", i));
    if (symbol_value(c, alphabet) < 0)
      return std::unexpected(fmt::format("invalid symbol {}, offset {}", static_cast<unsigned>(static_cast<unsigned char>(c)), i));
  }
  std::size_t rest = text.size() % 4;
  // One leftover character holds 6 bits, too few for a byte, so no encoded text has this length.
  if (rest == 1) return std::unexpected(std::string("invalid input length"));
  if (rest != 0) {
    // Two leftover characters carry 4 unused bits, three carry 2.
    int last = symbol_value(text.back(), alphabet);
    int unused_mask = rest == 2 ? 0x0f : 0x03;
    // In "QQ" the last value is 16, and 16 & 0x0f is 0, so it decodes to "A"; "QR" ends in 17,
    // which leaves 1, and is refused instead of giving the same byte.
    if ((last & unused_mask) != 0)
      return std::unexpected(fmt::format("invalid last symbol {}, offset {}",
                                         static_cast<unsigned>(static_cast<unsigned char>(text.back())),
                                         text.size() - 1));
  }
  auto decoded = alphabet == Alphabet::standard ? zelk::crypto::base64_decode(text)
                                                : zelk::crypto::base64url_decode(text);
  if (!decoded) return std::unexpected(decoded.error().message);
  return std::move(*decoded);
}

std::string b64_encode_unpadded(std::string_view bytes, Alphabet alphabet) {
  if (alphabet == Alphabet::url_safe) return zelk::crypto::base64url_encode(bytes);
  std::string out = zelk::crypto::base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

}  // namespace zelk_attestation::detail
