#pragma once
// The search half of a rewind: find a symbol in a file now, gather every
// earlier version of it that is still held (function history, file
// snapshots, git commits), order them newest first and drop duplicates.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zelk/repo.hpp"
#include "rewind/rewind_txn/rewind_txn.hpp"
#include "zelk/error.hpp"

namespace zelk::parser {
class SemanticParser;
struct NodeMatch;
}  // namespace zelk::parser

namespace zelk::function_history {
class FunctionHistory;
}

namespace zelk::rewind_search {

// Versions kept after duplicates are removed, and commits walked back from HEAD.
inline constexpr std::size_t kMaxCandidates = 50;
inline constexpr std::size_t kMaxCommits = 50;

// Where an earlier version came from.
struct Origin {
  // A body from the function history log.
  struct History {
    std::uint64_t recorded_at = 0;  // milliseconds since the Unix epoch
    std::string recorded_by;        // may be empty
    bool operator==(const History&) const = default;
  };
  // A file snapshot.
  struct Snapshot {
    std::uint64_t timestamp = 0;  // milliseconds since the Unix epoch
    std::string trigger;
    bool operator==(const Snapshot&) const = default;
  };
  // The file as committed `back` first-parent steps before HEAD.
  struct Commit {
    std::uint64_t back = 0;
    std::string sha;  // 40 hex digits
    bool operator==(const Commit&) const = default;
  };

  std::variant<History, Snapshot, Commit> value;

  // The time a dated origin carries; none for a commit.
  std::optional<std::uint64_t> time() const;
  // Names the source exactly ("snapshot from 1700000000000 (trigger: edit)").
  std::string describe() const;
  // The same for someone who does not know the stores ("one moment back").
  std::string in_plain_words() const;

  bool operator==(const Origin&) const = default;
};

// One earlier version of the symbol.
struct Candidate {
  Origin origin;
  std::string body;                      // the symbol's text in that version, untrimmed
  std::optional<std::string> file_text;  // the whole file in that version, when known

  bool operator==(const Candidate&) const = default;
};

// The first definition named `name` in `text` (the path picks the language);
// none when there is none or the text does not parse.
std::optional<parser::NodeMatch> current_node(parser::SemanticParser& parser, std::string_view text,
                                              std::string_view path, std::string_view name);

// Stable order: dated versions newest first, then commits in their order.
void order_candidates(std::vector<Candidate>& list);

// The versions to try, in order: history and snapshot versions newest first,
// then commits back from HEAD; each different from `current` (the symbol's
// text now, none when it is absent) and from every earlier one; at most 50.
// `file` is the path relative to the repository root under which the stores
// and git know the file; `parse_path` picks the language; the snapshots are
// those of the checkout at `snapshot_root`; `repo_dir` is where the git
// repository is opened (none: no commit versions). Never fails.
std::vector<Candidate> candidates(parser::SemanticParser& parser, const std::optional<std::filesystem::path>& repo_dir,
                                  const function_history::FunctionHistory& history,
                                  const std::filesystem::path& snapshot_root, std::string_view file,
                                  std::string_view parse_path, std::string_view name,
                                  const std::optional<std::string>& current);
// The same with the stores of the context's repository (of its directory
// when it is in none) and, when it is in one, its commits.
std::vector<Candidate> candidates_here(parser::SemanticParser& parser, const repo::Context& context,
                                       std::string_view file, std::string_view parse_path, std::string_view name,
                                       const std::optional<std::string>& current);

// The first candidate that applies, with its index.
struct AppliedCandidate {
  std::size_t index = 0;
  rewind_txn::RewindApplied applied;
};
// Tries the candidates in order and keeps the first that applies. A version
// that does not fit moves on to the next; a failed snapshot or write ends the
// attempt there, since every other version would meet the same failure.
// The error is the last failure, or "there was nothing to put back".
Result<AppliedCandidate> apply_first(const std::vector<Candidate>& list, parser::SemanticParser& parser,
                                     const rewind_txn::RewindContext& context);

}  // namespace zelk::rewind_search
