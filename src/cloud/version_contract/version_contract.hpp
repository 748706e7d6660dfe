#pragma once
// The build version a server's agent card publishes, and the one-line note
// shown when it and this program's version drift apart.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/json.hpp"

namespace zelk::version_contract {

using Triple = std::array<std::uint32_t, 3>;

// Major, minor and patch of a version text: what precedes the first "-",
// split at ".", the first three parts (the first one trimmed), each an
// optional "+" and ASCII digits that fit 32 bits. None otherwise.
std::optional<Triple> triple(std::string_view version);

// The card's `version` trimmed, when it is a string that is not blank.
std::optional<std::string> card_version(const Json& card);

// None when either text has no triple or the triples are equal; otherwise
// which side is older, naming both versions exactly as given.
std::optional<std::string> drift_note(std::string_view own, std::string_view server);

}  // namespace zelk::version_contract
