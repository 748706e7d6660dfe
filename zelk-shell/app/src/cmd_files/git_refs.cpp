/*
 * Runs git in a repository folder and turns its output into JSON or text for branches, diffs,
 * blame and history. The parse functions work on text alone and count on the separators and field
 * order that the matching git function asks for, so a format string and its parser must change
 * together. File arguments of the diff and blame functions first pass rel_in_root, which refuses a
 * path outside the root. A function that returns a Result can report that git did not run, while
 * one that returns plain JSON or text gives an empty answer instead.
 */
#include "cmd_files/git_refs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "cmd_files/git_run.hpp"
#include "cmd_files/paths.hpp"
#include "git_parse/git_parse.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"

namespace zelk_shell_lib::cmd_files {

namespace {

std::vector<std::string_view> lines_of(std::string_view text) { return zelk::text::split_lines(text); }

// Empty pieces are kept, because the parsers find fields by position: "a,,b" gives "a", "" and
// "b". Empty text gives one empty piece, so the first and last elements exist on any result. The
// pieces are views, so the text must outlive them.
std::vector<std::string_view> split_all(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = text.find(sep);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

template <class T>
std::optional<T> decimal(std::string_view s) {
  // from_chars accepts no leading "+", so one is taken off. After that the whole text must be a
  // number that fits T: "+7" gives 7, while "7x", "" and an overflow give nullopt.
  if (s.starts_with('+')) s.remove_prefix(1);
  T v{};
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool blank(std::string_view s) { return zelk::text::trim(s).empty(); }

zelk::Json text_or_null(std::string_view s) { return s.empty() ? zelk::Json(nullptr) : zelk::Json(lossy(s)); }

// A page value where git reads an option or a revision: refused when it
// begins with "-", since no marker can stand before it.
zelk::Result<void> plain_value(std::string_view what, std::string_view v) { return not_an_option(what, v); }

}  // namespace

// ---- branches ----

std::string git_branch(const stdfs::path& root) {
  auto out = run_git(root, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!out || !out->success()) return "";
  return trimmed(lossy(out->out));
}

std::optional<std::string> current_branch(const stdfs::path& root) {
  auto out = run_git(root, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!out || !out->success()) return std::nullopt;
  std::string b = trimmed(lossy(out->out));
  // On a detached HEAD git prints the word "HEAD" here. git_branch passes that on as it stands,
  // whereas this function reports no branch.
  if (b.empty() || b == "HEAD") return std::nullopt;
  return b;
}

namespace {
std::string for_each_ref(const stdfs::path& root, const std::string& format) {
  // Refs come newest commit first, local and remote ones mixed, and the parsers keep that order.
  auto out = run_git(root, {"for-each-ref", "--sort=-committerdate", "--format", format, "refs/heads", "refs/remotes"});
  if (!out || !out->success()) return "";
  return out->out;
}

// The trimmed fields of a line; missing ones are empty.
std::vector<std::string> fields_of(std::string_view line, char sep, std::size_t count) {
  auto parts = split_all(line, sep);
  // The result has count entries however short the line is, so callers may index it without a
  // check; surplus fields are dropped.
  std::vector<std::string> out(count);
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) out[i] = trimmed(lossy(parts[i]));
  return out;
}

// Needs at least two fields. A name such as "origin/HEAD" points at a branch and is not one
// itself, so it is left out.
bool skipped(const std::vector<std::string>& f) { return f[1].empty() || f[1].ends_with("/HEAD"); }
}  // namespace

zelk::Json parse_branches(std::string_view listing) {
  zelk::Json out = zelk::Json::array();
  for (std::string_view line : lines_of(listing)) {
    auto f = fields_of(line, '\t', 5);
    if (skipped(f)) continue;
    zelk::Json j = zelk::Json::object();
    j["name"] = f[1];
    j["is_current"] = f[2] == "*";
    j["is_remote"] = f[0].starts_with("refs/remotes/");
    j["upstream"] = text_or_null(f[3]);
    j["subject"] = text_or_null(f[4]);
    out.push_back(std::move(j));
  }
  return out;
}

zelk::Json parse_branches_rich(std::string_view listing) {
  zelk::Json out = zelk::Json::array();
  for (std::string_view line : lines_of(listing)) {
    auto f = fields_of(line, '\x1f', 8);
    if (skipped(f)) continue;
    std::uint32_t ahead = 0, behind = 0;
    // Git's text looks like "[ahead 2, behind 1]". Without the brackets, splitting at the comma
    // gives "ahead 2" and " behind 1", so ahead is 2 and behind is 1. "[gone]" or an empty field
    // matches neither word and leaves both at 0.
    std::string_view track = f[4];
    while (track.starts_with('[')) track.remove_prefix(1);
    while (track.ends_with(']')) track.remove_suffix(1);
    for (std::string_view piece : split_all(track, ',')) {
      const std::string p = trimmed(piece);
      if (p.starts_with("ahead ")) ahead = decimal<std::uint32_t>(trimmed(p.substr(6))).value_or(0);
      if (p.starts_with("behind ")) behind = decimal<std::uint32_t>(trimmed(p.substr(7))).value_or(0);
    }
    zelk::Json j = zelk::Json::object();
    j["name"] = f[1];
    j["isCurrent"] = f[2] == "*";
    j["isRemote"] = f[0].starts_with("refs/remotes/");
    j["upstream"] = text_or_null(f[3]);
    j["ahead"] = ahead;
    j["behind"] = behind;
    j["author"] = text_or_null(f[5]);
    std::string_view when = f[6];
    // The sign is taken off before decimal and put back afterwards, so dates before 1970 stay
    // negative. An unreadable date becomes null.
    const bool minus = when.starts_with('-');
    if (minus) when.remove_prefix(1);
    auto t = decimal<std::int64_t>(when);
    j["committedAt"] = t ? zelk::Json(minus ? -*t : *t) : zelk::Json(nullptr);
    j["subject"] = text_or_null(f[7]);
    out.push_back(std::move(j));
  }
  return out;
}

zelk::Json git_branches(const stdfs::path& root) {
  return parse_branches(for_each_ref(root, "%(refname)\t%(refname:short)\t%(HEAD)\t%(upstream:short)\t%(contents:subject)"));
}

zelk::Json git_branches_rich(const stdfs::path& root) {
  return parse_branches_rich(for_each_ref(
      root, "%(refname)\x1f%(refname:short)\x1f%(HEAD)\x1f%(upstream:short)\x1f%(upstream:track)\x1f%(authorname)"
            "\x1f%(committerdate:unix)\x1f%(contents:subject)"));
}

namespace {
zelk::Result<void> run_or(const stdfs::path& root, std::vector<std::string> args, std::string_view fallback) {
  auto out = run_git(root, std::move(args));
  if (!out) return std::unexpected(out.error());
  if (out->success()) return {};
  // Git's own error text is preferred; the fallback serves a failure that printed nothing.
  std::string err = trimmed(lossy(out->err));
  return zelk::fail(err.empty() ? std::string(fallback) : err);
}

bool ref_exists(const stdfs::path& root, const std::string& ref) {
  // --verify accepts only a full ref name, so "refs/heads/x" can't be satisfied by a tag or a
  // remote branch called x.
  auto out = run_git(root, {"show-ref", "--verify", "--quiet", "--end-of-options", ref});
  return out && out->success();
}
}  // namespace

zelk::Result<void> git_create_branch(const stdfs::path& root, const std::string& name) {
  if (auto ok = plain_value("branch name", name); !ok) return ok;
  return run_or(root, {"checkout", "-b", name}, "create branch failed");
}

std::vector<std::string> checkout_args(const stdfs::path& root, const std::string& branch) {
  // A local branch of exactly this name wins. Otherwise a remote branch such as "origin/feat/x" is
  // cut at its first slash: the local "feat/x" is checked out if it exists, else it is created to
  // track the remote one. Anything else, such as a tag or a commit, goes to git unchanged.
  if (ref_exists(root, "refs/heads/" + branch)) return {"checkout", branch};
  const std::size_t slash = branch.find('/');
  if (slash != std::string::npos && ref_exists(root, "refs/remotes/" + branch)) {
    const std::string local = branch.substr(slash + 1);
    if (!local.empty() && !local.ends_with("/HEAD")) {
      if (ref_exists(root, "refs/heads/" + local)) return {"checkout", local};
      return {"checkout", "-b", local, "--track", branch};
    }
  }
  return {"checkout", branch};
}

zelk::Result<void> git_checkout(const stdfs::path& root, const std::string& branch) {
  if (auto ok = plain_value("branch", branch); !ok) return ok;
  auto args = checkout_args(root, branch);
  // The branch names a revision, never a path.
  args.push_back("--");
  return run_or(root, std::move(args), "checkout failed");
}

zelk::Result<zelk::Json> git_ahead_behind(const stdfs::path& root) {
  const auto branch = current_branch(root);
  auto reply = [&](std::uint32_t ahead, std::uint32_t behind, bool has) {
    zelk::Json j = zelk::Json::object();
    j["ahead"] = ahead;
    j["behind"] = behind;
    j["has_upstream"] = has;
    j["branch"] = branch ? zelk::Json(*branch) : zelk::Json(nullptr);
    return j;
  };
  auto cannot = [&](const zelk::Error& e) {
    return zelk::fail(fmt::format("couldn't run git in {}: {}", lossy(root.string()), e.message));
  };
  auto up = run_git(root, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  if (!up) return cannot(up.error());
  // Having no upstream is normal for a new branch, so the reply is two zeros with has_upstream
  // false, not an error.
  if (!up->success()) return reply(0, 0, false);
  // The upstream stands left of the dots, so its count is printed first: "3" then "5" means 3
  // behind and 5 ahead. The pieces below are read in that order.
  auto count = run_git(root, {"rev-list", "--left-right", "--count", "@{u}...HEAD"});
  if (!count) return cannot(count.error());
  if (!count->success()) {
    const std::string err = trimmed(lossy(count->err));
    if (err.empty()) return zelk::fail("git couldn't count this branch against its upstream");
    return zelk::fail(err.substr(0, err.find('\n')));
  }
  const std::string out = trimmed(lossy(count->out));
  std::vector<std::string_view> pieces;
  for (std::string_view p : split_all(out, ' '))
    for (std::string_view q : split_all(p, '\t'))
      if (!q.empty()) pieces.push_back(q);
  auto bad = [&](std::string_view which) {
    // dump quotes and escapes the output, so tabs or line breaks in it stay visible in a one-line
    // message.
    return zelk::fail(fmt::format("git returned a {} count we couldn't read: {}", which, zelk::Json(out).dump()));
  };
  auto behind = pieces.size() > 0 ? decimal<std::uint32_t>(pieces[0]) : std::nullopt;
  if (!behind) return bad("behind");
  auto ahead = pieces.size() > 1 ? decimal<std::uint32_t>(pieces[1]) : std::nullopt;
  if (!ahead) return bad("ahead");
  return reply(*ahead, *behind, true);
}

// ---- diffs and blame ----

std::string relative_path(const std::string& root, const std::string& file) {
  const stdfs::path r(root), f(file);
  auto ri = r.begin(), fi = f.begin();
  // Whole components are compared: under "/w/app", the file "/w/app/src/a.c" gives "src/a.c",
  // while "/w/app2/x" comes back unchanged. With an absolute root, a file that is already relative
  // is returned as it is too.
  for (; ri != r.end(); ++ri, ++fi) {
    if (ri->empty() && std::next(ri) == r.end()) break;  // a trailing "/"
    if (fi == f.end() || *ri != *fi) return file;
  }
  stdfs::path rest;
  for (; fi != f.end(); ++fi) rest /= *fi;
  return rest.string();
}

// Finds the commit where this worktree's HEAD parted from the branch of another worktree: the
// first one listed that is not this folder and has a branch checked out. Gives nullopt when there
// is no such worktree or no common commit, and callers then compare with HEAD.
std::optional<std::string> worktree_fork_base(const stdfs::path& root) {
  auto list = run_git(root, {"worktree", "list", "--porcelain"});
  if (!list || !list->success()) return std::nullopt;
  std::error_code ec;
  // Both sides of the comparison are made canonical, so a root reached through a link isn't taken
  // for a different worktree. Where that fails, for example because a listed folder is gone, the
  // plain text is compared.
  stdfs::path canon_root = stdfs::canonical(root, ec);
  if (ec) canon_root = root;
  std::optional<std::string> path, branch;
  std::optional<std::string> chosen;
  auto consider = [&] {
    if (chosen || !path || !branch) return;
    std::error_code e2;
    stdfs::path p = stdfs::canonical(*path, e2);
    if (e2) p = *path;
    if (p != canon_root) chosen = *branch;
  };
  for (std::string_view line : lines_of(list->out)) {
    if (line.starts_with("worktree ")) {
      // A "worktree" line starts a new block, so the block before it is complete and can be judged
      // now. The last block has no successor and is judged after the loop.
      consider();
      path = std::string(line.substr(9));
      // A worktree on a detached HEAD has no branch line; without this reset it would take over
      // the branch of the block before it.
      branch.reset();
    } else if (line.starts_with("branch ")) {
      branch = std::string(line.substr(7));
    }
  }
  consider();
  if (!chosen) return std::nullopt;
  auto base = run_git(root, {"merge-base", "HEAD", "--end-of-options", *chosen});
  if (!base || !base->success()) return std::nullopt;
  std::string b = trimmed(lossy(base->out));
  if (b.empty()) return std::nullopt;
  return b;
}

namespace {

// The file as git is handed it, after the check that it stays in the root.
zelk::Result<std::string> rel_in_root(const stdfs::path& root, const std::string& file) {
  auto inside = inside_root(root, file);
  if (!inside) return std::unexpected(inside.error());
  // The check only decides whether the file is allowed. What git receives is built from the path
  // as given, so a link in it is not replaced by its target.
  return relative_path(root.string(), file);
}

bool is_untracked(const stdfs::path& root, const std::string& rel) {
  // Literal pathspecs keep a name such as "a[1].c" from being read as a pattern. Git succeeds
  // whether or not the file is untracked, so the printed output is what decides.
  auto out = run_git(root, {"--literal-pathspecs", "ls-files", "--others", "--exclude-standard", "--", rel});
  return out && out->success() && !blank(out->out);
}

// The whole file as added; nullopt for a status git reports as failure.
zelk::Result<std::optional<std::string>> new_file_diff(const stdfs::path& root, const std::string& rel) {
  auto out = run_git(root, {"diff", "--no-color", "--no-index", "--", "/dev/null", rel});
  if (!out) return std::unexpected(out.error());
  // With --no-index git exits with 1 when the two sides differ, which is the usual outcome against
  // /dev/null. Testing success() alone would throw that diff away.
  if (out->exit_code == 0 || out->exit_code == 1) return std::optional<std::string>(lossy(out->out));
  return std::optional<std::string>();
}

}  // namespace

zelk::Result<std::string> git_diff(const stdfs::path& root, const std::string& file, bool since_base) {
  auto rel = rel_in_root(root, file);
  if (!rel) return std::unexpected(rel.error());
  if (since_base) {
    if (auto base = worktree_fork_base(root)) {
      // Comparing one commit with the work tree covers the commits made since it and the
      // uncommitted changes together. An empty or failed result falls through to the comparison
      // with HEAD, where an untracked file is also dealt with.
      auto out = run_git(root, {"--literal-pathspecs", "diff", "--no-color", *base, "--", *rel});
      if (!out) return std::unexpected(out.error());
      if (out->success() && !blank(out->out)) return lossy(out->out);
    }
  }
  auto head = run_git(root, {"--literal-pathspecs", "diff", "HEAD", "--no-color", "--", *rel});
  if (!head) return std::unexpected(head.error());
  // A repository without any commit has no HEAD, so git fails here and the answer is empty text.
  if (!head->success()) return std::string();
  if (!blank(head->out)) return lossy(head->out);
  if (!is_untracked(root, *rel)) return lossy(head->out);
  auto added = new_file_diff(root, *rel);
  if (!added) return std::unexpected(added.error());
  return added->value_or(lossy(head->out));
}

zelk::Result<std::string> git_diff_base(const stdfs::path& root, const std::string& base, const std::string& file) {
  auto rel = rel_in_root(root, file);
  if (!rel) return std::unexpected(rel.error());
  // Git takes what follows --end-of-options as a revision even if it begins with "-", so the
  // options themselves have to stand before it.
  auto out = run_git(root, {"--literal-pathspecs", "diff", "--no-color", "--end-of-options", base, "--", *rel});
  if (!out) return std::unexpected(out.error());
  if (out->success() && !blank(out->out)) return lossy(out->out);
  // An empty diff has two meanings: the file is unchanged, or git does not track it yet. Only the
  // second gets a diff that shows the whole file as added.
  if (!is_untracked(root, *rel)) return std::string();
  auto added = new_file_diff(root, *rel);
  if (!added) return std::unexpected(added.error());
  return added->value_or("");
}

zelk::Result<std::string> git_diff_at_commit(const stdfs::path& root, const std::string& sha, const std::string& file) {
  auto rel = rel_in_root(root, file);
  if (!rel) return std::unexpected(rel.error());
  // The empty format drops the commit's header and message and leaves just the patch. A commit
  // that doesn't touch the file gives empty text, as does a failure of git.
  auto out = run_git(root, {"--literal-pathspecs", "show", "--no-color", "--format=format:", "--end-of-options", sha,
                            "--", *rel});
  if (!out) return std::unexpected(out.error());
  return out->success() ? lossy(out->out) : std::string();
}

namespace {
// Lines of an untracked file: a regular UTF-8 file of at most 5 MiB, else 0.
std::uint64_t line_count(const stdfs::path& root, const std::string& rel) {
  auto inside = inside_root(root, rel);
  if (!inside) return 0;
  struct stat st {};
  // The type is checked before the file is opened, because opening a FIFO for reading can wait for
  // a writer for ever.
  if (::stat(inside->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 5'242'880) return 0;
  zelk::fs::ReadOptions o;
  o.max_bytes = 5'242'880;
  o.follow_links = true;
  auto text = zelk::fs::read_file(*inside, o);
  if (!text || !zelk::text::is_utf8(*text)) return 0;
  std::uint64_t n = static_cast<std::uint64_t>(std::count(text->begin(), text->end(), '\n'));
  // A last line without a line break counts too: "a\nb" holds one break and gives 2, "a\nb\n" also
  // gives 2, and an empty file gives 0.
  if (!text->empty() && text->back() != '\n') ++n;
  return n;
}
}  // namespace

zelk::Result<zelk::Json> git_diff_stats_per_file(const stdfs::path& root, bool since_base) {
  zelk::Json rows = zelk::Json::array();
  if (since_base) {
    if (auto base = worktree_fork_base(root)) {
      auto out = run_git(root, {"diff", *base, "--numstat"});
      if (!out) return std::unexpected(out.error());
      if (out->success())
        for (const auto& s : git_parse::stats::parse_numstat(out->out)) rows.push_back(git_parse::stats::to_json(s));
      // With a fork base the rows are those of git diff alone; untracked files are added only in
      // the comparison with HEAD below.
      return rows;
    }
  }
  auto out = run_git(root, {"diff", "HEAD", "--numstat"});
  if (!out) return std::unexpected(out.error());
  if (out->success())
    for (const auto& s : git_parse::stats::parse_numstat(out->out)) rows.push_back(git_parse::stats::to_json(s));
  auto others = run_git(root, {"ls-files", "--others", "--exclude-standard", "-z"});
  if (others && others->success()) {
    // -z ends each name with a NUL and leaves it unquoted, so names with quotes or line breaks
    // arrive whole. The split yields an empty piece after the last NUL, which is skipped.
    for (std::string_view piece : split_all(others->out, '\0')) {
      if (piece.empty()) continue;
      git_parse::stats::FileDiffStat s{std::string(piece), line_count(root, std::string(piece)), 0};
      rows.push_back(git_parse::stats::to_json(s));
    }
  }
  return rows;
}

std::string git_show_head(const stdfs::path& root, const std::string& file) {
  auto rel = rel_in_root(root, file);
  if (!rel) return "";
  // Git reads the path in "HEAD:path" from the top of the repository, so the root has to be that
  // top folder for the file to be found.
  auto out = run_git(root, {"show", "HEAD:" + lossy(*rel)});
  if (!out || !out->success()) return "";
  return lossy(out->out);
}

zelk::Json parse_blame(std::string_view porcelain) {
  zelk::Json rows = zelk::Json::array();
  std::string sha, author, summary;
  std::int64_t ts = 0;
  std::uint32_t line = 0;
  bool pending = false;
  for (std::string_view l : lines_of(porcelain)) {
    // The tab line holds the source text and closes a block, so the row is written here from the
    // values gathered since its header. A header without a readable line number left line at 0 and
    // gives no row.
    if (l.starts_with('\t')) {
      if (pending && line != 0) {
        zelk::Json j = zelk::Json::object();
        j["line"] = line;
        j["sha"] = sha;
        j["author"] = author;
        j["ts"] = ts;
        j["summary"] = summary;
        rows.push_back(std::move(j));
      }
      pending = false;
      continue;
    }
    const std::size_t sp = l.find(' ');
    const std::string_view key = l.substr(0, sp);
    const std::string_view value = sp == std::string_view::npos ? std::string_view() : l.substr(sp + 1);
    if (key.size() >= 7 && key.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
      std::vector<std::string_view> tokens;
      for (std::string_view t : split_all(l, ' '))
        if (!t.empty()) tokens.push_back(t);
      sha = lossy(tokens[0]);
      line = tokens.size() > 2 ? decimal<std::uint32_t>(tokens[2]).value_or(0) : 0;
      pending = true;
    } else if (key == "author") {
      author = lossy(value);
    } else if (key == "summary") {
      summary = lossy(value);
    } else if (key == "author-time") {
      std::string_view v = value;
      const bool minus = v.starts_with('-');
      if (minus) v.remove_prefix(1);
      auto t = decimal<std::int64_t>(v);
      ts = t ? (minus ? -*t : *t) : 0;
    }
  }
  return rows;
}

zelk::Json git_blame_lines(const stdfs::path& root, const std::string& file) {
  auto rel = rel_in_root(root, file);
  if (!rel) return zelk::Json::array();
  // --line-porcelain repeats author, time and summary for every line. The shorter --porcelain
  // gives them once per commit, and parse_blame would then carry over the values of whichever
  // commit came before.
  auto out = run_git(root, {"blame", "--line-porcelain", "--", lossy(*rel)});
  if (!out || !out->success()) return zelk::Json::array();
  return parse_blame(lossy(out->out));
}

// ---- history ----

std::vector<std::string> parse_remotes(std::string_view out) {
  std::vector<std::string> names;
  if (!zelk::text::is_utf8(out)) return names;
  for (std::string_view l : lines_of(out)) {
    std::string t = trimmed(l);
    if (!t.empty()) names.push_back(std::move(t));
  }
  return names;
}

zelk::Json parse_graph(std::string_view log, const std::vector<std::string>& remotes) {
  zelk::Json out = zelk::Json::array();
  for (std::string_view line : lines_of(log)) {
    auto f = split_all(line, '\x1f');
    // Seven fields, up to the subject, are required; the eighth, with the ref names, may be
    // missing.
    if (f.size() < 7) continue;
    zelk::Json j = zelk::Json::object();
    j["sha"] = std::string(f[0]);
    j["short"] = std::string(f[1]);
    zelk::Json parents = zelk::Json::array();
    // A first commit has no parents and gives an empty array; a merge gives two or more, in git's
    // order.
    for (std::string_view p : split_all(f[2], ' '))
      if (!p.empty()) parents.push_back(std::string(p));
    j["parents"] = std::move(parents);
    j["author"] = std::string(f[3]);
    j["author_email"] = std::string(f[4]);
    std::string_view when = f[5];
    const bool minus = when.starts_with('-');
    if (minus) when.remove_prefix(1);
    auto t = decimal<std::int64_t>(when);
    j["timestamp"] = t ? (minus ? -*t : *t) : 0;
    j["subject"] = std::string(f[6]);
    zelk::Json refs = zelk::Json::array();
    if (f.size() > 7) {
      // With a remote named origin, "HEAD -> main, tag: v1, origin/main" gives main as head, v1 as
      // tag and origin/main as remote.
      for (std::string_view piece : split_all(f[7], ',')) {
        const std::string p = trimmed(piece);
        if (p.empty()) continue;
        zelk::Json r = zelk::Json::object();
        if (p.starts_with("HEAD -> ")) {
          r["name"] = trimmed(p.substr(8));
          r["kind"] = "head";
        } else if (p == "HEAD") {
          r["name"] = "HEAD";
          r["kind"] = "head";
        } else if (p.starts_with("tag: ")) {
          r["name"] = trimmed(p.substr(5));
          r["kind"] = "tag";
        } else {
          // A local branch may contain a slash as well, so "feat/x" counts as remote only if
          // "feat" is one of the remotes.
          const std::string first = p.substr(0, p.find('/'));
          r["name"] = p;
          r["kind"] = std::find(remotes.begin(), remotes.end(), first) != remotes.end() ? "remote" : "local";
        }
        refs.push_back(std::move(r));
      }
    }
    j["refs"] = std::move(refs);
    out.push_back(std::move(j));
  }
  return out;
}

zelk::Result<zelk::Json> git_commit_graph(const stdfs::path& root, std::uint32_t limit) {
  // The limit is held between 1 and 1000: 0 becomes 1, and 5000 becomes 1000.
  const std::uint32_t n = limit == 0 ? 1 : std::min<std::uint32_t>(limit, 1000);
  std::vector<std::string> remotes;
  // A failure to list the remotes does not stop the graph; remote branches are then marked as
  // local.
  if (auto r = run_git(root, {"remote"})) remotes = parse_remotes(r->out);
  // Each --exclude applies to the next --all only, so all of them must stand before it.
  auto out = run_git(root, {"log", "--exclude=refs/heads/dovide/*", "--exclude=refs/heads/zelk/*",
                            "--exclude=refs/remotes/*/dovide/*", "--exclude=refs/remotes/*/zelk/*", "--all",
                            "--date-order", fmt::format("-n{}", n),
                            "--pretty=format:%H%x1f%h%x1f%P%x1f%an%x1f%ae%x1f%ct%x1f%s%x1f%D"});
  if (!out) return std::unexpected(out.error());
  if (!out->success()) return zelk::Json::array();
  return parse_graph(lossy(out->out), remotes);
}

std::string git_show_commit(const stdfs::path& root, const std::string& sha) {
  auto out = run_git(root, {"show", "--no-color", "--stat", "-p", "--end-of-options", sha, "--"});
  if (!out) return "";
  // When git refuses the commit, its error text is returned in place of the patch, so the reason
  // reaches the reader.
  return out->success() ? lossy(out->out) : lossy(out->err);
}

zelk::Json git_commit_file_stats(const stdfs::path& root, const std::string& sha) {
  zelk::Json rows = zelk::Json::array();
  // git prints only the last of --numstat and --name-status when both are
  // given, so the counts and the letters are asked for in two runs and read
  // as one listing: the count lines first, then the status lines.
  auto counts = run_git(root, {"show", "--no-color", "--format=format:", "--numstat", "--end-of-options", sha, "--"});
  if (!counts || !counts->success()) return rows;
  auto letters = run_git(root, {"show", "--no-color", "--format=format:", "--name-status", "--end-of-options", sha, "--"});
  if (!letters || !letters->success()) return rows;
  // A moved file's count line names it by its new path, as its status line does.
  std::string listing;
  for (std::string_view line : lines_of(counts->out)) {
    auto f = split_all(line, '\t');
    if (f.size() == 3) {
      // A count line writes a move as "src/{a => b}.c", while its status line ends in "src/b.c".
      // Rewriting the first to the new path lets both meet under one key further down.
      auto moved = git_parse::stats::parse_numstat(std::string(line));
      if (moved.size() == 1) {
        listing += std::string(f[0]) + "\t" + std::string(f[1]) + "\t" + moved[0].path + "\n";
        continue;
      }
    }
    listing += std::string(line) + "\n";
  }
  listing += letters->out;
  const auto* out = &listing;
  std::map<std::string, std::size_t> at;
  std::map<std::string, std::string> status;
  auto count_field = [](std::string_view f) {
    return f == "-" || f.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // Kept in a named variable because the lines and fields below are views into it.
  const std::string out_text = lossy(*out);
  for (std::string_view line : lines_of(out_text)) {
    if (blank(line)) continue;
    auto f = split_all(line, '\t');
    // The status line of a move, "R100", old path, new path, has three fields as well, so the
    // first two must also look like counts.
    if (f.size() == 3 && count_field(f[0]) && count_field(f[1])) {
      auto count = [](std::string_view v) -> std::int64_t {
        // Git prints "-" for both counts of a binary file. That becomes -1, which stays distinct
        // from a real 0.
        return v == "-" ? -1 : decimal<std::int64_t>(v).value_or(0);
      };
      zelk::Json j = zelk::Json::object();
      j["path"] = std::string(f[2]);
      j["status"] = "M";
      j["added"] = count(f[0]);
      j["deleted"] = count(f[1]);
      // An index is stored, not a pointer, because rows may move its elements as it grows.
      at[std::string(f[2])] = rows.size();
      rows.push_back(std::move(j));
      continue;
    }
    // The last field is the path for a plain change and the new path for a move. Only the first
    // character of the status is kept, so "R100" becomes "R".
    const std::string path(f.back());
    if (!path.empty())
      status[path] = f[0].empty() ? std::string("M") : std::string(f[0].substr(0, zelk::text::utf8_at(f[0], 0).length));
  }
  // The letters replace the provisional "M" of the count rows. A path with no count line gets a
  // row of its own with zero counts.
  for (const auto& [path, st] : status) {
    if (auto it = at.find(path); it != at.end()) {
      rows[it->second]["status"] = st;
      continue;
    }
    zelk::Json j = zelk::Json::object();
    j["path"] = path;
    j["status"] = st;
    j["added"] = 0;
    j["deleted"] = 0;
    rows.push_back(std::move(j));
  }
  return rows;
}

zelk::Result<zelk::Json> git_branch_diff_files(const stdfs::path& root, const std::string& base,
                                               const std::string& head) {
  // Three dots compare head with the point where it left base, so later commits on base do not
  // show up as changes.
  const std::string range = base + "..." + head;
  // Without rename detection a move is a deletion plus an addition. Each line then names one path,
  // and the count lines below can be matched to the rows by that path alone.
  auto names = run_git(root, {"diff", "--name-status", "--no-renames", "--end-of-options", range, "--"});
  if (!names) return zelk::fail(fmt::format("spawn git diff --name-status: {}", names.error().message));
  if (!names->success()) return zelk::fail(lossy(names->err));
  zelk::Json rows = zelk::Json::array();
  const std::string names_text = lossy(names->out);
  for (std::string_view line : lines_of(names_text)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0 || tab + 1 == line.size()) continue;
    zelk::Json j = zelk::Json::object();
    j["path"] = std::string(line.substr(tab + 1));
    j["status"] = std::string(line.substr(0, tab));
    j["additions"] = 0;
    j["deletions"] = 0;
    rows.push_back(std::move(j));
  }
  auto nums = run_git(root, {"diff", "--numstat", "--no-renames", "--end-of-options", range, "--"});
  if (!nums) return zelk::fail(fmt::format("spawn git diff --numstat: {}", nums.error().message));
  // The file list is already complete at this point, so a failed count run costs only the numbers,
  // which stay 0.
  if (!nums->success()) return rows;
  const std::string nums_text = lossy(nums->out);
  for (std::string_view line : lines_of(nums_text)) {
    auto f = split_all(line, '\t');
    // A line without a path gives empty text, which matches no row, since rows with an empty path
    // were skipped above.
    const std::string path = f.size() > 2 ? std::string(f[2]) : std::string();
    for (auto& row : rows) {
      if (row["path"] != path) continue;
      // The "-" of a binary file is not a number and ends up as 0 here, unlike the -1 in
      // git_commit_file_stats.
      row["additions"] = decimal<std::uint64_t>(f[0]).value_or(0);
      row["deletions"] = f.size() > 1 ? decimal<std::uint64_t>(f[1]).value_or(0) : 0;
      break;
    }
  }
  return rows;
}

std::string git_branch_diff_file(const stdfs::path& root, const std::string& base, const std::string& head,
                                 const std::string& file) {
  auto rel = rel_in_root(root, file);
  // Empty text stands alike for a refused path, a failure of git and a file without changes.
  if (!rel) return "";
  auto out = run_git(root, {"--literal-pathspecs", "diff", "--no-color", "--end-of-options", base + "..." + head, "--",
                            file});
  if (!out || !out->success()) return "";
  return lossy(out->out);
}

}  // namespace zelk_shell_lib::cmd_files
