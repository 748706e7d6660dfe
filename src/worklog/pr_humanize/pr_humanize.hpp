#pragma once
// What changed in a file and which stated intent explains it: the records of
// the explanation and the scoring that picks the best intent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::pr_humanize {

// One changed code block of a file.
struct ChangedSymbol {
  std::string name;
  std::string action;  // "added", "modified", "deleted" or "renamed"
  std::optional<std::uint32_t> line;
  std::optional<std::string> kind;
  Json to_json() const;  // line and kind left out when absent
};

// One stated intent, from the intent log or from an intent note.
struct IntentRecord {
  std::optional<std::uint64_t> when;
  std::string text;
  std::optional<std::string> who;
  bool from_notes = false;
};

// An intent's score against a changed file: with symbols, 2 when it mentions the file's
// stem and 1 for each symbol name it mentions; without, 1 when it mentions the stem.
inline std::uint64_t intent_score(bool stem_hit, bool with_symbols, std::uint64_t names_hit) {
  if (!with_symbols) return stem_hit ? 1 : 0;
  return (stem_hit ? 2 : 0) + names_hit;
}

// Whether an intent stated at `when` beats one of equal score stated at `than`: a time over
// none, and the later time. When neither beats the other the first met keeps its place.
inline bool later_stated(const std::optional<std::uint64_t>& when, const std::optional<std::uint64_t>& than) {
  return when && (!than || *when > *than);
}

// Among the records with the wanted `from_notes`: the one whose lower-cased
// text mentions most of the stem (2 points) and the symbol names (1 each);
// names of 2 bytes or fewer never count. Ties go to a record with a later
// `when`, else to the first met. Null when nothing is mentioned.
const IntentRecord* best_scored(std::string_view stem, const std::vector<ChangedSymbol>& symbols,
                                const std::vector<IntentRecord>& records, bool from_notes);

}  // namespace zelk::pr_humanize
