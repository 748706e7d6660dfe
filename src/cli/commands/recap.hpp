#pragma once
// zelk recap: its record, as its reader fills it from the parsed values.

#include <optional>
#include <string>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

namespace zelk::app::cmd::recap {

struct Recap {
  bool day = false;
  bool week = false;
  bool month = false;
  bool ninety = false;
  std::string view;
  std::optional<std::string> agent;
  std::optional<std::string> repos;
  std::optional<std::string> branch;
  bool static_ = false;
  bool json = false;
  bool markdown = false;
  std::optional<std::string> out;
};
Result<Recap> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::recap
