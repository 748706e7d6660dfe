#pragma once
// The list of history readers of this machine, in the known order, and the
// implementation of `why`'s seam over them.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "history/readers/history.hpp"

namespace zelk::history {

// Every known reader: Claude Code, Codex, Kimi, OpenCode, then the dialects
// of the user's manifests.
std::vector<std::unique_ptr<History>> dialects(const repo::Context& ctx);
// Those whose root is present, order kept.
std::vector<std::unique_ptr<History>> installed(const repo::Context& ctx);
// The first reader that knows the id, with its session.
std::optional<std::pair<std::unique_ptr<History>, Session>> find_session(const repo::Context& ctx,
                                                                          std::string_view id);

// `why`'s view of the same readers.
class WhyHistories final : public why::history::Histories {
 public:
  explicit WhyHistories(const repo::Context& ctx) : ctx_(ctx) {}
  std::optional<std::pair<std::unique_ptr<why::history::History>, why::history::Session>> find_session(
      std::string_view id) const override;
  std::vector<std::unique_ptr<why::history::History>> installed() const override;

 private:
  const repo::Context& ctx_;
};

}  // namespace zelk::history
