#include "guard/validate_tool/intent_cover.hpp"

#include <algorithm>

#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_log/tail.hpp"
#include "zelk/text.hpp"

namespace zelk::validate_tool {

namespace {
constexpr std::uint64_t kLookBackSeconds = 3600;
constexpr std::uint64_t kClockSkewSeconds = 60;
constexpr const char* kRemovalWords[] = {"remov", "delet", "deprecat", "drop", "strip", "clean", "rewrite"};
}  // namespace

Result<std::optional<CoveringIntent>> find_covering_intent(const std::filesystem::path& root,
                                                           const std::vector<std::string>& terms,
                                                           std::uint64_t now) {
  if (terms.empty()) return std::optional<CoveringIntent>{};
  const std::uint64_t from = now > kLookBackSeconds ? now - kLookBackSeconds : 0;
  const std::uint64_t to = now + kClockSkewSeconds;
  auto read = intent_log::read_rows_since(intent_log::log_path(root), from);
  if (!read) return std::unexpected(read.error());
  auto& rows = *read;
  std::erase_if(rows, [&](const auto& r) { return r.timestamp < from || r.timestamp > to; });
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
  for (const auto& row : rows) {
    const std::string text = text::to_lower_keeping_bytes(row.intent);
    bool removal = std::any_of(std::begin(kRemovalWords), std::end(kRemovalWords),
                               [&](const char* w) { return text.find(w) != std::string::npos; });
    if (!removal) continue;
    bool named = std::any_of(terms.begin(), terms.end(),
                             [&](const std::string& t) { return !t.empty() && text.find(t) != std::string::npos; });
    if (named) return std::optional(CoveringIntent{row.agent_id, row.intent, row.timestamp});
  }
  return std::optional<CoveringIntent>{};
}

std::optional<CoveringIntent> recent_intent_covers(const std::filesystem::path& root,
                                                   const std::vector<std::string>& terms, std::uint64_t now) {
  auto found = find_covering_intent(root, terms, now);
  return found ? *found : std::nullopt;
}

}  // namespace zelk::validate_tool
