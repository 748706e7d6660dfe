#pragma once
// Which simple shell commands destroy work on disk or send data off the
// machine. The labels are a closed set: the gate compares them by exact text
// to decide which actions need a human grant.

#include <optional>
#include <string>
#include <vector>

#include "guard/tool_normalize/tool_normalize.hpp"

namespace zelk::validate_tool {

// The label of one segment, or none. The program word is compared lower-cased,
// every other word exactly.
std::optional<std::string> segment_label(const tool_normalize::CommandSegment& segment);
// The label of a git command line (words[0] is the program), or none.
std::optional<std::string> git_destructive(const std::vector<std::string>& words);

}  // namespace zelk::validate_tool
