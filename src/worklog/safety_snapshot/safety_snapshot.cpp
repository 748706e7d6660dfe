/*
 * Saves a repository's commit and tracked edits under git refs, goes back to them later, and words
 * the outcome for the user. Taking picks a free id, names a stash commit if there are edits, then
 * creates the branch; restoring checks the id, saves the present edits, resets hard and applies
 * the saved stash. The two share no state but the repository's refs, so both build ref names from
 * the id with the same helpers.
 */
#include "worklog/safety_snapshot/safety_snapshot.hpp"

#include <fmt/format.h>

#include "zelk/proc.hpp"

namespace zelk::safety_snapshot {

namespace {

std::string trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string branch_of(std::string_view id) { return fmt::format("zelk/snapshot/{}", id); }
std::string worktree_ref_of(std::string_view id) { return fmt::format("refs/zelk/snapshots/{}/worktree", id); }

// A name this module could have given a snapshot: letters, digits, "_", "-" and "." without
// "..", not starting with "-" or ".". Anything else could be read by git as a revision
// (s1~1, s1@{0}, a..b, ../x) and would resolve to a commit that is no snapshot.
bool plain_id(std::string_view id) {
  if (id.empty() || id.front() == '-' || id.front() == '.' || id.find("..") != std::string_view::npos) return false;
  for (char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool exists(Git& git, std::string_view id) {
  if (!plain_id(id)) return false;
  // The doubled braces are fmt escapes: id s1 asks for zelk/snapshot/s1^{commit}, which resolves
  // only if the name leads to a commit.
  return git.run({"rev-parse", "--verify", "--quiet", fmt::format("{}^{{commit}}", branch_of(id))}).has_value();
}

// The stash commit of the uncommitted changes to tracked files, if there are any.
std::optional<std::string> stash_create(Git& git) {
  auto made = git.run({"stash", "create"});
  // On a clean tree git succeeds and prints nothing, so empty output means there is nothing to
  // keep.
  if (!made || made->empty()) return std::nullopt;
  return *made;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not replaced again. An empty search text would never end the loop.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

}  // namespace

Result<std::string> RealGit::run(const std::vector<std::string>& args) {
  proc::Command c;
  c.program = "git";
  c.args = {"-C", dir_.string()};
  c.args.insert(c.args.end(), args.begin(), args.end());
  auto out = proc::run(c);
  if (!out) return std::unexpected(fmt::format("spawn git: {}", out.error().message));
  if (out->success()) return trim(out->out);
  std::string err = trim(out->err);
  // When stderr is silent, stdout stands in. A quiet rev-parse that fails prints to neither, and
  // the error text is then empty.
  if (err.empty()) err = trim(out->out);
  return std::unexpected(err);
}

Result<Taken> take(Git& git, std::string_view requested_id, long pid) {
  std::string id(requested_id);
  if (exists(git, id)) {
    bool found = false;
    // With s1 and s1-2 taken, n = 2 is refused and n = 3 gives s1-3. The number goes after the
    // requested id, so suffixes do not pile up.
    for (int n = 2; n <= 99; ++n) {
      std::string candidate = fmt::format("{}-{}", requested_id, n);
      if (!exists(git, candidate)) {
        id = std::move(candidate);
        found = true;
        break;
      }
    }
    if (!found) id = fmt::format("{}-{}", requested_id, pid);
  }
  Taken taken;
  taken.id = id;
  taken.branch = branch_of(id);
  if (auto stash = stash_create(git)) {
    const std::string ref = worktree_ref_of(id);
    // git stash create leaves its commit without a ref; this one makes it findable by id and keeps
    // git's garbage collection from dropping it.
    if (auto kept = git.run({"update-ref", ref, *stash}); !kept) {
      return std::unexpected(fmt::format("could not keep your uncommitted work ({})", kept.error().message));
    }
    taken.worktree_ref = ref;
  }
  // The branch is the snapshot's last write, so a failure never leaves half a snapshot named.
  if (auto branched = git.run({"branch", taken.branch}); !branched) {
    return std::unexpected(fmt::format("could not create {}: {}", taken.branch, branched.error().message));
  }
  // The listing only informs the user, so if it fails the snapshot still counts as taken, with no
  // untracked names.
  if (auto listed = git.run({"ls-files", "--others", "--exclude-standard"})) {
    std::size_t start = 0;
    // An empty listing still gets one pass, whose blank line is skipped. For two names of one
    // letter the passes start at 0 and 2, and the second ends the loop because no newline follows.
    while (start <= listed->size()) {
      const auto end = listed->find('\n', start);
      const std::string line = trim(std::string_view(*listed).substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (!line.empty()) taken.untracked.push_back(line);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return taken;
}

// Gives the ref that now holds the uncommitted work, or an empty optional when there was none.
// Saving comes first because a hard reset discards tracked edits; if the ref cannot be written,
// the reset is not run.
Result<std::optional<std::string>> reset_keeping_work(Git& git, std::string_view target,
                                                                         std::string_view suffix) {
  std::optional<std::string> kept;
  if (auto stash = stash_create(git)) {
    const std::string ref = fmt::format("refs/zelk/before-restore/{}", suffix);
    if (auto saved = git.run({"update-ref", ref, *stash}); !saved) {
      return std::unexpected(
          fmt::format("refusing to reset: your uncommitted work could not be saved first ({})", saved.error().message));
    }
    kept = ref;
  }
  // This moves the checked-out branch itself to the target instead of switching to another branch.
  if (auto reset = git.run({"reset", "--hard", std::string(target)}); !reset) {
    return std::unexpected(fmt::format("reset failed, nothing was lost: {}", reset.error().message));
  }
  return kept;
}

Result<Restored> restore(Git& git, std::string_view id, std::string_view suffix) {
  if (!exists(git, id)) {
    return std::unexpected(fmt::format("no snapshot {} — `git branch --list 'zelk/snapshot/*'` lists them", id));
  }
  Restored restored;
  restored.branch = branch_of(id);
  auto kept = reset_keeping_work(git, restored.branch, suffix);
  // The helper speaks of a reset, so its refusal is reworded for this command; its text for a
  // failed reset lacks the phrase.
  if (!kept) return std::unexpected(replace_all(kept.error().message, "refusing to reset", "refusing to restore"));
  restored.kept_ref = *kept;
  const std::string ref = worktree_ref_of(id);
  // take writes this ref only when there were edits; without it reapplied and left_in both stay
  // unset. A failed apply still returns success, because the reset is done and the ref keeps the
  // edits.
  if (git.run({"rev-parse", "--verify", "--quiet", ref})) {
    if (git.run({"stash", "apply", ref})) {
      restored.reapplied = true;
    } else {
      restored.left_in = ref;
    }
  }
  return restored;
}

std::vector<std::string> taken_lines(const Taken& taken) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format("Saved as {}.", taken.branch));
  if (taken.worktree_ref) {
    lines.push_back(fmt::format(
        "Your uncommitted edits to files git knows about are saved too, in {0} — `git stash apply {0}` brings them "
        "back on their own.",
        *taken.worktree_ref));
  } else {
    lines.emplace_back("Nothing was uncommitted in the files git knows about, so there was nothing else to keep.");
  }
  if (!taken.untracked.empty()) {
    std::string names;
    for (std::size_t i = 0; i < taken.untracked.size() && i < 3; ++i) {
      if (i) names += ", ";
      names += taken.untracked[i];
    }
    if (taken.untracked.size() > 3) names = fmt::format("{} and {} more", names, taken.untracked.size() - 3);
    lines.push_back(fmt::format(
        "{} file(s) git has never been told about are not in the snapshot — they stay where they are, and coming "
        "back here will not remove them: {}",
        taken.untracked.size(), names));
  }
  lines.push_back(fmt::format("To come back here: zelk restore {}", taken.id));
  return lines;
}

std::vector<std::string> restored_lines(const Restored& restored) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format("Back to {}.", restored.branch));
  if (restored.reapplied) lines.emplace_back("The edits that were uncommitted at snapshot time are back in the tree.");
  if (restored.left_in) {
    lines.push_back(fmt::format(
        "The snapshot's uncommitted edits did not reapply cleanly and were left alone — they are in {}.",
        *restored.left_in));
  }
  if (restored.kept_ref) {
    lines.push_back(fmt::format("What you had uncommitted a moment ago is not gone: `git stash apply {}`.",
                                *restored.kept_ref));
  } else {
    lines.emplace_back("You had nothing uncommitted, so nothing of yours was replaced.");
  }
  return lines;
}

}  // namespace zelk::safety_snapshot
