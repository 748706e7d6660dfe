/*
 * Creates and removes git worktrees kept in per-project folders under one root, and resolves the
 * ref a new one starts from. A caller turns the user's text into a ResolvedRef with
 * resolve_start_point() and hands it to create_derudud_worktree(), which derives the folder from
 * repository root and branch and lets git fill it. Removal checks the path against git's own list,
 * renames the folder away and deletes it in the background. Git is run as a separate program, and
 * its error output becomes the error text.
 */
#include "worktree/worktree.hpp"

#include <spawn.h>
#include <sys/stat.h>

#include <sys/wait.h>

#include <cerrno>
#include <charconv>
#include <thread>

#include <fmt/format.h>

#include "cmd_files/paths.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk/uuid.hpp"

// Handed to posix_spawn below so that rm gets this process's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace zelk_shell_lib::worktree {

using cmd_files::lossy;
using cmd_files::trimmed;

// Success gives git's trimmed standard output, and a failing exit its trimmed error output, which
// may be empty. When git cannot be started, the error lists the arguments as JSON strings, such as
// `spawn git ["worktree", "prune"]`, so that spaces within one stay visible.
zelk::Result<std::string> run_git(const stdfs::path& dir, const std::vector<std::string>& args) {
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = args;
  cmd.cwd = dir;
  auto out = zelk::proc::run(cmd);
  if (!out) {
    std::string list;
    for (const auto& a : args) list += (list.empty() ? "" : ", ") + zelk::Json(lossy(a)).dump();
    return zelk::fail(fmt::format("spawn git [{}]: {}", list, cmd_files::os_text_of(out.error())));
  }
  if (out->success()) return trimmed(lossy(out->out));
  return zelk::fail(trimmed(lossy(out->err)));
}

namespace {
// Only the exit status counts, so a git that cannot be started also reads as "no such ref".
// Callers pass full names such as "refs/heads/main", which keeps a tag from answering for a
// branch.
bool ref_exists(const std::string& root, const std::string& ref) {
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = {"rev-parse", "--verify", "--quiet", "--end-of-options", ref};
  cmd.cwd = root;
  auto out = zelk::proc::run(cmd);
  return out && out->success();
}
// lstat does not follow links, so a symbolic link to nothing still counts as an entry.
bool entry_exists(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}
}  // namespace

// A non-empty absolute "worktree_base_path" in credentials.json wins. An unreadable file, broken
// JSON, a value of another type or a relative path falls back to ".zelk/worktrees" under the home,
// without an error.
std::optional<stdfs::path> derudud_root(const std::optional<std::string>& home) {
  if (!home) return std::nullopt;
  const stdfs::path zelk = stdfs::path(*home) / ".zelk";
  zelk::fs::ReadOptions o;
  o.max_bytes = 1 << 20;
  if (auto text = zelk::fs::read_file(zelk / "credentials.json", o)) {
    try {
      const zelk::Json doc = zelk::Json::parse(*text);
      if (doc.is_object() && doc.contains("worktree_base_path") && doc["worktree_base_path"].is_string()) {
        const std::string base = trimmed(doc["worktree_base_path"].get<std::string>());
        if (!base.empty() && stdfs::path(base).is_absolute()) return stdfs::path(base);
      }
    } catch (const std::exception&) {
    }
  }
  return zelk / "worktrees";
}

// The id names the project's folder, so a change to the hash or to the added byte would make
// existing worktrees' folders no longer match. The root is hashed as spelled: two spellings of one
// path give two ids. The hex is not padded, so its length varies.
std::string project_id_for(std::string_view repo_root) {
  std::string bytes(repo_root);
  bytes.push_back(static_cast<char>(0xFF));
  return fmt::format("p-{:x}", zelk::crypto::siphash13(bytes));
}

// Each character outside ASCII letters, digits, "-", "." and "_" becomes one "-", so
// "feature/login" gives "feature-login". Different branches can share a folder name: "a/b" and
// "a-b" both give "a-b", and the second creation then stops at the existing path.
std::string sanitise_branch_for_path(std::string_view branch) {
  std::string out;
  for (std::size_t i = 0; i < branch.size();) {
    const auto c = zelk::text::utf8_at(branch, i);
    const char32_t v = c.value;
    const bool keep = (v < 0x80) && (std::isalnum(static_cast<int>(v)) || v == '-' || v == '.' || v == '_');
    out += keep ? static_cast<char>(v) : '-';
    i += c.length;
  }
  return out;
}

zelk::Result<SafePath> safe_resolve_derudud_path(const std::string& repo_root, const std::string& branch,
                                                 const std::optional<std::string>& home) {
  const std::string b = trimmed(branch);
  if (b.empty()) return zelk::fail("branch name required");
  const std::string folder = sanitise_branch_for_path(b);
  // At least one ASCII letter or digit must remain, so a name such as "///", which turns into
  // "---", is refused.
  if (folder.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") == std::string::npos)
    return zelk::fail("branch name has no usable characters");
  const std::string id = project_id_for(repo_root);
  auto root = derudud_root(home);
  if (!root) return zelk::fail("HOME not set");
  const stdfs::path path = *root / id / folder;
  auto again = derudud_root(home);
  if (!again) return zelk::fail("HOME not set");
  // "." and ".." as the whole folder name would leave the project folder.
  std::string prefix = again->string();
  while (prefix.size() > 1 && prefix.ends_with('/')) prefix.pop_back();  // a configured root may end in "/"
  // The "/" after the prefix matters: without it "/w/trees-old" would pass as lying inside
  // "/w/trees".
  if (!path.lexically_normal().string().starts_with(prefix + "/") || folder == "." || folder == "..")
    return zelk::fail(fmt::format("computed worktree path escapes derudud root: {}", lossy(path.string())));
  return SafePath{path, id};
}

// Gives the full ref name, so git cannot confuse a branch with a tag of the same name.
std::string ResolvedRef::as_start_point() const {
  switch (kind) {
    case Kind::local:
      return "refs/heads/" + name;
    case Kind::remote_tracking:
      return "refs/remotes/" + remote + "/" + name;
    case Kind::head:
      return "HEAD";
    case Kind::tag:
      return "refs/tags/" + name;
  }
  return "HEAD";
}

// Writes only the fields its kind uses. The texts are made printable with lossy(), while
// as_start_point() keeps the exact bytes for git.
zelk::Json ResolvedRef::to_json() const {
  zelk::Json j = zelk::Json::object();
  switch (kind) {
    case Kind::local:
      j["kind"] = "local";
      j["name"] = lossy(name);
      break;
    case Kind::remote_tracking:
      j["kind"] = "remote_tracking";
      j["remote"] = lossy(remote);
      j["name"] = lossy(name);
      break;
    case Kind::head:
      j["kind"] = "head";
      break;
    case Kind::tag:
      j["kind"] = "tag";
      j["name"] = lossy(name);
      break;
  }
  return j;
}

// Tries a pull request first, then a local branch, a tag, a remote-tracking ref with its remote
// named, and last one under origin. The first match wins, so a local branch hides a tag of the
// same name. Only the pull request form changes the repository, by fetching.
zelk::Result<ResolvedRef> resolve_start_point(const std::string& repo_root, const std::string& raw) {
  const std::string text = trimmed(raw);
  if (text.empty() || zelk::text::equals_ascii_ci(text, "HEAD")) return ResolvedRef{};
  std::string_view rest = text;
  while (rest.starts_with("refs/")) rest.remove_prefix(5);
  // Text after a colon names the local branch: "pull/42/head:topic" fetches into "topic", while
  // "refs/pull/42/head" has no colon and fetches into "pr-42".
  const std::size_t colon = rest.find(':');
  const std::string_view request = rest.substr(0, colon);
  const std::string local_part = colon == std::string_view::npos ? std::string() : trimmed(rest.substr(colon + 1));
  if (request.starts_with("pull/")) {
    const std::string_view after = request.substr(5);
    const std::size_t slash = after.find('/');
    if (slash != std::string_view::npos && after.substr(slash + 1) == "head") {
      std::string_view num = after.substr(0, slash);
      // std::from_chars takes no leading plus sign, so one is removed by hand.
      if (num.starts_with('+')) num.remove_prefix(1);
      std::uint64_t n = 0;
      auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
      // The whole segment must be digits that fit 64 bits. Otherwise the text goes on to the
      // ordinary ref look-ups instead of failing here.
      if (!num.empty() && ec == std::errc() && p == num.data() + num.size() &&
          num.find_first_not_of("0123456789") == std::string_view::npos) {
        const std::string name = local_part.empty() ? fmt::format("pr-{}", n) : local_part;
        if (name.find("..") == std::string::npos && !name.starts_with("-")) {
          // The leading "+" makes git update an existing local branch of that name even when the
          // new head does not descend from it.
          auto fetched = run_git(repo_root, {"fetch", "origin", fmt::format("+pull/{}/head:refs/heads/{}", n, name)});
          if (!fetched)
            return zelk::fail(fmt::format("couldn't fetch pull request #{} from origin: {}", n, fetched.error().message));
          return ResolvedRef{ResolvedRef::Kind::local, "", name};
        }
      }
    }
  }
  if (ref_exists(repo_root, "refs/heads/" + text)) return ResolvedRef{ResolvedRef::Kind::local, "", text};
  if (ref_exists(repo_root, "refs/tags/" + text)) return ResolvedRef{ResolvedRef::Kind::tag, "", text};
  // Split at the first slash: "origin/feature/login" is remote "origin" and name "feature/login".
  // For "feature/login" this looks for a remote called "feature", and the look-up under origin
  // follows.
  if (const std::size_t slash = text.find('/'); slash != std::string::npos) {
    const std::string remote = text.substr(0, slash), name = text.substr(slash + 1);
    if (ref_exists(repo_root, "refs/remotes/" + remote + "/" + name))
      return ResolvedRef{ResolvedRef::Kind::remote_tracking, remote, name};
  }
  if (ref_exists(repo_root, "refs/remotes/origin/" + text))
    return ResolvedRef{ResolvedRef::Kind::remote_tracking, "origin", text};
  return zelk::fail(fmt::format(
      "could not resolve start-point '{}' (not a local branch, tag, or remote-tracking ref)", lossy(text)));
}

std::optional<std::string> home_of(const zelk::repo::Context& context) {
  if (!context.home) return std::nullopt;
  return context.home->string();
}

std::optional<stdfs::path> derudud_root(const zelk::repo::Context& context) { return derudud_root(home_of(context)); }

// The text is compared because git also exits successfully inside a .git folder, where it prints
// "false".
bool is_git_work_tree(const stdfs::path& folder) {
  auto answer = run_git(folder, {"rev-parse", "--is-inside-work-tree"});
  return answer && *answer == "true";
}

// The checks come first, so a refused name or an occupied path leaves no folder and no branch
// behind. The reply repeats the start point as the full ref name given to git.
zelk::Result<zelk::Json> create_derudud_worktree(const std::string& repo_root, const std::string& branch,
                                                 const ResolvedRef& start, const std::optional<std::string>& home) {
  auto safe = safe_resolve_derudud_path(repo_root, branch, home);
  if (!safe) return std::unexpected(safe.error());
  if (entry_exists(safe->path)) return zelk::fail(fmt::format("worktree path already exists: {}", lossy(safe->path.string())));
  // A branch shaped like an option would be read as one by git.
  if (branch.starts_with("-")) return zelk::fail(fmt::format("branch may not begin with \"-\": {}", lossy(branch)));
  std::error_code ec;
  // Only the project folder is made here; git creates the worktree's own folder.
  stdfs::create_directories(safe->path.parent_path(), ec);
  if (ec)
    return zelk::fail(fmt::format("create {}: {}", lossy(safe->path.parent_path().string()), cmd_files::os_text(ec.value())));
  const std::string point = start.as_start_point();
  // "-b" makes a new branch and fails when it already exists. "--no-track" keeps a remote start
  // point from becoming its upstream.
  auto added = run_git(repo_root, {"worktree", "add", "--no-track", "-b", branch, "--", safe->path.string(), point});
  if (!added) return std::unexpected(added.error());
  // With no upstream set, this setting lets a plain first push create one.
  auto configured = run_git(safe->path, {"config", "push.autoSetupRemote", "true"});
  // Records where the branch began, for instance "branch.login.base" with the value
  // "refs/heads/main".
  if (configured) configured = run_git(safe->path, {"config", "--", "branch." + branch + ".base", point});
  if (!configured) {
    // The result is ignored so that the caller sees the configuration error that caused the
    // removal.
    [[maybe_unused]] auto removed = run_git(repo_root, {"worktree", "remove", "--force", "--", safe->path.string()});
    return zelk::fail(fmt::format("post-create config failed: {}", configured.error().message));
  }
  zelk::Json j = zelk::Json::object();
  j["project_id"] = safe->project_id;
  j["branch"] = lossy(branch);
  j["path"] = lossy(safe->path.string());
  j["start_point"] = lossy(point);
  return j;
}

// The order matters: confirm that git knows the folder, rename it, prune, then delete. Success
// means that the folder has left its path and rm has started, not that the files are gone.
zelk::Result<void> remove_derudud_worktree(const std::string& repo_root, const std::string& worktree_path) {
  // A folder that is already gone counts as removed, so repeating the call succeeds; pruning drops
  // the record git may still hold.
  if (!entry_exists(worktree_path)) {
    [[maybe_unused]] auto pruned = run_git(repo_root, {"worktree", "prune"});
    return {};
  }
  std::error_code ec;
  // Both sides are resolved to canonical paths, so a symbolic link in the spelling does not hide a
  // match.
  const stdfs::path canon = stdfs::canonical(worktree_path, ec);
  if (ec) return zelk::fail(fmt::format("resolve {}: {}", lossy(worktree_path), cmd_files::os_text(ec.value())));
  auto listed = run_git(repo_root, {"worktree", "list", "--porcelain"});
  if (!listed) return std::unexpected(listed.error());
  std::vector<stdfs::path> folders;
  for (std::string_view line : zelk::text::split_lines(*listed)) {
    if (!line.starts_with("worktree ")) continue;
    std::error_code e2;
    auto c = stdfs::canonical(trimmed(line.substr(9)), e2);
    // Listed worktrees whose folder cannot be resolved, such as deleted ones, are left out.
    if (!e2) folders.push_back(c);
  }
  bool linked = false;
  // Git lists the main worktree first, so the search starts at 1 and a request to remove the
  // repository's own folder is refused.
  for (std::size_t i = 1; i < folders.size(); ++i) linked = linked || folders[i] == canon;
  if (!linked)
    return zelk::fail(fmt::format("refusing to remove {}: not a linked worktree of {}", lossy(worktree_path), lossy(repo_root)));
  const stdfs::path given(worktree_path);
  stdfs::path parent = given.parent_path();
  if (parent.empty() || given == given.root_path()) return zelk::fail("worktree path has no parent");
  std::string simple = zelk::uuid::v4();
  std::erase(simple, '-');
  // A sibling name stays in the same parent folder, so the rename moves no file contents however
  // large the worktree is. The random digits keep leftovers of several removals apart.
  const stdfs::path moved = parent / (".zelk-delete-" + simple.substr(0, 8));
  if (::rename(given.c_str(), moved.c_str()) != 0)
    return zelk::fail(fmt::format("rename {} \u2192 {}: {}", lossy(worktree_path), lossy(moved.string()),
                                  cmd_files::os_text(errno)));
  // Has to follow the rename: git drops the record only because the folder is missing from its old
  // path.
  [[maybe_unused]] auto pruned = run_git(repo_root, {"worktree", "prune"});
  // The folder goes in the background: a large worktree must not hold the
  // command. The child is not waited for.
  pid_t pid = 0;
  // posix_spawn takes writable char pointers, so the arguments live in named strings that last
  // through the call.
  std::string rm = "/bin/rm", rf = "-rf", target = moved.string();
  char* argv[] = {rm.data(), rf.data(), target.data(), nullptr};
  // The error number is the return value; errno is not used.
  const int err = ::posix_spawn(&pid, "/bin/rm", nullptr, nullptr, argv, environ);
  if (err != 0) return zelk::fail(fmt::format("spawn rm: {}", cmd_files::os_text(err)));
  // Collects the finished rm so that it does not stay a zombie, and tries again when a signal
  // interrupts the wait. The pid is captured by value because the function returns before the
  // thread ends. The exit status of rm is not reported.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace zelk_shell_lib::worktree
