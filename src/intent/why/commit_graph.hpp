#pragma once
// A commit's parents and root tree read from the repository's commit-graph
// (objects/info/commit-graph, or the chain in objects/info/commit-graphs/),
// so a walk need not unpack the commit object for them. The files are read
// as untrusted input: every count and offset is checked against the file's
// size and each file's trailing SHA-1 against its bytes, and a file that
// fails any check (or uses another hash than SHA-1) is not used at all; the
// caller then reads the commit objects as it would without a graph.
// Private to the module.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <git2/oid.h>

struct git_repository;

namespace zelk::why::commit_graph {

// Checking a graph costs about as much as unpacking one commit for each
// kBytesPerCommit of it, so a walk reads the graph once it has unpacked that
// many commits; a walk that has unpacked kMostUnpacked without it leaves a
// long history to `git`. A graph of kMostBytes or more is therefore never
// read, and is not read whole here.
inline constexpr std::size_t kBytesPerCommit = 4096;
inline constexpr std::size_t kMostUnpacked = 96;
inline constexpr std::size_t kMostBytes = (kMostUnpacked + 1) * kBytesPerCommit;

// What the graph says of one commit.
struct Commit {
  git_oid tree{};
  unsigned parents = 0;   // 0, 1, or 2 for two or more
  git_oid first_parent{};  // set when parents > 0
};

class Graph {
 public:
  Graph() = default;
  // The files of the repository's own graph, base first; none when the
  // repository has no graph.
  static std::vector<std::string> files(git_repository* repo);
  // The graph held by the given files, base first (a single file, or the
  // files of a chain in its order). Empty when any fails a check.
  static Graph from_files(const std::vector<std::string>& layers);
  // The graph `from_files` gives, read and checked once a process for as
  // long as each file stays as it was (the same file, size and times): the
  // walks of one answer, on any thread, share it. A thread asking while
  // another reads the same files waits for that reading.
  static std::shared_ptr<const Graph> shared(const std::vector<std::string>& layers);

  bool empty() const { return layers_.empty(); }
  // The commit when the graph holds it.
  std::optional<Commit> find(const git_oid& id) const;

 private:
  class Mapped;
  struct Layer {
    std::string_view bytes;  // the file's, held by `mapped`
    std::shared_ptr<const Mapped> mapped;
    std::size_t fanout = 0;  // offsets of the chunks in `bytes`
    std::size_t ids = 0;
    std::size_t data = 0;
    std::uint32_t count = 0;
    std::uint64_t below = 0;  // commits in the layers under this one
  };
  static std::optional<Layer> read_layer(const std::string& file, std::uint64_t below,
                                         const std::vector<std::string>& base_sums);
  // The id at a position counted over all layers, base first.
  const char* id_at(std::uint64_t position) const;

  std::vector<Layer> layers_;
};

}  // namespace zelk::why::commit_graph
