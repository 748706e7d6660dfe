#include "guard/validate_tool/intent_cover.hpp"

#include <algorithm>

#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_log/tail.hpp"
#include "zelk/text.hpp"

namespace zelk::validate_tool {

namespace {

constexpr std::uint64_t kLookBackSeconds = 3600;
constexpr std::uint64_t kClockSkewSeconds = 60;

// The words that announce a removal or rewrite, each in the forms an intent
// writes it. Whole words only: "stripe", "backdrop" and "cleanse" announce
// nothing.
constexpr std::string_view kRemovalWords[] = {
    "remove",    "removes",    "removed",    "removing",    "removal",      "removals",
    "delete",    "deletes",    "deleted",    "deleting",    "deletion",     "deletions",
    "deprecate", "deprecates", "deprecated", "deprecating", "deprecation",  "deprecations",
    "drop",      "drops",      "dropped",    "dropping",    "strip",        "strips",
    "stripped",  "stripping",  "clean",      "cleans",      "cleaned",      "cleaning",
    "cleanup",   "cleanups",   "rewrite",    "rewrites",    "rewrote",      "rewritten",
    "rewriting",
};

bool ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// Letters outside ASCII belong to the word they stand in.
bool word_byte(unsigned char c) { return ascii_alnum(c) || c == '_' || c >= 0x80; }
bool name_byte(unsigned char c) { return word_byte(c) || c == '$'; }
bool path_byte(unsigned char c) { return word_byte(c) || c == '.' || c == '-' || c == '/'; }

// The maximal runs of bytes that `keep` accepts.
template <class Keep>
std::vector<std::string_view> runs(std::string_view text, Keep keep) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !keep(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t start = i;
    while (i < text.size() && keep(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// A path's components, without empty and "." ones; a component's trailing
// dots (the full stop after "remove a.py.") are no part of its name.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    while (!part.empty() && part.back() == '.') part.remove_suffix(1);
    if (!part.empty()) out.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Whether `term`'s components stand, in order and next to each other, among
// the components of one of the paths.
bool names(const std::vector<std::vector<std::string_view>>& paths, std::string_view term) {
  const auto want = components(term);
  if (want.empty()) return false;
  return std::any_of(paths.begin(), paths.end(), [&](const auto& have) {
    return std::search(have.begin(), have.end(), want.begin(), want.end()) != have.end();
  });
}

}  // namespace

bool intent_covers(std::string_view intent, const CoverTerms& terms) {
  const std::string lower = text::to_lower_keeping_bytes(intent);
  const auto words = runs(lower, word_byte);
  const bool removal = std::any_of(words.begin(), words.end(), [](std::string_view w) {
    return std::find(std::begin(kRemovalWords), std::end(kRemovalWords), w) != std::end(kRemovalWords);
  });
  if (!removal) return false;
  std::vector<std::vector<std::string_view>> paths;
  for (std::string_view token : runs(lower, path_byte)) paths.push_back(components(token));
  if (std::any_of(terms.words.begin(), terms.words.end(), [&](const std::string& t) { return names(paths, t); })) {
    return true;
  }
  if (terms.short_names.empty() || !names(paths, terms.file)) return false;
  const auto written = runs(intent, name_byte);
  return std::any_of(terms.short_names.begin(), terms.short_names.end(), [&](const std::string& name) {
    return std::find(written.begin(), written.end(), name) != written.end();
  });
}

Result<std::optional<CoveringIntent>> find_covering_intent(const std::filesystem::path& root, const CoverTerms& terms,
                                                           std::uint64_t now) {
  if (terms.words.empty() && terms.short_names.empty()) return std::optional<CoveringIntent>{};
  const std::uint64_t from = now > kLookBackSeconds ? now - kLookBackSeconds : 0;
  const std::uint64_t to = now + kClockSkewSeconds;
  auto read = intent_log::read_rows_since(intent_log::log_path(root), from);
  if (!read) return std::unexpected(read.error());
  auto& rows = *read;
  std::erase_if(rows, [&](const auto& r) { return r.timestamp < from || r.timestamp > to; });
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
  for (const auto& row : rows) {
    if (intent_covers(row.intent, terms)) return std::optional(CoveringIntent{row.agent_id, row.intent, row.timestamp});
  }
  return std::optional<CoveringIntent>{};
}

std::optional<CoveringIntent> recent_intent_covers(const std::filesystem::path& root, const CoverTerms& terms,
                                                   std::uint64_t now) {
  auto found = find_covering_intent(root, terms, now);
  return found ? *found : std::nullopt;
}

}  // namespace zelk::validate_tool
