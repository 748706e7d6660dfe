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
      // Keys in UTF-16 code-unit order, the order of the shared canonical writer.
      const auto& object = value.get_ref<const zelk::Json::object_t&>();
      std::vector<const zelk::Json::object_t::value_type*> members;
      members.reserve(object.size());
      for (const auto& member : object) members.push_back(&member);
      std::sort(members.begin(), members.end(),
                [](const auto* a, const auto* b) { return zelk::json::utf16_less(a->first, b->first); });
      out.push_back('{');
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) out.push_back(',');
        write_string(out, members[i]->first);
        out.push_back(':');
        if (auto r = write_value(out, members[i]->second); !r) return r;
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
