#pragma once
// zelk pr-review: its record, as its reader fills it from the parsed values.

#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::pr_review {

struct PrReview {
  std::string base;
  bool json = false;
  bool verbose = false;
};
Result<PrReview> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::pr_review
