#include "zelk_blocks/canonicalization.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

#include "zelk/json.hpp"
#include "zelk_blocks/block.hpp"

namespace zelk_blocks::canonicalization {
namespace {

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// UTF-8 to UTF-16 code units, for ordering keys. Bytes that are not UTF-8
// count as U+FFFD.
std::u16string utf16_units(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    std::uint32_t cp;
    std::size_t len;
    unsigned char c = u[i];
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xe0) == 0xc0) {
      cp = c & 0x1f;
      len = 2;
    } else if ((c & 0xf0) == 0xe0) {
      cp = c & 0x0f;
      len = 3;
    } else if ((c & 0xf8) == 0xf0) {
      cp = c & 0x07;
      len = 4;
    } else {
      cp = 0xfffd;
      len = 0;
    }
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((u[i + k] & 0xc0) != 0x80) ok = false;
      else cp = (cp << 6) | (u[i + k] & 0x3f);
    }
    if (!ok) {
      out.push_back(u'\xfffd');
      i += 1;
      continue;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace

std::string CanonError::message() const {
  switch (kind) {
    case Kind::Json: return fmt::format("json serialization: {}", detail);
    case Kind::NonInteger:
      return fmt::format("non-integer numbers are not supported in canonicalized Zelk envelopes; got {}", detail);
    case Kind::NotObject: return fmt::format("expected JSON object at provenance path, got {}", detail);
  }
  return detail;
}

void write_string(Bytes& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\b': append(out, "\\b"); break;
      case '\t': append(out, "\\t"); break;
      case '\n': append(out, "\\n"); break;
      case '\f': append(out, "\\f"); break;
      case '\r': append(out, "\\r"); break;
      case '"': append(out, "\\\""); break;
      case '\\': append(out, "\\\\"); break;
      default:
        if (c < 0x20) {
          append(out, "\\u00");
          out.push_back(static_cast<std::uint8_t>(hex[c >> 4]));
          out.push_back(static_cast<std::uint8_t>(hex[c & 15]));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::expected<void, CanonError> write_value(Bytes& out, const zelk::Json& value) {
  using T = zelk::Json::value_t;
  char buf[32];
  switch (value.type()) {
    case T::null: append(out, "null"); return {};
    case T::boolean: append(out, value.get<bool>() ? "true" : "false"); return {};
    case T::number_unsigned: {
      auto r = std::to_chars(buf, buf + sizeof buf, value.get<std::uint64_t>());
      append(out, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
      return {};
    }
    case T::number_integer: {
      // to_chars writes INT64_MIN exactly.
      auto r = std::to_chars(buf, buf + sizeof buf, value.get<std::int64_t>());
      append(out, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
      return {};
    }
    case T::number_float:
      return std::unexpected(CanonError{CanonError::Kind::NonInteger, zelk::json::format_float(value.get<double>())});
    case T::string: write_string(out, value.get_ref<const std::string&>()); return {};
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        if (auto r = write_value(out, item); !r) return r;
      }
      out.push_back(']');
      return {};
    }
    case T::object: {
      struct Member {
        std::u16string sort_key;
        const std::string* key;
        const zelk::Json* value;
      };
      std::vector<Member> members;
      members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it)
        members.push_back(Member{utf16_units(it.key()), &it.key(), &it.value()});
      std::sort(members.begin(), members.end(),
                [](const Member& a, const Member& b) { return a.sort_key < b.sort_key; });
      out.push_back('{');
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) out.push_back(',');
        write_string(out, *members[i].key);
        out.push_back(':');
        if (auto r = write_value(out, *members[i].value); !r) return r;
      }
      out.push_back('}');
      return {};
    }
    case T::binary:
    case T::discarded:
      break;
  }
  return std::unexpected(CanonError{CanonError::Kind::Json, "value has no JSON form"});
}

std::expected<Bytes, CanonError> canonicalize(const zelk::Json& value) {
  Bytes out;
  out.reserve(64);
  if (auto r = write_value(out, value); !r) return std::unexpected(r.error());
  return out;
}

std::expected<Bytes, CanonError> canonicalize_for_signing(const block::Block& block) {
  return canonicalize_signing_value(block::to_json(block));
}

std::expected<Bytes, CanonError> canonicalize_signing_value(zelk::Json tree) {
  if (!tree.is_object()) return std::unexpected(CanonError{CanonError::Kind::NotObject, "block is not an object"});
  auto prov = tree.find("provenance");
  if (prov == tree.end()) return std::unexpected(CanonError{CanonError::Kind::NotObject, "missing provenance"});
  if (!prov->is_object())
    return std::unexpected(CanonError{CanonError::Kind::NotObject, "provenance is not an object"});
  (*prov)["signature"] = nullptr;
  for (const char* key : {"state", "updated_at", "actual_impacts", "policy", "attestations", "extensions"})
    tree.erase(key);
  return canonicalize(tree);
}

}  // namespace zelk_blocks::canonicalization
