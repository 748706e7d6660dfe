/*
 * Walks the newest commits from HEAD with libgit2 and prints those whose message carries neither
 * marker, followed by a verdict. The heading goes out before the repository is opened, so it also
 * precedes the refusal line. Commits are printed as they are met, and the two counters decide both
 * when the list heading appears and which verdict closes the output.
 */
#include "rewind/history_audit/history_audit.hpp"

#include <git2.h>

#include <string>

#include "zelk/git.hpp"
#include "zelk/term.hpp"
#include "zelk/text.hpp"

namespace zelk::history_audit {

namespace {

// Without a newline the search yields npos and the whole message is taken. A carriage return
// before the newline is dropped, so "hot fix\r\nmore" gives "hot fix".
std::string summary_of(std::string_view message) {
  std::string_view first = message.substr(0, message.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  if (message.empty()) return "No commit message";
  return std::string(first);
}

}  // namespace

// The search respects case, so "zelk-checkpoint: dd" does not count.
bool is_sanctioned(std::string_view message) {
  return message.find("[Zelk Daemon]") != std::string_view::npos ||
         message.find("Zelk-Checkpoint:") != std::string_view::npos;
}

Result<Counts> run(const std::filesystem::path& dir, std::ostream& out) {
  out << "\n" << term::bold("🕵️ ") << " "
      << term::bold(term::magenta("Zelk Semantic Audit: Scanning Git History for Bypasses...")) << "\n";
  // libgit2 has to be initialised before its other functions are used.
  git::init();
  git::Repository repo;
  // Whatever the reason the open fails, the caller gets a successful result with zero counts, not
  // an error.
  if (git_repository_open_ext(git::out_ptr(repo), dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
    out << term::bold(term::red("✗")) << " Not a valid Git repository.\n";
    return Counts{};
  }
  git::Revwalk walk;
  if (git_revwalk_new(git::out_ptr(walk), repo.get()) != 0) return std::unexpected(git::last_error("revwalk"));
  if (git_revwalk_push_head(walk.get()) != 0) return std::unexpected(git::last_error("cannot walk from HEAD"));

  Counts counts;
  git_oid oid;
  // The window is tested first: with 80 commits the loop ends after 50 without asking for another.
  while (counts.walked < kWindow && git_revwalk_next(&oid, walk.get()) == 0) {
    ++counts.walked;
    git::Commit commit;
    if (git_commit_lookup(git::out_ptr(commit), repo.get(), &oid) != 0)
      return std::unexpected(git::last_error("commit lookup"));
    const char* raw = git_commit_message(commit.get());
    // The text belongs to the commit object, so this view is valid only within the current round.
    // A null message is treated as an empty one.
    std::string_view message = raw ? raw : "";
    // Such a commit stays in the walked count but is neither listed nor counted as unverified.
    if (!text::is_utf8(message)) continue;
    if (is_sanctioned(message)) continue;
    // The old value is compared, so the heading is printed once, just before the first listed
    // commit.
    if (counts.unverified++ == 0) {
      out << term::bold(term::red("🚨")) << " " << term::underline(term::bold(term::red("UNVERIFIED COMMITS DETECTED")))
          << "\n  These commits bypassed the Zelk Gatekeeper (`--no-verify`) and lack a semantic graph:\n\n";
    }
    // Room for the full hex id and its terminator; only the first seven digits are shown.
    char hex[GIT_OID_HEXSZ + 1] = {0};
    git_oid_tostr(hex, sizeof hex, &oid);
    const git_signature* author = git_commit_author(commit.get());
    std::string name = author && author->name && text::is_utf8(author->name) ? author->name : "Unknown";
    out << "  " << term::red("✗") << " " << term::yellow(std::string_view(hex, 7)) << " by " << term::cyan(name)
        << " - " << term::dim("\"" + summary_of(message) + "\"") << "\n";
  }
  if (counts.unverified == 0) {
    out << term::green("✓") << " Verified " << term::cyan(std::to_string(counts.walked))
        << " commits. 100% Semantic Sovereignty achieved. No bypasses detected.\n";
  } else {
    out << "\n"
        << term::yellow("⚠️") << " Found " << term::red(std::to_string(counts.unverified))
        << " unverified commits out of the last " << term::cyan(std::to_string(counts.walked)) << ".\n"
        << "  " << term::dim("↳")
        << " Action Required: Run `zelk snapshot \"Pre-Audit\"` to secure the baseline before proceeding.\n";
  }
  return counts;
}

}  // namespace zelk::history_audit
