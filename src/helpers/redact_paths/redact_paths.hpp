#pragma once
// Redaction of local paths before a text leaves the machine: the home
// directory becomes "~" and temporary directories "<temp>".

#include <optional>
#include <string>
#include <string_view>

namespace zelk::redact_paths {

// With the caller's home directory (nullopt or empty: none is known).
std::string redact_local_paths(std::string_view text, const std::optional<std::string>& home);

}  // namespace zelk::redact_paths
