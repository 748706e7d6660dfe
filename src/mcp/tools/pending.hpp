#pragma once
// The table of tools that wait for a service of a later build.

#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace zelk::mcp {

struct ArgCheck {
  enum class Kind {
    present,         // any JSON value
    text,            // a JSON string, possibly empty
    nonempty,        // a non-empty JSON string
    nonblank,        // a JSON string that is not blank after trimming
    u64,             // a non-negative JSON integer
    i64,             // any JSON integer in the signed 64-bit range
    nonempty_array,  // a JSON array with at least one element
  };
  std::string_view arg;
  Kind kind;
  std::string_view message;  // the error text when the check fails
};

struct PendingTool {
  std::string_view tool;
  std::vector<ArgCheck> checks;
  std::string_view service;
  std::string_view failure;  // "... {}" taking "{service} is not built yet"; empty: "{tool}: {}"
};

std::span<const PendingTool> pending_tools();
const PendingTool* find_pending(std::string_view name);

}  // namespace zelk::mcp
