#include "zelk_toon/toon.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk_toon {

namespace {

using zelk::Json;

bool is_scalar(const Json& v) { return !v.is_array() && !v.is_object(); }

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

void indent(std::size_t depth, std::string& out) { out.append(depth * 2, ' '); }

std::string escape_string(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

// Digits, an optional fraction and an optional exponent: the whole text reads
// as a number and would lose its string type if written bare.
bool looks_numeric(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < s.size() && ascii_digit(s[i])) ++i;
    return i > start;
  };
  if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

bool needs_quotes(std::string_view s) {
  if (s.empty()) return true;
  if (s.front() == ' ' || s.back() == ' ') return true;
  if (s == "true" || s == "false" || s == "null") return true;
  if (s.front() == '-') return true;
  // A line whose text starts with "#" reads as a comment in the notation.
  if (s.front() == '#') return true;
  if (s.size() > 1 && s[0] == '0' && ascii_digit(s[1])) return true;
  if (looks_numeric(s)) return true;
  return s.find_first_of("\t\n\r\",:[]{}\\") != std::string_view::npos;
}

void encode_string(std::string_view s, std::string& out) {
  if (!needs_quotes(s)) {
    out += s;
    return;
  }
  out += '"';
  out += escape_string(s);
  out += '"';
}

void encode_key(std::string_view k, std::string& out) {
  bool bare = !k.empty() && (ascii_letter(k[0]) || k[0] == '_');
  for (std::size_t i = 1; bare && i < k.size(); ++i) {
    char c = k[i];
    bare = ascii_letter(c) || ascii_digit(c) || c == '_' || c == '.';
  }
  if (bare) {
    out += k;
    return;
  }
  out += '"';
  out += escape_string(k);
  out += '"';
}

std::string canonical_float(double d) {
  if (!std::isfinite(d)) return "null";
  if (d == 0.0) return "0";
  // Whole numbers that fit a signed 64-bit integer print without a fraction.
  constexpr double two_pow_63 = 9223372036854775808.0;
  if (std::trunc(d) == d && std::fabs(d) < two_pow_63) return std::to_string(static_cast<long long>(d));
  // Shortest round-trip digits, taken from the scientific form and laid out
  // positionally: the fixed form of to_chars prints every exact digit.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc{}) return "null";
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // digits = d0 d1 d2 ... with the point after d0, shifted by `exponent`.
  long point = 1L + exponent;  // digits before the decimal point
  long n = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
  return out;
}

std::string canonical_number(const Json& n) {
  if (n.is_number_unsigned()) return std::to_string(n.get<std::uint64_t>());
  if (n.is_number_integer()) return std::to_string(n.get<std::int64_t>());
  return canonical_float(n.get<double>());
}

void encode_primitive_value(const Json& v, std::string& out) {
  if (v.is_boolean()) {
    out += v.get<bool>() ? "true" : "false";
  } else if (v.is_number()) {
    out += canonical_number(v);
  } else if (v.is_string()) {
    encode_string(v.get_ref<const std::string&>(), out);
  } else {
    // null, and anything that is no JSON scalar (binary, discarded)
    out += "null";
  }
}

std::optional<std::vector<std::string>> try_tabular(const Json& elements) {
  if (elements.empty()) return std::nullopt;
  const Json& first = elements.front();
  if (!first.is_object()) return std::nullopt;
  std::vector<std::string> fields;
  for (auto it = first.begin(); it != first.end(); ++it) fields.push_back(it.key());
  for (const Json& el : elements) {
    if (!el.is_object() || el.size() != fields.size()) return std::nullopt;
    std::size_t i = 0;
    for (auto it = el.begin(); it != el.end(); ++it, ++i) {
      if (it.key() != fields[i] || !is_scalar(it.value())) return std::nullopt;
    }
  }
  return fields;
}

bool all_scalars(const Json& elements) {
  for (const Json& el : elements) {
    if (!is_scalar(el)) return false;
  }
  return true;
}

void encode_value(const Json& v, std::size_t depth, std::string& out);
void encode_object_fields(const Json& o, std::size_t depth, std::string& out);
void encode_array(const Json& elements, std::size_t depth, std::string& out);

// Every element holds the header's fields in the header's order (try_tabular
// checked it), so a row is the element's values as they stand.
void write_rows(const Json& elements, std::size_t depth, std::string& out) {
  for (const Json& el : elements) {
    indent(depth + 1, out);
    bool first = true;
    for (const Json& value : el) {
      if (!first) out += ',';
      encode_primitive_value(value, out);
      first = false;
    }
    out += '\n';
  }
}

// A member of a list item's object: key, then the value at `depth` (the
// depth of the member's own children).
void encode_item_member(const std::string& key, const Json& value, std::size_t depth, std::string& out) {
  encode_key(key, out);
  if (value.is_object() && !value.empty()) {
    out += ":\n";
    encode_object_fields(value, depth, out);
  } else if (value.is_array()) {
    encode_value(value, depth - 1, out);
  } else {
    out += ": ";
    encode_value(value, depth, out);
    out += '\n';
  }
}

void encode_list_items(const Json& elements, std::size_t depth, std::string& out);

// An array that is itself a list item, its header on the hyphen's line. Its
// elements, unless all scalars, follow as list items one level below the
// hyphen, and never as table rows: a header without a key carries a field
// list only at the root of a document.
void encode_item_array(const Json& elements, std::size_t depth, std::string& out) {
  if (all_scalars(elements)) {
    encode_array(elements, depth, out);
    return;
  }
  out += '[';
  out += std::to_string(elements.size());
  out += "]:\n";
  encode_list_items(elements, depth + 1, out);
}

// The elements of an array that is neither tabular nor all scalars, one list
// item each, the hyphens at `depth` + 1.
void encode_list_items(const Json& elements, std::size_t depth, std::string& out) {
  for (const Json& el : elements) {
    indent(depth + 1, out);
    out += "- ";
    if (el.is_object() && !el.empty()) {
      // The first member shares the hyphen's line, so its content sits two
      // levels below the hyphen's indentation, like the members after it.
      bool first = true;
      for (auto it = el.begin(); it != el.end(); ++it) {
        if (!first) indent(depth + 2, out);
        encode_item_member(it.key(), it.value(), depth + 3, out);
        first = false;
      }
    } else if (el.is_array()) {
      encode_item_array(el, depth, out);
    } else {
      encode_value(el, depth + 2, out);
      out += '\n';
    }
  }
}

void encode_array(const Json& elements, std::size_t depth, std::string& out) {
  out += '[';
  out += std::to_string(elements.size());
  out += ']';
  if (auto fields = try_tabular(elements)) {
    out += '{';
    for (std::size_t i = 0; i < fields->size(); ++i) {
      if (i) out += ',';
      encode_key((*fields)[i], out);
    }
    out += "}:\n";
    write_rows(elements, depth, out);
  } else if (all_scalars(elements)) {
    out += ": ";
    bool first = true;
    for (const Json& el : elements) {
      if (!first) out += ',';
      encode_primitive_value(el, out);
      first = false;
    }
    out += '\n';
  } else {
    out += ":\n";
    encode_list_items(elements, depth, out);
  }
}

void encode_value(const Json& v, std::size_t depth, std::string& out) {
  if (v.is_object()) {
    encode_object_fields(v, depth, out);
  } else if (v.is_array()) {
    encode_array(v, depth, out);
  } else {
    encode_primitive_value(v, out);
  }
}

void encode_object_fields(const Json& o, std::size_t depth, std::string& out) {
  for (auto it = o.begin(); it != o.end(); ++it) {
    indent(depth, out);
    encode_key(it.key(), out);
    const Json& value = it.value();
    if (value.is_array()) {
      encode_array(value, depth, out);
    } else if (value.is_object() && !value.empty()) {
      out += ":\n";
      encode_object_fields(value, depth + 1, out);
    } else {
      out += ": ";
      encode_value(value, depth + 1, out);
      out += '\n';
    }
  }
}

}  // namespace

std::string encode(const zelk::Json& value) {
  std::string out;
  encode_value(value, 0, out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace zelk_toon
