#pragma once
// Strict unpadded base64 decoding: padding, characters outside the alphabet,
// an impossible length and non-zero leftover bits in the last character are
// all refused, so every byte string has exactly one accepted text.

#include <expected>
#include <string>
#include <string_view>

namespace zelk_attestation::detail {

enum class Alphabet { standard, url_safe };

// The decoded bytes, or a description of why the text does not decode.
std::expected<std::string, std::string> b64_decode_strict(std::string_view text, Alphabet alphabet);
// Unpadded encoding.
std::string b64_encode_unpadded(std::string_view bytes, Alphabet alphabet);

}  // namespace zelk_attestation::detail
