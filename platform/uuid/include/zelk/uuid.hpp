#pragma once
// UUIDs in their hyphenated lower-case text form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::uuid {

std::string v4();  // random
// Unix-millisecond time ordered. The 12 bits after the version count within
// one millisecond (from a random start below 2048), so the ids one process
// makes strictly increase, as bytes and as text, whichever thread asks; a
// millisecond that runs out of counts borrows the next one, and a clock that
// steps back keeps the last stamp. The remaining 62 bits are random.
std::string v7();
std::array<std::uint8_t, 16> v7_bytes();  // the same id as its 16 bytes
bool is_valid(std::string_view text);
using Bytes = std::array<std::uint8_t, 16>;
// The hyphenated lower-case text of the 16 bytes, most significant first.
std::string to_text(const Bytes& bytes);
// The bytes of a UUID in one of its usual text forms: hyphenated, 32 hex
// digits, in braces, or after "urn:uuid:"; either case. Nothing otherwise.
std::optional<Bytes> parse(std::string_view text);

}  // namespace zelk::uuid
