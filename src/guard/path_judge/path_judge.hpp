#pragma once
// Where the paths of a pending tool call really lie. A path is taken relative
// to the call's directory, ".." is folded and every link along the existing
// part of the path is followed (so a link inside the work tree that points
// into `.git/` is judged as its target); what does not exist yet is added
// as written. The result says whether the path is inside the work tree.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::path_judge {

// The place a call runs in: the repository root as given, its real form,
// and the directory relative paths start from.
struct Place {
  std::filesystem::path root;       // as the hook found it (used for what is shown and for the policy)
  std::filesystem::path real_root;  // links followed
  std::filesystem::path base;       // real; the call's directory, else the root
};

// The call's directory is `cwd` when given (a relative one is taken under
// the root); else the root. Fails only when the root cannot be resolved.
Result<Place> place_of(const std::filesystem::path& root, const std::optional<std::string>& cwd);

// An absolute path with every link of its existing part followed (at most
// 40 links) and ".." folded; a part that does not exist ends the lookups and
// the rest is folded as written.
Result<std::filesystem::path> resolve(const std::filesystem::path& absolute);

struct Judged {
  std::string given;               // as the call wrote it
  std::filesystem::path real;      // resolved
  bool inside = false;             // the root itself or below it
  // Inside: the root as given joined with the path below it; outside: `real`.
  std::filesystem::path shown;
  friend bool operator==(const Judged&, const Judged&) = default;
};

Result<Judged> judge(const Place& place, std::string_view path);

// /dev/null, /dev/stdout, /dev/stderr, /dev/tty and /dev/fd/N: places a
// command writes to that are no files.
bool is_device_sink(const std::filesystem::path& real);

// The existing paths a glob pattern (relative to the base, or absolute)
// names, as the shell would expand it (a leading dot is matched only by a
// dot), at most `limit` of them; empty when nothing matches (the shell then
// passes the word unchanged). None when there are more than `limit` matches
// or the expansion fails.
std::optional<std::vector<std::string>> expand_glob(const Place& place, std::string_view pattern,
                                                    std::size_t limit = 256);

}  // namespace zelk::path_judge
