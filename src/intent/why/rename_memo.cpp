#include "intent/why/rename_memo.hpp"

#include <git2.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "intent/why/adds_memo.hpp"
#include "intent/why/git_access.hpp"
#include "intent/why/line_walk.hpp"
#include "intent/why/memo_file.hpp"
#include "zelk/git.hpp"
#include "zelk/git_loose.hpp"
#include "zelk/json.hpp"

namespace zelk::why::rename_memo {

namespace {

namespace stdfs = std::filesystem;

// The newest answers kept; older ones fall out first.
constexpr std::size_t kEntries = 64;
// How many single-parent commits above a remembered one are searched instead
// of the whole history.
constexpr std::size_t kSteps = 64;
// How many commits above a remembered history of adds are read again at
// each question rather than written down: a few cost less than rewriting
// the memory.
constexpr std::size_t kReadAgain = 8;
// How many commits of a history whose adds are not known yet one question
// reads at least and at most; between the two it reads for as long as the
// question takes anyway (the search of the rest, the blame, the note), so a
// long history is learnt over a few questions at no cost to any of them,
// and with a bounded share of a busy machine.
constexpr std::size_t kLeastReadPerQuestion = 8;
constexpr std::size_t kMostReadPerQuestion = 512;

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

void store(const stdfs::path& file, Entry fresh) {
  const memo_file::UpdateLock lock(file);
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

using adds_memo::adds_name;
using adds_memo::plain_name;

// The search `git log --follow` makes from HEAD over the commits the
// history has read, with `git` asked only about each commit that adds the
// name followed there, newest first: at any other commit it finds nothing.
// `followed` tells the name reached at the last of them. Nothing when `git`
// could not be started, a name is not plain, or the name is added so often
// that one search of the whole history is the cheaper.
std::optional<git_access::RenameSearch> search_at_adds(const std::string& workdir, const std::string& path,
                                                       const std::vector<adds_memo::Added>& history) {
  constexpr std::size_t kMostRuns = 4;
  git_access::RenameSearch search;
  search.answered = true;
  std::string name = path;
  std::size_t runs = 0;
  for (const adds_memo::Added& added : history) {
    if (!adds_name(added, name)) continue;
    if (!plain_name(name) || ++runs > kMostRuns) return std::nullopt;
    auto here = git_access::rename_search_with_git(workdir, name, {added.commit, "^" + added.parent});
    if (!here || !here->answered) return here;
    search.old_names.insert(search.old_names.end(), here->old_names.begin(), here->old_names.end());
    if (here->followed) {
      name = *here->followed;
      search.followed = std::move(here->followed);
    }
  }
  return search;
}

using Early = std::optional<EarlySearch>;

// Hands a search's own handle to `leftovers`, where given, when the search
// returns: the caller then need not wait for its closing.
class KeptOnReturn {
 public:
  KeptOnReturn(git::Repository& repo, Leftovers* leftovers) : repo_(repo), leftovers_(leftovers) {}
  KeptOnReturn(const KeptOnReturn&) = delete;
  KeptOnReturn& operator=(const KeptOnReturn&) = delete;
  ~KeptOnReturn() {
    if (leftovers_ == nullptr || !repo_) return;
    try {
      leftovers_->keep(std::shared_ptr<git_repository>(std::move(repo_)));
    } catch (...) {
      // No memory to keep it: it is closed here.
    }
  }

 private:
  git::Repository& repo_;
  Leftovers* leftovers_;
};

// The search started early when it is the one from `revisions` under
// `name`: its answer, or nothing where it is a walk that did not settle it
// (`settled_nothing` then says so). It is taken either way.
std::optional<git_access::RenameSearch> take_early(const std::string& name, const std::vector<std::string>& revisions,
                                                   Early& early, bool& settled_nothing) {
  settled_nothing = false;
  if (!early || !early->searches(name, revisions)) return std::nullopt;
  auto run = std::move(*early);
  early.reset();
  auto answer = run.finish();
  settled_nothing = !answer;
  return answer;
}

// The objects' walk of the history from `from` (40 hex digits) under `name`,
// on a handle of its own, as the caller's is read on meanwhile: nothing where
// it does not settle the search, where the repository cannot be opened or no
// memory can be had, and with `only_where_faster` where `git` would outpace it.
// The handle is kept in `leftovers`, where given, rather than closed here.
std::optional<git_access::RenameSearch> walk_on_own_handle(const std::string& workdir, const std::string& from,
                                                           const std::string& name, bool only_where_faster,
                                                           Leftovers* leftovers,
                                                           line_walk::CommitsAhead* ahead = nullptr) {
  try {
    git::Repository own;
    const KeptOnReturn kept(own, leftovers);
    git_oid start;
    // One statement a step: a handle holds its object once the statement that filled it ends.
    const bool opened = git_repository_open(git::out_ptr(own), workdir.c_str()) == 0;
    if (!opened || git_oid_fromstr(&start, from.c_str()) != 0) return std::nullopt;
    if (only_where_faster && !line_walk::walk_outpaces_git(own.get())) return std::nullopt;
    return line_walk::rename_search(own.get(), start, nullptr, name, ahead);
  } catch (...) {
    return std::nullopt;  // left to `git`
  }
}

// The search of the history below `rest` (itself included) under `name`:
// the search started early when it is this one (a walk that did not settle
// it leaves it to `git` at once); else, where the objects' walk outpaces
// `git`, the walk, where it settles it; else `git`.
std::optional<git_access::RenameSearch> search_below(const std::string& workdir, const std::string& name,
                                                     const std::string& rest, Early early, Leftovers* leftovers) {
  bool walked_in_vain = false;
  if (auto taken = take_early(name, {rest}, early, walked_in_vain)) return taken;
  if (walked_in_vain) return git_access::rename_search_with_git(workdir, name, {rest});
  early.reset();
  if (auto walked = walk_on_own_handle(workdir, rest, name, /*only_where_faster=*/true, leftovers)) return walked;
  return git_access::rename_search_with_git(workdir, name, {rest});
}

// The whole search from the history of the commits that add paths: what it
// has read answered from it, and the rest, when it was not read to the root,
// searched from where the reading stopped, under the name the file had
// there. While that search runs, and then until the answer is `wanted`,
// the history is read further for the next question; the names are handed
// to `found` once that search has settled them, and what is to be
// remembered of the history is left in `to_remember`, so the answer need
// not wait for the reading or the write.
std::optional<std::vector<std::string>> search_by_adds(git_repository* repo, const std::string& workdir,
                                                       const git_oid& head, const std::string& path,
                                                       const std::atomic<bool>* wanted, const Found& found,
                                                       const adds_memo::RememberedRead& adds, Early& early,
                                                       std::optional<adds_memo::History>& to_remember,
                                                       Leftovers* leftovers) {
  std::size_t read_above = 0;
  auto history = adds_memo::history(repo, workdir, head, kSteps, &read_above, adds);
  if (!history) return std::nullopt;
  auto upper = search_at_adds(workdir, path, history->added);
  if (!upper || !upper->answered) return std::nullopt;
  if (!history->rest) {
    if (read_above > kReadAgain) to_remember = std::move(*history);
    return std::move(upper->old_names);
  }
  const std::string name = upper->followed ? *upper->followed : path;
  if (!plain_name(name)) return std::nullopt;
  const std::string rest = *history->rest;
  Beside<std::optional<git_access::RenameSearch>> lower;
  try {
    lower = Beside<std::optional<git_access::RenameSearch>>(
        [&workdir, name, rest, run = std::exchange(early, std::nullopt), leftovers]() mutable {
          return search_below(workdir, name, rest, std::move(run), leftovers);
        });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  // The names, once the search below has settled them.
  std::optional<std::optional<git_access::RenameSearch>> below;
  auto names = [&]() -> std::optional<std::vector<std::string>> {
    if (!*below || !(*below)->answered) return std::nullopt;
    std::vector<std::string> all = upper->old_names;
    all.insert(all.end(), (*below)->old_names.begin(), (*below)->old_names.end());
    return all;
  };
  // At least a few commits a question, so that a history is learnt even
  // where the question is quick; none where nothing can be remembered. The
  // names are handed on as soon as they are known: what is read after that
  // is for the next question.
  const bool kept = memo_file::can_remember(workdir);
  std::size_t read = 0;
  auto further = adds_memo::read_further(repo, std::move(*history), [&] {
    if (!below && lower.ready()) {
      below = lower.get();
      if (auto known = names(); known && found) found(known);
    }
    if (!kept || read == kMostReadPerQuestion) return false;
    return read++ < kLeastReadPerQuestion || (wanted != nullptr && !wanted->load()) || !below;
  });
  if (!below) below = lower.get();
  if (further) to_remember = std::move(*further);
  return names();
}

}  // namespace

void remember(const std::string& workdir, std::string_view head, const std::string& path,
              const std::vector<std::string>& former) {
  if (memo_file::can_remember(workdir)) store(memo_path(workdir), Entry{std::string(head), path, former});
}

std::optional<std::vector<std::string>> recall(const std::string& workdir, std::string_view head,
                                               std::string_view path, bool* path_known) {
  std::vector<Entry> entries = load(memo_path(workdir));
  if (path_known != nullptr) {
    *path_known = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == path; });
  }
  if (const Entry* hit = find(entries, head, path)) return hit->former;
  return std::nullopt;
}

std::optional<EarlySearch> EarlySearch::walk(const std::string& workdir, std::string_view head,
                                             const std::string& path, Leftovers* leftovers,
                                             std::string packs_ahead) {
  EarlySearch early;
  early.path_ = path;
  early.head_ = std::string(head);
  try {
    early.walk_ = Beside<std::optional<git_access::RenameSearch>>(
        [workdir, head = early.head_, path, leftovers, objects = std::move(packs_ahead)]() mutable {
          // Begun before the handle's opening, which takes about as long as the reading's start.
          std::unique_ptr<line_walk::CommitsAhead> ahead;
          if (!objects.empty()) ahead = line_walk::CommitsAhead::start(std::move(objects));
          return walk_on_own_handle(workdir, head, path, /*only_where_faster=*/false, leftovers, ahead.get());
        });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return early;
}

bool EarlySearch::searches(const std::string& path, const std::vector<std::string>& revisions) const {
  if (git_) return git_->searches(path, revisions);
  return path == path_ && revisions.size() == 1 && revisions.front() == head_;
}

std::optional<git_access::RenameSearch> EarlySearch::finish() {
  if (git_) return git_->finish();
  return walk_.get();
}

std::optional<EarlySearch> start_whole_search(git_repository* repo, const std::string& workdir, std::string_view head,
                                              const std::string& path, bool walk, bool path_known,
                                              Leftovers* leftovers) {
  // An answer for the path at another commit may shorten the search, and so
  // may a remembered history of adds; the objects are walked for a plain
  // name alone.
  if (path_known) return std::nullopt;
  if (walk) {
    if (!plain_name(path) || adds_memo::may_remember_any(workdir)) return std::nullopt;
    if (line_walk::walk_outpaces_git(repo)) {
      // Without a commit-graph the walk reads the packs' commits ahead: from here on.
      return EarlySearch::walk(workdir, head, path, leftovers,
                               line_walk::has_commit_graph(repo) ? std::string() : git::objects_dir(repo));
    }
  }
  auto run = git_access::RenameSearchInFlight::start(workdir, path, {std::string(head)});
  if (!run) return std::nullopt;
  return EarlySearch(std::move(*run));
}

std::optional<std::vector<std::string>> renames(const std::string& workdir, const std::string& path, bool walk,
                                                const std::atomic<bool>* wanted, const Found& found,
                                                const adds_memo::RememberedRead& adds, Early early,
                                                Leftovers* leftovers) {
  // Its own handle: the caller's stays on the caller's thread.
  git::Repository repo;
  const KeptOnReturn kept(repo, leftovers);
  git_oid head_oid;
  // One statement a step: a handle holds its object once the statement that filled it ends.
  const bool opened = git_repository_open(git::out_ptr(repo), workdir.c_str()) == 0;
  if (!opened || git_reference_name_to_id(&head_oid, repo.get(), "HEAD") != 0) {
    return git_access::renames_with_git(workdir, path);
  }
  const std::string head = id_text(&head_oid);
  const stdfs::path file = memo_path(workdir);
  std::vector<Entry> entries = load(file);
  if (const Entry* hit = find(entries, head, path)) return hit->former;

  std::optional<std::vector<std::string>> former;
  // Commits with an answer for this name: one for another name is of use
  // only below a rename above it, which the search by adds finds as well.
  std::set<std::string, std::less<>> known;
  for (const Entry& e : entries)
    if (e.path == path) known.insert(e.commit);
  // The objects answer where they settle the search; `git` where they do not.
  auto search = [&](const git_oid* stop, std::vector<std::string> revisions) {
    bool walked_in_vain = false;
    std::optional<git_access::RenameSearch> found = take_early(path, revisions, early, walked_in_vain);
    if (!found && walk && !walked_in_vain) found = line_walk::rename_search(repo.get(), head_oid, stop, path);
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
  // Any path's search from the commits that add paths, when the history
  // is one line of commits.
  std::optional<adds_memo::History> adds_read;
  if (!former && walk && plain_name(path)) {
    former = search_by_adds(repo.get(), workdir, head_oid, path, wanted, found, adds, early, adds_read, leftovers);
  }
  // Written once the answer is handed on.
  auto remember_adds = [&] {
    if (adds_read) adds_memo::remember(workdir, head_oid, *adds_read);
  };
  if (!former) {
    auto whole = search(nullptr, {head});
    if (!whole || !whole->answered) {
      std::optional<std::vector<std::string>> given;
      if (whole) given = std::move(whole->old_names);
      if (found) found(given);
      remember_adds();
      return given;
    }
    former = std::move(whole->old_names);
  }
  if (found) found(former);
  remember_adds();
  remember(workdir, head, path, *former);
  return former;
}

}  // namespace zelk::why::rename_memo
