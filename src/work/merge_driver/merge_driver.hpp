#pragma once
// git's merge driver for Rust, TypeScript, TSX, Python and Go files: the
// semantic merge engine where it applies, git's own line merge whenever it
// does not, so the driver is never worse than git alone. Also the repository
// configuration that makes git call it (install, uninstall, status) and the
// conflict rows it leaves in `.zelk/conflicts.jsonl`.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::merge_driver {

struct Request {
  std::optional<std::filesystem::path> base;    // %O
  std::optional<std::filesystem::path> ours;    // %A, the result is written here
  std::optional<std::filesystem::path> theirs;  // %B
  std::optional<std::string> path;              // %P, the real repository path
  std::size_t marker_size = 0;                  // %L; 0 means 7
  bool install = false;
  bool uninstall = false;
  bool status = false;
  bool json = false;
};

struct Streams {
  std::ostream& out;
  std::ostream& err;
  bool colour_out = false;
  bool colour_err = false;
};

// The command body; its result is the exit status git reads.
int run(const repo::Context& context, const Request& request, Streams streams);

// The install steps, silent, every git command run in `dir`.
Result<void> ensure_installed(const repo::Context& context, const std::filesystem::path& dir);

// The language of a repository path: the text after the last dot of its last
// component, lower-cased; none without one (or when the only dot begins it).
std::optional<std::string> extension_of(std::string_view path);

// The report line after a conflicted semantic merge.
std::string semantic_conflict_message(const std::optional<std::string>& path, std::size_t unresolved,
                                      const std::vector<std::string>& names);

// The other side's name: the first GITHEAD_ value (sorted) that is set,
// differs from ours and is not HEAD; else "incoming".
std::string theirs_agent(const repo::Context& context, std::string_view ours_agent);

}  // namespace zelk::merge_driver
