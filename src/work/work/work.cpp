/*
 * Runs the `zelk work` subcommands, which open a git worktree on its own branch, run commands in
 * it, list such worktrees, merge one back or drop it. handle finds the checkout root first, then
 * std::visit picks the run overload for the subcommand. No registry is kept: a name becomes a
 * slug, paths_for derives folder and branch from it, and later commands find the worktree by
 * deriving the same pair again. Git runs as a child process, and merging and discarding go through
 * loop_worktree. Failures that stop a command return as errors, while lesser ones are printed as
 * warnings.
 */
#include "work/work/work.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <random>

#include "env/env_cmd/env_cmd.hpp"
#include "env/worktree_scripts/worktree_scripts.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "work/loop_worktree/loop_worktree.hpp"
#include "work/merge_driver/merge_driver.hpp"
#include "work/repo_settings/repo_settings.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/proc_spawn.hpp"
#include "zelk/term.hpp"
#include "zelk/text.hpp"
#include "zelk_env/parse.hpp"
#include "zelk_loop/worktree_name.hpp"

namespace zelk::work {
namespace {

namespace stdfs = std::filesystem;
namespace names = zelk_loop::worktree_name;

// Names for worktrees opened without a usable label. An entry goes straight into a folder name and
// a git branch name, so a new one must be valid in both, like the lowercase and hyphen form used
// here.
constexpr std::string_view kPlaces[] = {
    "houston",  "auckland",  "lagos",      "machu-picchu", "kyoto",      "oslo",     "cairo",      "lima",
    "dakar",    "hanoi",     "porto",      "tbilisi",      "nairobi",    "bergen",   "quito",      "reykjavik",
    "marrakesh", "valparaiso", "ljubljana", "kigali",      "santiago",   "helsinki", "montevideo", "windhoek",
    "antwerp",  "busan",     "medellin",   "casablanca",   "tallinn",    "nagoya",   "sapporo",    "gothenburg",
    "vilnius",  "asuncion",  "brisbane",   "rotterdam",    "salzburg",   "tromso",   "ushuaia",    "zanzibar",
    "wellington", "bratislava", "ponce",   "luanda"};

// Styles, applied only where colour is on.
struct Paint {
  bool on;
  // A style is passed as a plain function pointer, so the combination of bold and green is written
  // as a function of its own, green_bold.
  std::string operator()(std::string (*style)(std::string_view), std::string_view t) const {
    return on ? style(t) : std::string(t);
  }
};
std::string green_bold(std::string_view t) { return term::bold(term::green(t)); }

// One object serves one command. It keeps a reference to the context, which must outlive it, and
// root_ stays empty until handle fills it; the git, naming and subcommand methods rely on that
// having happened.
class Work {
 public:
  Work(const repo::Context& context, Streams s) : ctx_(context), s_(s), p_{s.colour_out}, pe_{s.colour_err} {}

  Result<void> handle(const WorkSubcommands& c) {
    auto root = find_root();
    if (!root) return std::unexpected(root.error());
    root_ = *root;
    // The generic lambda resolves run by the type of the active alternative, so a subcommand added
    // to the variant won't compile until it has an overload here.
    return std::visit([&](const auto& sub) { return run(sub); }, c);
  }

 private:
  // ---- processes ---------------------------------------------------------

  proc::Command git_cmd(std::vector<std::string> args, std::optional<stdfs::path> cwd = std::nullopt) const {
    proc::Command c;
    c.program = "git";
    // The lookup uses the PATH of the context, not that of this process; if it finds nothing, the
    // bare name stays in place.
    if (auto found = proc::which("git", ctx_.var("PATH"))) c.program = found->string();
    c.args = std::move(args);
    c.cwd = cwd ? *cwd : ctx_.cwd;
    return c;
  }

  // Two kinds of failure come back and callers test both: an error in the Result means the run
  // itself failed, while a git that ran and refused is a value with a non-zero exit_code.
  Result<proc::Output> git(std::vector<std::string> args, std::optional<stdfs::path> cwd = std::nullopt) const {
    return proc::run(git_cmd(std::move(args), std::move(cwd)));
  }

  // git -C <root> ...
  Result<proc::Output> git_root(std::vector<std::string> args) const {
    // -C is an option of git itself and must stand before the subcommand, hence the insertion at
    // the front.
    args.insert(args.begin(), {"-C", root_.string()});
    return git(std::move(args));
  }

  // Runs a child on this process's own standard streams (a terminal stays a
  // terminal for an agent or an editor); its exit code (-1 for a signal).
  Result<int> run_streamed(const proc::Command& cmd) const {
    // Text still in our buffers would otherwise appear after the child's output, since the child
    // writes straight to the same streams.
    s_.out.flush();
    s_.err.flush();
    auto child = proc::spawn(cmd, /*inherit_stdin=*/true, /*inherit_output=*/true);
    if (!child) return std::unexpected(child.error());
    return child->wait();
  }

  // The command goes through `sh -c`, so pipes, && and variables work in it. False means that it
  // ran and ended with a non-zero code or by a signal; an error means that it couldn't be run.
  Result<bool> run_in(const stdfs::path& dir, const std::string& command, const std::string& slug,
                      const std::string& branch) const {
    proc::Command c;
    c.program = "sh";
    c.args = {"-c", command};
    c.cwd = dir;
    for (auto& [k, v] : work_env(slug, branch)) c.env.emplace_back(k, v);
    auto code = run_streamed(c);
    if (!code) return std::unexpected(code.error());
    return *code == 0;
  }

  // ---- naming ------------------------------------------------------------

  Result<stdfs::path> find_root() const {
    // Git runs in the context's working directory, so any folder below the top level will do.
    // Inside a linked worktree the answer is that worktree's own top folder, and the slug paths
    // are then derived from there.
    auto r = git({"rev-parse", "--show-toplevel"});
    if (!r) return std::unexpected(r.error());
    if (r->exit_code != 0) return fail("not inside a git repository — run `git init` (or `zelk init`) first");
    return stdfs::path(std::string(text::trim(json::utf8_lossy(r->out))));
  }

  // A slug needs both its folder and its branch free. symlink_status doesn't follow links, so a
  // dangling link also counts as taken. The branch is checked separately because it can outlive
  // its folder, and `git worktree add -b` refuses an existing branch.
  bool slug_taken(std::string_view slug) const {
    std::error_code ec;
    const WorkPaths p = paths_for(root_, slug);
    if (stdfs::symlink_status(p.path, ec).type() != stdfs::file_type::not_found && !ec) return true;
    auto r = git_root({"rev-parse", "--verify", "--quiet", "refs/heads/" + p.branch});
    return r && r->exit_code == 0;
  }

  std::string random_place_name() const {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    // Every place is tested before one is drawn, and each test whose folder is absent starts a git
    // process. When all are taken, a random one goes through names::unique with slug_taken as the
    // test.
    std::vector<std::string_view> free;
    for (std::string_view p : kPlaces)
      if (!slug_taken(p)) free.push_back(p);
    if (!free.empty()) return std::string(free[std::uniform_int_distribution<std::size_t>(0, free.size() - 1)(rng)]);
    const std::string_view any = kPlaces[std::uniform_int_distribution<std::size_t>(0, std::size(kPlaces) - 1)(rng)];
    return names::unique(any, [&](std::string_view s) { return slug_taken(s); });
  }

  // The base comes from the given name, else from the start point, else from a random place. A
  // start point such as "main" or a commit hash says nothing about the work, so it is passed over
  // and a place is drawn. The uniqueness step runs on the result in each case.
  std::string derive_slug(const std::optional<std::string>& name, const std::optional<std::string>& from) const {
    std::optional<std::string> base;
    if (name) base = names::from_label(*name);
    if (!base && from) {
      auto f = names::from_label(*from);
      if (f && !generic_start_point(*f)) base = f;
    }
    if (!base) base = random_place_name();
    return names::unique(*base, [&](std::string_view s) { return slug_taken(s); });
  }

  // Lookup applies the label rule but not the uniqueness step of derive_slug. If opening had to
  // alter a slug that was taken, later commands must be given the altered one, which opened_lines
  // prints.
  std::string slug_of(const std::string& name) const { return names::from_label(name).value_or("work"); }

  struct Created {
    std::string slug;
    WorkPaths paths;
  };

  Result<Created> create_worktree(const std::optional<std::string>& name, const std::optional<std::string>& from) {
    const std::string slug = derive_slug(name, from);
    const WorkPaths p = paths_for(root_, slug);
    std::error_code ec;
    // derive_slug has just found this slug free, so a folder here appeared in between. Stopping
    // now keeps git from being pointed at something another process made.
    if (stdfs::symlink_status(p.path, ec).type() != stdfs::file_type::not_found && !ec)
      return fail(fmt::format(
          "a work worktree appeared at {} while this one was being opened — try again, or `zelk work drop {}` first",
          p.path.string(), slug));
    const repo_settings::RepoSettings settings = repo_settings::load(root_);
    // An explicit start point wins over the configured base. With neither, no commit is passed and
    // git starts the branch from the HEAD of the root checkout.
    std::optional<std::string> start = from ? from : settings.git_base;
    std::vector<std::string> args = {"worktree", "add", "-b", p.branch, json::utf8_lossy(p.path.string())};
    // A start point read from a cloned settings file is never taken as an option of git's.
    if (start) {
      args.push_back("--end-of-options");
      args.push_back(*start);
    }
    auto r = git_root(std::move(args));
    if (!r) return std::unexpected(r.error());
    // Git's own error text becomes the message, and nothing is copied into a worktree that wasn't
    // made.
    if (r->exit_code != 0) return fail(std::string(text::trim(r->err)));
    // Notices about skipped files go to the error stream, so the quiet form of `new` still prints
    // nothing but the path on standard output. The count is not used.
    repo_settings::copy_files_into(root_, p.path, settings, s_.err);
    return Created{slug, p};
  }

  // Counts the commits reachable from the branch but not from the root checkout's HEAD, so the
  // result depends on what is checked out there. A git failure or output that isn't all digits
  // gives 0, the same as a branch with nothing new.
  std::uint64_t count_ahead(const std::string& branch) const {
    auto r = git_root({"rev-list", "--count", "HEAD.." + branch});
    if (!r || r->exit_code != 0) return 0;
    std::string_view t = text::trim(r->out);
    if (t.starts_with('+')) t.remove_prefix(1);
    if (t.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return 0;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
  }

  // Nothing declared: no tools, packages, services, network or lifecycle scripts.
  bool nothing_declared() const {
    // The spec is read from the root checkout, not from the worktree. run_setup and cleanup both
    // do nothing when this is true, so a new kind of declaration must be added to the test or it
    // would be ignored when it stands alone.
    const zelk_env::spec::EnvSpec spec = zelk_env::parse::load(root_);
    return spec.toolchain.tools.empty() && spec.packages.empty() && spec.services.empty() &&
           spec.network.allow.empty() && !spec.lifecycle.setup && !spec.lifecycle.run && !spec.lifecycle.archive;
  }

  // Setup and teardown get the same variables as run_in, so a service started during setup sees
  // the port that the run command sees later.
  static worktree_scripts::ExtraEnv extra_env(const std::string& slug, const std::string& branch) {
    worktree_scripts::ExtraEnv extra;
    for (auto& kv : work_env(slug, branch)) extra.push_back(kv);
    return extra;
  }

  // Brings a new worktree to the main checkout's declared environment; the
  // worktree stays whatever happens.
  void run_setup(const WorkPaths& p, const std::string& slug, bool no_setup) {
    if (no_setup || nothing_declared()) return;
    s_.out << "\n  " << p_(term::dim, "warming up") << '\n';
    s_.out.flush();
    auto report = worktree_scripts::bring_to_spec(root_, p.path, /*include_setup=*/true, /*captured=*/false,
                                                  extra_env(slug, p.branch), /*force=*/false);
    // The failure is printed and not returned, so `new` still shows its next steps and `spawn`
    // still launches its command.
    if (!report) {
      s_.out << fmt::format("  {} {}\n", p_(term::yellow, "⚠"), p_(term::yellow, report.error().message));
      return;
    }
    env_cmd::print_report(s_.out, *report);
    if (!report->at_spec)
      s_.out << fmt::format("  {} the worktree is still here; fix it there\n", p_(term::yellow, "⚠"));
  }

  // Takes the declared environment of a worktree down; never fails the command.
  void cleanup(const WorkPaths& p, const std::string& slug) {
    if (nothing_declared()) return;
    s_.out.flush();
    auto done = worktree_scripts::teardown(root_, p.path, /*quiet=*/false, extra_env(slug, p.branch));
    if (!done) {
      s_.out << fmt::format("  {} {}\n", p_(term::yellow, "⚠"),
                            p_(term::yellow, "nothing taken down — " + done.error().message));
    } else if (*done > 0) {
      // A teardown that ran no commands prints nothing.
      s_.out << fmt::format("  {} {} command(s)\n", p_(term::dim, "cleanup"), *done);
    }
  }

  // The worktree folder and its branch both go; git's words when either stays.
  Result<void> discard(const WorkPaths& p) const {
    return loop_worktree::discard(root_, {p.path, p.branch}, {.branch_must_go = true, .git_words_only = true});
  }

  // git merge in the root checkout; edits there that the merge would
  // overwrite are parked on the stash and put back afterwards. A merge that
  // stops on conflicts stays in the checkout for the user to resolve. Success
  // carries a notice when the parked edits could not be put back.
  Result<std::optional<std::string>> merge_back(const WorkPaths& p) const {
    return loop_worktree::merge_back(ctx_, root_, {p.path, p.branch},
                                     {.park_label = "zelk work merge " + p.branch, .abort_on_conflict = false});
  }

  // ---- subcommands -------------------------------------------------------

  void opened_lines(const Created& c) {
    s_.out << fmt::format("{} {}\n", p_(green_bold, "✓ opened"), p_(term::bold, c.slug));
    s_.out << fmt::format("  {}  {}\n", p_(term::dim, "branch"), p_(term::cyan, c.paths.branch));
    s_.out << fmt::format("  {}    {}\n", p_(term::dim, "path"), p_(term::cyan, c.paths.path.string()));
  }

  Result<void> run(const New& n) {
    auto c = create_worktree(n.name, n.from);
    if (!c) return std::unexpected(c.error());
    // Standard output carries the path alone here, fit for capture by a shell. The return comes
    // before run_setup, so the declared environment is not brought up in this mode.
    if (n.quiet) {
      s_.out << c->paths.path.string() << '\n';
      return {};
    }
    opened_lines(*c);
    run_setup(c->paths, c->slug, n.no_setup);
    s_.out << "\n  " << p_(term::dim, "Run a session there — your current work stays exactly as it is:") << '\n';
    s_.out << "    " << p_(term::bold, fmt::format("cd \"{}\"", c->paths.path.string())) << '\n';
    s_.out << "    " << p_(term::bold, "claude        # or: zelk, codex, your editor") << '\n';
    s_.out << "\n  "
           << p_(term::dim, fmt::format("Tip: next time `zelk work claude {}` opens + launches in one step.", c->slug))
           << '\n';
    s_.out << "\n  " << p_(term::dim, "When it's done, bring it back with a tracked merge:") << '\n';
    s_.out << "    " << p_(term::bold, fmt::format("zelk work merge {}", c->slug)) << '\n';
    return {};
  }

  // The initialiser is positional, so its order must follow the fields of Spawn.
  Result<void> run(const Claude& c) { return run(Spawn{c.name, c.from, c.no_setup, {"claude"}}); }

  Result<void> run(const Spawn& sp) {
    // Checked before the worktree is made, so a usage mistake leaves nothing behind; the front()
    // and begin() + 1 further down also need at least one word.
    if (sp.cmd.empty()) return fail("nothing to run — usage: zelk work spawn <name> -- <command> [args…]");
    auto c = create_worktree(sp.name, sp.from);
    if (!c) return std::unexpected(c.error());
    opened_lines(*c);
    run_setup(c->paths, c->slug, sp.no_setup);
    // The joined text is for display. The child receives the words separately, so an argument with
    // spaces stays one argument and no shell interprets it.
    std::string joined;
    for (const std::string& w : sp.cmd) joined += (joined.empty() ? "" : " ") + w;
    s_.out << fmt::format("\n  {} {}\n", p_(green_bold, "▶ launching"), p_(term::bold, joined));
    s_.out << "  " << p_(term::dim, fmt::format("(isolated on {} — your checkout is untouched)", c->paths.branch))
           << "\n\n";
    s_.out.flush();
    proc::Command cmd;
    cmd.program = sp.cmd.front();
    if (auto found = proc::which(sp.cmd.front(), ctx_.var("PATH"))) cmd.program = found->string();
    cmd.args.assign(sp.cmd.begin() + 1, sp.cmd.end());
    cmd.cwd = c->paths.path;
    for (auto& [k, v] : work_env(c->slug, c->paths.branch)) cmd.env.emplace_back(k, v);
    // The exit code is not examined: an agent or editor that ends with a non-zero code still
    // counts as a finished session. Only a failed launch is an error, and even then the worktree
    // stays, with its path in the message.
    auto code = run_streamed(cmd);
    if (!code)
      return fail(fmt::format("couldn't launch `{}` in the worktree: {} (the worktree is still here at {})",
                              sp.cmd.front(), code.error().message, c->paths.path.string()));
    s_.out << fmt::format("\n{}  {}\n", p_(term::dim, "session ended"),
                          p_(term::dim, fmt::format("worktree {} kept", c->paths.branch)));
    s_.out << fmt::format("  {} {}\n", p_(term::dim, "bring it back:"),
                          p_(term::bold, fmt::format("zelk work merge {}", c->slug)));
    s_.out << fmt::format("  {} {}\n", p_(term::dim, "or discard:"),
                          p_(term::bold, fmt::format("zelk work drop {}", c->slug)));
    return {};
  }

  Result<void> run(const List& l) {
    auto r = git_root({"worktree", "list", "--porcelain"});
    if (!r) return std::unexpected(r.error());
    if (r->exit_code != 0) return fail(std::string(text::trim(r->err)));
    struct Row {
      std::string slug, branch, path, head;
      std::uint64_t ahead;
    };
    std::vector<Row> rows;
    std::optional<std::string> path, head;
    const std::string out = json::utf8_lossy(r->out);
    std::size_t from = 0;
    // Walks the output line by line and also accepts a last line without a newline. A record gives
    // its path, then HEAD, then branch, so path and head are already known when the branch line
    // adds a row.
    while (from < out.size()) {
      std::size_t nl = out.find('\n', from);
      if (nl == std::string::npos) nl = out.size();
      std::string_view line(out.data() + from, nl - from);
      from = nl + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.size() >= 9 && line.starts_with("worktree ")) {
        path = std::string(line.substr(9));
        // A new record begins, so the HEAD of the one before must not carry over.
        head.reset();
      } else if (line.starts_with("HEAD ")) {
        head = std::string(line.substr(5));
      } else if (line.starts_with("branch refs/heads/work/")) {
        // The matched prefix is 23 characters long, so "branch refs/heads/work/lagos" leaves
        // "lagos". Detached worktrees and those on other branches add no row.
        const std::string slug(line.substr(23));
        rows.push_back({slug, "work/" + slug, path.value_or(""), head.value_or(""), count_ahead("work/" + slug)});
      }
    }
    // Handled before the empty case, so a reader of the JSON gets an empty array and not the hint
    // meant for people.
    if (l.json) {
      Json a = Json::array();
      for (const Row& row : rows)
        a.push_back(Json{{"name", row.slug}, {"slug", row.slug}, {"branch", row.branch}, {"path", row.path},
                         {"head", row.head}, {"ahead", row.ahead}});
      s_.out << json::dump(a) << '\n';
      return {};
    }
    if (rows.empty()) {
      s_.out << p_(term::dim, "No active work worktrees. Start one with `zelk work new <name>`.") << '\n';
      return {};
    }
    s_.out << fmt::format("{} ({})\n", p_(green_bold, "WORK"), rows.size());
    for (const Row& row : rows)
      s_.out << fmt::format("  {}  {}  {}\n", p_(term::cyan, row.branch),
                            row.ahead > 0 ? p_(term::yellow, fmt::format("{} ahead", row.ahead))
                                          : p_(term::dim, "in sync"),
                            p_(term::dim, row.path));
    return {};
  }

  Result<void> run(const Run& r) {
    const std::string slug = slug_of(r.name);
    const WorkPaths p = paths_for(root_, slug);
    if (!stdfs::exists(p.path))
      return fail(fmt::format("no work worktree named '{}' (looked for {}). Run `zelk work list` to see them.", slug,
                              p.path.string()));
    // The settings come from the root checkout, so a changed run command there applies to existing
    // worktrees, and an edit made in the worktree's own copy has no effect until merged.
    const auto settings = repo_settings::load(root_);
    if (!settings.worktree_run)
      return fail(
          "no `[worktree] run` command is set in .zelk/settings.toml — add one, e.g.\n\n  [worktree]\n  run = \"npm "
          "run dev\"");
    s_.out << fmt::format("{} {} {}\n", p_(green_bold, "▶ run"), p_(term::cyan, p.branch),
                          p_(term::dim, *settings.worktree_run));
    s_.out << "  "
           << p_(term::dim, fmt::format("ZELK_WORK_PORT={} (use it so parallel sessions don't collide)", work_port(slug)))
           << '\n';
    s_.out.flush();
    auto ok = run_in(p.path, *settings.worktree_run, slug, p.branch);
    if (!ok) return std::unexpected(ok.error());
    // A non-zero exit becomes an error here, unlike in spawn, where the child's code is ignored.
    if (!*ok) return fail(fmt::format("`{}` exited non-zero in {}", *settings.worktree_run, p.path.string()));
    return {};
  }

  Result<void> run(const Drop& d) {
    const std::string slug = slug_of(d.name);
    const WorkPaths p = paths_for(root_, slug);
    if (!stdfs::exists(p.path))
      return fail(fmt::format("no work worktree named '{}' ({} doesn't exist)", slug, p.path.string()));
    // Counted while the branch still exists. The number feeds a warning only; the command goes on
    // without asking.
    const std::uint64_t n = count_ahead(p.branch);
    if (n > 0)
      s_.out << fmt::format("{} '{}' has {} unmerged commit{} — they'll be discarded.\n", p_(term::yellow, "⚠"), slug,
                            n, n == 1 ? "" : "s");
    // Teardown comes first because it is given the worktree's path, which discard removes. Its
    // problems are printed, while a failed discard ends the command with an error.
    cleanup(p, slug);
    if (auto done = discard(p); !done) return std::unexpected(done.error());
    s_.out << fmt::format("{} {}\n", p_(green_bold, "✓ dropped"), slug);
    return {};
  }

  Result<void> run(const Merge& m) {
    const std::string slug = slug_of(m.name);
    const WorkPaths p = paths_for(root_, slug);
    if (!stdfs::exists(p.path))
      return fail(fmt::format("no work worktree named '{}' (looked for {}). Run `zelk work list` to see them.", slug,
                              p.path.string()));
    const std::uint64_t ahead = count_ahead(p.branch);
    // Having nothing to merge is a success, and the return comes before any cleanup, so the
    // worktree stays even without the keep option.
    if (ahead == 0) {
      s_.out << p_(term::dim, fmt::format("'{}' has no new commits over the current branch — nothing to merge.", slug))
             << '\n';
      return {};
    }
    std::string tip;
    // Read before the merge, because the worktree may be gone by the end. If git can't answer, tip
    // stays empty and the merge goes on.
    if (auto t = git({"-C", p.path.string(), "rev-parse", "HEAD"}); t && t->exit_code == 0) tip = text::trim(t->out);
    std::size_t files = 0;
    // The file count is used only in messages and in the intent row; a failed diff leaves it at 0.
    if (auto d = git_root({"diff", "--name-only", "HEAD.." + p.branch}); d && d->exit_code == 0) {
      std::size_t from = 0;
      while (from < d->out.size()) {
        std::size_t nl = d->out.find('\n', from);
        if (nl == std::string::npos) nl = d->out.size();
        if (!text::trim(std::string_view(d->out).substr(from, nl - from)).empty()) ++files;
        from = nl + 1;
      }
    }
    s_.out << fmt::format("{} {} {}\n", p_(term::bold, "Merging"), p_(term::cyan, p.branch),
                          p_(term::dim, fmt::format("({} commit{}, {} file{})", ahead, ahead == 1 ? "" : "s", files,
                                                    files == 1 ? "" : "s")));
    // The check runs in the worktree before the root checkout is touched, so a failure leaves both
    // sides as they were. It sees the branch as it stands, not the merged result.
    if (m.verify) {
      s_.out << fmt::format("  {} {}\n", p_(term::dim, "check"), *m.verify);
      s_.out.flush();
      auto ok = run_in(p.path, *m.verify, slug, p.branch);
      if (!ok) return std::unexpected(ok.error());
      if (!*ok)
        return fail(fmt::format("check failed — leaving '{}' un-merged so you can fix it (worktree at {})", slug,
                                p.path.string()));
      s_.out << "  " << p_(term::green, "check passed") << '\n';
    }
    // The driver is optional: without it git merges line by line. Only the first line of the
    // reason is shown, and a message without a newline is kept whole, as substr then receives
    // npos.
    if (auto installed = merge_driver::ensure_installed(ctx_, root_); !installed) {
      std::string first = installed.error().message.substr(0, installed.error().message.find('\n'));
      s_.out << fmt::format("  {} semantic merge unavailable ({}); falling back to git's line merge\n",
                            p_(term::dim, "·"), p_(term::dim, text::trim(first)));
    }
    s_.out.flush();
    auto merged = merge_back(p);
    // Returning here skips the intent row, the cleanup and the discard, so the branch and its
    // worktree are still there for another attempt.
    if (!merged)
      return fail(fmt::format(
          "merge hit a conflict the AST driver couldn't resolve on its own:\n{}\n\nResolve it in {}, commit, then "
          "re-run `zelk work merge {}`.",
          text::trim(merged.error().message), root_.string(), slug));
    // The intent goes through the intent log's locked append; a line that
    // could not be written is not claimed as recorded.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(ctx_.now().time_since_epoch()).count();
    Json row = Json::object();
    row["agent_id"] = "zelk-work";
    row["intent"] = fmt::format(
        "Merged work/{} back into the current branch via AST merge ({} commit(s), {} file(s); tip {}).", slug, ahead,
        files, tip.substr(0, 7));
    row["intent_type"] = "Merge";
    // Clamped before the cast: a clock set before the epoch gives a negative count, and -5 would
    // wrap to a huge unsigned number instead of 0.
    row["timestamp"] = static_cast<std::uint64_t>(std::max<std::int64_t>(0, secs));
    row["source"] = "zelk work merge";
    row["task_id"] = p.branch;
    auto logged = intent_log::append(root_, row);
    if (logged) (void)fs::write_bytes(root_ / ".zelk" / ".intent_logged", "1");  // a hint only; the row is what counts
    s_.out << fmt::format("{} {}\n", p_(green_bold, "✓ merged"), p_(term::cyan, p.branch));
    if (logged)
      s_.out << "  " << p_(term::dim, "recorded in the intent log with full provenance") << '\n';
    else
      s_.out << fmt::format("  {} {}\n", p_(term::yellow, "⚠"),
                            p_(term::yellow, "not recorded in the intent log: " + logged.error().message));
    // The first dereference reaches the optional inside the Result, the second its text, which is
    // set when parked edits could not be put back.
    if (*merged) s_.out << fmt::format("  {} {}\n", p_(term::yellow, "⚠"), p_(term::yellow, **merged));
    // Keeping the worktree also keeps its environment up, since cleanup is skipped too.
    if (m.keep) {
      s_.out << fmt::format("  {} {}\n", p_(term::dim, "kept worktree"), p.path.string());
      return {};
    }
    cleanup(p, slug);
    // The merge is already done and perhaps logged, so a folder or branch that can't be removed is
    // reported while the command still succeeds.
    if (auto gone = discard(p); !gone) {
      std::string first = gone.error().message.substr(0, gone.error().message.find('\n'));
      s_.out << fmt::format("  {} couldn't remove worktree: {}\n", p_(term::dim, "·"), first);
    } else {
      s_.out << "  " << p_(term::dim, "worktree cleaned up") << '\n';
    }
    return {};
  }

  const repo::Context& ctx_;
  Streams s_;
  Paint p_, pe_;
  stdfs::path root_;
};

}  // namespace

// The worktree is a sibling of the checkout: root "/src/app" with slug "kyoto" gives
// "/src/app-work-kyoto" and branch "work/kyoto". A root of "/" is its own parent and has no file
// name, so it gives "/tmp/repo-work-kyoto". Changing this scheme would hide existing worktrees
// from run, drop and merge, which derive the path again.
WorkPaths paths_for(const stdfs::path& root, std::string_view slug) {
  stdfs::path parent = root.parent_path();
  if (parent.empty() || parent == root) parent = "/tmp";
  std::string dir = root.filename().string();
  if (dir.empty() || !text::is_utf8(dir)) dir = "repo";
  return {parent / fmt::format("{}-work-{}", dir, slug), fmt::format("work/{}", slug)};
}

// A 64-bit FNV-1a hash reduced to a port from 3000 to 3999; an empty slug leaves the starting
// value and gives 3037. The same slug yields the same port in each process without storing it,
// though two slugs may share one. Reading bytes as unsigned keeps values above 127 from being
// sign-extended into the XOR.
std::uint16_t work_port(std::string_view slug) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : slug) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return static_cast<std::uint16_t>(3000 + h % 1000);
}

// Setup, run and spawned commands all take their variables from here, so these names are what a
// repository's scripts can rely on.
std::vector<std::pair<std::string, std::string>> work_env(std::string_view slug, std::string_view branch) {
  return {{"ZELK_WORK_PORT", std::to_string(work_port(slug))},
          {"ZELK_WORK_NAME", std::string(slug)},
          {"ZELK_WORK_BRANCH", std::string(branch)}};
}

// True for the listed names and for anything of seven or more hex digits, taken as a commit hash.
// "abc123" is too short and passes as a name, while a word like "defaced" counts as a hash.
bool generic_start_point(std::string_view slug) {
  for (std::string_view g : {"main", "head", "trunk", "master", "develop", "development"})
    if (slug == g) return true;
  if (slug.size() < 7) return false;
  // isxdigit is undefined for negative values other than EOF, hence the cast.
  return std::all_of(slug.begin(), slug.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Each call builds a fresh Work, so no root or other state carries over between commands.
Result<void> handle(const WorkSubcommands& command, const repo::Context& context, Streams streams) {
  Work w(context, streams);
  return w.handle(command);
}

}  // namespace zelk::work
