#pragma once
// The base the newer notes are stored as deltas of, kept in `.zelk/cache/why_base` once a
// question has inflated it: the next question whose note ends in the same base of the same
// pack (most often the case until the objects are repacked or a fetch brings a pack of its
// own) reads it back instead of inflating megabytes. One base is kept, the last inflated,
// of at most 64 MiB.
// Private to the module.

#include <string>
#include <string_view>

#include "zelk/git_loose.hpp"

namespace zelk::why::base_memo {

class Kept final : public git::BaseKeeper {
 public:
  // For the checkout at `workdir`; nothing is kept where it has no `.zelk` folder.
  explicit Kept(std::string workdir);
  bool recall(const git::BasePlace& place, char* to) override;
  void keep(const git::BasePlace& place, std::string_view bytes) override;

 private:
  std::string workdir_;
};

}  // namespace zelk::why::base_memo
