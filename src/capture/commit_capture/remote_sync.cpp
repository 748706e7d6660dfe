/*
 * Carries checkpoint notes over to rewritten commits and exchanges checkpoint refs with a remote.
 * push_checkpoints runs rounds of attempt, each of which lists the remote's two refs, fetches
 * those present to temporary names, unites them into the local refs and pushes the result. The
 * network steps run the git program, while refs are read and united through libgit2 on the same
 * repository. The two run_ functions turn errors into text on a stream and an exit status.
 */
#include "capture/commit_capture/remote_sync.hpp"

#include <git2.h>

#include <chrono>
#include <fmt/format.h>

#include "capture/commit_capture/shadow_branch.hpp"
#include "code/checkpoint/store.hpp"
#include "zelk/git.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk::commit_capture {

namespace stdfs = std::filesystem;

namespace {

// Where a fetch puts the remote's refs while they are united; removed after.
constexpr std::string_view kIncomingNotes = "refs/zelk/incoming/notes";
constexpr std::string_view kIncomingShadow = "refs/zelk/incoming/checkpoints";
// Network steps get this long; a hook must never hang a push.
constexpr std::chrono::seconds kNetworkBound{120};
// A teammate pushing at the same moment makes our push lose the race; the
// fetch, union and push are tried again this many times in all.
constexpr int kAttempts = 3;

// Abbreviated ids and upper-case digits are refused; only the full lower-case hex form passes.
bool full_id(std::string_view s) {
  if (s.size() != GIT_OID_HEXSZ) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<proc::Output> git_run(const stdfs::path& cwd, std::vector<std::string> args) {
  proc::Command cmd;
  cmd.program = "git";
  cmd.args = std::move(args);
  cmd.cwd = cwd;
  cmd.timeout = kNetworkBound;
  return proc::run(cmd);
}

// Picks the first reason that says something: the timeout, then git's trimmed error output, then
// the exit status, so the message is not left blank when git fails silently.
std::string git_words(const proc::Output& out) {
  if (out.timed_out) return fmt::format("no answer within {} seconds", kNetworkBound.count());
  std::string text{text::trim(out.err)};
  if (text.empty()) text = fmt::format("git ended with status {}", out.exit_code);
  return text;
}

bool has_ref(git_repository* repo, std::string_view name) {
  git::Reference ref;
  return git_reference_lookup(git::out_ptr(ref), repo, std::string(name).c_str()) == 0;
}

// A missing ref and one that does not lead to a commit give the same empty answer, on which
// attempt skips that union.
std::optional<std::string> ref_target(git_repository* repo, std::string_view name) {
  git::Reference ref;
  git::Object obj;
  if (git_reference_lookup(git::out_ptr(ref), repo, std::string(name).c_str()) != 0) return std::nullopt;
  if (git_reference_peel(git::out_ptr(obj), ref.get(), GIT_OBJECT_COMMIT) != 0) return std::nullopt;
  char hex[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(hex, sizeof hex, git_object_id(obj.get()));
  return std::string(hex);
}

void drop_ref(git_repository* repo, std::string_view name) {
  // A leftover incoming ref is replaced by the next fetch; nothing depends on its removal.
  if (git_reference_remove(repo, std::string(name).c_str()) != 0) git_error_clear();
}

// One round: fetch what the remote has, unite, push.
Result<void> attempt(const stdfs::path& cwd, git_repository* repo, std::string_view remote, bool& raced) {
  raced = false;
  const std::string notes(checkpoint::kNotesRef), shadow(shadow_branch::kShadowRef);
  auto listed = git_run(cwd, {"ls-remote", "--refs", std::string(remote), notes, shadow});
  if (!listed) return std::unexpected(listed.error());
  if (!listed->success()) return fail(fmt::format("cannot read {}: {}", remote, git_words(*listed)));
  std::vector<std::string> fetch = {"fetch", "--no-tags", "--no-write-fetch-head", "--quiet", std::string(remote)};
  // Each line is an id, a tab and a ref name. The whole name is compared because ls-remote's
  // patterns also match longer refs that merely end in them.
  for (auto line : text::split_lines(listed->out)) {
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const auto name = line.substr(tab + 1);
    // The leading "+" lets the fetch overwrite an incoming ref even when the new commit does not
    // descend from the old one.
    if (name == notes) fetch.push_back("+" + notes + ":" + std::string(kIncomingNotes));
    if (name == shadow) fetch.push_back("+" + shadow + ":" + std::string(kIncomingShadow));
  }
  // Five words are the fixed part, so more means a refspec was added. Without one, git would fetch
  // whatever the remote's configuration names.
  if (fetch.size() > 5) {
    auto fetched = git_run(cwd, fetch);
    if (!fetched) return std::unexpected(fetched.error());
    if (!fetched->success()) return fail(fmt::format("cannot fetch checkpoints from {}: {}", remote, git_words(*fetched)));
  }
  // The incoming ref is dropped before the result is looked at, so a failed union does not leave
  // it behind.
  if (auto theirs = ref_target(repo, kIncomingNotes)) {
    checkpoint::CheckpointStore store(repo);
    auto united = store.unite_notes(*theirs);
    drop_ref(repo, kIncomingNotes);
    if (!united) return fail(fmt::format("cannot unite the checkpoint notes of {}: {}", remote, united.error().message));
  }
  if (auto theirs = ref_target(repo, kIncomingShadow)) {
    auto united = shadow_branch::unite_shadow(repo, *theirs);
    drop_ref(repo, kIncomingShadow);
    if (!united) return fail(fmt::format("cannot unite the checkpoint branch of {}: {}", remote, united.error().message));
  }
  // --no-verify keeps this push from starting the pre-push hook again, which is where
  // push_checkpoints is called from.
  std::vector<std::string> push = {"push", "--no-verify", "--quiet", std::string(remote)};
  // The refspecs carry no "+": a remote that moved since the fetch refuses the push instead of
  // losing what was added there.
  for (const auto& name : {notes, shadow})
    if (has_ref(repo, name)) push.push_back(name + ":" + name);
  // Only the four fixed words: there is no ref to send, and a push without a refspec would follow
  // the user's push settings.
  if (push.size() == 4) return {};
  auto pushed = git_run(cwd, push);
  if (!pushed) return std::unexpected(pushed.error());
  if (!pushed->success()) {
    // Any refusal by git counts as a lost race, as the exit status does not tell the reasons
    // apart. A timeout does not, so the long wait is not repeated.
    raced = !pushed->timed_out;
    return fail(fmt::format("cannot push checkpoints to {}: {}", remote, git_words(*pushed)));
  }
  return {};
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> parse_rewritten(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto line : text::split_lines(input)) {
    const std::string_view t = text::trim(line);
    if (t.empty()) continue;
    const auto sp = t.find(' ');
    // A line of one word has no blank: it becomes old_id whole, and the empty new_id then fails
    // full_id.
    const std::string_view old_id = t.substr(0, sp);
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : t.substr(sp + 1);
    const std::string_view new_id = rest.substr(0, rest.find(' '));
    if (!full_id(old_id) || !full_id(new_id))
      return fail(fmt::format("not a pair of commit ids: {}", text::debug_quoted(t)), Reason::usage);
    out.emplace_back(std::string(old_id), std::string(new_id));
  }
  return out;
}

int run_carry_notes(const stdfs::path& cwd, std::string_view input, std::ostream& err) {
  git::init();
  auto pairs = parse_rewritten(input);
  // The input is parsed whole before the repository is opened, so one bad line means no notes are
  // carried for any pair.
  if (!pairs) {
    err << "Zelk: checkpoint notes were not carried to the rewritten commits: " << pairs.error().message << "\n";
    return 1;
  }
  git::Repository repo;
  if (git_repository_open_ext(git::out_ptr(repo), cwd.c_str(), 0, nullptr) != 0) {
    err << "Error: " << git::last_error_text("not a git repository") << "\n";
    return 1;
  }
  checkpoint::CheckpointStore store(repo.get());
  if (auto carried = store.carry_notes(*pairs); !carried) {
    err << "Zelk: checkpoint notes were not carried to the rewritten commits: " << carried.error().message << "\n";
    return 1;
  }
  return 0;
}

Result<void> push_checkpoints(const stdfs::path& cwd, std::string_view remote) {
  git::init();
  // A name starting with "-" would be read by git as an option rather than a remote.
  if (remote.empty() || remote.starts_with('-')) return fail("no remote to push checkpoints to", Reason::usage);
  git::Repository repo;
  if (git_repository_open_ext(git::out_ptr(repo), cwd.c_str(), 0, nullptr) != 0)
    return std::unexpected(git::last_error("not a git repository"));
  const std::string notes(checkpoint::kNotesRef), shadow(shadow_branch::kShadowRef);
  // With neither ref here there is nothing to send, and the remote is not contacted at all.
  if (!has_ref(repo.get(), notes) && !has_ref(repo.get(), shadow)) return {};
  Result<void> last;
  // Success or an error other than a lost race ends the loop at once. After three lost races the
  // error of the third is returned.
  for (int i = 0; i < kAttempts; ++i) {
    bool raced = false;
    last = attempt(cwd, repo.get(), remote, raced);
    if (last || !raced) break;
  }
  return last;
}

int run_push_checkpoints(const stdfs::path& cwd, std::string_view remote, std::ostream& err) {
  if (auto pushed = push_checkpoints(cwd, remote); !pushed)
    err << "[Zelk] Checkpoints were not pushed: " << pushed.error().message
        << "\n[Zelk] Your own push goes on; the next push tries again.\n";
  return 0;
}

}  // namespace zelk::commit_capture
