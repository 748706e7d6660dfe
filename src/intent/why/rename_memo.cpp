#include "intent/why/rename_memo.hpp"

#include <git2.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "intent/why/git_access.hpp"
#include "intent/why/line_walk.hpp"
#include "intent/why/memo_file.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::why::rename_memo {

namespace {

namespace stdfs = std::filesystem;

// The newest answers kept; older ones fall out first.
constexpr std::size_t kEntries = 64;
// How many single-parent commits above a remembered one are searched instead
// of the whole history.
constexpr std::size_t kSteps = 64;

struct Entry {
  std::string commit;
  std::string path;
  std::vector<std::string> former;
};

using git_access::id_text;

bool is_text_list(const Json& v) {
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
}

// The remembered answers, newest first; a missing, foreign or damaged file
// remembers nothing.
std::vector<Entry> load(const stdfs::path& file) {
  std::vector<Entry> entries;
  for (const Json& e : memo_file::read_list(file, "renames")) {
    auto commit = e.find("commit");
    auto path = e.find("path");
    auto former = e.find("former");
    if (commit == e.end() || path == e.end() || former == e.end()) continue;
    if (!commit->is_string() || !path->is_string() || !is_text_list(*former)) continue;
    entries.push_back({commit->get<std::string>(), path->get<std::string>(), former->get<std::vector<std::string>>()});
    if (entries.size() == kEntries) break;
  }
  return entries;
}

// Re-read under the side-file lock, so a `why` running beside this one keeps
// what it added.
void store(const stdfs::path& file, Entry fresh) {
  // Ignored: without the lock the memory is still written, unguarded.
  auto lock = fs::FileLock::acquire(fs::side_lock_file(file));
  std::vector<Entry> entries = load(file);
  std::erase_if(entries, [&](const Entry& e) { return e.commit == fresh.commit && e.path == fresh.path; });
  entries.insert(entries.begin(), std::move(fresh));
  if (entries.size() > kEntries) entries.resize(kEntries);
  Json list = Json::array();
  for (const Entry& e : entries) list.push_back({{"commit", e.commit}, {"path", e.path}, {"former", e.former}});
  memo_file::write_list(file, "renames", std::move(list));
}

const Entry* find(const std::vector<Entry>& entries, std::string_view commit, std::string_view path) {
  for (const Entry& e : entries)
    if (e.commit == commit && e.path == path) return &e;
  return nullptr;
}

// The nearest commit below `head` with a remembered answer, reached through
// single-parent commits only: there the walk from `head` meets the walk from
// that commit and goes on exactly as it would alone.
std::optional<std::string> remembered_below(git_repository* repo, const git_oid& head,
                                            const std::set<std::string, std::less<>>& known) {
  if (known.empty()) return std::nullopt;
  git::Commit at;
  if (git_commit_lookup(git::out_ptr(at), repo, &head) != 0) return std::nullopt;
  for (std::size_t step = 0; step < kSteps; ++step) {
    if (git_commit_parentcount(at.get()) != 1) return std::nullopt;
    git::Commit parent;
    if (git_commit_parent(git::out_ptr(parent), at.get(), 0) != 0) return std::nullopt;
    std::string id = id_text(git_commit_id(parent.get()));
    if (known.contains(id)) return id;
    at = std::move(parent);
  }
  return std::nullopt;
}

stdfs::path memo_path(const std::string& workdir) { return memo_file::path(workdir, "why_renames.json"); }

}  // namespace

std::optional<std::vector<std::string>> recall(const std::string& workdir, std::string_view head,
                                               std::string_view path) {
  std::vector<Entry> entries = load(memo_path(workdir));
  if (const Entry* hit = find(entries, head, path)) return hit->former;
  return std::nullopt;
}

std::optional<std::vector<std::string>> renames(const std::string& workdir, const std::string& path, bool walk) {
  // Its own handle: the caller's stays on the caller's thread.
  git::Repository repo;
  git_oid head_oid;
  // One statement a step: a handle holds its object once the statement that filled it ends.
  const bool opened = git_repository_open(git::out_ptr(repo), workdir.c_str()) == 0;
  if (!opened || git_reference_name_to_id(&head_oid, repo.get(), "HEAD") != 0) {
    return git_access::renames_with_git(workdir, path);
  }
  const std::string head = id_text(&head_oid);
  const repo::Layout layout{stdfs::path(workdir)};
  const stdfs::path file = memo_path(workdir);
  std::vector<Entry> entries = load(file);
  if (const Entry* hit = find(entries, head, path)) return hit->former;

  std::optional<std::vector<std::string>> former;
  std::set<std::string, std::less<>> known;
  for (const Entry& e : entries) known.insert(e.commit);
  // The objects answer where they settle the search; `git` where they do not.
  auto search = [&](const git_oid* stop, std::vector<std::string> revisions) {
    std::optional<git_access::RenameSearch> found;
    if (walk) found = line_walk::rename_search(repo.get(), head_oid, stop, path);
    return found ? found : git_access::rename_search_with_git(workdir, path, revisions);
  };
  git_oid below_oid;
  if (auto below = remembered_below(repo.get(), head_oid, known);
      below && git_oid_fromstr(&below_oid, below->c_str()) == 0) {
    auto upper = search(&below_oid, {head, "^" + *below});
    if (!upper) return git_access::renames_with_git(workdir, path);
    // The name the file had when the walk reached the remembered commit.
    const std::string& name = upper->followed ? *upper->followed : path;
    if (const Entry* rest = upper->answered ? find(entries, *below, name) : nullptr) {
      former = std::move(upper->old_names);
      former->insert(former->end(), rest->former.begin(), rest->former.end());
    }
  }
  if (!former) {
    auto whole = search(nullptr, {head});
    if (!whole) return std::nullopt;
    if (!whole->answered) return std::move(whole->old_names);
    former = std::move(whole->old_names);
  }
  std::error_code ec;
  if (stdfs::is_directory(layout.dir(), ec)) store(file, Entry{head, path, *former});
  return former;
}

}  // namespace zelk::why::rename_memo
