// Loop task worktrees over the `git` program.

#include "work/loop_worktree/loop_worktree.hpp"

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <system_error>
#include <vector>

#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk_loop/worktree_name.hpp"

namespace zelk::loop_worktree {

namespace stdfs = std::filesystem;

namespace {

// The outcome of one git call. While `started` is false only start_error has meaning and the code
// stays -1, so callers that tell the two failures apart must look at `started` first.
struct Git {
  bool started = false;
  std::string start_error;
  int code = -1;
  std::string out, err;
  bool ok() const { return started && code == 0; }
};

Git git(const stdfs::path& root, std::vector<std::string> args) {
  proc::Command c;
  c.program = "git";
  // `-C` makes git work in the given checkout whatever this process's working directory is.
  c.args = {"-C", root.string()};
  c.args.insert(c.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  Git g;
  auto r = proc::run(c);
  if (!r) {
    g.start_error = fmt::format("spawn git: {}", r.error().message);
    return g;
  }
  g.started = true;
  g.code = r->exit_code;
  g.out = std::move(r->out);
  g.err = std::move(r->err);
  return g;
}

// Git's own words for a failed step: its standard error unless blank, else
// its standard output; "spawn git: ..." when it never ran.
std::string said(const Git& g) {
  if (!g.started) return g.start_error;
  return zelk::text::trim_ascii(g.err).empty() ? g.out : g.err;
}

// 64-bit FNV-1a cut to its low 32 bits. The result depends on the bytes alone, so the same id
// gives the same fallback name in every run; the unsigned loop variable keeps bytes above 0x7F
// from being sign-extended into the hash.
std::uint32_t fnv1a_low(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return static_cast<std::uint32_t>(h);
}

// Turns each run of other characters into one dash: `Fix login: v2` becomes `fix-login-v2`. Bytes
// outside ASCII count as such characters, so an id without an ASCII letter or digit gives an empty
// result, which name_for must handle.
std::string id_slug(std::string_view id) {
  std::string out;
  bool gap = false;
  for (char c : zelk::text::to_lower(id)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalnum(u)) {
      if (gap) out += '-';
      gap = false;
      out += c;
    } else {
      gap = true;
    }
  }
  if (gap) out += '-';
  // The cut comes before the dashes are trimmed, so one that lands right after a dash leaves no
  // dash at the end. The text is pure ASCII here, so no character is split.
  if (out.size() > 32) out.resize(32);
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

// The full ref name keeps a tag or a remote branch of the same name from matching. A git that
// cannot run also gives false.
bool branch_exists(const stdfs::path& root, std::string_view branch) {
  return git(root, {"show-ref", "--verify", "--quiet", fmt::format("refs/heads/{}", branch)}).ok();
}

// Git keeps MERGE_HEAD only while a merge is unfinished.
bool merge_in_progress(const stdfs::path& root) {
  return git(root, {"rev-parse", "-q", "--verify", "MERGE_HEAD"}).ok();
}

// Recognises git's refusal to merge over uncommitted edits, the one failure that merge_back
// answers by parking them. The phrases must be lower case, because the text is lowered before the
// search.
bool dirty_refusal(const std::string& text) {
  const std::string low = zelk::text::to_lower_ascii(text);
  for (std::string_view phrase : {"would be overwritten by merge", "would be overwritten by checkout",
                                  "please commit your changes or stash them", "your local changes to the following files"})
    if (low.find(phrase) != std::string::npos) return true;
  return false;
}

// A merge that stopped half-way is aborted so the checkout is left as it
// was; the error then says so and names the branch kept for the user.
Result<void> settle_failed_merge(const stdfs::path& root, std::string_view branch, std::string text) {
  // Without a merge in progress there is nothing to abort, and git's words go back without the
  // conflict reason.
  if (!merge_in_progress(root)) return fail(std::move(text));
  const Git abort = git(root, {"merge", "--abort"});
  // The conflicts first, on one line: callers show the first line alone.
  std::vector<std::string> conflicts;
  // Git prints these lines on standard output, which `said` passes on when standard error is
  // blank.
  for (auto line : zelk::text::split_lines(text))
    if (auto t = zelk::text::trim_ascii(line); t.starts_with("CONFLICT")) conflicts.emplace_back(t);
  std::string message = fmt::format("{} — the merge was aborted; the work is kept on branch {}",
                                    conflicts.empty() ? std::string("the merge stopped on conflicts")
                                                      : zelk::text::join(conflicts, "; "),
                                    branch);
  if (!abort.ok())
    message += fmt::format(" (git could not abort it: {})", zelk::text::trim_ascii(said(abort)));
  // Git's whole text follows the summary line, and the reason lets callers tell a conflict from
  // other failures without reading the message.
  return fail(message + "\n" + text, Reason::conflict);
}

}  // namespace

std::pair<stdfs::path, std::string> paths_for(const stdfs::path& root, std::string_view name) {
  // A root ending in a slash has an empty last component, so such endings are stripped until a
  // name or the file system root is left.
  stdfs::path base = root;
  while (!base.empty() && base.filename().empty() && base != base.root_path()) base = base.parent_path();
  // The worktree sits beside the checkout, not inside it: `/srv/app` with the name `fix` gives
  // `/srv/app-zelk-loop-fix` and the branch `loop/fix`. A root without a usable parent, such as
  // `/` or a bare relative name, falls back to `/tmp`.
  const stdfs::path parent = base.has_parent_path() && base.parent_path() != base ? base.parent_path() : stdfs::path("/tmp");
  std::string word = base.filename().string();
  if (word.empty() || !json::is_valid_utf8(word)) word = "repo";
  return {parent / fmt::format("{}-zelk-loop-{}", word, name), fmt::format("loop/{}", name)};
}

// Tries the label first, then the task id, and last a hash of the id, so the base is never empty
// when it goes to `unique`.
std::string name_for(const stdfs::path& root, std::string_view task_id, const std::optional<std::string>& label) {
  std::string base;
  if (label)
    if (auto slug = zelk_loop::worktree_name::from_label(*label)) base = *slug;
  if (base.empty()) base = id_slug(task_id);
  if (base.empty()) base = fmt::format("id-{:08x}", fnv1a_low(task_id));
  // A candidate is taken when either its path or its branch exists, since `create` needs both to
  // be new.
  return zelk_loop::worktree_name::unique(base, [&](std::string_view candidate) {
    auto [path, branch] = paths_for(root, candidate);
    std::error_code ec;
    // The link itself is examined, so a dangling symbolic link also counts as taken, as does a
    // path whose status cannot be read.
    return stdfs::symlink_status(path, ec).type() != stdfs::file_type::not_found || branch_exists(root, branch);
  });
}

Result<LoopWorktree> create(const stdfs::path& root, std::string_view task_id, const std::optional<std::string>& label,
                            const std::optional<std::string>& base) {
  const std::string name = name_for(root, task_id, label);
  auto [path, branch] = paths_for(root, name);
  std::error_code ec;
  // Looked at again because another process may have made the path since the name was chosen.
  if (stdfs::symlink_status(path, ec).type() != stdfs::file_type::not_found)
    return fail(fmt::format("loop worktree path already exists: {} (skipping parallel run for task '{}')",
                            path.string(), task_id));
  std::vector<std::string> args = {"worktree", "add", "-q", "-b", branch, path.string()};
  // Without a base, git starts the new branch at the HEAD of the root checkout.
  if (base) args.push_back(*base);
  const Git added = git(root, std::move(args));
  if (!added.started) return fail(added.start_error);
  if (added.code != 0) return fail(added.err);
  return LoopWorktree{path, branch};
}

// `--no-ff` records a merge commit even where a fast-forward would do, and `--no-edit` keeps git
// from opening an editor. Unlike merge_back, this neither parks edits nor aborts, so a conflicted
// merge stays in the checkout.
Result<void> run_merge(const stdfs::path& root, std::string_view branch) {
  const Git merged = git(root, {"merge", "--no-ff", "--no-edit", std::string(branch)});
  if (merged.ok()) return {};
  return fail(said(merged));
}

// One line per entry, with the stash reference, commit id and subject separated by tabs, as
// find_parked expects.
std::string stash_list(const stdfs::path& root) {
  return git(root, {"stash", "list", "--format=%gd%x09%H%x09%gs"}).out;
}

// Returns the stash reference and the commit id. The label is searched for inside the subject
// because git puts a prefix before it: `On main: parked 17` matches `parked 17`.
std::optional<std::pair<std::string, std::string>> find_parked(std::string_view listing, std::string_view label) {
  for (auto line : zelk::text::split_lines(listing)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> fields;
    for (std::size_t at = 0;;) {
      const auto tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
      if (tab == std::string_view::npos) break;
      at = tab + 1;
    }
    // A line without both a reference and a commit id cannot name an entry.
    if (fields.size() < 2) continue;
    const std::string_view subject = fields.size() > 2 ? std::string_view(fields[2]) : std::string_view();
    if (subject.find(label) != std::string_view::npos) return std::pair{std::string(fields[0]), std::string(fields[1])};
  }
  return std::nullopt;
}

// Merges directly first and touches the user's edits only when git refuses because of them; then
// it parks them, merges again and puts them back. An empty optional means the merge landed with
// nothing to tell, and a string is a notice that the merge landed but the edits did not come back.
Result<std::optional<std::string>> merge_back(const repo::Context& ctx, const stdfs::path& root,
                                              const LoopWorktree& worktree, const MergeBackOptions& options) {
  // A stopped merge is aborted, or left as git left it with git's whole report.
  auto stopped = [&](const Git& g) -> Result<void> {
    if (!g.started) return fail(g.start_error);
    if (!options.abort_on_conflict) return fail(g.out + g.err);
    return settle_failed_merge(root, worktree.branch, said(g));
  };
  auto merge_once = [&] { return git(root, {"merge", "--no-ff", "--no-edit", worktree.branch}); };
  const Git first = merge_once();
  if (first.ok()) return std::optional<std::string>();
  if (!first.started || !dirty_refusal(said(first))) {
    if (auto settled = stopped(first); !settled) return std::unexpected(std::move(settled.error()));
    return std::optional<std::string>();
  }
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(ctx.now().time_since_epoch()).count();
  // The time sets this entry apart from ones parked earlier under the same words; a clock before
  // the epoch counts as 0.
  const std::string label = fmt::format("{} {}", options.park_label, nanos < 0 ? 0 : nanos);
  // `.zelk/` stays where it is: other processes' leases, records and intents
  // are written there while the merge runs.
  const Git pushed = git(root, {"stash", "push", "--include-untracked", "-m", label, "--", ".", ":(exclude).zelk"});
  if (!pushed.started) return fail(pushed.start_error);
  if (pushed.code != 0) return fail(pushed.err);
  auto merge_again = [&]() -> Result<void> {
    const Git again = merge_once();
    if (again.ok()) return {};
    return stopped(again);
  };
  // Git exits with 0 here without making an entry, so there is nothing to find or restore
  // afterwards.
  if (pushed.out.find("No local changes to save") != std::string::npos) {
    if (auto again = merge_again(); !again) return std::unexpected(std::move(again.error()));
    return std::optional<std::string>();
  }
  // Found by label and not taken to be the newest, since another process may have stashed
  // something in between.
  const auto parked = find_parked(stash_list(root), label);
  if (!parked)
    return fail(fmt::format("parked your uncommitted work on the stash as \"{}\" but could not find it again; the merge "
                            "was not attempted and nothing was lost — restore it with `git stash list`",
                            label));
  // The commit id stays the same, while `stash@{n}` shifts whenever an entry is added or dropped.
  const std::string commit = parked->second;
  // The result is held back, because the edits must also return after a merge that failed and was
  // aborted.
  auto merged = merge_again();
  // A merge left for the user to resolve keeps the edits parked: applying
  // them onto its conflicts would mix the two.
  if (!merged && !options.abort_on_conflict)
    return fail(merged.error().message + "\nyour uncommitted edits are parked on the stash (`git stash list`)");
  std::optional<std::string> notice;
  // What was staged goes back into the index; when the index cannot take it
  // over the merged work git changes nothing, and the edits come back unstaged.
  Git applied = git(root, {"stash", "apply", "-q", "--index", commit});
  // Only a complaint that names `--index` is retried; other failures leave the entry on the stash
  // and become the notice.
  if (applied.started && applied.code != 0 && applied.err.find("--index") != std::string::npos)
    applied = git(root, {"stash", "apply", "-q", commit});
  if (applied.ok()) {
    // Dropping needs a current `stash@{n}`, so the list is read again, and comparing the commit id
    // keeps a different entry from being dropped.
    if (auto now = find_parked(stash_list(root), label); now && now->second == commit)
      (void)git(root, {"stash", "drop", "-q", now->first});  // a drop that fails leaves a spare copy, nothing lost
  } else {
    notice = applied.started ? fmt::format("your parked changes are still on the stash as \"{}\" — {}", label,
                                           zelk::text::trim_ascii(applied.err))
                             : applied.start_error;
  }
  if (!merged) return std::unexpected(std::move(merged.error()));
  return notice;
}

// The worktree goes first, because git will not delete a branch that is checked out in one.
// `--force` and `-D` also discard uncommitted and unmerged work, so whatever is worth keeping must
// be merged before the call.
Result<void> discard(const stdfs::path& root, const LoopWorktree& worktree, const DiscardOptions& options) {
  const Git removed = git(root, {"worktree", "remove", "--force", worktree.path.string()});
  std::optional<std::string> failure;
  if (!removed.started) failure = removed.start_error;
  else if (removed.code != 0) failure = std::string(zelk::text::trim_ascii(removed.err));
  std::optional<std::string> branch_failure;
  // Tried even when the folder could not be removed, and its failure is kept apart so that the
  // worktree's is reported first.
  if (!options.keep_branch) {
    const Git deleted = git(root, {"branch", "-D", worktree.branch});
    if (!deleted.started) branch_failure = deleted.start_error;
    else if (deleted.code != 0) branch_failure = std::string(zelk::text::trim_ascii(deleted.err));
  }
  if (failure) {
    // A folder that is gone leaves git's record of it; pruning drops that.
    (void)git(root, {"worktree", "prune"});
    if (options.git_words_only) return fail(*failure);
    return fail(fmt::format("failed to remove loop worktree {}: {}", worktree.path.string(), *failure));
  }
  if (branch_failure && options.branch_must_go) return fail(*branch_failure);  // otherwise a branch already gone is no failure
  return {};
}

}  // namespace zelk::loop_worktree
