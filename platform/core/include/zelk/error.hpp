#pragma once
// Errors are values: every operation that can fail returns Result<T>.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace zelk {

// The JSON value type of the whole system: members keep their order, and
// unsigned, signed and floating numbers stay apart.
using Json = nlohmann::ordered_json;

// Why an operation failed, where a caller branches on it. Most errors carry
// `none` and are only shown; a reason is named here once a caller tells it
// apart from the others, so every reason in use is one the compiler knows.
enum class Reason : std::uint8_t {
  none,
  // Files (platform/fs).
  not_found,      // nothing at the path
  exists,         // something already at the path
  link,           // a symbolic link where links are not followed
  not_regular,    // not a regular file (a directory, a FIFO, a device)
  not_directory,  // a path component that is not a directory
  invalid_path,   // a path that cannot name a file (it holds a NUL byte)
  too_large,      // larger than the reader takes
  io,             // reading or writing failed otherwise
  read,           // a file could not be read as the text it should hold
  // Git.
  git,               // libgit2 refused
  no_head,           // HEAD names no commit yet
  no_commit,         // there is no commit to attach to
  not_a_repository,  // the directory is not inside a git work tree
  revision,          // a revision that does not resolve
  tree,              // a revision whose object is not a tree
  path,              // a path that is not in the tree
  blob,              // a blob that does not read
  // Input and data.
  usage,          // the caller's arguments are wrong
  invalid_input,  // input that is not of the expected form
  invalid_data,   // stored data that does not decode
  non_integer,    // a number where an integer is required
  not_utf8,       // text that is not valid UTF-8
  parse,          // a settings or pipeline file that does not parse
  step,           // a pipeline step that declares both or neither action
  trigger,        // an unknown pipeline trigger
  unknown_agent,  // a coding agent the catalogue does not know
  // Running.
  timed_out,
  conflict,  // a reference moved while it was being replaced
  cancelled,
  clock,  // the clock reads before 1970
  // Rewind.
  write_failed,
  snapshot_failed,
};

struct Error {
  std::string message;  // human-readable
  Reason reason = Reason::none;
};

// A value or the Error that stopped it. Dropping one unread is a fault the
// compiler reports: a failure nobody looked at is a failure reported as success.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
};

// Shorthand for returning an error: `return zelk::fail("bad input");`
inline std::unexpected<Error> fail(std::string message, Reason reason = Reason::none) {
  return std::unexpected<Error>(Error{std::move(message), reason});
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
