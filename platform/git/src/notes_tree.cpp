#include "zelk/git_notes_tree.hpp"

#include <fcntl.h>
#include <git2.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <optional>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zelk/git.hpp"

namespace zelk::git::notes_tree {

namespace {

constexpr std::size_t kKeyLength = GIT_OID_HEXSZ;

bool is_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// A note (`key` is the annotated object's 40 hex digits) or a fan-out subtree
// not opened yet (`key` is the hex digits its path spells, e.g. "ab" or "abcd").
struct Item {
  std::string key;
  git_oid id;
  bool subtree = false;
};

// An entry that is not part of the notes layout, kept in the directory it was
// found in (`dir` is that directory's hex digits, "" for the root).
struct Foreign {
  std::string dir;
  std::string name;
  git_oid id;
  git_filemode_t mode;
};

class Writer {
 public:
  explicit Writer(git_repository* repo) : repo_(repo) {}

  // Reads the entries of `tree`, the directory spelling `prefix`.
  Result<void> load(const git_tree* tree, const std::string& prefix) {
    const std::size_t n = git_tree_entrycount(tree);
    for (std::size_t i = 0; i < n; ++i) {
      const git_tree_entry* e = git_tree_entry_byindex(tree, i);
      const std::string name = git_tree_entry_name(e);
      const git_filemode_t mode = git_tree_entry_filemode(e);
      const git_oid id = *git_tree_entry_id(e);
      const bool blob = mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE;
      if (blob && prefix.size() + name.size() == kKeyLength && is_hex(name)) {
        items_.push_back(Item{prefix + name, id, false});
      } else if (mode == GIT_FILEMODE_TREE && name.size() == 2 && prefix.size() + 2 < kKeyLength && is_hex(name)) {
        items_.push_back(Item{prefix + name, id, true});
      } else {
        foreign_.push_back(Foreign{prefix, name, id, mode});
      }
    }
    return {};
  }

  // Opens the subtree at `index` of items_, replacing it by its entries.
  Result<void> unpack(std::size_t index) {
    Item sub = std::move(items_[index]);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    git::Tree tree;
    if (git_tree_lookup(git::out_ptr(tree), repo_, &sub.id) < 0)
      return std::unexpected(git::last_error("cannot read notes subtree " + sub.key));
    return load(tree.get(), sub.key);
  }

  // Opens every subtree whose digits begin `key`, so the note of `key` is
  // among the items if the tree holds it.
  Result<void> unpack_path(std::string_view key) {
    for (bool again = true; again;) {
      again = false;
      for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].subtree && key.starts_with(items_[i].key)) {
          if (auto r = unpack(i); !r) return r;
          again = true;
          break;
        }
      }
    }
    return {};
  }

  // A subtree that shares its digits with a note or another subtree beside it
  // (a layout git itself never writes, but anyone can push) is opened, so each
  // note has one place.
  Result<void> unpack_overlaps() {
    for (bool again = true; again;) {
      again = false;
      std::unordered_set<std::string> subtrees;
      for (const auto& it : items_)
        if (it.subtree) subtrees.insert(it.key);
      for (const auto& it : items_) {
        for (std::size_t len = 2; len < it.key.size(); len += 2) {
          auto found = subtrees.find(it.key.substr(0, len));
          if (found == subtrees.end()) continue;
          const std::string victim = *found;
          auto pos = std::find_if(items_.begin(), items_.end(),
                                  [&](const Item& x) { return x.subtree && x.key == victim; });
          if (auto r = unpack(static_cast<std::size_t>(pos - items_.begin())); !r) return r;
          again = true;
          break;
        }
        if (again) break;
      }
    }
    return {};
  }

  // Returns whether a note of `key` was there.
  bool remove(std::string_view key) {
    if (indexed_) {
      auto at = where_.find(std::string(key));
      if (at == where_.end()) return false;
      const std::size_t i = at->second;
      where_.erase(at);
      // The last item takes the freed place; the tree is written sorted, so
      // the order of the items does not matter.
      if (i + 1 != items_.size()) {
        items_[i] = std::move(items_.back());
        if (auto moved = where_.find(items_[i].key); moved != where_.end() && moved->second == items_.size() - 1)
          moved->second = i;
      }
      items_.pop_back();
      return true;
    }
    auto pos = std::find_if(items_.begin(), items_.end(), [&](const Item& x) { return !x.subtree && x.key == key; });
    if (pos == items_.end()) return false;
    items_.erase(pos);
    return true;
  }

  void insert(std::string key, const git_oid& blob) {
    if (indexed_) where_.emplace(key, items_.size());
    items_.push_back(Item{std::move(key), blob, false});
  }

  // The blob of the note of `key`, when it is among the items.
  std::optional<git_oid> find(std::string_view key) const {
    if (indexed_) {
      auto at = where_.find(std::string(key));
      if (at == where_.end()) return std::nullopt;
      return items_[at->second].id;
    }
    for (const auto& it : items_)
      if (!it.subtree && it.key == key) return it.id;
    return std::nullopt;
  }

  // For a write of many notes at once: every subtree opened once and the notes
  // found by key, so each change costs the same however many notes there are
  // (opening and scanning per change made a large write quadratic). A key met
  // twice (a note in two places of a hand-made tree) keeps its first place in
  // the index, as the scans found it first.
  Result<void> open_for_bulk() {
    if (auto r = unpack_all(); !r) return r;
    where_.clear();
    for (std::size_t i = 0; i < items_.size(); ++i) where_.emplace(items_[i].key, i);
    indexed_ = true;
    return {};
  }
  bool bulk() const { return indexed_; }

  // Opens every subtree.
  Result<void> unpack_all() {
    for (std::size_t i = 0; i < items_.size();) {
      if (!items_[i].subtree) {
        ++i;
        continue;
      }
      if (auto r = unpack(i); !r) return r;
    }
    return {};
  }

  // The notes among the items (after unpack_path("") every one of them).
  std::vector<std::pair<std::string, git_oid>> notes() const {
    std::vector<std::pair<std::string, git_oid>> out;
    for (const auto& it : items_)
      if (!it.subtree) out.emplace_back(it.key, it.id);
    return out;
  }

  // Writes the root tree.
  Result<git_oid> write_root() { return emit("", std::move(items_), std::move(foreign_)); }

 private:
  // Writes the directory spelling `prefix` from the items and foreign entries
  // under it. It fans out when each of the 16 next hex digits leads to two or
  // more items or to a subtree; otherwise every note under it is written flat.
  Result<git_oid> emit(const std::string& prefix, std::vector<Item> items, std::vector<Foreign> foreign) {
    const std::size_t depth = prefix.size();
    std::array<int, 16> count{};
    std::array<bool, 16> single_subtree{};
    for (const auto& it : items) {
      const int d = hex_value(it.key[depth]);
      ++count[d];
      single_subtree[d] = it.subtree;
    }
    // Names of a pushed tree are anyone's choice: however alike they are, a
    // subdirectory still leaves its notes a name of two digits or more.
    bool fan_out = depth + 2 < kKeyLength;
    for (int d = 0; d < 16; ++d)
      if (count[d] < 2 && !(count[d] == 1 && single_subtree[d])) fan_out = false;

    git::TreeBuilder builder;
    if (git_treebuilder_new(git::out_ptr(builder), repo_, nullptr) < 0)
      return std::unexpected(git::last_error("cannot build notes tree"));

    // Entries that belong deeper go to the subdirectory named by their next two digits.
    struct Group {
      std::vector<Item> items;
      std::vector<Foreign> foreign;
    };
    std::map<std::string, Group> groups;
    for (auto& f : foreign) {
      if (f.dir.size() == depth) {
        if (git_treebuilder_insert(nullptr, builder.get(), f.name.c_str(), &f.id, f.mode) < 0)
          return std::unexpected(git::last_error("cannot build notes tree"));
      } else {
        groups[f.dir.substr(depth, 2)].foreign.push_back(std::move(f));
      }
    }

    if (fan_out) {
      for (auto& it : items) groups[it.key.substr(depth, 2)].items.push_back(std::move(it));
    } else {
      // Flat: every subtree below is opened and its notes come up to this level.
      Writer flat(repo_);
      flat.items_ = std::move(items);
      for (std::size_t i = 0; i < flat.items_.size();) {
        if (!flat.items_[i].subtree) {
          ++i;
          continue;
        }
        if (auto r = flat.unpack(i); !r) return std::unexpected(r.error());
      }
      for (auto& f : flat.foreign_) {
        if (f.dir.size() == depth) {
          if (git_treebuilder_insert(nullptr, builder.get(), f.name.c_str(), &f.id, f.mode) < 0)
            return std::unexpected(git::last_error("cannot build notes tree"));
        } else {
          groups[f.dir.substr(depth, 2)].foreign.push_back(std::move(f));
        }
      }
      for (const auto& it : flat.items_) {
        if (git_treebuilder_insert(nullptr, builder.get(), it.key.substr(depth).c_str(), &it.id, GIT_FILEMODE_BLOB) < 0)
          return std::unexpected(git::last_error("cannot build notes tree"));
      }
    }

    for (auto& [name, group] : groups) {
      git_oid sub;
      const bool untouched = group.foreign.empty() && group.items.size() == 1 && group.items[0].subtree &&
                             group.items[0].key.size() == depth + 2;
      if (untouched) {
        sub = group.items[0].id;
      } else {
        // A subtree of exactly this directory shares it with other entries: open it.
        Writer inner(repo_);
        inner.items_ = std::move(group.items);
        inner.foreign_ = std::move(group.foreign);
        for (std::size_t i = 0; i < inner.items_.size();) {
          if (inner.items_[i].subtree && inner.items_[i].key.size() == depth + 2) {
            if (auto r = inner.unpack(i); !r) return std::unexpected(r.error());
          } else {
            ++i;
          }
        }
        auto written = inner.emit(prefix + name, std::move(inner.items_), std::move(inner.foreign_));
        if (!written) return written;
        sub = *written;
      }
      if (git_treebuilder_insert(nullptr, builder.get(), name.c_str(), &sub, GIT_FILEMODE_TREE) < 0)
        return std::unexpected(git::last_error("cannot build notes tree"));
    }

    git_oid id;
    if (git_treebuilder_write(&id, builder.get()) < 0) return std::unexpected(git::last_error("cannot write notes tree"));
    return id;
  }

  git_repository* repo_;
  std::vector<Item> items_;
  // Only after open_for_bulk: the position of each note in items_.
  std::unordered_map<std::string, std::size_t> where_;
  bool indexed_ = false;
  std::vector<Foreign> foreign_;
};

}  // namespace

namespace {

// Reads the ref's tip (if any) into `writer`; `parent` becomes that commit.
Result<void> load_tip(git_repository* repo, const std::string& ref_name, git::Commit& parent, Writer& writer) {
  git::Reference tip;
  const int rc = git_reference_lookup(git::out_ptr(tip), repo, ref_name.c_str());
  if (rc < 0 && rc != GIT_ENOTFOUND) return std::unexpected(git::last_error("cannot read " + ref_name));
  if (rc != 0) return {};
  const std::string unreadable = ref_name + " does not point at a readable commit";
  git::Object peeled;
  if (git_reference_peel(git::out_ptr(peeled), tip.get(), GIT_OBJECT_COMMIT) < 0) return fail(unreadable, Reason::git);
  git::Tree tree;
  if (git_commit_tree(git::out_ptr(tree), reinterpret_cast<git_commit*>(peeled.get())) < 0)
    return fail(unreadable, Reason::git);
  parent.reset(reinterpret_cast<git_commit*>(peeled.release()));
  return writer.load(tree.get(), "");
}

// Writes the writer's tree as a commit on top of `parent` (and `second_parent`)
// and moves the ref to it, compare and swap: only while the ref still names
// `parent`, or is created only while it does not exist.
Result<void> commit_and_move(git_repository* repo, const std::string& ref_name, Writer& writer,
                             const git::Commit& parent, const git_oid* second_parent,
                             const git_signature* signature, std::string_view message) {
  auto root = writer.write_root();
  if (!root) return std::unexpected(root.error());
  git::Tree tree;
  if (git_tree_lookup(git::out_ptr(tree), repo, &*root) < 0)
    return std::unexpected(git::last_error("cannot read the new notes tree"));
  git::Commit other;
  if (second_parent && git_commit_lookup(git::out_ptr(other), repo, second_parent) < 0)
    return std::unexpected(git::last_error("cannot read the notes commit to unite with"));
  std::vector<const git_commit*> parents;
  if (parent) parents.push_back(parent.get());
  if (other) parents.push_back(other.get());
  const std::string text(message);
  git_oid commit;
  if (git_commit_create(&commit, repo, nullptr, signature, signature, nullptr, text.c_str(), tree.get(),
                        parents.size(), parents.data()) < 0)
    return std::unexpected(git::last_error("cannot write the notes commit"));
  git::Reference moved;
  const int rc = parent ? git_reference_create_matching(git::out_ptr(moved), repo, ref_name.c_str(), &commit, 1,
                                                        git_commit_id(parent.get()), "notes: zelk")
                        : git_reference_create(git::out_ptr(moved), repo, ref_name.c_str(), &commit, 0, "notes: zelk");
  if (rc == GIT_EMODIFIED || rc == GIT_EEXISTS || rc == GIT_ELOCKED)
    return fail(ref_name + " moved while the note was written", Reason::conflict);
  if (rc < 0) return std::unexpected(git::last_error("cannot move " + ref_name));
  return {};
}

bool valid_key(std::string_view key) { return key.size() == kKeyLength && is_hex(key); }

// Writes of more notes than this open the whole tree once (see open_for_bulk).
constexpr std::size_t kBulkChanges = 16;

// How often an update reads again after losing the ref to another writer.
constexpr int kUpdateAttempts = 200;

// The notes writers of one repository take turns: the compare-and-swap move
// alone let a concurrent writer's line go missing now and then, so every
// read-unite-move of a notes ref also holds this lock beside the git
// directory (held until destroyed; without it the move still compares).
class WriterTurn {
 public:
  explicit WriterTurn(git_repository* repo) {
    const char* dir = git_repository_commondir(repo);
    if (!dir) return;
    const std::string path = std::string(dir) + "zelk-notes.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~WriterTurn() {
    if (fd_ >= 0) ::close(fd_);
  }
  WriterTurn(const WriterTurn&) = delete;
  WriterTurn& operator=(const WriterTurn&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

Result<void> write_many(git_repository* repo, std::string_view ref, const std::vector<Change>& changes,
                        const git_signature* signature, const git_oid* second_parent, std::string_view message) {
  const std::string ref_name(ref);
  const WriterTurn turn(repo);
  git::Commit parent;
  Writer writer(repo);
  if (auto r = load_tip(repo, ref_name, parent, writer); !r) return r;
  if (changes.size() > kBulkChanges)
    if (auto r = writer.open_for_bulk(); !r) return r;
  for (const auto& change : changes) {
    const std::string& key = change.target;
    git_oid blob{};
    if (!valid_key(key) || (change.note && git_oid_fromstrn(&blob, change.note->data(), change.note->size()) < 0))
      return fail("not an object id: " + key, Reason::git);
    if (!writer.bulk()) {
      if (auto r = writer.unpack_path(key); !r) return r;
      if (auto r = writer.unpack_overlaps(); !r) return r;
    }
    const bool had = writer.remove(key);
    if (change.note) {
      writer.insert(key, blob);
    } else if (!had) {
      return fail("no note for " + key + " on " + ref_name, Reason::git);
    }
  }
  return commit_and_move(repo, ref_name, writer, parent, second_parent, signature, message);
}

Result<std::vector<std::string>> update(git_repository* repo, std::string_view ref,
                                        const std::vector<std::string>& targets, const NoteEdit& edit,
                                        const git_signature* signature, std::string_view message,
                                        const git_oid* second_parent) {
  const std::string ref_name(ref);
  for (const auto& key : targets)
    if (!valid_key(key)) return fail("not an object id: " + key, Reason::git);
  const WriterTurn turn(repo);
  for (int attempt = 0; attempt < kUpdateAttempts; ++attempt) {
    git::Commit parent;
    Writer writer(repo);
    if (auto r = load_tip(repo, ref_name, parent, writer); !r) return std::unexpected(r.error());
    if (targets.size() > kBulkChanges)
      if (auto r = writer.open_for_bulk(); !r) return std::unexpected(r.error());
    std::vector<std::string> written;
    for (const auto& key : targets) {
      if (!writer.bulk()) {
        if (auto r = writer.unpack_path(key); !r) return std::unexpected(r.error());
        if (auto r = writer.unpack_overlaps(); !r) return std::unexpected(r.error());
      }
      std::optional<std::string> current;
      if (auto id = writer.find(key)) {
        git::Blob blob;
        if (git_blob_lookup(git::out_ptr(blob), repo, &*id) < 0)
          return std::unexpected(git::last_error("cannot read the note of " + key));
        current.emplace(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                        static_cast<std::size_t>(git_blob_rawsize(blob.get())));
      }
      auto next = edit(key, current);
      if (!next) continue;
      git_oid blob;
      if (git_blob_create_from_buffer(&blob, repo, next->data(), next->size()) < 0)
        return std::unexpected(git::last_error("cannot write the note of " + key));
      writer.remove(key);
      writer.insert(key, blob);
      written.push_back(key);
    }
    if (written.empty()) {
      if (!second_parent) return written;
      // Nothing new, but the other history is recorded once, so that a later
      // push of this ref is a fast-forward over it.
      if (parent) {
        const git_oid* tip = git_commit_id(parent.get());
        if (git_oid_equal(tip, second_parent) || git_graph_descendant_of(repo, tip, second_parent) == 1)
          return written;
      }
    }
    auto moved = commit_and_move(repo, ref_name, writer, parent, second_parent, signature, message);
    if (moved) return written;
    if (moved.error().reason != Reason::conflict) return std::unexpected(moved.error());
  }
  return fail(ref_name + " kept moving while the notes were written; try again", Reason::conflict);
}

Result<void> write(git_repository* repo, std::string_view ref, const git_oid& target, const git_oid* note,
                   const git_signature* signature) {
  const auto hex = [](const git_oid& id) {
    char buf[GIT_OID_HEXSZ + 1];
    git_oid_tostr(buf, sizeof buf, &id);
    return std::string(buf);
  };
  std::vector<Change> one{Change{hex(target), note ? std::optional<std::string>(hex(*note)) : std::nullopt}};
  return write_many(repo, ref, one, signature, nullptr, note ? "Notes added by zelk\n" : "Notes removed by zelk\n");
}

Result<std::map<std::string, std::string>> read_all(git_repository* repo, const git_tree* tree) {
  Writer writer(repo);
  if (auto r = writer.load(tree, ""); !r) return std::unexpected(r.error());
  if (auto r = writer.unpack_all(); !r) return std::unexpected(r.error());
  std::map<std::string, std::string> out;
  for (const auto& [key, id] : writer.notes()) {
    char buf[GIT_OID_HEXSZ + 1];
    git_oid_tostr(buf, sizeof buf, &id);
    out.emplace(key, buf);
  }
  return out;
}

}  // namespace zelk::git::notes_tree
