/*
 * Merges a single file for git at the level of syntax nodes, and sets up, removes or reports that
 * arrangement in a repository. A merge reads base, ours and theirs, writes the result over the
 * ours file and returns the exit status git goes by: 0 for clean, non-zero for conflicts. Where
 * the engine cannot do the job, `git merge-file` takes over and its status is passed on. Setup has
 * two halves, the `merge.zelk` config section and patterns in `info/attributes`; installing,
 * removing and reporting all work on those two.
 */
#include "work/merge_driver/merge_driver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <unistd.h>

#include "work/merge_driver/conflict_rows.hpp"
#include "work/merge_engine/merge_engine.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/proc_spawn.hpp"
#include "zelk/term.hpp"
#include "zelk/text.hpp"

namespace zelk::merge_driver {
namespace {

constexpr std::string_view kDriverName = "Zelk semantic AST merge";
// Git fills these in: %O is the common ancestor, %A our version and also the file git reads the
// result from, %B their version, %L the marker length and %P the path in the repository. The path
// matters because the language is detected from it, not from the names of the temporary files.
constexpr std::string_view kDriverLine = "zelk merge-driver %O %A %B --marker-size %L --path %P";
// Install and uninstall find this line by comparing it whole after trimming. If the text changes,
// a header written earlier is no longer recognised and stays behind on uninstall.
constexpr std::string_view kHeader = "# zelk merge-driver (derudud by `zelk merge-driver --install`)";
// Like the header, these are matched as whole lines, so an edited pattern would orphan those
// already written to a repository.
constexpr std::string_view kPatterns[] = {"*.rs merge=zelk", "*.ts merge=zelk", "*.tsx merge=zelk",
                                          "*.py merge=zelk", "*.go merge=zelk"};

std::string paint(bool on, std::string (*style)(std::string_view), std::string_view text) {
  return on ? style(text) : std::string(text);
}
std::string green_bold(std::string_view t) { return term::bold(term::green(t)); }
std::string red_bold(std::string_view t) { return term::bold(term::red(t)); }

// Crosses go to the error stream and ticks to the output stream, so each asks about colour for its
// own stream; one may be redirected while the other is a terminal.
std::string cross(const Streams& s) { return paint(s.colour_err, red_bold, "✗"); }
std::string tick(const Streams& s) { return paint(s.colour_out, green_bold, "✓"); }

// git in `dir`, its trimmed standard output; `with_stderr` adds git's own
// error text to the failure.
Result<std::string> git(const repo::Context& context, const std::filesystem::path& dir,
                        const std::vector<std::string>& args, bool with_stderr = true) {
  proc::Command cmd;
  cmd.program = "git";
  // Looks git up on the PATH of the context and falls back to the bare name when nothing is found
  // there.
  if (auto found = proc::which("git", context.var("PATH"))) cmd.program = found->string();
  cmd.args = args;
  cmd.cwd = dir;
  auto run = proc::run(cmd);
  if (!run) return fail(fmt::format("failed to run git: {}", run.error().message));
  // The joined arguments are used for messages alone, as in "git rev-parse --git-dir failed"; the
  // child gets them as separate arguments.
  std::string joined;
  for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
  if (!run->success()) {
    if (!with_stderr) return fail(fmt::format("git {} failed", joined));
    return fail(fmt::format("git {} failed: {}", joined, text::trim(json::utf8_lossy(run->err))));
  }
  // Trimming removes git's final newline, which lets callers compare the answer directly or test
  // it for emptiness.
  return std::string(text::trim(run->out));
}

// A file that cannot be read and one that is not UTF-8 both give nullopt, since the caller treats
// them alike. The size limit of 1 << 30 bytes is 1 GiB.
std::optional<std::string> read_utf8(const std::filesystem::path& path) {
  fs::ReadOptions options;
  options.follow_links = true;  // git's own temporary files
  options.max_bytes = std::size_t{1} << 30;
  auto data = fs::read_file(path, options);
  if (!data || !text::is_utf8(*data)) return std::nullopt;
  return std::move(*data);
}

std::filesystem::path absolute_in(const std::filesystem::path& dir, const std::filesystem::path& p) {
  return p.is_absolute() ? p : dir / p;
}

std::string shown_path(const Request& r) { return r.path.value_or("this file"); }

// Runs git's line merge in place of the engine and returns its status. Mind the argument order:
// `git merge-file` wants ours, base, theirs, with the three -L labels in that same order, whereas
// the driver line passes the base first.
int fall_back(const repo::Context& context, const Request& r, unsigned marker, std::string_view reason,
              const Streams& s) {
  proc::Command cmd;
  cmd.program = "git";
  if (auto found = proc::which("git", context.var("PATH"))) cmd.program = found->string();
  cmd.args = {"merge-file", fmt::format("--marker-size={}", marker), "-L", "ours", "-L", "base", "-L", "theirs",
              r.ours->string(), r.base->string(), r.theirs->string()};
  cmd.cwd = context.cwd;
  // 255 stands for "no merge happened" and holds unless the child starts and reports a status of
  // its own.
  int status = 255;
  // The child writes straight to the process's own streams, so text still buffered here would
  // otherwise appear after git's.
  s.out.flush();
  s.err.flush();
  // git writes the result into the ours file; what it says goes straight to
  // our own standard streams.
  auto child = proc::spawn(cmd, /*inherit_stdin=*/true, /*inherit_output=*/true);
  if (!child) {
    s.err << fmt::format("zelk merge-driver: failed to run git merge-file: {}\n", child.error().message);
  } else {
    auto code = child->wait();
    // A failed wait or a negative code is folded into 255, the value `git merge-file` itself exits
    // with on an error.
    status = (!code || *code < 0) ? 255 : *code;
  }
  const std::string p = shown_path(r);
  // `git merge-file` exits with the number of conflicts. A status of 2 therefore means two
  // conflicts and reaches the last branch, while 0 and 255 have messages of their own.
  if (status == 0)
    s.err << fmt::format("zelk merge-driver: {} — no semantic merge here ({}). git's line merge handled it cleanly.\n",
                         p, reason);
  else if (status == 255)
    s.err << fmt::format(
        "zelk merge-driver: {} — no semantic merge here ({}), and git's line merge could not merge it either.\n", p,
        reason);
  else
    s.err << fmt::format(
        "zelk merge-driver: {} — no semantic merge here ({}). The conflict markers in this file are git's line "
        "merge, not Zelk's; they need a human.\n",
        p, reason);
  return status;
}

// Missing rows do not affect the merge, so the reason is told only when ZELK_MERGE_DEBUG is set.
void debug_skip(const repo::Context& context, const Streams& s, std::string_view reason) {
  if (context.var("ZELK_MERGE_DEBUG")) s.err << fmt::format("zelk merge-driver: conflict rows skipped ({})\n", reason);
}

// Best effort: it returns nothing, so no failure in here can change the exit status of a merge
// whose result is already written.
void record_rows(const repo::Context& context, const Request& r, const std::vector<merge_engine::NodeConflict>& list,
                 const Streams& s) {
  if (list.empty()) return;
  if (!r.path) return debug_skip(context, s, "no --path to attribute the conflict to");
  std::error_code ec;
  // The folder is looked for but not created, so a repository without `.zelk` gets no rows.
  if (!std::filesystem::is_directory(context.cwd / ".zelk", ec))
    return debug_skip(context, s, "no .zelk directory at the repo root");
  auto cdup = git(context, context.cwd, {"rev-parse", "--show-cdup"}, false);
  if (!cdup) return debug_skip(context, s, cdup.error().message);
  // `--show-cdup` prints the way up to the top folder: nothing at the root, "../" one level down.
  // A non-empty answer means the `.zelk` found above is not the one at the repository root.
  if (!cdup->empty()) return debug_skip(context, s, "cwd is not the repo root");
  std::string ours_agent;
  // The name for our side is the author name if it is not blank, else the current branch, else
  // "ours". Git answers "HEAD" for a detached checkout, which names no one and is passed over.
  if (auto a = context.var("GIT_AUTHOR_NAME"); a && !text::trim(*a).empty()) {
    ours_agent = std::string(text::trim(*a));
  } else if (auto b = git(context, context.cwd, {"rev-parse", "--abbrev-ref", "HEAD"}, false);
             b && !b->empty() && *b != "HEAD") {
    ours_agent = *b;
  } else {
    ours_agent = "ours";
  }
  // Needs `ours_agent` settled first, because it skips a candidate equal to our own name.
  const std::string theirs = theirs_agent(context, ours_agent);
  const auto now = context.now().time_since_epoch();
  // Clamped at zero before the cast to unsigned; a clock set before 1970 would otherwise turn into
  // a huge time. All rows of one merge share this value.
  const auto secs = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  for (const merge_engine::NodeConflict& c : list) {
    auto done = conflict_rows::record_conflict(
        context.cwd, {*r.path, c.name, c.base_hash, c.ours, c.theirs, ours_agent, theirs},
        static_cast<std::uint64_t>(secs));
    // This tests the Result, not the bool inside it: an open row that is already there counts as
    // success and passes without a word. A row that fails does not keep the later ones from being
    // tried.
    if (!done) debug_skip(context, s, done.error().message);
  }
}

// Settles on the engine's result or the line merge. The ours file is written before any conflict
// is reported, so the markers are in place by the time git sees status 1. Status 2 is kept for a
// call without its three files.
int merge(const repo::Context& context, const Request& r, const Streams& s) {
  if (!r.base || !r.ours || !r.theirs) {
    s.err << fmt::format("{} merge-driver needs <base> <ours> <theirs> (or --install / --uninstall)\n", cross(s));
    return 2;
  }
  // Zero means no size was given and becomes 7, git's usual marker length. Larger values are
  // capped before the cast, so 5000 becomes 1024.
  const unsigned marker = r.marker_size == 0 ? 7u : static_cast<unsigned>(std::min<std::size_t>(r.marker_size, 1024));
  // Taken from the repository path, since the three input files are temporaries whose names say
  // nothing about the language.
  const std::optional<std::string> ext = r.path ? extension_of(*r.path) : std::nullopt;
  const auto base = read_utf8(absolute_in(context.cwd, *r.base));
  const auto ours = read_utf8(absolute_in(context.cwd, *r.ours));
  const auto theirs = read_utf8(absolute_in(context.cwd, *r.theirs));
  if (!ext) return fall_back(context, r, marker, "no --path extension to detect language", s);
  if (!base || !ours || !theirs) return fall_back(context, r, marker, "unreadable or non-UTF8 input", s);
  merge_engine::LineMergeTools tools;
  tools.path_var = context.var("PATH");
  if (auto tmp = context.var("TMPDIR"); tmp && !tmp->empty()) tools.temp_root = *tmp;
  auto outcome = merge_engine::semantic_merge_3way(*base, *ours, *theirs, *ext, marker, tools);
  // Once Failed is out of the way, the selection below treats any outcome other than Clean as
  // Conflicted. A further kind of outcome would have to be handled before that point.
  if (auto* f = std::get_if<merge_engine::Failed>(&outcome)) return fall_back(context, r, marker, f->reason, s);
  const std::string& text = std::holds_alternative<merge_engine::Clean>(outcome)
                                ? std::get<merge_engine::Clean>(outcome).text
                                : std::get<merge_engine::Conflicted>(outcome).text;
  fs::WriteOptions wo;
  wo.create_dirs = false;
  // Matches how the inputs were read, so a linked ours file is written through to its target.
  wo.follow_links = true;
  // The ours file is git's own temporary; its mode is kept by rewriting it in
  // place through the same rename git would see.
  if (auto w = fs::write_bytes(absolute_in(context.cwd, *r.ours), text, wo); !w)
    return fall_back(context, r, marker, fmt::format("the merged result could not be written: {}", w.error().message),
                     s);
  auto* c = std::get_if<merge_engine::Conflicted>(&outcome);
  if (!c) return 0;
  std::vector<std::string> names;
  for (const auto& n : c->conflicts) names.push_back(n.name);
  // The unresolved count comes from the engine separately from the named nodes, so the two numbers
  // in the message need not agree.
  s.err << semantic_conflict_message(r.path, c->unresolved, names) << '\n';
  record_rows(context, r, c->conflicts, s);
  return 1;
}

// Git is asked for the location because `.git` is a plain file in a linked worktree, where a path
// built by hand would not exist. The answer may be relative to `dir`, hence the join.
Result<std::filesystem::path> attributes_path(const repo::Context& context, const std::filesystem::path& dir) {
  auto p = git(context, dir, {"rev-parse", "--git-path", "info/attributes"});
  if (!p) return std::unexpected(p.error());
  return absolute_in(dir, *p);
}

// `readable` tells an empty file from one that could not be read, as both return no lines.
std::vector<std::string> read_lines_of(const std::filesystem::path& p, bool& readable) {
  auto data = fs::read_file(p);
  readable = data.has_value();
  std::vector<std::string> lines;
  if (!data) return lines;
  std::size_t from = 0;
  // A final newline adds no empty line: "a\nb\n" and "a\nb" both give "a" and "b". Carriage
  // returns stay on the lines, so callers trim before comparing.
  while (from < data->size()) {
    std::size_t nl = data->find('\n', from);
    if (nl == std::string::npos) nl = data->size();
    lines.push_back(data->substr(from, nl - from));
    from = nl + 1;
  }
  return lines;
}

// Can be run repeatedly: the config values are set again each time, while the attributes file is
// written only when a pattern is missing. The config comes first, so a failure there leaves the
// attributes untouched.
Result<void> install_steps(const repo::Context& context, const std::filesystem::path& dir) {
  if (!git(context, dir, {"rev-parse", "--git-dir"})) return fail("not inside a git repository");
  if (auto g = git(context, dir, {"config", "merge.zelk.name", std::string(kDriverName)}); !g)
    return std::unexpected(g.error());
  if (auto g = git(context, dir, {"config", "merge.zelk.driver", std::string(kDriverLine)}); !g)
    return std::unexpected(g.error());
  auto attrs = attributes_path(context, dir);
  if (!attrs) return std::unexpected(attrs.error());
  std::error_code ec;
  // The `info` folder need not exist in a repository; an existing one is not an error here.
  std::filesystem::create_directories(attrs->parent_path(), ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", attrs->parent_path().string(), ec.message()));
  auto data = fs::read_file(*attrs);
  std::string text = data ? *data : std::string();
  bool readable = false;
  const std::vector<std::string> lines = read_lines_of(*attrs, readable);
  // Compares whole trimmed lines, so indentation or a carriage return does not cause a second copy
  // to be added.
  auto present = [&](std::string_view want) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return text::trim(l) == want; });
  };
  std::vector<std::string_view> missing;
  for (std::string_view p : kPatterns)
    if (!present(p)) missing.push_back(p);
  // With all patterns there the file is left alone, even if the header has been removed from it.
  if (missing.empty()) return {};
  // Without this, a last line lacking its newline, such as "*.md text", would run together with
  // the first line appended.
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  if (!present(kHeader)) text.append(kHeader).push_back('\n');
  for (std::string_view p : missing) text.append(p).push_back('\n');
  if (auto w = fs::write_bytes(*attrs, text); !w)
    return fail(fmt::format("cannot write {}: {}", attrs->string(), w.error().message));
  return {};
}

int install(const repo::Context& context, const Streams& s) {
  if (auto done = install_steps(context, context.cwd); !done) {
    s.err << fmt::format("{} {}\n", cross(s), done.error().message);
    return 1;
  }
  // Asked again just for the message, which shows the path as git words it. The install is already
  // done, so a failure here merely falls back to a shorter name.
  auto attrs = git(context, context.cwd, {"rev-parse", "--git-path", "info/attributes"});
  s.out << fmt::format("{} merge driver installed: [merge \"zelk\"] in .git/config, patterns in {}\n", tick(s),
                       attrs ? *attrs : std::string("info/attributes"));
  s.out << "  " << paint(s.colour_out, term::dim, "rs / ts / tsx / py / go files now merge at the AST node level.")
        << '\n';
  return 0;
}

int uninstall(const repo::Context& context, const Streams& s) {
  auto error = [&](std::string_view m) {
    s.err << fmt::format("{} {}\n", cross(s), m);
    return 1;
  };
  if (!git(context, context.cwd, {"rev-parse", "--git-dir"})) return error("not inside a git repository");
  (void)git(context, context.cwd, {"config", "--remove-section", "merge.zelk"});  // the section may be absent
  auto attrs = attributes_path(context, context.cwd);
  if (!attrs) return error(attrs.error().message);
  bool readable = false;
  const std::vector<std::string> lines = read_lines_of(*attrs, readable);
  // A file that cannot be read, as when there is none, leaves nothing to filter.
  if (readable) {
    std::vector<std::string> kept;
    for (const std::string& l : lines) {
      const std::string_view t = text::trim(l);
      // Only exact lines go. A line the user extended, such as "*.rs merge=zelk -text", is kept,
      // and kept lines are written back untrimmed.
      const bool ours = t == kHeader || std::find(std::begin(kPatterns), std::end(kPatterns), t) != std::end(kPatterns);
      if (!ours) kept.push_back(l);
    }
    // Also true when nothing was kept, so a file that held just the driver's lines is deleted
    // rather than left empty.
    const bool all_blank =
        std::all_of(kept.begin(), kept.end(), [](const std::string& l) { return text::trim(l).empty(); });
    if (all_blank) {
      (void)fs::remove_file(*attrs);  // a file already gone is what we want
    } else {
      std::string out;
      // Each kept line gets a newline, including a last one that had none before.
      for (const std::string& l : kept) out += l + "\n";
      if (auto w = fs::write_bytes(*attrs, out); !w)
        return error(fmt::format("cannot write {}: {}", attrs->string(), w.error().message));
    }
  }
  s.out << fmt::format("{} merge driver removed from this repository\n", tick(s));
  return 0;
}

// Reports and returns 0 whether or not the driver is installed, so a script has to read the
// output, not the status.
int status(const repo::Context& context, const Request& r, const Streams& s) {
  auto line = git(context, context.cwd, {"config", "--get", "merge.zelk.driver"});
  // `git config --get` fails when the key is missing, so a failed call counts as not installed
  // rather than as an error.
  const bool installed = line && !line->empty();
  std::vector<std::string> patterns;
  if (auto attrs = attributes_path(context, context.cwd)) {
    bool readable = false;
    for (const std::string& l : read_lines_of(*attrs, readable)) {
      const std::string_view t = text::trim(l);
      // Wider than the installer's own list: a line the user wrote, such as "*.java merge=zelk",
      // is counted too, while comment lines are not.
      if (!t.starts_with("#") && t.find("merge=zelk") != std::string_view::npos) patterns.emplace_back(t);
    }
  }
  bool on_path = false;
  if (auto path = context.var("PATH")) {
    std::size_t from = 0;
    // The `<=` lets the loop look at the end position, where an empty last entry would be. For
    // "/a::/b" it sees "/a", an empty entry it skips, and "/b"; `from` then becomes 7, past the
    // size of 6, and the loop ends.
    while (!on_path && from <= path->size()) {
      std::size_t colon = path->find(':', from);
      if (colon == std::string::npos) colon = path->size();
      const std::string dir = path->substr(from, colon - from);
      std::error_code ec;
      if (!dir.empty() && std::filesystem::is_regular_file(std::filesystem::path(dir) / "zelk", ec)) on_path = true;
      from = colon + 1;
    }
  }
  if (r.json) {
    Json v = Json::object();
    v["installed"] = installed;
    // Null rather than an empty string when no driver is set, so a reader can tell the two apart.
    v["driver_line"] = installed ? Json(*line) : Json(nullptr);
    v["attributes_patterns"] = patterns;
    v["zelk_on_path"] = on_path;
    s.out << json::dump(v) << '\n';
    return 0;
  }
  if (installed)
    s.out << fmt::format("{} driver installed — {}\n", tick(s), paint(s.colour_out, term::dim, *line));
  else
    s.out << fmt::format("{} driver not installed — run `zelk merge-driver --install`\n",
                         paint(s.colour_out, term::dim, "○"));
  if (patterns.empty())
    s.out << "  no merge=zelk patterns in .git/info/attributes\n";
  else
    s.out << fmt::format("  {} merge=zelk pattern(s) in .git/info/attributes\n", patterns.size());
  if (on_path)
    s.out << "  zelk binary resolves on PATH\n";
  else
    s.out << fmt::format("  {} zelk binary NOT on PATH — git would fall back silently\n",
                         paint(s.colour_out, term::yellow, "!"));
  return 0;
}

}  // namespace

// The folder part is cut off first, so a dot in "a.b/c" does not count. "src/App.TSX" gives "tsx",
// while "Makefile" and a leading-dot name like ".gitignore" give nothing, which sends the merge to
// git's line merge.
std::optional<std::string> extension_of(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return text::to_lower(json::utf8_lossy(name.substr(dot + 1)));
}

std::string semantic_conflict_message(const std::optional<std::string>& path, std::size_t unresolved,
                                      const std::vector<std::string>& names) {
  const std::string p = path.value_or("this file");
  const char* plural = unresolved == 1 ? "" : "s";
  if (names.empty())
    return fmt::format("zelk merge-driver: {} — merged at the AST level; {} conflict{} left for a human.", p, unresolved,
                       plural);
  std::string listed;
  // At most three names are listed. With five, the text reads "a, b, c and 2 more".
  for (std::size_t i = 0; i < names.size() && i < 3; ++i) listed += (i ? ", " : "") + names[i];
  const std::string more = names.size() > 3 ? fmt::format(" and {} more", names.size() - 3) : std::string();
  return fmt::format("zelk merge-driver: {} — merged at the AST level; both sides changed {}{}, so {} conflict{} left "
                     "for a human.",
                     p, listed, more, unresolved, plural);
}

// While merging, git exports GITHEAD_ variables whose values name the heads being merged in. The
// values are sorted so that the choice does not depend on the order of the environment: with
// "main", "HEAD" and "dev", and "main" as our own name, the answer is "dev".
std::string theirs_agent(const repo::Context& context, std::string_view ours_agent) {
  std::vector<std::string> values;
  for (const auto& [name, value] : context.env)
    if (name.starts_with("GITHEAD_")) values.push_back(value);
  std::sort(values.begin(), values.end());
  for (const std::string& v : values)
    if (!v.empty() && v != ours_agent && v != "HEAD") return v;
  return "incoming";
}

// The same steps as `--install` but without printing, for a folder the caller picks; the error
// comes back as a Result.
Result<void> ensure_installed(const repo::Context& context, const std::filesystem::path& dir) {
  return install_steps(context, dir);
}

int run(const repo::Context& context, const Request& request, Streams streams) {
  // The first flag set wins, in this order, so a request with both `status` and `install` only
  // reports and changes nothing. With none set, it is a merge.
  if (request.status) return status(context, request, streams);
  if (request.install) return install(context, streams);
  if (request.uninstall) return uninstall(context, streams);
  return merge(context, request, streams);
}

}  // namespace zelk::merge_driver
