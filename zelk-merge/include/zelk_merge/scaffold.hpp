#pragma once
// Scaffolds: a source file with the bodies of its functions replaced by a
// placeholder comment naming each function, so a reader sees the file's shape
// without the bodies.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk_merge {

// A function's name and its body text exactly as it stands in the file.
using FunctionBody = std::pair<std::string, std::string>;

// "/* __ZELK_FN_PLACEHOLDER::<name> */"
std::string scaffold_placeholder(std::string_view name);

// Replaces, longest body first (ties keep the given order), the first
// occurrence of each body that is still in the text by its placeholder.
// Bodies not found are passed over. Never fails.
std::string extract_scaffold(std::string_view content, const std::vector<FunctionBody>& functions);

}  // namespace zelk_merge
