#include "intent/why/line_walk.hpp"

#include <fcntl.h>
#include <git2.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "intent/why/beside.hpp"
#include "intent/why/commit_graph.hpp"
#include "intent/why/crew.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/git_big_endian.hpp"
#include "zelk/git_loose.hpp"
#include "zelk/thread_apart.hpp"

namespace zelk::why::line_walk {

namespace {

namespace stdfs = std::filesystem;

using git_access::id_text;

// Whether two ids are the same, compared in place: a walk compares ids
// thousands of times, and the library's comparison is a call each.
inline bool same_id(const git_oid& a, const git_oid& b) { return std::memcmp(a.id, b.id, GIT_OID_RAWSZ) == 0; }

// The lines of a text as git's diff compares them: each with its line feed,
// a last line without one standing apart from the same text with one.
std::vector<std::string_view> records(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

// The path's components, or nothing for a path no tree entry can name.
std::optional<std::vector<std::string>> components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos) return std::nullopt;
    parts.push_back(std::move(part));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

// Where the path sits in one commit's tree: the tree at each level walked
// (the root, then each folder), and the entry when the path is there.
struct Place {
  std::vector<git_oid> trees;
  bool present = false;
  git_oid id{};
  git_filemode_t mode = GIT_FILEMODE_UNREADABLE;

  bool regular_file() const {
    return present && (mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE);
  }
};

// The trees and commits this thread read last of one repository, by id: the
// check for former names, the walk and the rename search each read the same
// few near HEAD. What an id names never changes; another repository's
// objects are not taken for this one's. The objects are read past the
// library, through a reader that looks the packs up once and keeps the
// results of the delta chains it reads: a walk of thousands of commits reads
// each commit's tree as a delta of the one before, which the library (one
// zlib stream set up for each object, the whole commit parsed) reads at
// several times the cost.
class Recent {
 public:
  // `common` names the repository (its common folder); `objects` gives its
  // objects folder, asked for only when the reader is made.
  template <class ObjectsDir>
  std::optional<std::string_view> bytes(std::string_view common, const ObjectsDir& objects, const git_oid& id,
                                        git::ObjectKind kind) {
    if (repo_ != common || !reader_) {
      repo_ = common;
      kept_.clear();
      next_ = 0;
      reader_ = std::make_unique<git::WalkReader>(objects());
    }
    for (const Kept& k : kept_) {
      if (k.kind == kind && same_id(k.id, id)) return k.bytes;
    }
    auto read = reader_->read(id, kind);
    if (!read) return std::nullopt;
    if (read->size() > kMostBytes) return read;
    if (kept_.size() < kKept) {
      kept_.push_back({id, kind, std::string(*read)});
      return kept_.back().bytes;
    }
    // The slot's buffer used again: a walk reads thousands of objects.
    Kept& slot = kept_[next_];
    next_ = (next_ + 1) % kKept;
    slot.id = id;
    slot.kind = kind;
    slot.bytes.assign(*read);
    return slot.bytes;
  }

 private:
  static constexpr std::size_t kKept = 32;
  static constexpr std::size_t kMostBytes = 64 * 1024;
  struct Kept {
    git_oid id;
    git::ObjectKind kind;
    std::string bytes;
  };
  std::string repo_;
  std::unique_ptr<git::WalkReader> reader_;
  std::vector<Kept> kept_;
  std::size_t next_ = 0;
};

thread_local Recent t_recent;

// Where a thread of a walk reads objects: past the library (see `Recent`),
// and through the library's handle what that cannot read. The handle is the
// walk's own, or, for a thread of its own, opened only once an object needs
// it: most walks never do, and an opening on a thread just started costs a
// fifth of a millisecond.
class Objects {
 public:
  explicit Objects(git_repository* repo) : repo_(repo) {}
  // The repository at the git folder `gitdir`, whose common folder is
  // `common` and objects folder `objects`.
  Objects(std::string gitdir, std::string common, std::string objects)
      : gitdir_(std::move(gitdir)), common_(std::move(common)), objects_(std::move(objects)) {}
  Objects(const Objects&) = delete;
  Objects& operator=(const Objects&) = delete;

  // The bytes of a tree or commit read past the library, valid until the
  // thread's next read; nothing when only the library can read it.
  std::optional<std::string_view> recent_bytes(const git_oid& id, git::ObjectKind kind) {
    if (repo_ != nullptr) {
      const char* common = git_repository_commondir(repo_);
      if (common == nullptr) return std::nullopt;
      return t_recent.bytes(common, [this] { return git::objects_dir(repo_); }, id, kind);
    }
    return t_recent.bytes(common_, [this] { return objects_; }, id, kind);
  }

  // The library's handle; nothing when the repository cannot be opened.
  git_repository* library() {
    if (repo_ != nullptr || gitdir_.empty()) return repo_;
    if (!tried_) {
      tried_ = true;
      // One statement a step: a handle holds its object once the statement that filled it ends.
      const bool opened = git_repository_open(git::out_ptr(own_), gitdir_.c_str()) == 0;
      if (opened) repo_ = own_.get();
    }
    return repo_;
  }

 private:
  git_repository* repo_ = nullptr;
  std::string gitdir_;
  std::string common_;
  std::string objects_;
  git::Repository own_;
  bool tried_ = false;
};

// The bytes of a tree or commit: read past the library where it can be (one
// inflate, no stream set up for it), else as the library reads them into
// `held`; nothing when neither reads an object of that kind.
std::optional<std::string_view> object_bytes(Objects& from, const git_oid& id, git::ObjectKind kind,
                                             git::OdbObject& held) {
  if (auto local = from.recent_bytes(id, kind)) return local;
  git_repository* repo = from.library();
  if (repo == nullptr) return std::nullopt;
  git::Odb odb;
  // One statement a step: a handle holds its object once the statement that filled it ends.
  bool read = git_repository_odb(git::out_ptr(odb), repo) == 0;
  read = read && git_odb_read(git::out_ptr(held), odb.get(), &id) == 0;
  const git_object_t type = kind == git::ObjectKind::tree ? GIT_OBJECT_TREE : GIT_OBJECT_COMMIT;
  if (!read || git_odb_object_type(held.get()) != type) return std::nullopt;
  return std::string_view(static_cast<const char*>(git_odb_object_data(held.get())), git_odb_object_size(held.get()));
}

std::optional<std::string_view> object_bytes(git_repository* repo, const git_oid& id, git::ObjectKind kind,
                                             git::OdbObject& held) {
  Objects from(repo);
  return object_bytes(from, id, kind, held);
}

// One entry of a tree, found in the tree object's bytes: a walk reads one
// name from a tree of many, and the library's reading of a tree parses and
// keeps every entry. Only the modes git writes are taken (the library would
// make others one of these); an entry with another, or a tree that does not
// parse, is an error the walk leaves to `git`.
struct Entry {
  git_oid id{};
  git_filemode_t mode = GIT_FILEMODE_UNREADABLE;
};
enum class Found { entry, none, error };
Found tree_entry(Objects& from, const git_oid& tree, const std::string& name, Entry& out) {
  git::OdbObject held;
  const std::optional<std::string_view> read = object_bytes(from, tree, git::ObjectKind::tree, held);
  if (!read) return Found::error;
  const std::string_view bytes = *read;
  // Read to its end, so that a tree the library would refuse is refused here too.
  Found found = Found::none;
  const bool parsed = git_access::each_tree_entry(bytes, [&](const git_access::TreeBytesEntry& e) {
    if (e.mode.empty() || e.mode.size() > 7) return false;
    std::uint32_t mode = 0;
    for (const char c : e.mode) {
      if (c < '0' || c > '7') return false;
      mode = mode * 8 + static_cast<std::uint32_t>(c - '0');
    }
    if (found != Found::none || e.name != name) return true;
    switch (mode) {
      case GIT_FILEMODE_BLOB:
      case GIT_FILEMODE_BLOB_EXECUTABLE:
      case GIT_FILEMODE_TREE:
      case GIT_FILEMODE_LINK:
      case GIT_FILEMODE_COMMIT:
        break;
      default:
        return false;
    }
    out.mode = static_cast<git_filemode_t>(mode);
    out.id = e.id;
    found = Found::entry;
    return true;
  });
  return parsed ? found : Found::error;
}

// The path's place under the tree `root`. A level whose tree is the one
// `known` has at that level holds the same below it, so the rest is taken
// from `known` without reading it again. False when a tree cannot be read.
bool place_of(Objects& from, const git_oid& root, const std::vector<std::string>& parts, const Place* known,
              Place& out) {
  out = Place{};
  git_oid tree_id = root;
  for (std::size_t level = 0; level < parts.size(); ++level) {
    if (known != nullptr && level < known->trees.size() && same_id(known->trees[level], tree_id)) {
      out.trees.insert(out.trees.end(), known->trees.begin() + static_cast<std::ptrdiff_t>(level), known->trees.end());
      out.present = known->present;
      out.id = known->id;
      out.mode = known->mode;
      return true;
    }
    out.trees.push_back(tree_id);
    Entry entry;
    const Found found = tree_entry(from, tree_id, parts[level], entry);
    if (found == Found::error) return false;
    if (found == Found::none) return true;
    if (level + 1 < parts.size()) {
      if (entry.mode != GIT_FILEMODE_TREE) return true;
      tree_id = entry.id;
      continue;
    }
    out.present = true;
    out.id = entry.id;
    out.mode = entry.mode;
  }
  return true;
}

bool place_of(git_repository* repo, const git_oid& root, const std::vector<std::string>& parts, const Place* known,
              Place& out) {
  Objects from(repo);
  return place_of(from, root, parts, known, out);
}

// A commit of a walk: its id and what the walk reads of it.
struct Node : CommitLinks {
  git_oid id{};
};

// How many commits a walk unpacks before it reads the graph of these files:
// as many as cost about what checking the graph does.
std::uintmax_t read_graph_after(const std::vector<std::string>& graph_files) {
  std::error_code ec;
  std::uintmax_t bytes = 0;
  for (const std::string& file : graph_files) {
    const std::uintmax_t size = stdfs::file_size(file, ec);
    bytes += ec ? std::numeric_limits<std::uint32_t>::max() : size;
  }
  return bytes / commit_graph::kBytesPerCommit;
}

struct IdHash {
  std::size_t operator()(const git_oid& id) const noexcept {
    std::size_t h;
    std::memcpy(&h, id.id, sizeof h);
    return h;
  }
};
using LinksList = std::vector<std::pair<git_oid, CommitLinks>>;

// Commits' links by id, read ahead of a walk: thousands of them, put in as
// they come (by the walk itself, for the packs' commits), so the links lie in
// one array and a table of their places is probed from the id's first bytes
// (the ids are hashes already), rather than a node made and freed for each.
class LinksMap {
 public:
  const CommitLinks* find(const git_oid& id) const {
    if (places_.empty()) return nullptr;
    for (std::size_t at = IdHash{}(id) & mask();; at = (at + 1) & mask()) {
      const std::uint32_t place = places_[at];
      if (place == 0) return nullptr;
      if (same_id(links_[place - 1].first, id)) return &links_[place - 1].second;
    }
  }
  // Each id not there already; one that is keeps its links.
  template <typename It>
  void insert(It first, It last) {
    for (; first != last; ++first) add(first->first, first->second);
  }
  void reserve(std::size_t n) {
    links_.reserve(n);
    if (places_.size() < 2 * n) grow(2 * n);
  }

 private:
  std::size_t mask() const { return places_.size() - 1; }
  void add(const git_oid& id, const CommitLinks& links) {
    if (2 * (links_.size() + 1) > places_.size()) grow(2 * (links_.size() + 1));
    std::size_t at = IdHash{}(id) & mask();
    for (; places_[at] != 0; at = (at + 1) & mask()) {
      if (same_id(links_[places_[at] - 1].first, id)) return;
    }
    links_.emplace_back(id, links);
    places_[at] = static_cast<std::uint32_t>(links_.size());
  }
  void grow(std::size_t least) {
    std::size_t size = 64;
    while (size < least) size *= 2;
    places_.assign(size, 0);
    for (std::size_t k = 0; k < links_.size(); ++k) {
      std::size_t at = IdHash{}(links_[k].first) & mask();
      while (places_[at] != 0) at = (at + 1) & mask();
      places_[at] = static_cast<std::uint32_t>(k + 1);
    }
  }

  LinksList links_;
  std::vector<std::uint32_t> places_;  // a place in `links_` plus one, 0 where none
};

// Links read ahead on threads, handed over to the walk a batch at a time as
// they are read: the packs' commits are read in the order git writes them,
// newest first, as the walk goes, so the walk takes the first long before
// the last are read.
class LinksAhead {
 public:
  // On the threads that read: `batch` is handed over and left empty.
  void hand_over(LinksList& batch) {
    if (batch.empty()) return;
    {
      std::lock_guard lock(mutex_);
      if (handed_.empty()) {
        handed_.swap(batch);
      } else {
        handed_.insert(handed_.end(), batch.begin(), batch.end());
      }
      waiting_.store(true, std::memory_order_release);
    }
    batch.clear();
  }
  // On the walk's thread: what was handed over since the last call, put in
  // `into`; false when nothing was.
  bool take(LinksMap& into) {
    if (!waiting_.load(std::memory_order_acquire)) return false;
    LinksList got;
    {
      std::lock_guard lock(mutex_);
      got.swap(handed_);
      waiting_.store(false, std::memory_order_relaxed);
    }
    into.insert(got.begin(), got.end());
    return !got.empty();
  }

 private:
  std::mutex mutex_;
  LinksList handed_;
  std::atomic<bool> waiting_{false};
};

// The commits of a walk, from the commit-graph where it holds them (no
// object unpacked) and from the objects elsewhere, and how far the walk
// goes. The graph is checked whole before it is read, which costs about as
// much as unpacking one commit for every 4 KiB of it: it is read once the
// walk has unpacked that many commits, so a short walk in a large
// repository pays nothing for it and a long one at most twice its reading.
//
// With a commit-graph `git` passes over the commits that leave a file alone
// without unpacking them (and `git` is started beside the walk at its
// kLongWalk-th commit). Where the walk reads the graph too it goes about as
// fast as `git` does, and goes on for a few thousand commits (a rename
// search, which checks the trees on several threads, to the end); where it
// cannot (a damaged graph, or one too large to be worth checking for a walk
// of a hundred commits) it unpacks each commit, far slower, and a walk much
// past a hundred commits ends after `git` would have. Without a graph `git`
// unpacks the commits as the walk does, and the walk goes on to the end.
class Commits {
 public:
  explicit Commits(git_repository* repo) : repo_(repo) {
    if (git_repository_commondir(repo) == nullptr) {
      budgeted_ = true;
      return;
    }
    graph_files_ = commit_graph::Graph::files(repo);
    budgeted_ = !graph_files_.empty() || has_commit_graph(repo);
    graph_after_ = read_graph_after(graph_files_);
  }

  std::optional<Node> at(const git_oid& id) const {
    if (budgeted_ && unpacked_ >= graph_after_) {
      if (auto known = graph().find(id)) {
        Node node;
        node.id = id;
        node.tree = known->tree;
        node.parents = known->parents;
        node.first_parent = known->first_parent;
        return node;
      }
    }
    if (loose_links_) {
      if (const CommitLinks* links = loose_links_->find(id)) return Node{*links, id};
    }
    // What was read ahead of the packs' commits since it was last looked at
    // is taken first when the commit is not among what was taken before.
    for (bool again = true; again; again = ahead_ != nullptr && ahead_->take(links_)) {
      if (const CommitLinks* links = links_.find(id)) return Node{*links, id};
    }
    return object_at(id);
  }
  // Links read ahead of the walk, taken before the commits' objects: those
  // of the packs as they are read, and those of the loose commits the
  // repository's log names.
  void take_links_from(std::shared_ptr<LinksAhead> ahead) {
    ahead_ = std::move(ahead);
    links_.reserve(4096);
  }
  void take_loose_links(std::shared_ptr<const LinksMap> links) { loose_links_ = std::move(links); }
  bool has_graph() const { return !graph_files_.empty(); }
  // From the commit's object alone.
  std::optional<Node> object_at(const git_oid& id) const {
    ++unpacked_;
    auto links = commit_links(repo_, id);
    if (!links) return std::nullopt;
    return Node{*links, id};
  }
  // Nothing, as for a parent that cannot be read, once the walk comes back
  // to a commit it met: links that go round in circles (objects that are not
  // what their ids say) would be walked for ever.
  std::optional<Node> parent_of(const Node& node) const {
    if (node.parents == 0 || in_circle(node.first_parent)) return std::nullopt;
    return at(node.first_parent);
  }

  // Whether `git` would pass over the commits faster than the walk reads them.
  bool budgeted() const { return budgeted_; }
  // Whether a walk that has read `read` commits leaves the question to `git`;
  // with `whole`, a walk that reads the graph goes on to the end.
  bool past_budget(std::size_t read, bool whole = false) const {
    if (!budgeted_ || read < commit_graph::kMostUnpacked) return false;
    if (graph_after_ > commit_graph::kMostUnpacked || graph().empty()) return true;
    return !whole && read >= kWithCommitGraph;
  }

 private:
  static constexpr std::size_t kWithCommitGraph = 4096;

  // Each step checked against one commit of the walk, taken anew at each
  // power of two of the steps: a circle is found within about twice its
  // length past where it begins.
  bool in_circle(const git_oid& id) const {
    if (marked_ && same_id(id, mark_)) return true;
    if (++steps_ == next_mark_) {
      mark_ = id;
      marked_ = true;
      next_mark_ *= 2;
    }
    return false;
  }

  // Shared with the other walks of the process, the rename search's beside
  // this one among them, so one answer checks the graph once.
  const commit_graph::Graph& graph() const {
    if (!graph_) graph_ = commit_graph::Graph::shared(graph_files_);
    return *graph_;
  }

  git_repository* repo_;
  bool budgeted_ = false;
  std::uintmax_t graph_after_ = 0;
  std::vector<std::string> graph_files_;  // read once the walk is long enough
  mutable std::size_t unpacked_ = 0;
  mutable std::shared_ptr<const commit_graph::Graph> graph_;
  std::shared_ptr<LinksAhead> ahead_;
  mutable LinksMap links_;
  mutable git_oid mark_{};
  mutable bool marked_ = false;
  mutable std::size_t steps_ = 0;
  mutable std::size_t next_mark_ = 1;
  std::shared_ptr<const LinksMap> loose_links_;
};

bool place_at_commit(git_repository* repo, const Node& commit, const std::vector<std::string>& parts,
                     const Place* known, Place& out) {
  return place_of(repo, commit.tree, parts, known, out);
}

bool not_a_folder(const Place& place) {
  return place.mode != GIT_FILEMODE_TREE && place.mode != GIT_FILEMODE_COMMIT;
}

// Whether none of the settings `names` is set in the repository's
// configuration (read as one snapshot); false when it cannot be read.
bool settings_unset(git_repository* repo, std::initializer_list<const char*> names) {
  git::Config config;
  if (git_repository_config_snapshot(git::out_ptr(config), repo) != 0) return false;
  for (const char* name : names) {
    git_config_entry* entry = nullptr;
    const int rc = git_config_get_entry(&entry, config.get(), name);
    git_config_entry_free(entry);
    if (rc != GIT_ENOTFOUND) return false;
  }
  return true;
}

// Settings that change what `git blame` answers: a list of commits to look
// through, and another diff algorithm than the default one the steps assume.
bool blame_settings_default(git_repository* repo) {
  return settings_unset(repo, {"blame.ignoreRevsFile", "diff.algorithm"});
}

// `git log -- path` following renames of its own accord.
bool log_settings_default(git_repository* repo) { return settings_unset(repo, {"log.follow"}); }

// Settings under which `git blame` may name another commit for a line than
// the one it named before, however the history stands: an answer is
// remembered, and taken from the memory, only without them.
bool memory_settings_default(git_repository* repo) { return settings_unset(repo, {"diff.indentHeuristic"}); }

// Whether the repository's index holds no `.gitattributes` at any depth,
// read from its bytes: a version 2 or 3 index (paths whole, entries padded)
// walked entry by entry, with only extensions the library reads too. Such an
// index adds nothing to what the attributes say, and the library need not
// load it (hashing it whole) to find that out. False on anything else, and
// on the first attributes file met.
bool index_holds_no_attributes(git_repository* repo) {
  constexpr std::string_view kAttributes = ".gitattributes";
  constexpr std::size_t kHeader = 12;
  constexpr std::size_t kFixed = 62;  // times, ids, mode, sizes, object id, flags
  constexpr std::size_t kTrailer = 20;
  const char* gitdir = git_repository_path(repo);
  if (gitdir == nullptr) return false;
  const auto read = fs::read_file(stdfs::path(gitdir) / "index");
  if (!read) return false;
  const std::string_view index = *read;
  if (index.size() < kHeader + kTrailer || !index.starts_with("DIRC")) return false;
  const std::uint32_t version = git::be32(index, 4);
  if (version != 2 && version != 3) return false;
  const std::uint32_t count = git::be32(index, 8);
  const std::size_t end = index.size() - kTrailer;
  std::size_t at = kHeader;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (end - at < kFixed) return false;
    const std::uint32_t flags = git::be16(index, at + 60);
    std::size_t name_at = at + kFixed;
    if ((flags & 0x4000) != 0) {
      if (version < 3 || end - name_at < 2) return false;
      name_at += 2;
    }
    std::size_t length = flags & 0x0FFF;
    if (length == 0x0FFF) {
      // A name this long is ended by its NUL.
      const std::size_t nul = index.find('\0', name_at);
      if (nul == std::string_view::npos || nul >= end) return false;
      length = nul - name_at;
    }
    if (end - name_at < length) return false;
    const std::string_view name = index.substr(name_at, length);
    if (name == kAttributes || (name.ends_with(kAttributes) && name[name.size() - kAttributes.size() - 1] == '/'))
      return false;
    // Padded with one to eight NULs to a multiple of eight bytes.
    at += ((name_at - at) + length + 8) & ~std::size_t{7};
    if (at > end) return false;
  }
  while (at < end) {
    if (end - at < 8) return false;
    // An extension the library must understand (its signature not upper
    // case) may keep entries elsewhere; the library then refuses the index.
    if (index[at] < 'A' || index[at] > 'Z') return false;
    const std::size_t length = git::be32(index, at + 4);
    if (length > end - at - 8) return false;
    at += 8 + length;
  }
  return at == end;
}

// No attribute that turns the file's text into something else before git
// compares it (filters, keyword expansion, another encoding, a text
// conversion for diffs), and no merge in progress, whose heads `git blame`
// takes as further parents of the working tree.
bool working_text_is_raw(git_repository* repo, const std::string& path) {
  std::error_code ec;
  if (stdfs::exists(stdfs::path(git_repository_path(repo)) / "MERGE_HEAD", ec) || ec) return false;
  const char* names[] = {"filter", "ident", "working-tree-encoding", "diff"};
  const char* values[std::size(names)] = {};
  // An index without attributes files says what an empty one says: that one
  // stands in for it while the attributes are read, and the repository
  // loads its own again when next asked for it.
  git::Index stand_in;
  // One statement a step: a handle holds its object once the statement that filled it ends.
  const bool standing = index_holds_no_attributes(repo) && git_index_new(git::out_ptr(stand_in)) == 0;
  const bool stood_in = standing && git_repository_set_index(repo, stand_in.get()) == 0;
  const int rc = git_attr_get_many(values, repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, path.c_str(), std::size(names), names);
  if (stood_in) (void)git_repository_set_index(repo, nullptr);
  if (rc != 0) return false;
  return std::all_of(std::begin(values), std::end(values), [](const char* v) { return GIT_ATTR_IS_UNSPECIFIED(v); });
}

// The blob's bytes; nothing when it cannot be read. A loose or packed blob
// is inflated in one pass; any other is read through the library, which
// gives the same bytes.
std::optional<std::string> blob_text(git_repository* repo, const git_oid& id) {
  if (auto local = git::local_blob_bytes(repo, id)) {
    std::string bytes = std::move(local->object);
    bytes.erase(0, local->start);
    return bytes;
  }
  git::Blob blob;
  if (git_blob_lookup(git::out_ptr(blob), repo, &id) != 0) return std::nullopt;
  return std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                     static_cast<std::size_t>(git_blob_rawsize(blob.get())));
}

// True when the commit removes a file: the only way a file it adds can have
// been renamed, as far as `git blame` looks for renames.
std::optional<bool> removes_a_file(git_repository* repo, const Node& parent, const Node& commit) {
  git::Tree old_tree, new_tree;
  git::Diff diff;
  // One statement a step: a handle holds its object once the statement that filled it ends.
  bool diffed = git_tree_lookup(git::out_ptr(old_tree), repo, &parent.tree) == 0;
  diffed = diffed && git_tree_lookup(git::out_ptr(new_tree), repo, &commit.tree) == 0;
  diffed = diffed && git_diff_tree_to_tree(git::out_ptr(diff), repo, old_tree.get(), new_tree.get(), nullptr) == 0;
  if (!diffed) return std::nullopt;
  for (std::size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n; ++i) {
    if (git_diff_get_delta(diff.get(), i)->status == GIT_DELTA_DELETED) return true;
  }
  return false;
}

// Commits a walk reads before what it found is worth remembering. The
// memory is written beside the rest of the answer, so what a question pays
// for it is a thread's start and a longer memory to read the next time,
// about what reading one or two commits costs; a walk of more than a few
// commits costs several times that, each time the line is asked about.
constexpr std::size_t kWorthRemembering = 8;

// The memory a walk reads and adds to: what is known for the path, the
// question of HEAD's version once the walk reaches HEAD with it, and what
// the walk found when it is worth remembering.
struct Memory {
  blame_memo::Known known;
  std::optional<blame_memo::Question> head;
  std::optional<std::string> found;
};

std::optional<git_access::CommitId> walk_blame(const git_access::Repo& repo, const std::string& path,
                                               std::size_t line, Memory* memory,
                                               const std::function<void()>& long_walk);

}  // namespace

namespace {

// The value of each lower-case hex digit, 16 for any other byte.
constexpr std::array<unsigned char, 256> kHexValue = [] {
  std::array<unsigned char, 256> values{};
  values.fill(16);
  for (int c = '0'; c <= '9'; ++c) values[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c - 'a' + 10);
  return values;
}();

// 40 hex digits as git writes them (lower case) into an id, in one pass: the
// read ahead reads two ids in each of thousands of commits.
bool hex_id(std::string_view hex, git_oid& out) {
  if (hex.size() != GIT_OID_HEXSZ) return false;
  unsigned bad = 0;
  for (std::size_t i = 0; i < GIT_OID_RAWSZ; ++i) {
    const unsigned high = kHexValue[static_cast<unsigned char>(hex[2 * i])];
    const unsigned low = kHexValue[static_cast<unsigned char>(hex[2 * i + 1])];
    bad |= high | low;
    out.id[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return (bad & 16) == 0;
}

// The links of a commit object's text as git writes it: a tree line, its
// parent lines, then the author's and the committer's. Nothing for anything
// else, which the library then reads or refuses.
std::optional<CommitLinks> links_in(std::string_view text) {
  CommitLinks out;
  constexpr std::string_view kTree = "tree ";
  constexpr std::string_view kParent = "parent ";
  constexpr std::size_t kLine = GIT_OID_HEXSZ + 1;
  if (!text.starts_with(kTree) || text.size() < kTree.size() + kLine || text[kTree.size() + GIT_OID_HEXSZ] != '\n')
    return std::nullopt;
  if (!hex_id(text.substr(kTree.size(), GIT_OID_HEXSZ), out.tree)) return std::nullopt;
  text.remove_prefix(kTree.size() + kLine);
  while (text.starts_with(kParent)) {
    if (text.size() < kParent.size() + kLine || text[kParent.size() + GIT_OID_HEXSZ] != '\n') return std::nullopt;
    git_oid parent;
    if (!hex_id(text.substr(kParent.size(), GIT_OID_HEXSZ), parent)) return std::nullopt;
    if (out.parents == 0) out.first_parent = parent;
    out.parents = std::min(out.parents + 1, 2u);
    text.remove_prefix(kParent.size() + kLine);
  }
  const std::size_t author_end = text.find('\n');
  if (!text.starts_with("author ") || author_end == std::string_view::npos ||
      !text.substr(author_end + 1).starts_with("committer "))
    return std::nullopt;
  return out;
}

}  // namespace

std::optional<CommitLinks> commit_links(git_repository* repo, const git_oid& id) {
  // The object's bytes, without the parsing of the whole commit (names,
  // times, message) a lookup makes; the lookup where they do not read as
  // links.
  git::OdbObject held;
  if (auto bytes = object_bytes(repo, id, git::ObjectKind::commit, held)) {
    if (auto links = links_in(*bytes)) return links;
  }
  git::Commit commit;
  if (git_commit_lookup(git::out_ptr(commit), repo, &id) != 0) return std::nullopt;
  CommitLinks out;
  out.tree = *git_commit_tree_id(commit.get());
  out.parents = std::min(git_commit_parentcount(commit.get()), 2u);
  if (out.parents > 0) out.first_parent = *git_commit_parent_id(commit.get(), 0);
  return out;
}

std::optional<bool> adds_file_at(git_repository* repo, const git_oid& older, const git_oid& newer,
                                 const std::string& path) {
  auto parts = components(path);
  if (!parts) return std::nullopt;
  Place now;
  Place before;
  if (!place_of(repo, newer, *parts, nullptr, now)) return std::nullopt;
  // Not there (or a file stands where a folder of the path would): nothing at or below it.
  if (!now.present) return false;
  if (now.mode == GIT_FILEMODE_TREE) return std::nullopt;
  if (!place_of(repo, older, *parts, &now, before)) return std::nullopt;
  return !before.present || before.mode == GIT_FILEMODE_TREE;
}

bool has_commit_graph(git_repository* repo) {
  const char* common = git_repository_commondir(repo);
  if (common == nullptr) return true;
  const stdfs::path info = stdfs::path(common) / "objects" / "info";
  std::error_code ec;
  return stdfs::exists(info / "commit-graph", ec) || stdfs::exists(info / "commit-graphs", ec);
}

bool walk_outpaces_git(git_repository* repo) {
  const auto graph = commit_graph::Graph::files(repo);
  if (graph.empty()) return !has_commit_graph(repo);
  return read_graph_after(graph) <= commit_graph::kMostUnpacked;
}

bool objects_tell_history(git_repository* repo) {
  if (git_repository_is_shallow(repo) != 0) return false;
  std::error_code ec;
  const char* common = git_repository_commondir(repo);
  if (common == nullptr || stdfs::exists(stdfs::path(common) / "info" / "grafts", ec) || ec) return false;
  git_reference_iterator* it = nullptr;
  if (git_reference_iterator_glob_new(&it, repo, "refs/replace/*") != 0) return false;
  git_reference* ref = nullptr;
  const bool replaced = git_reference_next(&ref, it) == 0;
  git_reference_free(ref);
  git_reference_iterator_free(it);
  return !replaced;
}

Step follow(std::string_view older, std::string_view newer, std::size_t line) {
  const std::vector<std::string_view> a = records(older);
  const std::vector<std::string_view> b = records(newer);
  const std::size_t m = a.size();
  const std::size_t n = b.size();
  if (line >= n) return {};
  // git's diff first sets the common start and end aside and compares only
  // the middle; afterwards it may slide a run of changed lines along lines
  // equal to the run's own, and so only ever over lines whose text the
  // middle has.
  const std::size_t limit = std::min(m, n);
  std::size_t prefix = 0;
  while (prefix < limit && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < limit - prefix && a[m - 1 - suffix] == b[n - 1 - suffix]) ++suffix;
  const std::string_view text = b[line];
  auto occurs = [&](const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
    return std::find(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(to),
                     text) != lines.begin() + static_cast<std::ptrdiff_t>(to);
  };
  if (line < prefix || line >= n - suffix) {
    if (occurs(a, prefix, m - suffix) || occurs(b, prefix, n - suffix)) return {};
    return {Fate::kept, line < prefix ? line : line + m - n};
  }
  // A line no diff can pair with one of the older text.
  if (occurs(a, 0, m)) return {};
  return {Fate::changed, 0};
}

std::optional<git_access::CommitId> blame_line(const git_access::Repo& repo, const std::string& path,
                                               std::size_t line) {
  return walk_blame(repo, path, line, nullptr, {});
}

RememberedBlame blame_line_remembered(const git_access::Repo& repo, const std::string& path, std::size_t line,
                                      const std::function<void()>& long_walk) {
  Memory memory;
  RememberedBlame out;
  out.id = walk_blame(repo, path, line, &memory, long_walk);
  if (!out.id) {
    out.for_git = std::move(memory.head);
  } else if (memory.found && memory.head) {
    out.to_remember = std::pair(std::move(*memory.head), std::move(*memory.found));
  }
  return out;
}

namespace {

std::optional<git_access::CommitId> walk_blame(const git_access::Repo& repo, const std::string& path,
                                               std::size_t line, Memory* memory,
                                               const std::function<void()>& long_walk) {
  git_repository* raw = repo.raw();
  auto parts = components(path);
  if (line == 0 || !parts) return std::nullopt;
  if (!objects_tell_history(raw) || !blame_settings_default(raw) || !working_text_is_raw(raw, path)) {
    return std::nullopt;
  }
  git_oid head_id;
  if (git_reference_name_to_id(&head_id, raw, "HEAD") != 0) return std::nullopt;
  const Commits commits(raw);
  auto commit = commits.object_at(head_id);
  if (!commit) return std::nullopt;
  Place place;
  if (!place_at_commit(raw, *commit, *parts, nullptr, place) || !place.regular_file()) return std::nullopt;

  // The working-tree text comes first: `git blame` without a revision blames
  // it, and gives lines changed since HEAD the all-zero id. Without a carriage
  // return in it, no line-ending conversion can change it.
  auto working = fs::read_file(stdfs::path(repo.workdir()) / path);
  if (!working || working->find('\r') != std::string::npos) return std::nullopt;
  std::size_t at = line - 1;
  if (at >= git_access::line_count(*working)) return std::nullopt;
  // Compared with HEAD's version byte for byte, as `git blame` compares
  // them: reading the committed blob costs less than hashing the file, and
  // a file that differs needs it anyway.
  // The text of `place`'s blob: the older text of one step is the newer of
  // the next, and is not read again.
  std::optional<std::string> place_text = blob_text(raw, place.id);
  if (!place_text) return std::nullopt;
  if (*place_text != *working) {
    const Step step = follow(*place_text, *working, at);
    if (step.fate == Fate::changed) return std::string(git_access::kZeroId);
    if (step.fate != Fate::kept) return std::nullopt;
    at = step.older_line;
  }

  if (memory != nullptr && memory_settings_default(raw)) {
    memory->head = blame_memo::Question{id_text(&head_id), path, at + 1};
    memory->known = blame_memo::recall(repo.workdir(), path);
  } else {
    memory = nullptr;
  }
  std::size_t read = 0;
  auto settled = [&](git_access::CommitId id) -> std::optional<git_access::CommitId> {
    if (memory != nullptr && read > kWorthRemembering) memory->found = id;
    return id;
  };
  for (;; ++read) {
    // A walk cut short gives a long history to `git`, which may as well
    // start now.
    if (long_walk && read == kLongWalk && commits.budgeted()) long_walk();
    if (memory != nullptr && !memory->known.empty()) {
      if (auto by = memory->known.find(id_text(&commit->id), at + 1)) return settled(std::move(*by));
    }
    if (commit->parents == 0) return settled(id_text(&commit->id));
    if (commit->parents > 1 || commits.past_budget(read)) return std::nullopt;
    auto parent = commits.parent_of(*commit);
    if (!parent) return std::nullopt;
    Place before;
    if (!place_at_commit(raw, *parent, *parts, &place, before)) return std::nullopt;
    if (!before.present) {
      // Added here: `git` looks for a rename only among the files the commit removes.
      auto removes = removes_a_file(raw, *parent, *commit);
      if (!removes || *removes) return std::nullopt;
      return settled(id_text(&commit->id));
    }
    if (!before.regular_file()) return std::nullopt;
    if (!git_oid_equal(&before.id, &place.id)) {
      auto older = blob_text(raw, before.id);
      if (!older) return std::nullopt;
      const Step step = follow(*older, *place_text, at);
      if (step.fate == Fate::changed) return settled(id_text(&commit->id));
      if (step.fate != Fate::kept) return std::nullopt;
      at = step.older_line;
      place_text = std::move(older);
    }
    commit = std::move(parent);
    place = std::move(before);
  }
}

}  // namespace

std::optional<git_access::CommitId> last_commit(const git_access::Repo& repo, const std::string& path) {
  git_repository* raw = repo.raw();
  auto parts = components(path);
  // A name with pathspec magic or wildcards means more than one path to `git log`.
  if (!parts || path.starts_with(':') || path.find_first_of("*?[\\") != std::string::npos) return std::nullopt;
  if (!objects_tell_history(raw) || !log_settings_default(raw)) return std::nullopt;
  git_oid head_id;
  if (git_reference_name_to_id(&head_id, raw, "HEAD") != 0) return std::nullopt;
  const Commits commits(raw);
  auto commit = commits.at(head_id);
  if (!commit) return std::nullopt;
  Place place;
  if (!place_at_commit(raw, *commit, *parts, nullptr, place)) return std::nullopt;
  for (std::size_t read = 0;; ++read) {
    if (commit->parents > 1 || commits.past_budget(read)) return std::nullopt;
    if (commit->parents == 0) {
      if (!place.present) return std::nullopt;
      return id_text(&commit->id);
    }
    auto parent = commits.parent_of(*commit);
    if (!parent) return std::nullopt;
    Place before;
    if (!place_at_commit(raw, *parent, *parts, &place, before)) return std::nullopt;
    // A folder's entry names its tree, so a change anywhere below it shows here too.
    const bool same = before.present == place.present &&
                      (!place.present || (git_oid_equal(&before.id, &place.id) && before.mode == place.mode));
    if (!same) return id_text(&commit->id);
    commit = std::move(parent);
    place = std::move(before);
  }
}

namespace {

// Whether the path is there, and no folder, in the tree `before` of the
// parent of a commit where it is at `place`; `place` becomes the parent's.
bool still_there(Objects& from, const git_oid& before_tree, const std::vector<std::string>& parts, Place& place) {
  Place before;
  if (!place_of(from, before_tree, parts, &place, before)) return false;
  // The search looks for a rename or copy only where the file appears;
  // a file that was there before, as a file, is only modified.
  if (!before.present || !not_a_folder(before)) return false;
  place = std::move(before);
  return true;
}

// How many commits a rename search reads alone before the finding of the
// path in the trees goes to threads of their own: a very short search costs
// less than their start and their handles' opening, and past a few dozen
// commits the walk alone falls behind them (a loose tree costs a file's
// reading each).
constexpr std::size_t kAloneInWalk = 16;

// The threads a search takes besides its own: as many as make the trees of a
// few thousand commits take about a millisecond, and never all of a small
// machine's.
std::size_t search_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores / 2, 1, 6);
}

// The links of every commit the packs store whole, read on this thread and
// the `search_threads()` of `crew` and handed over to `ahead` as they are
// read: without a commit-graph a walk of thousands of commits otherwise
// unpacks them one after the other, each found through its parent. False
// when the packs cannot be read here, hold too many objects to be worth it,
// or `cancelled` says so before all are read.
bool packed_links(std::string objects, LinksAhead& ahead, const std::atomic<bool>& cancelled, Crew& crew) {
  constexpr std::size_t kMostObjects = std::size_t{1} << 21;
  // Small enough that the walk waits little for what it is about to meet,
  // large enough that handing over costs little beside the reading.
  constexpr std::size_t kBatch = 32;
  const std::size_t parts = search_threads() + 1;
  git::WalkReader reader(std::move(objects));
  std::vector<LinksList> batches(parts);
  for (LinksList& batch : batches) batch.reserve(kBatch);
  const git::Jobs jobs = crew.jobs();
  const bool read = reader.each_packed_commit(
      kMostObjects, parts, jobs,
      [&](std::size_t part, const git_oid& id, std::string_view bytes) {
        auto links = links_in(bytes);
        if (!links) return;
        LinksList& batch = batches[part];
        batch.emplace_back(id, *links);
        if (batch.size() >= kBatch) ahead.hand_over(batch);
      },
      &cancelled);
  for (LinksList& batch : batches) ahead.hand_over(batch);
  return read;
}

// The commits HEAD's log names, newest first, from its last `kLogTail` bytes:
// a walk without a commit-graph would find each only through the one after
// it, and those made here are loose, a file's reading each. Only a hint of
// what to read ahead: the walk follows the commits' own links.
std::vector<git_oid> logged_commits(git_repository* repo) {
  constexpr std::size_t kLogTail = 256 * 1024;
  std::vector<git_oid> out;
  const char* gitdir = git_repository_path(repo);
  if (gitdir == nullptr) return out;
  auto file = fs::open_for_reading(std::string(gitdir) + "/logs/HEAD");
  if (!file) return out;
  const int fd = file->get();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return out;
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t from = size > kLogTail ? size - kLogTail : 0;
  std::string tail(size - from, '\0');
  const ssize_t got = ::pread(fd, tail.data(), tail.size(), static_cast<off_t>(from));
  if (got <= 0) return out;
  tail.resize(static_cast<std::size_t>(got));
  std::string_view text(tail);
  // A tail that starts within a line drops that line.
  if (from > 0) {
    const auto nl = text.find('\n');
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  // "<old id> <new id> <who> <when>\t<message>" a line.
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    git_oid id;
    if (line.size() > 2 * GIT_OID_HEXSZ + 1 && line[GIT_OID_HEXSZ] == ' ' &&
        hex_id(line.substr(GIT_OID_HEXSZ + 1, GIT_OID_HEXSZ), id) && !git_oid_is_zero(&id))
      out.push_back(id);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<std::pair<git_oid, CommitLinks>> logged_loose_commits(git_repository* repo,
                                                                  const std::atomic<bool>& cancelled) {
  std::vector<std::pair<git_oid, CommitLinks>> out;
  const std::vector<git_oid> ids = logged_commits(repo);
  if (ids.empty()) return out;
  std::optional<git::LooseBlob> newest = git::loose_object(repo, ids[0], git::ObjectKind::commit);
  if (!newest) return out;
  if (auto read = links_in(newest->bytes())) out.emplace_back(ids[0], *read);
  const std::size_t parts = std::min(search_threads() + 1, ids.size());
  Crew crew(parts - 1);
  std::vector<LinksList> found(parts);
  crew.run(parts, [&](std::size_t part) {
    for (std::size_t i = 1 + part; i < ids.size(); i += parts) {
      if (cancelled.load(std::memory_order_relaxed)) return;
      auto loose = git::loose_object(repo, ids[i], git::ObjectKind::commit);
      if (!loose) return;
      if (auto read = links_in(loose->bytes())) found[part].emplace_back(ids[i], *read);
    }
  });
  if (cancelled.load()) return {};
  // Newest first again: the shares took every `parts`th commit.
  std::vector<std::size_t> taken(parts, 0);
  for (std::size_t i = 1; i < ids.size(); ++i) {
    const std::size_t part = (i - 1) % parts;
    const auto& share = found[part];
    std::size_t& at = taken[part];
    if (at < share.size() && same_id(share[at].first, ids[i])) out.push_back(share[at++]);
  }
  return out;
}

namespace {

// The links of the loose commits HEAD's log names, as a walk takes them.
std::shared_ptr<const LinksMap> logged_loose_links(git_repository* repo, const std::atomic<bool>& cancelled) {
  auto read = logged_loose_commits(repo, cancelled);
  if (read.empty()) return nullptr;
  auto links = std::make_shared<LinksMap>();
  links->insert(read.begin(), read.end());
  return links;
}

// The check that the path is there, and no folder, in each tree of a walk's
// parents, on threads of their own each with a handle of its own: the trees
// are handed over in runs, and each run is read from its first tree on, as
// the walk would read it, on whichever thread is free. Once one tree lacks
// the path, no more are read. The threads share the checks' state and end
// on their own: the walk waits for the checks, not for the threads' ends
// (their handles closed, their readers' caches handed back).
class TreeChecks {
 public:
  // One thread is started here and starts the others: the walk goes on
  // while they start, a tenth of a millisecond each.
  TreeChecks(const std::vector<std::string>& parts, git_repository* repo) : state_(std::make_shared<State>(parts)) {
    const char* gitdir = git_repository_path(repo);
    const char* common = git_repository_commondir(repo);
    if (gitdir == nullptr || common == nullptr) return;
    const std::size_t threads = search_threads();
    auto dirs = std::make_shared<const Dirs>(Dirs{gitdir, common, git::objects_dir(repo)});
    running_ = State::start(state_, dirs, [state = state_, dirs, threads] {
      for (std::size_t t = 1; t < threads && State::start(state, dirs, [] {}); ++t) {
      }
    });
  }
  TreeChecks(const TreeChecks&) = delete;
  TreeChecks& operator=(const TreeChecks&) = delete;
  ~TreeChecks() { (void)finish(false); }

  bool running() const { return running_; }

  // False once a check has failed; waits while many runs are waiting.
  bool put(const git_oid& tree) {
    run_.push_back(tree);
    if (run_.size() < kRun) return !state_->failed.load();
    return hand_over();
  }

  // Whether every tree handed over holds the path; `whole` when the walk
  // reached its end, else it failed and nothing more is checked.
  bool finish(bool whole) {
    if (whole && !run_.empty()) hand_over();
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    state.closed = true;
    if (!whole) state.failed = true;
    state.ready.notify_all();
    state.left.wait(lock, [&] { return state.working == 0; });
    return !state.failed.load();
  }

 private:
  static constexpr std::size_t kRun = 128;
  static constexpr std::size_t kWaiting = 16;

  // The repository's folders, for each thread's `Objects`.
  struct Dirs {
    std::string gitdir;
    std::string common;
    std::string objects;
  };

  struct State {
    explicit State(std::vector<std::string> path_parts) : parts(std::move(path_parts)) {}
    const std::vector<std::string> parts;
    std::mutex mutex;
    std::condition_variable ready, room, left;
    std::deque<std::vector<git_oid>> runs;
    bool closed = false;
    std::atomic<bool> failed{false};
    std::size_t working = 0;  // threads that have not yet stopped checking

    // Starts a thread that first does `first` (a thread's start of the
    // others), then checks runs; false when no thread could be had, or the
    // checks are over.
    template <class First>
    static bool start(const std::shared_ptr<State>& state, const std::shared_ptr<const Dirs>& dirs, First first) {
      {
        const std::lock_guard lock(state->mutex);
        if (state->closed || state->failed.load()) return false;
        ++state->working;
      }
      try {
        zelk::threads::apart([state, dirs, first = std::move(first)]() mutable {
          first();
          State::work(*state, *dirs);
        }).detach();
        return true;
      } catch (...) {
        {
          const std::lock_guard lock(state->mutex);
          --state->working;
        }
        state->left.notify_all();
        return false;  // fewer threads
      }
    }

    static void work(State& state, const Dirs& dirs) {
      warm_heap();
      // Its handle on the repository is opened only for an object the reader past the library cannot read.
      Objects own(dirs.gitdir, dirs.common, dirs.objects);
      state.check_runs(own);
      {
        const std::lock_guard lock(state.mutex);
        --state.working;
      }
      state.left.notify_all();
    }

    void check_runs(Objects& from) {
      for (;;) {
        std::vector<git_oid> trees;
        {
          std::unique_lock lock(mutex);
          ready.wait(lock, [&] { return closed || failed.load() || !runs.empty(); });
          if (failed.load() || runs.empty()) return;
          trees = std::move(runs.front());
          runs.pop_front();
        }
        room.notify_one();
        bool held = false;
        try {
          held = holds_path(from, trees);
        } catch (...) {
          // No memory for a tree: as a tree that lacks the path, the search is left to `git`.
        }
        if (!held) {
          fail();
          return;
        }
      }
    }

    void fail() {
      {
        const std::lock_guard lock(mutex);
        failed = true;
      }
      room.notify_all();
      ready.notify_all();
    }

    bool holds_path(Objects& from, const std::vector<git_oid>& trees) const {
      Place place;
      for (std::size_t i = 0; i < trees.size(); ++i) {
        if (failed.load()) return false;
        if (i == 0) {
          if (!place_of(from, trees[i], parts, nullptr, place) || !place.present || !not_a_folder(place)) return false;
        } else if (!still_there(from, trees[i], parts, place)) {
          return false;
        }
      }
      return true;
    }
  };

  bool hand_over() {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    state.runs.push_back(std::move(run_));
    run_.clear();
    state.ready.notify_one();
    state.room.wait(lock, [&] { return state.failed.load() || state.runs.size() < kWaiting; });
    return !state.failed.load();
  }

  std::shared_ptr<State> state_;
  std::vector<git_oid> run_;
  bool running_ = false;
};

}  // namespace

struct CommitsAhead::State {
  std::shared_ptr<LinksAhead> links = std::make_shared<LinksAhead>();
  std::atomic<bool> done{false};
  // The reading's threads besides its own: they start while its own does.
  std::unique_ptr<Crew> crew;
  // Last, so that it is waited for before what the reading uses goes.
  Beside<bool> reading;
};

CommitsAhead::CommitsAhead() : state_(std::make_unique<State>()) {}

CommitsAhead::~CommitsAhead() { state_->done = true; }

std::unique_ptr<CommitsAhead> CommitsAhead::start(std::string objects) {
  std::unique_ptr<CommitsAhead> ahead(new CommitsAhead());
  State& state = *ahead->state_;
  state.crew = std::make_unique<Crew>(search_threads());
  try {
    state.reading = Beside<bool>([objects = std::move(objects), &state] {
      const bool read = packed_links(objects, *state.links, state.done, *state.crew);
      state.crew.reset();  // its threads end once the reading has
      return read;
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return ahead;
}

std::optional<git_access::RenameSearch> rename_search(git_repository* repo, const git_oid& from, const git_oid* stop,
                                                      const std::string& path, CommitsAhead* given) {
  auto parts = components(path);
  if (!parts || !objects_tell_history(repo)) return std::nullopt;
  Commits commits(repo);
  auto commit = commits.at(from);
  if (!commit) return std::nullopt;
  Place place;
  if (!place_at_commit(repo, *commit, *parts, nullptr, place) || !place.present || !not_a_folder(place)) {
    return std::nullopt;
  }
  // Without a commit-graph, the packs' commits are read on threads of their
  // own from the start while this one walks them one at a time, and the
  // walk takes them once they are read; past the first commits, the path is
  // looked up in the parents' trees on threads too. In place when no thread
  // can be had.
  std::atomic<bool> done_walking{false};
  std::unique_ptr<CommitsAhead> own_ahead;
  CommitsAhead* ahead = nullptr;
  Beside<std::shared_ptr<const LinksMap>> loose_ahead;
  if (!commits.has_graph()) {
    ahead = given != nullptr ? given : (own_ahead = CommitsAhead::start(git::objects_dir(repo))).get();
    if (ahead != nullptr) commits.take_links_from(ahead->state().links);
    try {
      loose_ahead = Beside<std::shared_ptr<const LinksMap>>(
          [repo, &done_walking] { return logged_loose_links(repo, done_walking); });
    } catch (const std::system_error&) {
      // The walk reads the commits itself.
    }
  }
  // However the walk ends, the reading ahead stops before it is waited for.
  struct StopOnExit {
    std::atomic<bool>& done;
    CommitsAhead* ahead;
    ~StopOnExit() {
      done = true;
      if (ahead != nullptr) ahead->state().done = true;
    }
  } stop_on_exit{done_walking, ahead};
  Objects walked(repo);
  std::optional<TreeChecks> checks;
  bool whole = true;
  for (std::size_t read = 0; stop == nullptr || !same_id(commit->id, *stop); ++read) {
    if (commit->parents == 0) break;
    if (commit->parents > 1 || commits.past_budget(read, /*whole=*/true)) {
      whole = false;
      break;
    }
    // Read ahead for speed alone: without them the walk reads the commits itself.
    if (loose_ahead.valid() && loose_ahead.ready()) {
      try {
        commits.take_loose_links(loose_ahead.get());
      } catch (...) {
      }
    }
    if (read == kAloneInWalk) {
      checks.emplace(*parts, repo);
      if (!checks->running()) checks.reset();
    }
    auto parent = commits.parent_of(*commit);
    if (!parent) {
      whole = false;
      break;
    }
    if (checks) {
      if (!checks->put(parent->tree)) break;
    } else if (!still_there(walked, parent->tree, *parts, place)) {
      return std::nullopt;
    }
    commit = std::move(parent);
  }
  if (checks) {
    if (!checks->finish(whole)) return std::nullopt;
  } else if (!whole) {
    return std::nullopt;
  }
  git_access::RenameSearch search;
  search.answered = true;
  return search;
}

}  // namespace zelk::why::line_walk
