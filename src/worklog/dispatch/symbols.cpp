// The symbols one commit added, changed and removed, from its touched source
// files before and after it, each file version parsed once per repository.

#include <git2.h>

#include <algorithm>
#include <set>

#include "guard/verify_intent/scan.hpp"
#include "worklog/dispatch/dispatch.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"

namespace zelk::dispatch::symbols {

namespace {

// Files past this limit are only counted in files_not_parsed, so a sweeping commit has a bounded
// parsing cost.
constexpr std::size_t kMaxFiles = 60;

std::string oid_text(const git_oid* id) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, id);
  return buf;
}

// On a name clash the later file wins. Names are compared across all files of a commit together,
// so a function moved between two files with an equal content hash shows up neither as added nor
// as removed.
void merge(const Table& from, Table& into) {
  for (const auto& [name, entry] : from) into[name] = entry;
}

}  // namespace

// Adds the symbols of one file version to `into`. A path the commit does not have leaves `into` as
// it was, which is how a new file ends up only on the after side and a deleted one only on the
// before side.
void symbols_at(git_repository* repo, Cache& cache, git_commit* commit, std::string_view path, Table& into) {
  git::Tree tree;
  if (git_commit_tree(git::out_ptr(tree), commit) != 0) return;
  git::TreeEntry entry;
  const std::string p(path);
  if (git_tree_entry_bypath(git::out_ptr(entry), tree.get(), p.c_str()) != 0) return;
  const std::string blob_id = oid_text(git_tree_entry_id(entry.get()));
  // The key is the blob id, so a file left unchanged by later commits is found here without
  // reading its content again.
  if (const Table* known = cache.find(blob_id)) {
    merge(*known, into);
    return;
  }
  Table table;
  git::Blob blob;
  if (git_blob_lookup(git::out_ptr(blob), repo, git_tree_entry_id(entry.get())) == 0) {
    const std::string_view text(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                static_cast<std::size_t>(git_blob_rawsize(blob.get())));
    // A blob that cannot be loaded or is not UTF-8 leaves the table empty. The empty table is
    // cached as well, so the same blob is not tried twice.
    if (json::is_valid_utf8(text)) {
      verify_intent::SymbolTable facts;
      verify_intent::symbols_in(cache.parser(), path, text, facts);
      for (auto& [name, f] : facts) table[name] = Entry{f.content_hash, f.exported};
    }
  }
  merge(cache.put(blob_id, std::move(table)), into);
}

std::vector<std::string> rank(std::vector<std::pair<std::string, bool>> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second;
    return a.first < b.first;
  });
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e.first));
  return out;
}

// Compares with the first parent only, also for merges. A root commit has no parent and gives an
// empty Delta, with no files listed.
Delta of_commit(git_repository* repo, Cache& cache, git_commit* commit) {
  Delta d;
  git::Commit parent;
  git::Tree before, after;
  if (git_commit_parent(git::out_ptr(parent), commit, 0) != 0) return d;
  if (git_commit_tree(git::out_ptr(before), parent.get()) != 0) return d;
  if (git_commit_tree(git::out_ptr(after), commit) != 0) return d;
  git::Diff diff;
  if (git_diff_tree_to_tree(git::out_ptr(diff), repo, before.get(), after.get(), nullptr) != 0) return d;

  // The set drops the repeat when both sides of a delta carry one path, and its byte order decides
  // which files fall under the limit: of 63 paths the first 60 are parsed and 3 counted.
  std::set<std::string> paths;
  auto count = [&](const char* p) {
    if (!p) return;
    const std::string_view path(p);
    if (!json::is_valid_utf8(path) || verify_intent::is_skippable(path) || !verify_intent::lang_ext(path)) return;
    paths.emplace(path);
  };
  const std::size_t n = git_diff_num_deltas(diff.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    count(delta->old_file.path);
    count(delta->new_file.path);
  }
  for (const std::string& p : paths) {
    if (d.files.size() < kMaxFiles) d.files.push_back(p);
    else ++d.files_not_parsed;
  }

  Table old_table, new_table;
  // Both sides read the same limited list. A file past the limit is missing from both tables, so
  // its symbols cannot pass for added or removed.
  for (const std::string& p : d.files) {
    symbols_at(repo, cache, parent.get(), p, old_table);
    symbols_at(repo, cache, commit, p, new_table);
  }
  std::vector<std::pair<std::string, bool>> added, changed, removed;
  for (const auto& [name, entry] : new_table) {
    auto it = old_table.find(name);
    if (it == old_table.end()) added.emplace_back(name, entry.exported);
    else if (it->second.content_hash != entry.content_hash) changed.emplace_back(name, entry.exported);
  }
  for (const auto& [name, entry] : old_table)
    if (!new_table.contains(name)) removed.emplace_back(name, entry.exported);
  d.added = rank(std::move(added));
  d.changed = rank(std::move(changed));
  d.removed = rank(std::move(removed));
  return d;
}

}  // namespace zelk::dispatch::symbols
