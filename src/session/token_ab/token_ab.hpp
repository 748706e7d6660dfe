#pragma once
// `zelk token-ab`: pairs the plain and zelk arms of each recorded question
// and reports the 50th and 95th percentiles of plain minus zelk by task
// class, by repository size and overall. Every figure is the provider's own
// measured usage from the runs file; nothing is estimated.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::token_ab {

struct Pair {
  std::string task_class;
  std::string repo_size;
  std::int64_t input_delta = 0;
  double cost_delta = 0.0;
  std::int64_t turns_delta = 0;
  bool zelk_hit = false;
  bool plain_hit = false;
};

std::int64_t percentile(const std::vector<std::int64_t>& values, int p);
double percentile_f(const std::vector<double>& values, int p);
std::string group_line(std::string_view label, const std::vector<const Pair*>& pairs);

struct Report {
  std::string text;        // for standard output
  std::size_t bad_lines = 0;
};
// The report of a runs file's text.
Report render_text(std::string_view runs, bool bold);

// Reads the file and writes the report (and the warning of lines that did
// not parse); the file's failure is the error, nothing printed then.
Result<void> run(const std::filesystem::path& data, std::ostream& out, std::ostream& err, bool bold);

}  // namespace zelk::token_ab
