#pragma once
// The signed block listing: every JSON file directly in `<base>/.zelk/blocks`
// (extension exactly "json", in name order, so oldest block first) as a row
// {"id", "kind", "created_at", "signature", "rekor", "human_id"?,
// "intent_type"?}. Files that do not read or parse are passed over.

#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "zelk/json.hpp"

namespace zelk::block_listing {

struct Filters {
  std::optional<std::string> human;        // raw id or did:zelk:human/ form, exact match
  std::optional<std::string> intent_type;  // untyped blocks excluded when given
};

// A date-time value of a block envelope as RFC 3339 ("...Z" or "+HH:MM");
// none for anything else (a year outside 0-9999, an offset with seconds).
std::optional<std::string> rfc3339_of(const Json& created_at);

Result<Json> list_blocks_structured(const std::filesystem::path& base, const Filters& filters);
// Text table or indented JSON on `out`.
Result<void> list_blocks_cli(const std::filesystem::path& base, bool json, const Filters& filters,
                                                 std::ostream& out);

}  // namespace zelk::block_listing
