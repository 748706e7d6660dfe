#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::json {

// The stepping itself is zelk::text's; these are the forms the JSON reader
// and writers (and their callers) ask for.
std::size_t utf8_sequence_length(std::string_view text) {
  if (text.empty()) return 0;
  const zelk::text::Utf8Char c = zelk::text::utf8_at(text, 0);
  return c.valid ? c.length : 0;
}

bool is_valid_utf8(std::string_view text) { return zelk::text::is_utf8(text); }

namespace {

// The length of the maximal subpart of the ill-formed sequence at `at`: its
// lead byte and the continuation bytes that could still have completed it
// (the second byte's range depends on the lead, RFC 3629 section 4). One
// replacement character stands for it, as Unicode recommends and Python's
// and Rust's decoders do: "E2 82 41" is U+FFFD then "A", not two of them.
std::size_t maximal_subpart(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  for (; k < length && at + k < text.size(); ++k) {
    const auto b = static_cast<unsigned char>(text[at + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
  }
  return k;
}

}  // namespace

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const zelk::text::Utf8Char c = zelk::text::utf8_at(text, i);
    if (c.valid) {
      out.append(text.substr(i, c.length));
      i += c.length;
    } else {
      out += "\xEF\xBF\xBD";
      i += maximal_subpart(text, i);
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace zelk::json
