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

// Inside a function returning a Result: assigns the value of the Result
// expression `expr` to `dst`, or returns its error at once.
#define ZELK_TAKE(dst, expr)                                               \
  do {                                                                     \
    auto zelk_take_result_ = (expr);                                       \
    if (!zelk_take_result_) return std::unexpected(std::move(zelk_take_result_.error())); \
    dst = std::move(*zelk_take_result_);                                   \
  } while (0)
