// The repository half of distilling: the inventory of changed files, the
// plan, and its execution through in-memory indexes and new commits.

#include "worklog/distill/distill.hpp"

#include <fmt/format.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <set>

#include "code/parser/semantic_parser.hpp"
#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/term.hpp"
#include "zelk/text.hpp"

namespace zelk::distill {

namespace {

// Turns the uncommitted changes of a repository into commits, one for each group of files.
// distill() reads HEAD, has inventory() diff HEAD's tree against the working tree, and passes the
// files through intent matching, capping and message composition to get a plan. Unless the run is
// a dry or JSON one, execute_plan() then builds each group's tree in an in-memory index and
// commits it on top of the previous one. The repository's own index is rewritten once at the end,
// with unrelated staged entries put back. run() wraps this for the command line and turns the
// outcome into text and an exit status.
constexpr std::string_view kNoWorkTree = "zelk distill requires a repository with a working tree";

// The buffer has one byte more than the hex digits, for the terminating NUL that git_oid_tostr
// writes.
std::string oid_text(const git_oid& oid) {
  char buf[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(buf, sizeof buf, &oid);
  return buf;
}

// libgit2 keeps only the last error, so call this straight after the failing call, before another
// libgit2 call can replace the text.
std::string git_error(std::string_view fallback) { return git::last_error_text(fallback); }

// Only the last path component counts, so "a.b/Makefile" has no key, and neither has a dotfile
// such as ".py", whose only dot is at 0. "src/x.tsx" gives "ts". The match is case-sensitive. A
// file without a key still enters the plan, just without symbols.
std::optional<std::string> language_key(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (ext == "rs") return "rs";
  if (ext == "py") return "py";
  if (ext == "ts" || ext == "tsx") return "ts";
  if (ext == "js" || ext == "jsx") return "js";
  return std::nullopt;
}

// Text that is not UTF-8 or does not parse yields no nodes instead of an error, so one odd source
// file cannot stop the whole inventory.
std::vector<models::AstNode> parse_or_empty(parser::SemanticParser& p, std::string_view text, const std::string& key,
                                            const std::string& path) {
  if (!json::is_valid_utf8(text)) return {};
  auto nodes = p.parse_file_with_path(text, key, path);
  if (!nodes) return {};
  return std::move(*nodes);
}

// Staged and unstaged edits count as one change, because the diff runs from the tree through the
// index to the files on disk. A null base acts as an empty tree, which makes everything an
// addition. The result holds one entry per path; skipped submodules go to the notes.
Result<std::vector<FileChange>> inventory(git_repository* repo, git_tree* base, bool untracked,
                                                              const std::filesystem::path& workdir,
                                                              std::vector<std::string>& notes) {
  git_diff_options opts;
  git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
  // Without this flag a file that became a link would arrive as a deleted and an added record, of
  // which `seen` below keeps only the first. With it there is one record, which ends up as
  // "modified".
  opts.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
  // The recursion is needed to get the single files of a new directory; otherwise the directory
  // itself would be the entry, and blob_of refuses directories.
  if (untracked) opts.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
  git::Diff diff;
  if (git_diff_tree_to_workdir_with_index(git::out_ptr(diff), repo, base, &opts) != 0) {
    return std::unexpected(git_error("the working-tree diff failed"));
  }
  auto made = parser::SemanticParser::create();
  if (!made) return std::unexpected(made.error().message);
  parser::SemanticParser& p = *made;

  std::vector<FileChange> files;
  std::set<std::string> seen;
  const std::size_t n = git_diff_num_deltas(diff.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    if (!d) continue;
    const char* raw = d->new_file.path ? d->new_file.path : d->old_file.path;
    // Both sides are checked, so a submodule that was added, removed or replaced by a file is left
    // out alike.
    if (d->new_file.mode == GIT_FILEMODE_COMMIT || d->old_file.mode == GIT_FILEMODE_COMMIT) {
      if (raw) notes.push_back(fmt::format("skipped submodule '{}' — distill only commits file changes", json::utf8_lossy(raw)));
      continue;
    }
    if (!raw) continue;
    const std::string path = json::utf8_lossy(raw);
    // A path is taken once, so it cannot land in two groups.
    if (!seen.insert(path).second) continue;
    FileChange f;
    f.path = path;
    // No similarity search is run on the diff, so a moved file shows up as one deletion and one
    // addition.
    switch (d->status) {
      case GIT_DELTA_ADDED:
      case GIT_DELTA_UNTRACKED: f.change = "added"; break;
      case GIT_DELTA_DELETED: f.change = "deleted"; break;
      default: f.change = "modified"; break;
    }
    if (const auto key = language_key(path)) {
      std::vector<models::AstNode> old_nodes;
      if (base) {
        git::TreeEntry entry;
        const int found = git_tree_entry_bypath(git::out_ptr(entry), base, raw);
        // The path may have been a directory in the base; then there is no old text and old_nodes
        // stays empty.
        if (found == 0 && git_tree_entry_type(entry.get()) == GIT_OBJECT_BLOB) {
          git::Blob blob;
          if (git_blob_lookup(git::out_ptr(blob), repo, git_tree_entry_id(entry.get())) == 0) {
            // The view points into the blob's own memory, so parsing has to finish before `blob`
            // goes out of scope.
            const std::string_view text(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                        static_cast<std::size_t>(git_blob_rawsize(blob.get())));
            old_nodes = parse_or_empty(p, text, *key, path);
          }
        }
      }
      // Only a regular file has symbols of its own; a link is committed as the link it is.
      std::vector<models::AstNode> new_nodes;
      struct stat st {};
      if (::lstat((workdir / raw).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (auto text = fs::read_file(workdir / raw, {.follow_links = true})) {
          new_nodes = parse_or_empty(p, *text, *key, path);
        }
      }
      // A deleted file has no new nodes and an added one no old nodes, so diff_nodes sees an empty
      // list on that side.
      for (auto& c : parser::SemanticParser::diff_nodes(old_nodes, new_nodes)) {
        f.symbols.push_back({std::move(c.name), std::move(c.change), std::nullopt, std::nullopt});
      }
    }
    files.push_back(std::move(f));
  }
  // Sorting by path fixes the order in which the files reach the grouping. Paths compare by byte,
  // so "README.md" comes before "docs/a.md".
  std::stable_sort(files.begin(), files.end(), [](const FileChange& a, const FileChange& b) { return a.path < b.path; });
  return files;
}

// What an index entry needs besides its path.
struct Blobbed {
  git_oid id;
  std::uint32_t mode = 0;
};

// The file as it is on disk, stored as a blob; none for a path that is gone.
Result<std::optional<Blobbed>> blob_of(git_repository* repo, const std::filesystem::path& full,
                                                            const std::string& path) {
  // There are three outcomes: an error fails the group, an empty optional makes execute_plan
  // remove the path from the tree, and a value is added to it.
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0) return std::optional<Blobbed>{};
  Blobbed b{};
  // Git stores a link as a blob holding the target's text: a link to notes.txt becomes a 9-byte
  // blob with link mode.
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(full, ec);
    if (ec) return std::optional<Blobbed>{};
    const std::string t = json::utf8_lossy(target.string());
    if (git_blob_create_from_buffer(&b.id, repo, t.data(), t.size()) != 0) return std::unexpected(git_error("blob"));
    b.mode = GIT_FILEMODE_LINK;
    return b;
  }
  // A tracked file that has since become a directory ends up here and fails its group.
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("'{}' is not a regular file — cannot distill it", path));
  // The limit is 4 GiB; the size_t operand keeps the shift from overflowing an int.
  auto content = fs::read_file(full, {.max_bytes = std::size_t{4} << 30, .follow_links = false});
  if (!content) return std::unexpected(content.error().message);
  if (git_blob_create_from_buffer(&b.id, repo, content->data(), content->size()) != 0) {
    return std::unexpected(git_error("blob"));
  }
  // Git knows just two modes for regular files, so one execute bit of any kind is enough: 0744 is
  // stored as executable, 0644 as plain.
  b.mode = (st.st_mode & 0111) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
  return b;
}

// A staged entry that outlives the index it came from. `entry.path` is only a pointer and must
// point at `raw_path`, which owns the bytes; `path` is the UTF-8 form that is compared with the
// paths of the plan.
struct IndexSnapshot {
  std::string path;
  git_index_entry entry;
  std::string raw_path;
};

// Failures are written to plan.error, not returned, and the commits made before a failure stay.
// The checks for a working tree, conflicts and an identity come before the first commit, so when
// one of them fails nothing has changed.
void execute_plan(git_repository* repo, DistillPlan& plan) {
  const char* wd = git_repository_workdir(repo);
  if (!wd) {
    plan.error = "repository has no working tree";
    return;
  }
  const std::filesystem::path workdir = wd;
  git::Index index;
  if (git_repository_index(git::out_ptr(index), repo) != 0) {
    plan.error = fmt::format("cannot open index: {}", git_error("unknown error"));
    return;
  }
  // This has to come before the refresh at the end, which reads a plain tree into the index and
  // would wipe out the conflict stages.
  if (git_index_has_conflicts(index.get())) {
    plan.error = "the index has unresolved merge conflicts — resolve them first";
    return;
  }
  // Taken before the commits because git_index_read_tree below replaces the entries, and with them
  // the memory they point to.
  std::vector<IndexSnapshot> snapshot;
  for (std::size_t i = 0; i < git_index_entrycount(index.get()); ++i) {
    const git_index_entry* e = git_index_get_byindex(index.get(), i);
    if (!e) continue;
    IndexSnapshot s{json::utf8_lossy(e->path), *e, e->path};
    snapshot.push_back(std::move(s));
  }
  // Done only once the vector is complete: growth moves the elements, and a short string keeps its
  // bytes inside the object, so a pointer set earlier would dangle.
  for (auto& s : snapshot) s.entry.path = s.raw_path.c_str();
  // One signature serves as author and committer of every commit in the run, so they all carry the
  // same time.
  git::Signature sig;
  if (git_signature_default(git::out_ptr(sig), repo) != 0) {
    plan.error = "no committer identity configured — set git user.name and user.email";
    return;
  }
  git::Commit parent;
  {
    git::Object obj;
    // On a branch without commits this fails and `parent` stays null; the first group then becomes
    // a root commit.
    if (git_revparse_single(git::out_ptr(obj), repo, "HEAD^{commit}") == 0) {
      git_commit_lookup(git::out_ptr(parent), repo, git_object_id(obj.get()));
    }
  }
  // Paths whose state HEAD already holds after a group is done. Their old staged entries must not
  // be restored, or the index would undo the commit.
  std::set<std::string> touched;
  for (auto& group : plan.groups) {
    auto fail_group = [&](const std::string& why) {
      plan.error = fmt::format("commit failed for group \"{}\": {}", group.subject, why);
    };
    // A fresh index per group, filled from the parent's tree, keeps changes staged for other files
    // out of the commit and leaves the real index alone.
    git::Index mem;
    if (git_index_new(git::out_ptr(mem)) != 0) {
      fail_group(git_error("cannot make an index"));
      break;
    }
    git::Tree parent_tree;
    if (parent) {
      const int got = git_commit_tree(git::out_ptr(parent_tree), parent.get());
      if (got != 0 || git_index_read_tree(mem.get(), parent_tree.get()) != 0) {
        fail_group(git_error("cannot read the parent tree"));
        break;
      }
    }
    bool failed = false;
    for (const auto& f : group.files) {
      // The file is read now, not when the plan was made, so the commit gets what is on disk at
      // this moment.
      auto blob = blob_of(repo, workdir / f.path, f.path);
      if (!blob) {
        fail_group(blob.error().message);
        failed = true;
        break;
      }
      if (!*blob) {
        git_index_remove_bypath(mem.get(), f.path.c_str());
        continue;
      }
      // Only path, id and mode go into a tree, so the zeroed size and time fields do no harm here.
      git_index_entry e{};
      e.path = f.path.c_str();
      e.id = (*blob)->id;
      e.mode = (*blob)->mode;
      if (git_index_add(mem.get(), &e) != 0) {
        fail_group(git_error("cannot add to the index"));
        failed = true;
        break;
      }
    }
    if (failed) break;
    git_oid tree_id;
    // The in-memory index belongs to no repository, so the one that receives the tree objects has
    // to be named.
    if (git_index_write_tree_to(&tree_id, mem.get(), repo) != 0) {
      fail_group(git_error("cannot write the tree"));
      break;
    }
    // The group's files already match the parent, for instance because they were changed back
    // after the plan was made. The group keeps no commit id and is not counted, but its paths are
    // settled.
    if (parent && git_oid_equal(&tree_id, git_commit_tree_id(parent.get()))) {
      plan.notes.push_back(fmt::format("group \"{}\" no longer differs from HEAD — skipped (no empty commit)", group.subject));
      for (const auto& f : group.files) touched.insert(f.path);
      continue;
    }
    git::Tree tree;
    if (git_tree_lookup(git::out_ptr(tree), repo, &tree_id) != 0) {
      fail_group(git_error("cannot read the tree"));
      break;
    }
    git_oid commit_id;
    const git_commit* parents[1] = {parent.get()};
    // Naming "HEAD" moves the current branch. libgit2 refuses if the first parent is no longer its
    // tip, so a commit made by someone else meanwhile fails the group instead of being dropped
    // from the branch.
    if (git_commit_create(&commit_id, repo, "HEAD", sig.get(), sig.get(), nullptr, group.message.c_str(), tree.get(),
                          parent ? 1 : 0, parents) != 0) {
      fail_group(git_error("cannot commit"));
      break;
    }
    // Recorded before the lookup below, because the commit exists even if reading it back fails.
    group.commit = oid_text(commit_id);
    ++plan.committed;
    for (const auto& f : group.files) touched.insert(f.path);
    git::Commit made;
    if (git_commit_lookup(git::out_ptr(made), repo, &commit_id) != 0) {
      fail_group(git_error("cannot read the new commit"));
      break;
    }
    // The next group builds on this commit, so the groups form a straight line of history.
    parent = std::move(made);
  }

  // Also runs after a failure, so that the index agrees with the commits made so far. If every
  // group was skipped there is no new HEAD and the index is left as it is.
  if ((plan.committed > 0 || plan.error) && parent) {
    // The commits cannot fail any more at this point, so trouble here is a note, not an error.
    // Leaving before git_index_write keeps the index file on disk as it was.
    auto warn = [&] {
      plan.notes.push_back(
          fmt::format("warning: failed to refresh the index after committing: {}", git_error("unknown error")));
    };
    git::Tree head_tree;
    const int got = git_commit_tree(git::out_ptr(head_tree), parent.get());
    if (got != 0 || git_index_read_tree(index.get(), head_tree.get()) != 0) {
      warn();
      return;
    }
    for (const auto& s : snapshot) {
      if (touched.count(s.path)) continue;
      git::TreeEntry te;
      const int found = git_tree_entry_bypath(git::out_ptr(te), head_tree.get(), s.raw_path.c_str());
      // With the same id and mode, the tree just read has already put this entry in the index.
      // What remains is a staged change outside the committed groups, which is added back.
      if (found == 0 &&
          git_oid_equal(git_tree_entry_id(te.get()), &s.entry.id) &&
          static_cast<std::uint32_t>(git_tree_entry_filemode(te.get())) == s.entry.mode) {
        continue;
      }
      if (git_index_add(index.get(), &s.entry) != 0) {
        warn();
        return;
      }
    }
    if (git_index_write(index.get()) != 0) warn();
  }
}

std::string plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

std::string cross() { return term::bold(term::red("✗")); }

}  // namespace

Result<DistillPlan> distill(git_repository* repo, const Options& options) {
  // Both stay null in a repository without commits; the inventory then starts from an empty tree
  // and head_before stays unset.
  git::Commit base_commit;
  git::Tree base_tree;
  {
    git::Reference head;
    const int rc = git_repository_head(git::out_ptr(head), repo);
    if (rc == GIT_EUNBORNBRANCH || rc == GIT_ENOTFOUND) {
      // A repository without commits: everything is new.
    } else if (rc != 0) {
      return std::unexpected(git_error("cannot read HEAD"));
    } else {
      git::Object obj;
      if (git_reference_peel(git::out_ptr(obj), head.get(), GIT_OBJECT_COMMIT) != 0) {
        return std::unexpected(git_error("cannot peel HEAD"));
      }
      if (git_commit_lookup(git::out_ptr(base_commit), repo, git_object_id(obj.get())) != 0) {
        return std::unexpected(git_error("cannot read HEAD's commit"));
      }
      if (git_commit_tree(git::out_ptr(base_tree), base_commit.get()) != 0) {
        return std::unexpected(git_error("cannot read HEAD's tree"));
      }
    }
  }
  const char* wd = git_repository_workdir(repo);
  // Must precede the path built from `wd`, which cannot be made from a null pointer.
  if (git_repository_is_bare(repo) || !wd) return std::unexpected(std::string(kNoWorkTree));
  const std::filesystem::path workdir = wd;

  DistillPlan plan;
  auto files = inventory(repo, base_tree.get(), options.include_untracked, workdir, plan.notes);
  if (!files) return std::unexpected(files.error());
  // Groups refer to their intent by index into `rows`, so this same vector, unchanged, has to go
  // to cap_groups and compose_groups as well.
  std::vector<intent_log::IntentRow> rows = candidate_rows(zelk::repo::Layout(workdir).intent_log(), *files);
  const auto records = intent_records(rows);
  auto capped = cap_groups(group_by_intents(std::move(*files), records), options.max_groups, rows, plan.notes);

  // A JSON run only reports: it never commits, even without dry_run.
  plan.mode = options.dry_run || options.json ? "plan" : "execute";
  if (base_commit) plan.head_before = oid_text(*git_commit_id(base_commit.get()));
  plan.include_untracked = options.include_untracked;
  plan.max_groups = capped.limit;
  plan.groups = compose_groups(capped.groups, rows);
  if (plan.groups.empty() || plan.mode == "plan") return plan;
  execute_plan(repo, plan);
  return plan;
}

// Returns 1 if there is no repository, no plan, or a plan that failed on the way, otherwise 0.
// Failures before a plan exists go to `err`; one during execution is part of the listing and goes
// to `out`.
int run(const std::filesystem::path& cwd, const Options& options, std::ostream& out, std::ostream& err) {
  git::init();
  git::Repository repo;
  if (git_repository_open_ext(git::out_ptr(repo), cwd.c_str(), 0, nullptr) != 0) {
    err << fmt::format("{} not inside a git repository: {}", cross(), git_error("not found")) << "\n";
    return 1;
  }
  auto plan = distill(repo.get(), options);
  if (!plan) {
    err << cross() << " " << plan.error().message << "\n";
    return 1;
  }
  if (options.json) {
    try {
      out << json::dump_pretty(plan->to_json()) << "\n";
    } catch (const std::exception& e) {
      err << fmt::format("{} failed to serialize plan: {}", cross(), e.what()) << "\n";
      return 1;
    }
    out.flush();
    return plan->error ? 1 : 0;
  }
  if (plan->groups.empty()) {
    out << term::green("✓") << " Nothing to distill — the working tree is clean.\n";
    return 0;
  }
  std::size_t total_files = 0;
  for (const auto& g : plan->groups) total_files += g.files.size();
  const std::size_t n = plan->groups.size();
  out << "\n"
      << fmt::format("{} {} — {} group{} across {} file{}{}", term::bold("⚗️ "), term::bold(term::cyan("zelk distill")),
                     n, plural(n), total_files, plural(total_files),
                     plan->mode == "plan" ? term::dim(" (dry run — nothing committed)") : "")
      << "\n";
  for (std::size_t i = 0; i < n; ++i) {
    const auto& g = plan->groups[i];
    // Only a committed group has an id to show. In a dry run, and for a group that was skipped or
    // not reached, the dot stands in its place.
    const std::string marker = g.commit ? term::bold(term::green("✓")) + " " + term::yellow(g.commit->substr(0, 7))
                                        : term::dim("·");
    out << "\n" << fmt::format("{} [{}/{}] {}", marker, i + 1, n, term::bold(g.subject)) << "\n";
    for (const auto& f : g.files) {
      out << fmt::format("    {} {} {}", term::blue("•"), f.path, term::dim("— " + f.what)) << "\n";
    }
    if (g.intent) {
      out << fmt::format("    {} {}", term::bold("Why:"), term::dim(text::trim(g.intent->intent))) << "\n";
    }
  }
  for (const auto& note : plan->notes) out << "\n" << term::blue("ℹ") << " " << term::dim(note) << "\n";
  // Printed after the listing, so the ids above already show which groups made it.
  if (plan->error) {
    out << "\n" << cross() << " " << *plan->error << "\n";
    out << fmt::format("  {} {} group{} committed; the remaining changes are still dirty in your working tree — nothing "
                       "was lost.",
                       term::dim("↳"), plan->committed, plural(plan->committed))
        << "\n";
    out.flush();
    return 1;
  }
  if (plan->mode == "execute") {
    out << "\n"
        << fmt::format("{} Distilled {} commit{}; the working tree is clean.", term::bold(term::green("✓")),
                       plan->committed, plural(plan->committed))
        << "\n";
  }
  out.flush();
  return 0;
}

}  // namespace zelk::distill
