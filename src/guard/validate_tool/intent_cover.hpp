#pragma once
// Whether a recently logged intent announces a removal or rewrite and names
// the action at hand.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::validate_tool {

struct CoveringIntent {
  std::string agent_id;
  std::string intent;
  std::uint64_t timestamp = 0;
  friend bool operator==(const CoveringIntent&, const CoveringIntent&) = default;
};

// The newest intent of `.zelk/intent_log.jsonl` under the root, logged from an
// hour before now to a minute after, whose lower-cased text holds a removal
// word and one of the terms (which must already be lower case). `now` is
// whole seconds since the Unix epoch, as the caller's clock tells it. Equal
// timestamps keep file order. Only the log's recent end is read. A log that
// cannot be read (not a regular file, a link, a failed read) is an error; a
// missing one covers nothing.
Result<std::optional<CoveringIntent>> find_covering_intent(const std::filesystem::path& repo_root,
                                                           const std::vector<std::string>& terms,
                                                           std::uint64_t now);

// The same with a read failure counted as no covering intent.
std::optional<CoveringIntent> recent_intent_covers(const std::filesystem::path& repo_root,
                                                   const std::vector<std::string>& terms, std::uint64_t now);

}  // namespace zelk::validate_tool
