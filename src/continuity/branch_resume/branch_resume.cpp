/*
 * Resumes work on a branch in one pass that stops at the first obstacle. resume_branch opens the
 * repository, asks dirty whether anything would be at risk, and calls switch_to only when
 * current_branch reports another name. Helpers that can fail hand their error back and
 * resume_branch returns it as it stands, while show_session and show_context only write to the
 * stream. The status check has to come before the checkout, so that a refusal leaves HEAD and the
 * files where they were.
 */
#include "continuity/branch_resume/branch_resume.hpp"

#include <git2.h>

#include <fmt/format.h>

#include "guard/staged_index/staged_index.hpp"
#include "intent/why/paint.hpp"
#include "session/session_age/session_age.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/git.hpp"

namespace zelk::branch_resume {

namespace {

using StatusList = std::unique_ptr<git_status_list, decltype(&git_status_list_free)>;

// Whether any entry is changed: staged, modified, deleted, renamed or
// untracked. Ignored files do not count.
Result<bool> dirty(git_repository* repo) {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // Flags set here are the whole request: ignored files are not asked for, and files inside an
  // untracked directory are listed singly.
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  git_status_list* raw = nullptr;
  if (git_status_list_new(&raw, repo, &opts) != 0) return std::unexpected(git::last_error("cannot list the status"));
  // Takes ownership at once, so the early return inside the loop frees the list too.
  StatusList list(raw, &git_status_list_free);
  const std::size_t n = git_status_list_entrycount(list.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    // The status is a set of bits, so the ignored bit is tested with a mask, not by equality. The
    // first entry that counts settles the answer.
    if (e && e->status != GIT_STATUS_CURRENT && (e->status & GIT_STATUS_IGNORED) == 0) return true;
  }
  return false;
}

// The short name of the branch HEAD points at; nothing when HEAD does not read.
std::optional<std::string> current_branch(git_repository* repo) {
  git::Reference head;
  // A repository without a commit has no branch to read, so this fails and gives nothing. A
  // detached HEAD does read, but its short name is "HEAD", which sends the caller on to the switch
  // as well.
  if (git_repository_head(git::out_ptr(head), repo) != 0) return std::nullopt;
  const char* name = git_reference_shorthand(head.get());
  if (!name) return std::nullopt;
  // Copied because the name belongs to the reference, which is released on return.
  return std::string(name);
}

// Updates the files first and moves HEAD second. The checkout compares against the tree HEAD
// points at, so with HEAD moved first the old files would look like local edits and be left in
// place. If the checkout fails, HEAD still names the old branch.
Result<void> switch_to(git_repository* repo, std::string_view branch) {
  // The full name ties the lookup to local branches: "main" becomes "refs/heads/main", so a tag
  // called main is not taken instead.
  const std::string ref = fmt::format("refs/heads/{}", branch);
  git::Object target;
  if (git_revparse_single(git::out_ptr(target), repo, ref.c_str()) != 0) {
    return fail(fmt::format("Branch '{}' not found. Check with: git branch -a", branch));
  }
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  // The safe strategy makes a conflict with local content fail the call instead of overwriting it.
  opts.checkout_strategy = GIT_CHECKOUT_SAFE;
  if (git_checkout_tree(repo, target.get(), &opts) != 0) return std::unexpected(git::last_error("checkout failed"));
  if (git_repository_set_head(repo, ref.c_str()) != 0) return std::unexpected(git::last_error("cannot move HEAD"));
  return {};
}

void show_session(const session::AgentSession& s, std::ostream& out, const why::Paint& p) {
  out << "    " << p.cyan("●") << " " << p.bold(s.session_id) << " — " << p.cyan(s.agent_id) << " ("
      << s.files_touched.size() << " files, " << s.checkpoint_count << " checkpoints)\n";
  out << "      " << p.dim("↳") << " \"" << (s.first_prompt ? p.italic(*s.first_prompt) : "(no prompt recorded)")
      << "\"\n";
  if (s.summary) {
    out << "      " << p.dim("↳") << " Intent: " << s.summary->intent << "\n";
    out << "      " << p.dim("↳") << " Outcome: " << s.summary->outcome << "\n";
    // The heading is left out along with an empty list, so it never stands alone.
    if (!s.summary->open_items.empty()) {
      out << "      " << p.dim("↳") << " Open items:\n";
      for (const auto& item : s.summary->open_items) out << "        - " << item << "\n";
    }
  }
  out << "\n";
}

// The condensed transcript's first lines, and a count of the rest.
void show_context(std::string_view condensed, std::ostream& out, const why::Paint& p) {
  // The lines are views into the caller's text, which must outlive this call. Blank lines inside
  // the text are kept, but a final newline adds none: "a\nb\n" gives two lines.
  std::vector<std::string_view> lines;
  while (!condensed.empty()) {
    const std::size_t end = condensed.find('\n');
    std::string_view line = condensed.substr(0, end);
    // Without a newline the rest is the last line, and emptying the view ends the loop.
    condensed = end == std::string_view::npos ? std::string_view{} : condensed.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  if (lines.empty()) return;
  out << "  " << p.bold("📝") << " Last session context (condensed):\n\n";
  for (std::size_t i = 0; i < lines.size() && i < kContextLines; ++i) out << "    " << p.dim(lines[i]) << "\n";
  // The test also keeps the unsigned subtraction from wrapping. With 16 lines, 15 are printed and
  // "1 more lines" is reported.
  if (lines.size() > kContextLines) {
    out << "    " << p.dim("↳") << " ... (" << lines.size() - kContextLines << " more lines)\n";
  }
}

}  // namespace

Result<void> resume_branch(const repo::Context& context, std::string_view branch, std::uint32_t pid,
                           std::ostream& out, bool colour) {
  const why::Paint p{colour};
  out << "\n" << p.bold("🔄") << " " << p.bold(fmt::format("Resuming work on branch: {}", branch)) << "\n\n";
  auto repo = open_repo(context.cwd, context.var("GIT_INDEX_FILE"), colour);
  if (!repo) return std::unexpected(repo.error());
  auto changed = dirty(repo->get());
  if (!changed) return std::unexpected(changed.error());
  if (*changed) {
    out << "  " << p.yellow("⚠") << " You have uncommitted changes. Commit or stash them first.\n";
    out << "  " << p.dim("↳") << " Run: " << p.cyan("git stash") << " or " << p.cyan("git commit") << "\n";
    return {};
  }
  // An empty optional compares unequal to any name, so an unreadable HEAD leads to a switch
  // attempt.
  if (current_branch(repo->get()) != branch) {
    out << "  " << p.dim("↳") << " Switching to branch " << p.cyan(branch) << "...\n";
    // Flushed so that the notice is out before the checkout, which may take a while or fail.
    out.flush();
    auto switched = switch_to(repo->get(), branch);
    if (!switched) return switched;
    out << "  " << p.bold_green("✓") << " Switched to " << p.cyan(branch) << "\n";
  }

  if (auto merged = session_age::detect_squash_merge(context, branch)) {
    // Both views below point into the message held by merged, which lives until the end of this
    // block. Only its first line is shown: "Add login\r\n\nDetails" is printed as "Add login".
    const std::string_view message(*merged);
    const std::string_view first = message.substr(0, message.find('\n'));
    const std::string_view line = !first.empty() && first.back() == '\r' ? first.substr(0, first.size() - 1) : first;
    out << "  " << p.blue("ℹ") << " Branch '" << p.cyan(branch) << "' was previously squash-merged:\n";
    out << "    " << p.dim("↳") << " \"" << p.dim(line.empty() ? std::string_view("(no message)") : line) << "\"\n";
    out << "    " << p.dim("↳") << " This session will be linked to the previous merge.\n\n";
  }

  const session::SessionDerudur store(context, pid);
  const auto sessions = store.resume_branch(branch);
  if (sessions.empty()) {
    out << "\n  " << p.dim("↳") << " No previous sessions found on this branch.\n";
    out << "  " << p.dim("↳") << " Starting fresh. Use your AI agent normally — Zelk will track it.\n";
    return {};
  }
  out << "\n  " << p.bold("📋") << " Found " << sessions.size() << " previous session(s) on this branch:\n\n";
  for (const auto& s : sessions) show_session(s, out, p);
  // The return above for an empty list is what makes front() valid here.
  show_context(store.condense_transcript(sessions.front().session_id), out, p);
  return {};
}

}  // namespace zelk::branch_resume
