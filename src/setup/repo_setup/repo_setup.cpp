/*
 * Turns an agent choice typed as text into menu indexes, and keeps a repository's per-machine
 * state out of git. One table of entries drives the ignore template, the search for missing lines
 * and the decision which committed files to untrack. Upkeep first completes the ignore file under
 * its lock, then hands the resulting text to the untracking step, which honours the negations in
 * it. That second step asks git to drop covered paths from the index and returns quietly when git
 * fails, while a failed lock or write of the ignore file is reported to the caller.
 */
#include "setup/repo_setup/repo_setup.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <set>
#include <system_error>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/repo.hpp"
#include "zelk/term.hpp"
#include "zelk/text.hpp"

namespace zelk::repo_setup {

namespace stdfs = std::filesystem;

namespace {

// The order here is the order of lines in the template and of lines appended later. The shape of
// an entry matters too: a trailing slash, an inner slash or a bare name each selects a different
// rule in `covers`.
constexpr std::string_view kEntries[] = {
    "snapshots/", "sessions/", "transcripts/", "sentinel/", "tracker/", "reviews/", "plans/",
    "orchestrate/", "worktrees/", "live/", "awareness/", "blocks/", "kg/", "cache/",
    "op_log.jsonl", "activity.jsonl", "outbox/", "team/outbox.jsonl", "agent_pending_backfill.json", "a2a/",
    "crew/", "tasks/", "waves/", "atlas.json", "atlas.md", "atlas.meaning.json", "function_history/",
    "change_summaries.jsonl", "edit_reasons.json", "derudur-baselines/", "conflicts.jsonl",
    "notes/_sync_cursor.json", ".intent_logged", "last_review.json", "integrations.json",
    // End-to-end keys: the content keys there lie in clear.
    "keys/",
    // The side files the stores at the top of `.zelk` lock; those inside an
    // ignored folder (sentinel/, crew/, a2a/, blocks/ ...) are covered by it.
    ".sessions.lock", ".transcripts.lock", ".edit_reasons.lock", ".gitignore.lock", ".agent-files.lock",
    ".memory.json.lock", ".quorum.json.lock",
    // The CRDT store and a joined team's downloaded state, both per machine.
    "crdt/", "bootstrap.json",
};

// Dropping case, spaces, hyphens and underscores makes `Gemini-CLI`, `gemini cli` and `GEMINI_CLI`
// all compare as `geminicli`. Both sides of a comparison must go through this.
std::string normalise(std::string_view s) {
  std::string low = text::to_lower(s);
  std::string outv;
  for (char c : low)
    if (c != ' ' && c != '-' && c != '_') outv.push_back(c);
  return outv;
}

// Follows git's own reading of such patterns for a path below `.zelk/`. `cache/` matches a folder
// of that name at any depth, `team/outbox.jsonl` only that exact path, and `op_log.jsonl` a file
// of that name in any folder.
bool covers(std::string_view entry, std::string_view rest) {
  if (entry.ends_with('/')) {
    const std::string_view dir = entry.substr(0, entry.size() - 1);
    std::size_t start = 0;
    // Only components followed by a slash are tested, so a plain file named `cache` is not covered
    // by `cache/`. For `x/cache/deep.bin` the loop tests `x`, then `cache`, and stops there with a
    // match.
    for (std::size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/', start)) {
      if (rest.substr(start, slash - start) == dir) return true;
      start = slash + 1;
    }
    return false;
  }
  if (entry.find('/') != std::string_view::npos) return rest == entry;
  const std::size_t slash = rest.rfind('/');
  return (slash == std::string_view::npos ? rest : rest.substr(slash + 1)) == entry;
}

}  // namespace

std::span<const std::string_view> local_state_entries() { return kEntries; }

std::string gitignore_template() {
  std::string t =
      "# Zelk: track intents + project memory in git, ignore local runtime state\n"
      "#\n"
      "# TRACKED (committed to git for team context):\n"
      "#   .gitignore        \u2014 so all devs share the same ignore rules\n"
      "#   intent_log.jsonl  \u2014 why changes were made (links to git commits)\n"
      "#   identity.json     \u2014 this repository's permanent id (written once)\n"
      "#   team/team.json    \u2014 the roster, minus anything derived from git log\n"
      "#   notes/, taste/    \u2014 pages and the taste rules learned from your commits\n"
      "#   memory.json       \u2014 project knowledge (architecture, decisions, gotchas)\n"
      "#\n"
      "# IGNORED (local per-machine state):\n";
  // Each entry needs a line of its own, because `ensure_zelk_gitignore` later looks for entries by
  // comparing whole trimmed lines.
  for (auto e : kEntries) t.append(e).append("\n");
  return t;
}

// Items are handled from left to right and the first one that decides ends the parse. Blank items
// are skipped, so an empty text or ` , ,, ` gives an empty choice and no error.
Result<std::vector<std::size_t>> parse_agent_choice(std::string_view input) {
  std::vector<std::size_t> chosen;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = input.find(',', start);
    const std::string_view piece =
        input.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::string n = normalise(piece);
    if (!n.empty()) {
      // Later items are not looked at, so `all,nothing` succeeds while `nothing,all` has already
      // failed on its first item. The literal indexes must be extended whenever `kAgentNames`
      // grows.
      if (n == "all") return std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6};
      if (n == "none") return std::vector<std::size_t>{};
      bool found = false;
      for (std::size_t i = 0; i < std::size(kAgentNames); ++i) {
        // The whole name has to match after normalising: `claude` alone names neither `Claude
        // Code` nor `Claude Desktop`.
        if (normalise(kAgentNames[i]) != n) continue;
        found = true;
        // A repeated agent keeps the place of its first mention.
        if (std::find(chosen.begin(), chosen.end(), i) == chosen.end()) chosen.push_back(i);
        break;
      }
      if (!found) return std::unexpected(Error{std::string(text::trim(piece)), Reason::unknown_agent});
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return chosen;
}

std::vector<std::string> untracked_groups(std::span<const std::string> paths) {
  const std::string prefix = std::string(repo::kZelkDir) + "/";
  std::set<std::string> labels;
  for (std::string_view p : paths) {
    if (p.starts_with(prefix)) p.remove_prefix(prefix.size());
    const std::size_t slash = p.find('/');
    // `.zelk/sessions/a.json` and `.zelk/sessions/b/c.json` both become `.zelk/sessions/`, which
    // the set holds once. A path without the prefix is treated as already relative to `.zelk/`, so
    // `loose` becomes `.zelk/loose`.
    labels.insert(slash == std::string_view::npos ? prefix + std::string(p)
                                                  : prefix + std::string(p.substr(0, slash)) + "/");
  }
  return {labels.begin(), labels.end()};
}

void untrack_local_zelk_state(const stdfs::path& root, std::string_view gitignore, std::ostream& out,
                              const std::optional<std::vector<std::string>>& tracked) {
  std::vector<std::string_view> active;
  const auto lines = text::split_lines(gitignore);
  for (auto e : kEntries) {
    bool negated = false;
    for (auto line : lines) {
      const std::string_view t = text::trim(line);
      // The negation must spell the entry exactly, as in `!sessions/`, and counts wherever it
      // stands in the text. A negated entry is left out of `active`, so its committed files stay
      // tracked.
      if (t.starts_with('!') && text::trim(t.substr(1)) == e) negated = true;
    }
    if (!negated) active.push_back(e);
  }
  const std::string prefix = std::string(repo::kZelkDir) + "/";
  std::vector<std::string> retained;
  const auto keep_if_covered = [&](std::string_view raw_path) {
    const std::string path = json::utf8_lossy(raw_path);
    if (path.empty() || !path.starts_with(prefix)) return;
    const std::string_view rest = std::string_view(path).substr(prefix.size());
    if (std::any_of(active.begin(), active.end(), [&](std::string_view e) { return covers(e, rest); }))
      retained.push_back(path);
  };
  if (tracked) {
    for (const std::string& p : *tracked) keep_if_covered(p);
  } else {
    proc::Command ls;
    ls.program = "git";
    // With `-z` git ends each path with a NUL and leaves unusual names unquoted, which is what the
    // split below relies on.
    ls.args = {"ls-files", "-z", "--cached", "--", std::string(repo::kZelkDir)};
    ls.cwd = root;
    ls.timeout = std::chrono::seconds(30);
    auto listed = proc::run(ls);
    // Untracking is best effort: outside a git repository, without git or after a timeout, the
    // index is left as it is and nothing is printed.
    if (!listed || !listed->success()) return;
    const std::string& raw = listed->out;
    std::size_t start = 0;
    while (start < raw.size()) {
      std::size_t nul = raw.find('\0', start);
      if (nul == std::string::npos) nul = raw.size();
      keep_if_covered(std::string_view(raw).substr(start, nul - start));
      start = nul + 1;
    }
  }
  // A conflicted path stands once per side in the index; git is asked once.
  retained.erase(std::unique(retained.begin(), retained.end()), retained.end());
  if (retained.empty()) return;
  std::string input;
  // `:(literal)` stops git from reading `*` or `[` in a file name as a pattern that could match
  // other files.
  for (const auto& p : retained) input.append(":(literal)").append(p).push_back('\0');
  proc::Command rm;
  rm.program = "git";
  // `--cached` leaves the files on disk, and `-f` lifts git's refusal when the staged content
  // differs from both the file and HEAD. Reading the list from stdin keeps a long one clear of the
  // command line's length limit.
  rm.args = {"rm", "--cached", "--quiet", "-f", "--pathspec-from-file=-", "--pathspec-file-nul"};
  rm.cwd = root;
  rm.stdin_data = std::move(input);
  rm.timeout = std::chrono::seconds(60);
  auto removed = proc::run(rm);
  if (!removed || !removed->success()) return;
  std::string groups;
  for (const auto& g : untracked_groups(retained)) groups += (groups.empty() ? "" : ", ") + g;
  out << fmt::format("{} untracked {} of per-machine state ({}) \u2014 the files stay on disk\n",
                     term::bold(term::green("\u2713")),
                     retained.size() == 1 ? std::string("1 file") : fmt::format("{} files", retained.size()), groups);
}

Result<void> ensure_zelk_gitignore(const stdfs::path& root, std::ostream& out,
                                   const std::optional<std::vector<std::string>>& tracked) {
  std::error_code ec;
  const repo::Layout layout(root);
  if (!stdfs::exists(stdfs::symlink_status(layout.dir(), ec))) return {};
  const stdfs::path file = layout.gitignore();
  // Stays empty when the template gets written. The template negates nothing, so every entry is
  // then active for untracking.
  std::string kept;
  {
    // Read, completed and written under the ignore file's lock: two commits
    // or an enable running together never write over each other's lines.
    auto lock = fs::FileLock::acquire(layout.gitignore_lock());
    if (!lock) return std::unexpected(lock.error());
    auto text = fs::read_file(file);
    // An unreadable file, or one that is not text, is never replaced by the template.
    if (!text && text.error().reason != Reason::not_found) return {};
    if (text && !json::is_valid_utf8(*text)) return {};
    if (!text || text::trim(*text).empty()) {
      if (auto written = fs::write_bytes(file, gitignore_template()); !written) return written;
    } else {
      kept = *text;
      std::vector<std::string_view> missing;
      const auto lines = text::split_lines(*text);
      for (auto e : kEntries) {
        bool present = false;
        for (auto line : lines) {
          // A negated entry counts as present. Appending `sessions/` below the user's `!sessions/`
          // would undo it, since the last matching line wins in git.
          std::string_view l = text::trim(line);
          while (l.starts_with('!')) l.remove_prefix(1);
          if (text::trim(l) == e) present = true;
        }
        if (!present) missing.push_back(e);
      }
      if (!missing.empty()) {
        // Without this, a last line `snapshots/` lacking its newline would run together with the
        // first appended entry as `snapshots/sessions/`.
        if (!kept.empty() && kept.back() != '\n') kept.push_back('\n');
        for (auto e : missing) kept.append(e).append("\n");
        if (auto written = fs::write_bytes(file, kept); !written) return written;
      }
    }
  }
  // Runs after the lock's scope has closed, so other writers do not wait on the git calls.
  untrack_local_zelk_state(root, kept, out, tracked);
  return {};
}

}  // namespace zelk::repo_setup
