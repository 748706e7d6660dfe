#include "guard/validate_tool/intent_cover.hpp"

#include <algorithm>
#include <chrono>

#include "intent/intent_log/intent_log.hpp"
#include "guard/tool_normalize/tool_normalize.hpp"

namespace zelk::validate_tool {

namespace {
constexpr std::uint64_t kLookBackSeconds = 3600;
constexpr std::uint64_t kClockSkewSeconds = 60;
constexpr const char* kRemovalWords[] = {"remov", "delet", "deprecat", "drop", "strip", "clean", "rewrite"};
}  // namespace

std::optional<CoveringIntent> recent_intent_covers(const std::filesystem::path& root,
                                                   const std::vector<std::string>& terms) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return recent_intent_covers(root, terms, secs < 0 ? 0 : static_cast<std::uint64_t>(secs));
}

std::optional<CoveringIntent> recent_intent_covers(const std::filesystem::path& root,
                                                   const std::vector<std::string>& terms, std::uint64_t now) {
  if (terms.empty()) return std::nullopt;
  auto rows = intent_log::read_all_rows(root / ".zelk" / "intent_log.jsonl");
  if (rows.empty()) return std::nullopt;
  const std::uint64_t from = now > kLookBackSeconds ? now - kLookBackSeconds : 0;
  const std::uint64_t to = now + kClockSkewSeconds;
  std::erase_if(rows, [&](const auto& r) { return r.timestamp < from || r.timestamp > to; });
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
  for (const auto& row : rows) {
    const std::string text = tool_normalize::lowercase(row.intent);
    bool removal = std::any_of(std::begin(kRemovalWords), std::end(kRemovalWords),
                               [&](const char* w) { return text.find(w) != std::string::npos; });
    if (!removal) continue;
    bool named = std::any_of(terms.begin(), terms.end(),
                             [&](const std::string& t) { return !t.empty() && text.find(t) != std::string::npos; });
    if (named) return CoveringIntent{row.agent_id, row.intent, row.timestamp};
  }
  return std::nullopt;
}

}  // namespace zelk::validate_tool
