/*
 * Parses URLs with a state machine that reads one byte at a time, and writes them back from their
 * parts. parse() fills a Url, handing the host to parse_host(), which picks the IPv6, opaque,
 * domain or IPv4 route, and encoding the other text byte by byte with the set that fits its
 * component. Since components are stored already encoded and normalised, href(), origin() and the
 * other accessors mostly join strings. The helpers keep no state between calls, and failures
 * travel up as Result errors.
 */
#include "zelk/url.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace zelk::url {

namespace {

// Lies outside the byte values 0 to 255, so the end of input can be handled like one more
// character. This is why the tests below take an int.
constexpr int kEof = -1;

Error invalid(std::string_view why) { return Error{std::string("invalid URL: ") + std::string(why)}; }

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The caller must have checked is_hex(). Both cases work, as F is lowered first and gives 15.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return lower(static_cast<char>(c)) - 'a' + 10;
}

// Percent-encode sets, each the one before plus its own characters.
enum class Set { c0, fragment, query, special_query, path, userinfo };

// Control bytes and everything above 0x7E belong to every set, so each byte of a non-ASCII
// character is encoded. '%' belongs to none, so escapes already in the input pass through: %41
// does not become %2541.
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case Set::c0:
      return false;
    case Set::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::special_query:
      return in_set(c, Set::query) || c == '\'';
    case Set::path:
      return in_set(c, Set::query) || c == '?' || c == '`' || c == '{' || c == '}';
    case Set::userinfo:
      return in_set(c, Set::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
             c == '\\' || c == ']' || c == '^' || c == '|';
  }
  return false;
}

void encode_byte(std::string& out, unsigned char c, Set set) {
  if (!in_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  // Room for the percent sign, two hex digits and the terminator.
  char buf[4];
  std::snprintf(buf, sizeof buf, "%%%02X", c);
  out += buf;
}

std::string encode(std::string_view s, Set set) {
  std::string out;
  for (unsigned char c : s) encode_byte(out, c, set);
  return out;
}

// A '%' without two hex digits after it is kept as it stands, so "%4" and "%zz" come out
// unchanged. The result may hold arbitrary bytes, which the host code checks afterwards.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
         scheme == "wss";
}

// ---- hosts ------------------------------------------------------------------

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// One part of a dotted IPv4 address; nullopt when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  // The prefix selects the base: 0x7f is 127, 010 is 8 and 10 is ten. A digit the base lacks makes
  // the part no number at all, as with 08.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // Reached when nothing follows the prefix, so a bare "0x" counts as zero.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Capping after every digit also keeps the next multiplication by 16 well inside 64 bits,
    // however long the input is.
    if (v > 0xFFFFFFFFFFull) v = 0xFFFFFFFFFFull;  // large enough to fail every range check
  }
  return v;
}

// Gives at least one part, so callers may use back() at once. "a." yields "a" and an empty part.
// The views point into s.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a domain has to be an IPv4 address, going by its last label and ignoring one
// trailing dot.
bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // A label such as 09 is no valid octal number but still counts as numeric here, so "example.09"
  // goes to parse_ipv4() and is refused instead of passing as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

// Accepts one to four parts, the last of which fills all the bytes that are left. For "127.1" the
// last part may use three bytes, so the result is 127.0.0.1.
Result<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(invalid("IPv4 address with too many parts"));
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::unexpected(invalid("IPv4 part that is not a number"));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected(invalid("IPv4 part out of range"));
  // Gives 256 to the power of 5 minus the number of parts: 256 for four parts, 256^4 for a single
  // one.
  std::uint64_t limit = 1;
  for (std::size_t i = numbers.size(); i < 5; ++i) limit *= 256;
  if (numbers.back() >= limit) return std::unexpected(invalid("IPv4 address out of range"));
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    std::uint64_t f = 1;
    // Part 0 is scaled by 256^3, part 1 by 256^2 and part 2 by 256, its place in the dotted form
    // whatever the number of parts.
    for (std::size_t k = i; k < 3; ++k) f *= 256;
    v += numbers[i] * f;
  }
  return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

Result<std::string> parse_ipv6(std::string_view in) {
  // Eight 16-bit pieces that start at zero. piece is the next index to fill, and compress is the
  // index just after the "::", or -1 while none has been seen.
  std::array<std::uint16_t, 8> a{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto c = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
  auto bad = [] { return std::unexpected(invalid("bad IPv6 address")); };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return bad();
    p += 2;
    // The "::" uses up one piece, which stays zero. For "::1" both counters become 1 and the 1 is
    // stored in a[1] for now.
    compress = ++piece;
  }
  while (c(p) != kEof) {
    if (piece == 8) return bad();
    if (c(p) == ':') {
      if (compress != -1) return bad();
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    // At most four digits are taken. A fifth one is neither ':' nor the end, so the check further
    // down refuses it.
    while (length < 4 && c(p) != kEof && is_hex(c(p))) {
      value = value * 16 + hex_value(c(p));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return bad();
      // The digits just read as hex are the first decimal number of an embedded IPv4 address, so
      // the cursor goes back to read them again in base ten.
      p -= static_cast<std::size_t>(length);
      // The IPv4 tail fills two pieces, so it can start at index 6 at the latest.
      if (piece > 6) return bad();
      int seen = 0;
      while (c(p) != kEof) {
        // -1 means that no digit has been read yet. That tells a lone 0, which is allowed, from a
        // leading zero as in 01, which is not.
        int v4 = -1;
        if (seen > 0) {
          if (c(p) == '.' && seen < 4) ++p;
          else return bad();
        }
        if (!is_digit(c(p))) return bad();
        while (is_digit(c(p))) {
          int n = c(p) - '0';
          if (v4 == -1) v4 = n;
          else if (v4 == 0) return bad();
          else v4 = v4 * 10 + n;
          if (v4 > 255) return bad();
          ++p;
        }
        // Two decimal numbers share a piece: 1.2 becomes 0x0102. The index moves on after the
        // second and the fourth.
        a[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(a[static_cast<std::size_t>(piece)] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return bad();
      break;
    }
    if (c(p) == ':') {
      ++p;
      // One colon at the very end leaves a piece missing. In "1::" the second colon is still ahead
      // at this point, and the next round takes it as the compression.
      if (c(p) == kEof) return bad();
    } else if (c(p) != kEof) {
      return bad();
    }
    a[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces read after the "::" to the end, last one first, so that the zeros fall in
  // between. For "::1", piece is 2 and compress is 1, so one swap takes a[1] to a[7].
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[static_cast<std::size_t>(piece)], a[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    // Skips the rest of the compressed run. The first non-zero piece ends the skipping, so later
    // zeros are written out.
    if (ignore0 && a[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // Past index 0 the previous piece has already written its own colon, so one more completes
      // the "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", a[static_cast<std::size_t>(i)]);
    out += buf;
    if (i != 7) out += ":";
  }
  return out + "]";
}

// Decodes UTF-8; nullopt when malformed.
std::optional<std::u32string> utf8_decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int n;
    // The lead byte gives the length and its free bits start the code point. Each further byte
    // adds six bits.
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 4; }
    else return std::nullopt;
    if (i + static_cast<std::size_t>(n) > s.size()) return std::nullopt;
    for (int k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((d & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses characters written with more bytes than they need, surrogates and values above
    // 0x10FFFF. The bytes C0 AF, for instance, would otherwise decode to '/', which has a one-byte
    // form.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return std::nullopt;
    out.push_back(cp);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// RFC 3492 encoding of one label.
std::optional<std::string> punycode(const std::u32string& input) {
  // ASCII characters are copied first, then each other character is written as a number that tells
  // both what it is and where it goes. For "bücher" this gives "bcher-kva". The constants are the
  // ones the Punycode standard fixes, and other values would give names that no decoder reads
  // back.
  constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  std::string out;
  for (char32_t c : input)
    if (c < 0x80) out.push_back(static_cast<char>(c));
  // b is the number of ASCII characters and h the number handled so far. The encoding is finished
  // when h reaches the length of the input.
  std::uint32_t h = static_cast<std::uint32_t>(out.size()), b = h;
  if (b) out.push_back('-');
  std::uint32_t n = 128, delta = 0, bias = 72;
  auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
  auto adapt = [&](std::uint32_t d, std::uint32_t points, bool first) {
    d = first ? d / damp : d / 2;
    d += d / points;
    std::uint32_t k = 0;
    while (d > ((base - tmin) * tmax) / 2) {
      d /= base - tmin;
      k += base;
    }
    return k + (base - tmin + 1) * d / (d + skew);
  };
  while (h < input.size()) {
    // Starts above every code point, so that the loop finds the smallest character not yet
    // handled.
    std::uint32_t m = 0x10FFFF + 1;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    // Tests for overflow by division before multiplying, so an extreme label is refused instead of
    // wrapping to a wrong encoding.
    if ((m - n) > (0xFFFFFFFFu - delta) / (h + 1)) return std::nullopt;
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c == n) {
        // Writes delta as digits of varying base, lowest first, and a digit below its threshold t
        // ends the number. For "bücher" delta is (252 - 128) * 6 + 1 = 745, which comes out as k,
        // v, a.
        std::uint32_t q = delta;
        for (std::uint32_t k = base;; k += base) {
          std::uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
          if (q < t) break;
          out.push_back(digit(t + (q - t) % (base - t)));
          q = (q - t) / (base - t);
        }
        out.push_back(digit(q));
        // Fits the thresholds to the size of the last delta, with stronger damping for the first
        // one. A decoder makes the same adjustment, so both must stay in step.
        bias = adapt(delta, h + 1, h == b);
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

// Works label by label, so "bücher.Example" becomes "xn--bcher-kva.example" and a label that is
// already ASCII is just lowered.
Result<std::string> domain_to_ascii(std::string_view domain) {
  auto cps = utf8_decode(domain);
  if (!cps) return std::unexpected(invalid("host that is not UTF-8"));
  std::string out;
  std::u32string label;
  auto flush = [&]() -> bool {
    // An empty label counts as ASCII and adds nothing, so the dots around it are kept.
    bool ascii = std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; });
    if (ascii) {
      for (char32_t c : label) out.push_back(lower(static_cast<char>(c)));
    } else {
      for (char32_t& c : label)
        if (c < 0x80) c = static_cast<char32_t>(lower(static_cast<char>(c)));
      auto p = punycode(label);
      if (!p) return false;
      out += "xn--" + *p;
    }
    label.clear();
    return true;
  };
  for (char32_t c : *cps) {
    // The ideographic and fullwidth full stops separate labels as "." does.
    if (c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61) {
      if (!flush()) return std::unexpected(invalid("host that does not encode"));
      out.push_back('.');
    } else {
      label.push_back(c);
    }
  }
  // The last label has no dot after it to trigger the flush.
  if (!flush()) return std::unexpected(invalid("host that does not encode"));
  if (out.empty()) return std::unexpected(invalid("empty host"));
  return out;
}

Result<std::string> parse_host(std::string_view input, bool not_special) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails here too, which keeps the length in the next line from going below zero.
    if (input.back() != ']') return std::unexpected(invalid("unclosed IPv6 address"));
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (not_special) {
    for (unsigned char c : input)
      if (forbidden_host(c)) return std::unexpected(invalid("forbidden character in host"));
    // An opaque host keeps its letter case and existing escapes. It is never tested for being an
    // IPv4 address.
    return encode(input, Set::c0);
  }
  // Decoding comes before the character check, so an escaped delimiter cannot slip into a domain:
  // "a%2Fb" turns into "a/b" and is refused below.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  for (unsigned char c : *ascii)
    if (forbidden_domain(c)) return std::unexpected(invalid("forbidden character in host"));
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- paths ------------------------------------------------------------------

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}
bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}
// Accepts both C: and C|. Stored paths use the colon form, which is the one the normalized test
// looks for.
bool drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
// The letter must be a whole segment: "C:/x" and "C:" match, "C:x" does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Drops the last segment, as ".." and relative references need. The drive of a file URL stays, so
// no number of ".." climbs above C:.
void shorten(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && normalized_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// What parse() expects at the current byte. The states named after two things have seen too little
// to decide and look at the next byte before choosing.
enum class State {
  scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative, relative_slash,
  special_authority_slashes, special_authority_ignore_slashes, authority, host, port, file, file_slash,
  file_host, path_start, path, opaque_path, query, fragment,
};

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const { return is_special(scheme); }

// Each round handles one byte in the current state, and the end of input counts as a last
// character so that open components get finished. Any error returns at once, so a partly filled
// Url is not handed out. base is only read, and it may be null.
Result<Url> parse(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and
  // newlines anywhere.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string input;
  for (std::size_t i = b; i < e; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') input.push_back(raw[i]);

  Url url;
  State state = State::scheme_start;
  std::string buffer;
  // These last across rounds: whether an '@' has been met, whether the scan is between '[' and ']'
  // in the host, and whether the ':' before the password has passed.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  auto remaining_starts = [&](std::ptrdiff_t p, char ch) { return p + 1 < n && input[static_cast<std::size_t>(p + 1)] == ch; };
  auto rest = [&](std::ptrdiff_t p) {
    return std::string_view(input).substr(static_cast<std::size_t>(std::min<std::ptrdiff_t>(std::max<std::ptrdiff_t>(p, 0), n)));
  };

  // p is signed because a restart sets it to -1. A state that does --p cancels the loop's ++p, so
  // the next state sees the same byte.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)]) : kEof;
    // Computed before the switch, so it does not reflect a scheme set in this round. The relative
    // state therefore calls url.special() again after copying the scheme.
    const bool special = url.special();
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer.push_back(lower(static_cast<char>(c)));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;
      case State::scheme:
        if (c != kEof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(lower(static_cast<char>(c)));
        } else if (c == ':') {
          url.scheme = buffer;
          buffer.clear();
          if (url.scheme == "file") {
            state = State::file;
          } else if (url.special() && base && base->scheme == url.scheme) {
            state = State::special_relative_or_authority;
          } else if (url.special()) {
            state = State::special_authority_slashes;
          } else if (remaining_starts(p, '/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            url.opaque_path = "";
            state = State::opaque_path;
          }
        } else {
          buffer.clear();
          state = State::no_scheme;
          // What looked like a scheme ended without a colon, as in "a/b", so the whole input is
          // read again from its first byte as a relative reference.
          p = -1;
        }
        break;
      case State::no_scheme:
        // A base such as "mailto:x" has no segments to resolve against, so it accepts nothing but
        // a new fragment.
        if (!base || (base->opaque_path && c != '#')) return std::unexpected(invalid("relative URL without a base"));
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = "";
          state = State::fragment;
        } else if (base->scheme != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;
      case State::special_relative_or_authority:
        if (c == '/' && remaining_starts(p, '/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;
      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::relative:
        url.scheme = base->scheme;
        if (c == '/') {
          state = State::relative_slash;
        } else if (url.special() && c == '\\') {
          state = State::relative_slash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          // Empty input thus gives the base with its query but without its fragment.
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          } else if (c != kEof) {
            url.query.reset();
            // With the base path /a/b?q the input "c" drops both q and b, and the result is /a/c.
            shorten(url);
            state = State::path;
            --p;
          }
        }
        break;
      case State::relative_slash:
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // One slash keeps the base's authority but leaves the path empty, so "/x" replaces the
          // whole path. Two slashes start a new authority.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::path;
          --p;
        }
        break;
      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && remaining_starts(p, '/')) ++p;
        else --p;
        break;
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;
      case State::authority:
        if (c == '@') {
          // An earlier '@' turns out to be part of the credentials. In "a@b@h" the second round
          // adds "%40b" to the user name, giving a%40b with the host h.
          if (at_sign_seen) buffer = "%40" + buffer;
          at_sign_seen = true;
          for (unsigned char ch : buffer) {
            // The first colon alone splits user name from password. Later ones are encoded into
            // the password.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_byte(password_token_seen ? url.password : url.username, ch, Set::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::unexpected(invalid("credentials without a host"));
          // No further '@' came, so the buffered text is host and port. Going back by its length
          // plus one lands on its first byte once the loop has added one.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;
      case State::host:
        // A colon inside brackets belongs to an IPv6 address and does not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::unexpected(invalid("missing host"));
          auto host = parse_host(buffer, !special);
          if (!host) return std::unexpected(host.error());
          url.host = *host;
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return std::unexpected(invalid("missing host"));
          auto host = parse_host(buffer, !special);
          if (!host) return std::unexpected(host.error());
          url.host = *host;
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;
      case State::port:
        if (is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint64_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint64_t>(d - '0');
              // Checked at each digit, so a long run of digits is refused before the number can
              // overflow. Leading zeros do no harm.
              if (port > 65535) return std::unexpected(invalid("port out of range"));
            }
            auto def = default_port(url.scheme);
            if (def && *def == port) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return std::unexpected(invalid("port that is not a number"));
        }
        break;
      case State::file:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          } else if (c != kEof) {
            url.query.reset();
            // A drive letter starts a new path from the top, so "D:/x" takes over nothing from the
            // base's path.
            if (!starts_with_drive_letter(rest(p))) shorten(url);
            else url.path.clear();
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_drive_letter(rest(p)) && !base->path.empty() && normalized_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::path;
          --p;
        }
        break;
      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (drive_letter(buffer)) {
            state = State::path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, !special);
            if (!host) return std::unexpected(host.error());
            url.host = *host == "localhost" ? "" : *host;
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;
      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;
      case State::path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (double_dot(buffer)) {
            shorten(url);
            // The empty segment keeps the final slash: /a/b/.. loses b and becomes /a/. With a
            // slash after the dots, the next segment does this instead.
            if (!slash) url.path.emplace_back();
          } else if (single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!single_dot(buffer)) {
            // Makes C| and C: the same path and gives shorten() the form it protects.
            if (url.scheme == "file" && url.path.empty() && drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::query;
          }
          if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          // Encoding on the way in does not hide dot segments, because '%' stays as it is and
          // "%2e" is still recognised.
          encode_byte(buffer, static_cast<unsigned char>(c), Set::path);
        }
        break;
      case State::opaque_path:
        if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != kEof) {
          encode_byte(*url.opaque_path, static_cast<unsigned char>(c), Set::c0);
        }
        break;
      case State::query:
        // The query is gathered raw and encoded here in one go. Special schemes also encode the
        // apostrophe, which others leave alone.
        if (c == kEof || c == '#') {
          *url.query += encode(buffer, special ? Set::special_query : Set::query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;
      case State::fragment:
        if (c != kEof) encode_byte(*url.fragment, static_cast<unsigned char>(c), Set::fragment);
        break;
    }
    // A state that stepped back re-reads the end of the input.
    if (p >= n) break;
  }
  return url;
}

std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& s : path) out += "/" + s;
  return out;
}

std::string Url::search() const { return query && !query->empty() ? "?" + *query : ""; }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Without a host, a path that starts with an empty segment would print as "//x" and be read
    // back as the host x. The "/." prevents this and disappears again when parsed.
    out += "/.";
  }
  out += pathname();
  // A query that is present but empty still prints its "?", although search() returns an empty
  // string for it. The fragment and hash() differ in the same way.
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  // The file scheme is special but is not listed, so its origin is "null". The port shows up only
  // when it is not the default, as parse() has already dropped that one.
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    std::string out = scheme + "://" + host.value_or("");
    if (port) out += ":" + std::to_string(*port);
    return out;
  }
  return "null";
}

}  // namespace zelk::url
