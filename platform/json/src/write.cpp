// The writers: compact, pretty (two spaces, "key": value) and canonical
// (compact with keys in UTF-16 code-unit order), sharing one string and
// number form.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Only the quote, the backslash and control characters are escaped; other
// text goes out as raw UTF-8. Bytes that are not UTF-8 become U+FFFD so the
// output always parses again.
void write_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* u = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t start = i;
    while (i < n) {
      unsigned char c = u[i];
      if (c < 0x20 || c == '"' || c == '\\') break;
      if (c < 0x80) {
        ++i;
        continue;
      }
      std::size_t len = utf8_sequence_length(text.substr(i));
      if (len == 0) break;
      i += len;
    }
    out.append(text.data() + start, i - start);
    if (i >= n) break;
    unsigned char c = u[i++];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out += "\xEF\xBF\xBD";  // U+FFFD for a malformed byte
        }
    }
  }
  out.push_back('"');
}

void write_float(std::string& out, double value) { out += format_float(value); }

template <class Int>
void write_int(std::string& out, Int v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_scalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: write_int(out, value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: write_int(out, value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: write_float(out, value.get<double>()); break;
    case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); break;
    case Json::value_t::binary: {
      // Bytes go out as a list of numbers.
      out.push_back('[');
      bool first = true;
      for (std::uint8_t b : value.get_binary()) {
        if (!first) out.push_back(',');
        first = false;
        write_int(out, static_cast<unsigned>(b));
      }
      out.push_back(']');
      break;
    }
    default: out += "null"; break;
  }
}

// Compact text: members in their stored order.
void write_compact(std::string& out, const Json& value) {
  if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const Json& item : value.get_ref<const Json::array_t&>()) {
      if (!first) out.push_back(',');
      first = false;
      write_compact(out, item);
    }
    out.push_back(']');
  } else if (value.is_object()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, key);
      out.push_back(':');
      write_compact(out, member);
    }
    out.push_back('}');
  } else {
    write_scalar(out, value);
  }
}

// A failure of the canonical writer on its way out: `where` gathers the
// JSON pointer of the faulty value as the recursion unwinds.
struct CanonFailure {
  std::string what;    // the message, without the place
  Reason reason;  // not_utf8 or non_integer
  std::string where;
};

void pointer_step(std::string& where, std::string_view step) {
  std::string escaped;
  for (char c : utf8_lossy(step)) {
    if (c == '~') escaped += "~0";
    else if (c == '/') escaped += "~1";
    else escaped.push_back(c);
  }
  where.insert(0, "/" + escaped);
}

// The canonical form: keys in UTF-16 order, text written as it stands and
// refused when it is not UTF-8, so the bytes a signature covers are the bytes
// any writer stores.
std::optional<CanonFailure> write_canonical(std::string& out, const Json& value, const CanonicalOptions& options) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (!is_valid_utf8(text)) return CanonFailure{"string is not valid UTF-8", Reason::not_utf8, {}};
    write_string(out, text);
    return std::nullopt;
  }
  if (value.is_number_float() && options.integers_only)
    return CanonFailure{format_float(value.get<double>()), Reason::non_integer, {}};
  if (value.is_array()) {
    out.push_back('[');
    std::size_t index = 0;
    for (const Json& item : value.get_ref<const Json::array_t&>()) {
      if (index) out.push_back(',');
      if (auto failure = write_canonical(out, item, options)) {
        pointer_step(failure->where, std::to_string(index));
        return failure;
      }
      ++index;
    }
    out.push_back(']');
    return std::nullopt;
  }
  if (value.is_object()) {
    const auto& obj = value.get_ref<const Json::object_t&>();
    std::vector<const Json::object_t::value_type*> order;
    order.reserve(obj.size());
    for (const auto& member : obj) {
      if (!is_valid_utf8(member.first)) {
        CanonFailure failure{"key is not valid UTF-8", Reason::not_utf8, {}};
        pointer_step(failure.where, member.first);
        return failure;
      }
      order.push_back(&member);
    }
    std::sort(order.begin(), order.end(), [](auto* x, auto* y) { return utf16_less(x->first, y->first); });
    out.push_back('{');
    bool first = true;
    for (const auto* member : order) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, member->first);
      out.push_back(':');
      if (auto failure = write_canonical(out, member->second, options)) {
        pointer_step(failure->where, member->first);
        return failure;
      }
    }
    out.push_back('}');
    return std::nullopt;
  }
  write_scalar(out, value);
  return std::nullopt;
}

void indent(std::string& out, std::size_t level) {
  out.push_back('\n');
  out.append(level * 2, ' ');
}

void write_pretty(std::string& out, const Json& value, std::size_t level) {
  if (value.is_array()) {
    const auto& arr = value.get_ref<const Json::array_t&>();
    if (arr.empty()) {
      out += "[]";
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const Json& item : arr) {
      if (!first) out.push_back(',');
      first = false;
      indent(out, level + 1);
      write_pretty(out, item, level + 1);
    }
    indent(out, level);
    out.push_back(']');
  } else if (value.is_object()) {
    const auto& obj = value.get_ref<const Json::object_t&>();
    if (obj.empty()) {
      out += "{}";
      return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : obj) {
      if (!first) out.push_back(',');
      first = false;
      indent(out, level + 1);
      write_string(out, key);
      out += ": ";
      write_pretty(out, member, level + 1);
    }
    indent(out, level);
    out.push_back('}');
  } else {
    write_scalar(out, value);
  }
}

// Decodes the next code point of s at i (advancing i); malformed bytes read
// as U+FFFD one byte at a time.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  const zelk::text::Utf8Char c = zelk::text::utf8_at(s, i);
  i += c.length;
  return c.value;
}

// The UTF-16 code unit sequence of a code point, compared unit by unit:
// code points at or above U+10000 sort as their leading surrogate
// (0xD800-0xDBFF), that is before U+E000-U+FFFF.
struct Units {
  std::uint16_t unit[2];
  int count;
};

Units to_utf16(std::uint32_t cp) {
  if (cp < 0x10000) return Units{{static_cast<std::uint16_t>(cp), 0}, 1};
  cp -= 0x10000;
  return Units{{static_cast<std::uint16_t>(0xD800 + (cp >> 10)), static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF))}, 2};
}

}  // namespace

// True when a sorts before b by UTF-16 code units (a prefix sorts first).
bool utf16_less(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  Units ua{{0, 0}, 0};
  Units ub{{0, 0}, 0};
  int ka = 0;
  int kb = 0;
  for (;;) {
    if (ka == ua.count) {
      if (i >= a.size()) {
        ua.count = 0;
      } else {
        ua = to_utf16(next_code_point(a, i));
      }
      ka = 0;
    }
    if (kb == ub.count) {
      if (j >= b.size()) {
        ub.count = 0;
      } else {
        ub = to_utf16(next_code_point(b, j));
      }
      kb = 0;
    }
    bool a_done = ua.count == 0;
    bool b_done = ub.count == 0;
    if (a_done || b_done) {
      if (a_done && b_done) return a < b;  // equal units: fall back to bytes for a stable order
      return a_done;
    }
    std::uint16_t x = ua.unit[ka++];
    std::uint16_t y = ub.unit[kb++];
    if (x != y) return x < y;
  }
}

std::optional<std::int64_t> int64_of(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::string dump(const Json& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

std::string dump_pretty(const Json& value) {
  std::string out;
  write_pretty(out, value, 0);
  return out;
}

Result<void> append_canonical(std::string& out, const Json& value, CanonicalOptions options) {
  const std::size_t size = out.size();
  auto failure = write_canonical(out, value, options);
  if (!failure) return {};
  out.resize(size);
  if (failure->reason == Reason::non_integer) return std::unexpected(Error{std::move(failure->what), failure->reason});
  std::string message = failure->where.empty() ? failure->what : fmt::format("{} at {}", failure->what, failure->where);
  return std::unexpected(Error{std::move(message), failure->reason});
}

Result<std::string> canonical(const Json& value, CanonicalOptions options) {
  std::string out;
  if (auto r = append_canonical(out, value, options); !r) return std::unexpected(std::move(r.error()));
  return out;
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  write_string(out, text);
  return out;
}

// Shortest round-trip digits from std::to_chars, laid out as follows
// (digits d1..dn, value = 0.d1..dn * 10^kk):
//   0 <= exponent, kk <= 16   integer form with ".0"      1e15 -> 1000000000000000.0
//   0 < kk <= 16              decimal point inside        12.34
//   -5 < kk <= 0              leading "0." and zeros      0.00001 (1e-5), 0.0001
//   otherwise                 scientific, no "+", no      1e16, 1e-6, 1.5e300, 5e-324
//                             leading zeros in exponent
// In words: plain decimal for decimal exponents -5 ..= 15, scientific outside.
// Not-finite values have no JSON form and come out as null.
std::string format_float(double value) {
  if (!std::isfinite(value)) return "null";
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  if (value == 0.0) {
    out += "0.0";
    return out;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  // buf holds "d[.ddd]e[+-]xx".
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t epos = sci.find('e');
  char digits[32];
  int length = 0;
  for (std::size_t k = 0; k < epos; ++k) {
    if (sci[k] != '.') digits[length++] = sci[k];
  }
  while (length > 1 && digits[length - 1] == '0') --length;
  int sci_exp = 0;
  std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), sci_exp);
  int kk = sci_exp + 1;   // 10^(kk-1) <= value < 10^kk
  int k = kk - length;    // value = digits * 10^k
  if (k >= 0 && kk <= 16) {
    out.append(digits, static_cast<std::size_t>(length));
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits + kk, static_cast<std::size_t>(length - kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, static_cast<std::size_t>(length));
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(length - 1));
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace zelk::json
