// `zelk crew sync`: the graph's node files travel between checkouts over git.
// Only durable node files are staged, by pathspec and with `git add -f` (the
// repository's `.zelk/.gitignore` ignores `a2a/` as runtime state); lease
// files never are. The commit is limited to the graph, so whatever else the
// user has staged stays staged and out of it; the pull sets the user's other
// changes aside with their index and puts them back the same way (git's own
// autostash would bring staged changes back unstaged).

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "worklog/crew_cmd/crew_style.hpp"
#include "worklog/crew_cmd/crew_verbs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk::crew_cmd {

namespace stdfs = std::filesystem;
namespace st = style;

namespace {

constexpr std::string_view kGraphPath = ".zelk/a2a";
// A pull or push over a slow network may take a while; none may hang the verb for ever.
constexpr std::chrono::minutes kGitLimit{10};

struct Git {
  stdfs::path root;

  Result<proc::Output> operator()(std::vector<std::string> args) const {
    proc::Command c;
    c.program = "git";
    c.args = std::move(args);
    c.cwd = root;
    // Output is captured, so a credential prompt would wait unseen: git fails instead.
    c.env = {{"GIT_TERMINAL_PROMPT", "0"}};
    c.timeout = kGitLimit;
    return proc::run(c);
  }
};

std::string err_text(const proc::Output& o) {
  std::string e(text::trim(json::utf8_lossy(o.err)));
  if (e.empty() && o.timed_out) e = "git did not finish in time";
  return e;
}

std::string out_text(const proc::Output& o) { return std::string(text::trim(json::utf8_lossy(o.out))); }

// The node files of the graph as git pathspecs: every `<id>.json` directly in
// it, new, changed or removed, but no lease file and not the graph's meta file.
const std::vector<std::string> kNodePathspecs = {":(glob).zelk/a2a/*.json", ":(exclude,glob).zelk/a2a/*.lease.json",
                                                 ":(exclude).zelk/a2a/_meta.json"};

struct SyncState {
  std::string branch;
  bool committed = false;
  bool pulled = false;
  bool pushed = false;
  std::vector<std::string> notes;
};

Result<void> commit_graph(const Git& git, const stdfs::path& root, SyncState& s) {
  std::error_code ec;
  if (!stdfs::exists(stdfs::symlink_status(root / kGraphPath, ec))) return {};
  // Forced past the ignore rule; a graph with no node file at all leaves git nothing to add.
  std::vector<std::string> args = {"add", "-f", "-A", "--"};
  args.insert(args.end(), kNodePathspecs.begin(), kNodePathspecs.end());
  auto staged = git(args);
  if (!staged) return std::unexpected(staged.error());
  auto quiet = git({"diff", "--cached", "--quiet", "--", std::string(kGraphPath)});
  if (!quiet) return std::unexpected(quiet.error());
  if (quiet->exit_code == 0) return {};
  auto commit = git({"commit", "--no-verify", "-m", "zelk: sync task graph", "--", std::string(kGraphPath)});
  if (!commit) return std::unexpected(commit.error());
  if (commit->success()) {
    s.committed = true;
  } else {
    s.notes.push_back("commit: " + err_text(*commit));
  }
  return {};
}

Result<void> pull(const Git& git, const Sync& v, SyncState& s) {
  // Tracked changes, staged or not, are set aside with their index first.
  auto unstaged = git({"diff", "--quiet"});
  if (!unstaged) return std::unexpected(unstaged.error());
  auto staged = git({"diff", "--cached", "--quiet"});
  if (!staged) return std::unexpected(staged.error());
  bool stashed = false;
  if (unstaged->exit_code != 0 || staged->exit_code != 0) {
    auto stash = git({"stash", "push", "--quiet", "-m", "zelk: crew sync"});
    if (!stash) return std::unexpected(stash.error());
    if (!stash->success()) {
      s.notes.push_back("pull: could not set the local changes aside: " + err_text(*stash));
      return {};
    }
    stashed = true;
  }
  auto pulled = git({"pull", "--rebase", v.remote, s.branch});
  if (!pulled) return std::unexpected(pulled.error());
  if (pulled->success()) {
    s.pulled = true;
  } else {
    s.notes.push_back("pull: " + err_text(*pulled));
  }
  if (!stashed) return {};
  // A rebase that stopped part way keeps the changes in the stash until it is settled.
  auto stopped = git({"rev-parse", "-q", "--verify", "REBASE_HEAD"});
  if (!stopped) return std::unexpected(stopped.error());
  if (stopped->success()) {
    s.notes.push_back("pull: your other changes are kept in the stash; `git stash pop --index` brings them back");
    return {};
  }
  auto pop = git({"stash", "pop", "--index", "--quiet"});
  if (!pop) return std::unexpected(pop.error());
  if (!pop->success()) {
    s.notes.push_back("pull: your other changes are kept in the stash (`git stash pop --index`): " + err_text(*pop));
  }
  return {};
}

Result<void> push(const Git& git, const Sync& v, SyncState& s) {
  auto ahead = git({"rev-list", "--count", fmt::format("{}/{}..HEAD", v.remote, s.branch)});
  if (!ahead) return std::unexpected(ahead.error());
  const std::string count = out_text(*ahead);
  if (count == "0") return {};
  auto pushed = git({"push", v.remote, s.branch});
  if (!pushed) return std::unexpected(pushed.error());
  if (pushed->success()) {
    s.pushed = true;
  } else {
    s.notes.push_back("push: " + err_text(*pushed));
  }
  return {};
}

}  // namespace

Result<void> run_sync(const Sync& v, const stdfs::path& root, const repo::Context&, const Io& io) {
  // The remote goes to git as a word of its own; one that reads as an option is refused.
  if (v.remote.empty() || v.remote.starts_with("-"))
    return fail(fmt::format("--remote must name a remote, got '{}'", v.remote));
  const Git git{root};
  SyncState s;
  auto branch = git({"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch) return std::unexpected(branch.error());
  s.branch = out_text(*branch);
  if (s.branch.empty() || s.branch == "HEAD") return fail("not on a branch — cannot sync the task graph");
  if (!v.pull_only) {
    if (auto r = commit_graph(git, root, s); !r) return r;
  }
  if (!v.push_only) {
    if (auto r = pull(git, v, s); !r) return r;
  }
  if (!v.pull_only) {
    if (auto r = push(git, v, s); !r) return r;
  }
  if (v.json) {
    Json o = Json::object();
    o["branch"] = s.branch;
    o["remote"] = v.remote;
    o["committed"] = s.committed;
    o["pulled"] = s.pulled;
    o["pushed"] = s.pushed;
    o["notes"] = s.notes;
    try {
      io.out << json::dump(o) << '\n';
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    return {};
  }
  std::vector<std::string> parts;
  if (s.committed) parts.push_back("committed graph");
  if (s.pulled) parts.push_back("pulled");
  if (s.pushed) parts.push_back("pushed");
  if (parts.empty()) parts.push_back("nothing to sync");
  io.out << fmt::format("{} {} ({})\n", st::paint(io.colour, st::kCyanBold, "↕"), text::join(parts, " · "), s.branch);
  for (const auto& n : s.notes)
    io.out << fmt::format("  {} {}\n", st::paint(io.colour, st::kYellow, "!"), st::printable(n));
  return {};
}

}  // namespace zelk::crew_cmd
