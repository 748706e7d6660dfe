#pragma once
// Errors are values: every operation that can fail returns Result<T>.

#include <expected>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace zelk {

// The JSON value type of the whole system: members keep their order, and
// unsigned, signed and floating numbers stay apart.
using Json = nlohmann::ordered_json;

struct Error {
  std::string message;  // human-readable
  std::string reason;   // machine reason where one is defined, else empty
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error: `return zelk::fail("bad input");`
inline std::unexpected<Error> fail(std::string message, std::string reason = {}) {
  return std::unexpected<Error>(Error{std::move(message), std::move(reason)});
}

}  // namespace zelk
