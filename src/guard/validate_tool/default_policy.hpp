#pragma once
// The work-surface policy that applies when a repository has no usable
// `.zelk/policy.toml`. A constant of the program: parsed, never written.

#include <string_view>

namespace zelk::validate_tool {

extern const std::string_view kDefaultPolicyToml;

}  // namespace zelk::validate_tool
