#pragma once
// An index of a pull request's unified diff: for every file on the new side,
// the line numbers that can carry an inline review comment (context and added
// lines). Findings given as a path and line numbers, possibly a little off,
// resolve to such a line.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk_prdiff {

// How far a finding's line may be moved to reach a commentable line.
inline constexpr std::uint32_t kSnapDistance = 5;

// Where a comment can go.
struct DiffAnchor {
  std::string path;                       // the key of DiffIndex::files that matched
  std::optional<std::uint32_t> start_line;  // first line of a multi-line comment
  std::uint32_t line = 0;                 // the line that carries the comment

  bool operator==(const DiffAnchor&) const = default;
};

struct DiffIndex {
  // New-side path (without "b/") to its commentable new-side lines, ascending.
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> files;

  // Indexes a unified diff as git writes it. Never fails: what does not read
  // as a diff is skipped.
  static DiffIndex parse(std::string_view diff);

  // The key for a path: the path itself, or the one key that it is a suffix of
  // or that is a suffix of it (at a "/"), leading "./" removed. None when no
  // key or more than one fits. The view points into `files`.
  std::optional<std::string_view> match_file(std::string_view path) const;

  // The anchor for a finding: its line when commentable, else the nearest
  // commentable line at most kSnapDistance away (the lower one on a tie). The
  // start line is kept only when it is commentable and before the line; it is
  // never moved.
  std::optional<DiffAnchor> resolve(std::string_view path, std::optional<std::uint32_t> line,
                                    std::optional<std::uint32_t> start_line = std::nullopt) const;
};

}  // namespace zelk_prdiff
