/*
 * Turns JSON values into canonical bytes and derives the bytes over which a block is signed. For
 * signing, the block becomes a Json tree, members outside the signed content are removed, and the
 * rest goes through canonicalize and write_value. Failures come back as a CanonError with its kind
 * and detail.
 */
#include "zelk_blocks/canonicalization.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>


#include "zelk/json.hpp"
#include "zelk_blocks/block.hpp"

namespace zelk_blocks::canonicalization {
std::string CanonError::message() const {
  switch (kind) {
    case Kind::Json: return fmt::format("json serialization: {}", detail);
    case Kind::NonInteger:
      return fmt::format("non-integer numbers are not supported in canonicalized Zelk envelopes; got {}", detail);
    case Kind::NotObject: return fmt::format("expected JSON object at provenance path, got {}", detail);
  }
  return detail;
}

std::expected<void, CanonError> write_value(Bytes& out, const zelk::Json& value) {
  std::string text;
  // Written to a local string first, so out gains nothing if a value is refused, for example 1.5
  // under integers_only.
  auto written = zelk::json::append_canonical(text, value, zelk::json::CanonicalOptions{.integers_only = true});
  if (!written) {
    auto kind = written.error().reason == zelk::Reason::non_integer ? CanonError::Kind::NonInteger : CanonError::Kind::Json;
    return std::unexpected(CanonError{kind, std::move(written.error().message)});
  }
  out.insert(out.end(), text.begin(), text.end());
  return {};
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
  // These members can differ without changing the signed bytes; erasing an absent key does
  // nothing. The tree was taken by value, so the caller's copy keeps them.
  for (const char* key : {"state", "updated_at", "actual_impacts", "policy", "attestations", "extensions"})
    tree.erase(key);
  return canonicalize(tree);
}

}  // namespace zelk_blocks::canonicalization
