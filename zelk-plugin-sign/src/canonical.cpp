// Canonical and pretty JSON for bundle manifests.

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk_plugin_sign/plugin_sign.hpp"

namespace zelk_plugin_sign {

namespace {

// Bytes of 0x20 and above other than the quote and the backslash are copied as they are, so UTF-8
// text is not escaped.
void write_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // Plain char may be signed, and a UTF-8 byte such as 0xC3 would then be negative and fall
    // under the 0x20 test below.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// The toolkit's shortest form, with the exponent's sign always written.
void write_float(double value, std::string& out) {
  std::string text = zelk::json::format_float(value);
  // A text of 1e16 becomes 1e+16, while 1e-6 and text without an exponent stay as they are.
  const auto e = text.find('e');
  if (e != std::string::npos && e + 1 < text.size() && text[e + 1] != '-' && text[e + 1] != '+')
    text.insert(e + 1, "+");
  out += text;
}

// For an array or object it returns false with nothing appended, which tells the caller to write
// the container itself.
bool write_scalar(const zelk::Json& value, std::string& out) {
  switch (value.type()) {
    case zelk::Json::value_t::null: out += "null"; return true;
    case zelk::Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return true;
    case zelk::Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return true;
    case zelk::Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return true;
    case zelk::Json::value_t::number_float: write_float(value.get<double>(), out); return true;
    case zelk::Json::value_t::string: write_string(value.get_ref<const std::string&>(), out); return true;
    default: return false;
  }
}

// The caller has already indented the line on which the value starts, so depth only matters for
// the lines that follow. At depth 1, items get four spaces and the closing bracket two.
void pretty(const zelk::Json& value, int depth, std::string& out) {
  if (write_scalar(value, out)) return;
  const std::string inner(static_cast<std::size_t>(depth + 1) * 2, ' ');
  const std::string closing(static_cast<std::size_t>(depth) * 2, ' ');
  if (value.is_array()) {
    if (value.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ",\n";
      first = false;
      out += inner;
      pretty(item, depth + 1, out);
    }
    out += "\n" + closing + "]";
    return;
  }
  if (value.empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  bool first = true;
  // Members go out in the object's own order, unlike in write_canonical.
  for (const auto& [key, item] : value.items()) {
    if (!first) out += ",\n";
    first = false;
    out += inner;
    write_string(key, out);
    out += ": ";
    pretty(item, depth + 1, out);
  }
  out += "\n" + closing + "}";
}

}  // namespace

// Appends to out without clearing it, which lets the recursion build one string. Keys are sorted
// at every level, so {"b":1,"a":[2]} and the same members in the other order both give
// {"a":[2],"b":1}.
void write_canonical(const zelk::Json& value, std::string& out) {
  if (write_scalar(value, out)) return;
  if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ',';
      first = false;
      write_canonical(item, out);
    }
    out += ']';
    return;
  }
  std::vector<const std::string*> keys;
  // Pointers to the object's own keys avoid copies and remain valid because the value is not
  // changed here.
  for (const auto& [key, item] : value.items()) keys.push_back(&key);
  // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp).
  std::stable_sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  out += '{';
  bool first = true;
  for (const std::string* key : keys) {
    if (!first) out += ',';
    first = false;
    write_string(*key, out);
    out += ':';
    write_canonical(value.at(*key), out);
  }
  out += '}';
}

std::string write_pretty(const zelk::Json& value) {
  std::string out;
  pretty(value, 0, out);
  return out;
}

}  // namespace zelk_plugin_sign
