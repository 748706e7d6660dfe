#pragma once
// The syntax-tree state cache: for each file path, the named nodes of its
// last parse with their content hashes; the next parse of the same path
// becomes a list of function changes. It lives in memory only and has no
// lock: a caller sharing one holds its own mutex around `diff_and_update`.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "code/parser/models.hpp"
#include "live/buffer/buffer.hpp"

namespace zelk::tree_cache {

struct CachedNode {
  std::string name;
  std::string kind;
  std::string content_hash;
  std::vector<std::string> dependencies;
};

// Where the dirty marks of a change go (`<base>/.zelk/live`) and when; no
// marks when unset (a semantic diff that compares two versions marks nothing).
struct Marking {
  std::filesystem::path base;
  std::uint64_t now_s = 0;
};

class AstStateCache {
 public:
  // Whether a path's first parse reports its named nodes as added (on) or
  // only records them (off).
  bool report_new_files = false;

  // The changes between the path's last parse and `nodes`: added and
  // modified in the new parse's order, then deleted in the old one's. Nodes
  // without an identifier take no part; a node is matched with the first old
  // node of its name; an unchanged hash is no change. The path's entry is
  // replaced (also by an empty parse), and with `marking` the added and
  // modified functions are marked dirty; a marking that fails is ignored.
  std::vector<buffer::FunctionChange> diff_and_update(const std::string& path, const std::vector<models::AstNode>& nodes,
                                                      const std::optional<Marking>& marking = std::nullopt);

  // The recorded nodes of a path; none before its first update.
  const std::vector<CachedNode>* cached(const std::string& path) const;

 private:
  std::map<std::string, std::vector<CachedNode>> files_;
};

}  // namespace zelk::tree_cache
