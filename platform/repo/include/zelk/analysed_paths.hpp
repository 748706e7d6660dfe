// Which changed paths zelk never parses: build output, dependency and tool
// folders. The tests are plain substring tests anywhere in the path, not tests
// of whole path components, so "app/mydist/x.py" is skipped as "dist/x.py" is.
#pragma once

#include <array>
#include <string_view>

namespace zelk::analysed_paths {

// What the commit capture, the CI gates and the deployment check never analyse.
inline constexpr std::array<std::string_view, 14> kNeverAnalysed{
    "node_modules/", ".next/", "target/",  "dist/",  "build/",   ".cache/",   "__pycache__/",
    ".zelk/",        ".git/",  "vendor/", ".turbo/", ".vercel/", "coverage/", ".output/"};

// The intent verifier's shorter list: it still reads `.vercel/` and `.output/`.
inline constexpr std::array<std::string_view, 12> kIntentScanSkips{
    "node_modules/", ".next/", "target/", "dist/",   "build/",  ".cache/",
    "__pycache__/",  ".zelk/", ".git/",   "vendor/", ".turbo/", "coverage/"};

template <std::size_t N>
constexpr bool contains_any(std::string_view path, const std::array<std::string_view, N>& parts) {
  for (std::string_view part : parts)
    if (path.find(part) != std::string_view::npos) return true;
  return false;
}

constexpr bool never_analysed(std::string_view path) { return contains_any(path, kNeverAnalysed); }

}  // namespace zelk::analysed_paths
