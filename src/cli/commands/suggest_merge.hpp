#pragma once
// zelk suggest-merge: its record, as its reader fills it from the parsed values.

#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::suggest_merge {

struct SuggestMerge {
  std::string file_path;
};
Result<SuggestMerge> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::suggest_merge
