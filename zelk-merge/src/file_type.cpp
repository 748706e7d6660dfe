// Path classification and the dispatch of merge_file.

#include <array>

#include "zelk/text.hpp"
#include "zelk_merge/merge.hpp"

namespace zelk_merge {

namespace {

// Substrings, not whole path components: "mydist/x.py" is ignored too.
constexpr std::array<std::string_view, 8> kIgnoredParts = {
    "node_modules/", "target/", ".git/", ".zelk/", "__pycache__/", ".next/", "dist/", "build/"};
// Matched as endings of the lower-cased path, so the entries must be lower case themselves, and
// "sub/my-yarn.lock" matches as well as "yarn.lock".
constexpr std::array<std::string_view, 6> kLockFiles = {
    "cargo.lock", "package-lock.json", "yarn.lock", "pnpm-lock.yaml", "poetry.lock", "gemfile.lock"};
// Only the end of the path counts: "backup.tar.gz" matches through ".gz", while "notes.gz.txt"
// matches nothing here.
constexpr std::array<std::string_view, 17> kBinaryEnds = {
    ".png", ".jpg", ".jpeg", ".gif", ".ico", ".woff", ".woff2", ".ttf", ".eot",
    ".zip", ".tar", ".gz",   ".exe", ".dll", ".so",   ".dylib", ".pdf"};
constexpr std::array<std::string_view, 18> kCodeEnds = {
    ".rs", ".py",  ".ts",  ".tsx", ".js", ".jsx", ".go",  ".java",  ".cs",
    ".rb", ".cpp", ".cc",  ".c",   ".h",  ".hpp", ".php", ".swift", ".kt"};

template <std::size_t N>
bool contains_any(std::string_view s, const std::array<std::string_view, N>& parts) {
  for (std::string_view p : parts)
    if (s.find(p) != std::string_view::npos) return true;
  return false;
}

template <std::size_t N>
bool ends_with_any(std::string_view s, const std::array<std::string_view, N>& ends) {
  for (std::string_view e : ends)
    if (s.ends_with(e)) return true;
  return false;
}

}  // namespace

std::string_view to_string(FileType type) {
  switch (type) {
    case FileType::Code: return "Code";
    case FileType::Json: return "Json";
    case FileType::Yaml: return "Yaml";
    case FileType::Toml: return "Toml";
    case FileType::Env: return "Env";
    case FileType::Text: return "Text";
    case FileType::Binary: return "Binary";
    case FileType::Ignored: return "Ignored";
  }
  // Reached only for a value that is no enumerator; with no default label above, a compiler can
  // warn when a new FileType lacks a case.
  return "Text";
}

FileType detect_file_type(std::string_view path) {
  const std::string p = zelk::text::to_lower(path);
  if (contains_any(p, kIgnoredParts)) return FileType::Ignored;
  // Must come before the extension tests, or "package-lock.json" would be merged as Json and
  // "pnpm-lock.yaml" line by line as Yaml.
  if (ends_with_any(p, kLockFiles)) return FileType::Ignored;
  if (ends_with_any(p, kBinaryEnds)) return FileType::Binary;
  if (p.ends_with(".json")) return FileType::Json;
  if (p.ends_with(".yaml") || p.ends_with(".yml")) return FileType::Yaml;
  if (p.ends_with(".toml")) return FileType::Toml;
  // ".env." may stand anywhere in the path, so "config/.env.local" is Env, and so is "x.env.py"
  // because this runs before the code endings; "settings.env.json" has already left as Json.
  if (p.ends_with(".env") || p.find(".env.") != std::string::npos) return FileType::Env;
  if (ends_with_any(p, kCodeEnds)) return FileType::Code;
  return FileType::Text;
}

MergeResult merge_file(std::string_view path, std::string_view local, std::string_view remote,
                       std::optional<std::string_view> base) {
  switch (detect_file_type(path)) {
    case FileType::Json: return merge_json(local, remote, base);
    // The base is dropped here: merge_env takes two versions only, so a variable deleted on one
    // side returns from the other.
    case FileType::Env: return merge_env(local, remote);
    // Decided before the texts are compared, so equal binaries give an Error too, not Unchanged.
    case FileType::Binary: return MergeResult::error("Binary file \u2014 cannot merge");
    case FileType::Ignored: return MergeResult::error("Ignored file \u2014 should not sync");
    case FileType::Code:
    case FileType::Yaml:
    case FileType::Toml:
    case FileType::Text: break;
  }
  return merge_text(local, remote, base);
}

}  // namespace zelk_merge
