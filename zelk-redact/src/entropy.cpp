#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "zelk_redact/redact.hpp"

namespace zelk_redact::entropy {
namespace {

constexpr std::string_view kDelimiters = " \t\n\r(){}[]<>,;:=\"'`|\\+*!?#@&^~";

// Decodes one UTF-8 character at `i`; a stray byte counts as one character.
char32_t decode(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      len = 1;
      cp = b;
      break;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += len;
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) decode(s, i);
  return n;
}

bool examined_by_mix(std::string_view token) {
  bool lower = false, upper = false, digit = false, sep = false;
  for (char c : token) {
    if (c >= 'a' && c <= 'z') lower = true;
    else if (c >= 'A' && c <= 'Z') upper = true;
    else if (c >= '0' && c <= '9') digit = true;
    else if (c == '-' || c == '_') sep = true;
  }
  if (lower) return upper || digit || sep;
  return upper && (digit || sep);
}

}  // namespace

double shannon(std::string_view token) {
  if (token.empty()) return 0.0;
  std::unordered_map<char, std::size_t> counts;
  for (char c : token) ++counts[c];
  const double n = static_cast<double>(token.size());
  double sum = 0.0;
  for (const auto& [c, k] : counts) {
    const double p = static_cast<double>(k) / n;
    sum -= p * std::log2(p);
  }
  return sum;
}

std::pair<std::string, std::uint64_t> scrub(std::string_view text, const config::RedactionConfig& config,
                                            std::string_view replacement) {
  std::string output(text);
  if (!config.entropy_enabled) return {output, 0};

  std::string normalised(text);
  for (char& c : normalised) {
    if (kDelimiters.find(c) != std::string_view::npos) c = ' ';
  }

  std::vector<std::string_view> tokens;
  {
    std::size_t i = 0;
    std::size_t start = std::string::npos;
    const std::string_view norm(normalised);
    while (i < norm.size()) {
      const std::size_t at = i;
      const char32_t cp = decode(norm, i);
      if (is_unicode_space(cp)) {
        if (start != std::string::npos) tokens.push_back(norm.substr(start, at - start));
        start = std::string::npos;
      } else if (start == std::string::npos) {
        start = at;
      }
    }
    if (start != std::string::npos) tokens.push_back(norm.substr(start));
  }

  std::uint64_t count = 0;
  std::unordered_set<std::string_view> flagged;
  for (const std::string_view token : tokens) {
    if (flagged.contains(token)) continue;
    if (char_count(token) < config.entropy_min_len) continue;
    const bool plain = std::all_of(token.begin(), token.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!plain) continue;
    if (config.entropy_require_mix && !examined_by_mix(token)) continue;
    if (shannon(token) < config.entropy_threshold) continue;
    flagged.insert(token);
    std::string next;
    next.reserve(output.size());
    std::size_t at = 0;
    for (std::size_t pos; (pos = output.find(token, at)) != std::string::npos; at = pos + token.size()) {
      next.append(output, at, pos - at);
      next += replacement;
    }
    next.append(output, at, std::string::npos);
    output = std::move(next);
    ++count;
  }
  return {output, count};
}

}  // namespace zelk_redact::entropy
