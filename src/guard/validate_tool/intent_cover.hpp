#pragma once
// Whether a recently logged intent announces a removal or rewrite and names
// the action at hand.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::validate_tool {

struct CoveringIntent {
  std::string agent_id;
  std::string intent;
  std::uint64_t timestamp = 0;
  friend bool operator==(const CoveringIntent&, const CoveringIntent&) = default;
};

// What an intent must name to cover an action.
struct CoverTerms {
  // Lower case. A word counts only as a whole word of the intent, a path
  // only as whole components of a path the intent names (`cache` is named
  // by "build/cache", not by "cachet"; `build/cache` by "./build/cache/").
  std::vector<std::string> words = {};
  // Names too short to tell from the letters of other words (`b`, `id`):
  // each counts only written exactly so, as a word of its own, in an intent
  // that names `file` as well.
  std::vector<std::string> short_names = {};
  std::string file = {};  // lower case: the file the short names live in
  friend bool operator==(const CoverTerms&, const CoverTerms&) = default;
};

// Whether the intent's text announces a removal or rewrite (one of the
// whole words "remove", "deleted", "cleanup", "rewrite" ... in any case) and
// names one of the terms.
bool intent_covers(std::string_view intent, const CoverTerms& terms);

// The newest intent of `.zelk/intent_log.jsonl` under the root, logged from an
// hour before now to a minute after, that covers the terms (`intent_covers`).
// `now` is whole seconds since the Unix epoch, as the caller's clock tells
// it. Equal timestamps keep file order. Only the log's recent end is read. A
// log that cannot be read (not a regular file, a link, a failed read) is an
// error; a missing one covers nothing.
Result<std::optional<CoveringIntent>> find_covering_intent(const std::filesystem::path& repo_root,
                                                           const CoverTerms& terms, std::uint64_t now);

// The same with a read failure counted as no covering intent.
std::optional<CoveringIntent> recent_intent_covers(const std::filesystem::path& repo_root, const CoverTerms& terms,
                                                   std::uint64_t now);

}  // namespace zelk::validate_tool
