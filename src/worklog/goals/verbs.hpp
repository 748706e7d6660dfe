#pragma once
// The `zelk goals` verbs: state a goal, tie it to a board task, prove it
// against the code and show what the ledger knows. Each prints its own output
// on the given streams and returns an error message for the caller to show.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::atlas {
class ContentProvider;
}
namespace zelk::repo {
struct Context;
}

namespace zelk::goals::cli {

struct Io {
  const repo::Context& ctx;  // its cwd finds the root; proofs are made in it
  std::ostream& out;
  std::ostream& err;
  bool colour_out = false;
  bool colour_err = false;
  atlas::ContentProvider* provider = nullptr;  // the model that decomposes goals; none: no decomposition
};

inline constexpr std::string_view kNotInProject = "Not in a project folder.";

Result<void> prove(const Io& io, std::string_view text, const std::optional<std::string>& task, bool json);
Result<void> list(const Io& io, bool json);
Result<void> show(const Io& io, std::string_view goal, bool json);
Result<void> why(const Io& io, std::string_view goal, bool json);
Result<void> link(const Io& io, std::string_view goal, std::string_view task);
Result<void> add(const Io& io, std::string_view text, const std::optional<std::string>& task,
                 const std::vector<std::string>& checks, bool json);

}  // namespace zelk::goals::cli
