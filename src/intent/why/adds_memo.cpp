#include "intent/why/adds_memo.hpp"

#include <git2.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "intent/why/git_access.hpp"
#include "intent/why/line_walk.hpp"
#include "intent/why/memo_file.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"

namespace zelk::why::adds_memo {

namespace {

namespace stdfs = std::filesystem;

using git_access::id_text;

// The newest histories kept; each holds every commit of its history that
// adds a path, so only a few.
constexpr std::size_t kEntries = 4;
constexpr std::string_view kKey = "adds";
// What the file may hold: the memo file is read only up to a MiB.
constexpr std::size_t kMaxBytes = 960 * 1024;

struct Entry {
  std::string commit;
  History history;
};

stdfs::path memo_path(const std::string& workdir) { return memo_file::path(workdir, "why_adds.json"); }

bool is_text(const Json& v) { return v.is_string(); }

std::optional<Added> added_from(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto commit = v.find("commit");
  auto parent = v.find("parent");
  auto paths = v.find("paths");
  if (commit == v.end() || parent == v.end() || paths == v.end()) return std::nullopt;
  if (!is_text(*commit) || !is_text(*parent) || !paths->is_array()) return std::nullopt;
  if (!std::all_of(paths->begin(), paths->end(), is_text)) return std::nullopt;
  Added a{commit->get<std::string>(), parent->get<std::string>(), paths->get<std::vector<std::string>>()};
  // Lookups search the paths by halves.
  if (!std::is_sorted(a.paths.begin(), a.paths.end())) return std::nullopt;
  return a;
}

// The remembered histories, newest first; an entry that is damaged anywhere
// is left out whole, as a history with a commit missing would tell of
// renames that are not there.
std::vector<Entry> load(const stdfs::path& file) {
  std::vector<Entry> entries;
  for (const Json& e : memo_file::read_list(file, kKey)) {
    auto commit = e.find("commit");
    auto added = e.find("added");
    auto rest = e.find("rest");
    if (commit == e.end() || added == e.end() || !is_text(*commit) || !added->is_array()) continue;
    if (rest != e.end() && !is_text(*rest)) continue;
    Entry entry{commit->get<std::string>(), {}};
    if (rest != e.end()) entry.history.rest = rest->get<std::string>();
    bool whole = true;
    for (const Json& a : *added) {
      auto one = added_from(a);
      if (!one) {
        whole = false;
        break;
      }
      entry.history.added.push_back(std::move(*one));
    }
    if (!whole) continue;
    entries.push_back(std::move(entry));
    if (entries.size() == kEntries) break;
  }
  return entries;
}

std::size_t size_of(const Entry& e) {
  std::size_t n = e.commit.size() + 96;
  for (const Added& a : e.history.added) {
    n += a.commit.size() + a.parent.size() + 48;
    for (const std::string& p : a.paths) n += p.size() + 4;
  }
  return n;
}

Json json_of(const Entry& e) {
  Json added = Json::array();
  for (const Added& a : e.history.added) {
    added.push_back({{"commit", a.commit}, {"parent", a.parent}, {"paths", a.paths}});
  }
  Json out = {{"commit", e.commit}, {"added", std::move(added)}};
  if (e.history.rest) out["rest"] = *e.history.rest;
  return out;
}

void store(const stdfs::path& file, Entry fresh) {
  if (size_of(fresh) > kMaxBytes) return;
  const memo_file::UpdateLock lock(file);
  std::vector<Entry> entries = load(file);
  // Known already, as the newest: nothing to write.
  if (!entries.empty() && entries.front().commit == fresh.commit && entries.front().history == fresh.history) return;
  std::erase_if(entries, [&](const Entry& e) { return e.commit == fresh.commit; });
  entries.insert(entries.begin(), std::move(fresh));
  std::size_t bytes = 0;
  std::size_t keep = 0;
  while (keep < entries.size() && keep < kEntries && bytes + size_of(entries[keep]) <= kMaxBytes) {
    bytes += size_of(entries[keep]);
    ++keep;
  }
  entries.resize(keep);
  Json list = Json::array();
  for (const Entry& e : entries) list.push_back(json_of(e));
  memo_file::write_list(file, kKey, std::move(list));
}

// Appends the paths below `prefix` that are a file, link or submodule in the
// tree `newer` and none in `older` (nothing: no tree at all). Only folders
// whose trees differ are read. False when a tree cannot be read.
bool adds_below(git_repository* repo, const git_oid* older, const git_oid& newer, const std::string& prefix,
                std::vector<std::string>& out) {
  git::Tree new_tree;
  git::Tree old_tree;
  if (git_tree_lookup(git::out_ptr(new_tree), repo, &newer) != 0) return false;
  if (older != nullptr && git_tree_lookup(git::out_ptr(old_tree), repo, older) != 0) return false;
  for (std::size_t i = 0, n = git_tree_entrycount(new_tree.get()); i < n; ++i) {
    const git_tree_entry* entry = git_tree_entry_byindex(new_tree.get(), i);
    const char* name = git_tree_entry_name(entry);
    const git_tree_entry* before = old_tree ? git_tree_entry_byname(old_tree.get(), name) : nullptr;
    if (before != nullptr && git_oid_equal(git_tree_entry_id(before), git_tree_entry_id(entry)) &&
        git_tree_entry_filemode(before) == git_tree_entry_filemode(entry)) {
      continue;
    }
    const bool was_folder = before != nullptr && git_tree_entry_type(before) == GIT_OBJECT_TREE;
    std::string path = prefix + name;
    if (git_tree_entry_type(entry) == GIT_OBJECT_TREE) {
      if (!adds_below(repo, was_folder ? git_tree_entry_id(before) : nullptr, *git_tree_entry_id(entry), path + "/",
                      out)) {
        return false;
      }
    } else if (before == nullptr || was_folder) {
      out.push_back(std::move(path));
    }
  }
  return true;
}

// The history below `from` (itself included) added to `out`: read down from
// it until the root, for as long as `go_on` says, or to where a remembered
// history starts (`known`, by commit), which is then taken as it stands.
std::optional<History> read_history(git_repository* repo, const git_oid& from,
                                    const std::map<std::string, const Entry*, std::less<>>& known,
                                    const std::function<bool()>& go_on, History out, std::size_t* read = nullptr) {
  out.rest.reset();
  git::Commit commit;
  if (git_commit_lookup(git::out_ptr(commit), repo, &from) != 0) return std::nullopt;
  while (true) {
    std::string id = id_text(git_commit_id(commit.get()));
    if (auto it = known.find(id); it != known.end()) {
      const History& below = it->second->history;
      out.added.insert(out.added.end(), below.added.begin(), below.added.end());
      out.rest = below.rest;
      return out;
    }
    const unsigned parents = git_commit_parentcount(commit.get());
    if (parents == 0) return out;
    if (parents > 1) return std::nullopt;
    if (!go_on()) {
      out.rest = std::move(id);
      return out;
    }
    git::Commit parent;
    if (git_commit_parent(git::out_ptr(parent), commit.get(), 0) != 0) return std::nullopt;
    std::vector<std::string> paths;
    if (!adds_below(repo, git_commit_tree_id(parent.get()), *git_commit_tree_id(commit.get()), "", paths)) {
      return std::nullopt;
    }
    if (read != nullptr) ++*read;
    if (!paths.empty()) {
      if (!std::all_of(paths.begin(), paths.end(), [](const std::string& p) { return json::is_valid_utf8(p); })) {
        return std::nullopt;
      }
      std::sort(paths.begin(), paths.end());
      out.added.push_back({std::move(id), id_text(git_commit_id(parent.get())), std::move(paths)});
    }
    commit = std::move(parent);
  }
}

// True when a remembered history starts at `head` or at most `steps`
// single-parent commits below it.
bool remembered_within(git_repository* repo, const git_oid& head,
                       const std::map<std::string, const Entry*, std::less<>>& known, std::size_t steps) {
  if (known.empty()) return false;
  git::Commit commit;
  if (git_commit_lookup(git::out_ptr(commit), repo, &head) != 0) return false;
  for (std::size_t step = 0;; ++step) {
    if (known.contains(id_text(git_commit_id(commit.get())))) return true;
    if (step == steps || git_commit_parentcount(commit.get()) != 1) return false;
    git::Commit parent;
    if (git_commit_parent(git::out_ptr(parent), commit.get(), 0) != 0) return false;
    commit = std::move(parent);
  }
}

}  // namespace

struct Remembered {
  std::vector<Entry> entries;
};

namespace {

RememberedRead recall(const std::string& workdir) {
  return std::make_shared<const Remembered>(Remembered{load(memo_path(workdir))});
}

// Whether `never_added` cannot tell that no commit from `head` down adds the
// plain name `path` or anything below it, reading each commit above the
// remembered history by the trees along the name alone (what every path of
// the commit would cost is left unread): true where a commit adds it, the
// remembered history is not read whole or lies too far below, or a merge
// comes first, as `history` and `adds_name` would tell together. Nothing
// when the reading of the path leaves it to `history`: a folder of that
// name, or a tree or commit read only by the library. The objects are taken
// to tell the history (`line_walk::objects_tell_history`).
std::optional<bool> added_on_the_way(git_repository* repo, const git_oid& head, const std::string& path,
                                     std::size_t steps, const Remembered& memory) {
  if (memory.entries.empty()) return true;
  git_oid at = head;
  std::optional<line_walk::CommitLinks> commit;
  for (std::size_t step = 0;; ++step) {
    const std::string id = id_text(&at);
    for (const Entry& e : memory.entries) {
      if (e.commit != id) continue;
      return e.history.rest || std::any_of(e.history.added.begin(), e.history.added.end(),
                                           [&](const Added& added) { return adds_name(added, path); });
    }
    if (step == steps) return true;
    if (!commit) commit = line_walk::commit_links(repo, at);
    if (!commit) return std::nullopt;
    if (commit->parents != 1) return true;
    auto parent = line_walk::commit_links(repo, commit->first_parent);
    if (!parent) return std::nullopt;
    auto adds = line_walk::adds_file_at(repo, parent->tree, commit->tree, path);
    if (!adds || *adds) return adds;
    at = commit->first_parent;
    commit = std::move(parent);
  }
}

// `history` where the objects are known to tell the history.
std::optional<History> told_history(git_repository* repo, const std::string& workdir, const git_oid& head,
                                    std::size_t steps, std::size_t* read, const RememberedRead& remembered) {
  const RememberedRead memory = remembered ? remembered : recall(workdir);
  std::map<std::string, const Entry*, std::less<>> known;
  for (const Entry& e : memory->entries) known.emplace(e.commit, &e);
  // Reading the commits' trees costs far more than stepping through the
  // commits, so they are read only once a remembered history is known to
  // lie below; else nothing is read, and all is left to `read_further`.
  if (!remembered_within(repo, head, known, steps)) return History{{}, id_text(&head)};
  return read_history(repo, head, known, [] { return true; }, History{}, read);
}

}  // namespace

std::optional<History> history(git_repository* repo, const std::string& workdir, const git_oid& head,
                               std::size_t steps, std::size_t* read, const RememberedRead& remembered) {
  if (read != nullptr) *read = 0;
  if (!line_walk::objects_tell_history(repo)) return std::nullopt;
  return told_history(repo, workdir, head, steps, read, remembered);
}

std::optional<History> read_further(git_repository* repo, History history, const std::function<bool()>& go_on) {
  if (!history.rest) return history;
  git_oid rest;
  if (git_oid_fromstr(&rest, history.rest->c_str()) != 0) return std::nullopt;
  return read_history(repo, rest, {}, go_on, std::move(history));
}

void remember(const std::string& workdir, const git_oid& head, const History& history) {
  if (memo_file::can_remember(workdir)) store(memo_path(workdir), Entry{id_text(&head), history});
}

bool may_remember_any(const std::string& workdir) {
  std::error_code ec;
  return stdfs::exists(memo_path(workdir), ec) || ec;
}

bool adds_name(const Added& added, const std::string& name) {
  const auto& paths = added.paths;
  if (std::binary_search(paths.begin(), paths.end(), name)) return true;
  const std::string below = name + "/";
  auto it = std::lower_bound(paths.begin(), paths.end(), below);
  return it != paths.end() && it->starts_with(below);
}

bool plain_name(std::string_view name) {
  return !name.empty() && !name.starts_with(':') && !name.starts_with('/') &&
         name.find_first_of("*?[\\") == std::string_view::npos;
}

bool never_added(git_repository* repo, const std::string& workdir, const git_oid& head, const std::string& path,
                 std::size_t steps, std::size_t most_bytes, RememberedRead* remembered) {
  if (!plain_name(path)) return false;
  std::error_code ec;
  const std::uintmax_t bytes = stdfs::file_size(memo_path(workdir), ec);
  if (ec || bytes > most_bytes) return false;
  RememberedRead memory = recall(workdir);
  if (remembered != nullptr) *remembered = memory;
  if (!line_walk::objects_tell_history(repo)) return false;
  if (auto settled = added_on_the_way(repo, head, path, steps, *memory)) return !*settled;
  auto known = told_history(repo, workdir, head, steps, nullptr, memory);
  if (!known || known->rest) return false;
  return std::none_of(known->added.begin(), known->added.end(),
                      [&](const Added& added) { return adds_name(added, path); });
}

}  // namespace zelk::why::adds_memo
