/*
 * Starts new repositories on disk, by clone, bare init or a starter template, and runs the
 * exchanges with a remote that follow: fetch, pull, push, sync and merge. The creating functions
 * share one path: trim the name, have prepare_target judge and make the folder, run git steps that
 * stop at the first failure which matters, then return the root and name as JSON. Nothing is held
 * between calls; state lives in the repository, so the order of steps within a function counts.
 */
#include "cmd_files/git_remote.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "cmd_files/git_refs.hpp"
#include "cmd_files/git_run.hpp"
#include "cmd_files/paths.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk_shell_lib::cmd_files {

namespace stdfs = std::filesystem;

// Takes the last non-empty piece between "/" and ":" as the folder name. The colon counts so that
// scp-style addresses work: "git@host:team/app.git/" loses its final slash, splits into
// "git@host", "team" and "app.git", and gives "app".
std::string repo_name_from_url(std::string_view url) {
  std::string t = trimmed(url);
  while (t.ends_with('/')) t.pop_back();
  std::string last;
  std::string piece;
  // The extra "/" closes the final piece, which would otherwise never reach last.
  for (char c : t + "/") {
    if (c == '/' || c == ':') {
      if (!piece.empty()) last = piece;
      piece.clear();
    } else {
      piece += c;
    }
  }
  // A piece that is just ".git" becomes empty here, so the fallback has to come after the cut.
  if (last.ends_with(".git")) last.resize(last.size() - 4);
  return last.empty() ? "repo" : last;
}

namespace {

const char* const kGitignore = "node_modules/\ndist/\nbuild/\ntarget/\n.env\n.env.*\n.DS_Store\n*.log\n";
// rootDir and outDir must agree with the node-ts template: src/index.ts compiles to dist/index.js,
// which is the path the start script in package.json runs.
const char* const kTsconfig =
    "{\n  \"compilerOptions\": {\n    \"target\": \"ES2022\",\n    \"module\": \"ES2022\",\n"
    "    \"moduleResolution\": \"bundler\",\n    \"outDir\": \"dist\",\n    \"rootDir\": \"src\",\n"
    "    \"strict\": true,\n    \"esModuleInterop\": true,\n    \"skipLibCheck\": true\n  },\n"
    "  \"include\": [\"src\"]\n}\n";

// A JSON string literal of the text: the project name inside package.json
// and the generated source stays one string whatever it holds.
std::string json_string(std::string_view text) { return zelk::Json(lossy(text)).dump(); }

}  // namespace

// Builds the files in memory as pairs of relative path and content and touches no disk, so a
// caller can reject an unknown template before making a folder.
zelk::Result<std::vector<std::pair<std::string, std::string>>> template_files(std::string_view name,
                                                                                std::string_view project) {
  const std::string p(project);
  if (name == "minimal")
    return std::vector<std::pair<std::string, std::string>>{
        {"README.md", "# " + p + "\n\nA new project, started with Zelk.\n"}, {".gitignore", kGitignore}};
  if (name == "node-ts") {
    const std::string package = "{\n  \"name\": " + json_string(p) +
                                ",\n  \"version\": \"0.1.0\",\n  \"private\": true,\n  \"type\": \"module\",\n"
                                "  \"scripts\": {\n    \"build\": \"tsc\",\n    \"start\": \"node dist/index.js\"\n  },\n"
                                "  \"devDependencies\": {\n    \"typescript\": \"^5.4.0\"\n  }\n}\n";
    // The greeting and the name are joined before quoting, so the generated source gets one string
    // literal; a quote in the name is escaped inside it.
    const std::string index = "export function main(): void {\n  console.log(" + json_string("Hello from " + p) +
                              ");\n}\n\nmain();\n";
    const std::string readme = "# " + p +
                               "\n\nNode + TypeScript starter, scaffolded by Zelk.\n\n```sh\nnpm install\n"
                               "npm run build && npm start\n```\n";
    return std::vector<std::pair<std::string, std::string>>{{"package.json", package},
                                                           {"tsconfig.json", kTsconfig},
                                                           {"src/index.ts", index},
                                                           {".gitignore", kGitignore},
                                                           {"README.md", readme}};
  }
  return zelk::fail(fmt::format("unknown template: {}", lossy(name)));
}

namespace {

// The folder name of a new repository is one path component: a name that
// holds a "/" or is "." or ".." would put the repository somewhere else.
zelk::Result<void> one_component(const std::string& name) {
  if (name.find('/') != std::string::npos || name == "." || name == ".." || name.find('\0') != std::string::npos)
    return zelk::fail(fmt::format("the folder name must be a single path component: {}", lossy(name)));
  return {};
}

std::string shown(const stdfs::path& p) { return lossy(p.string()); }

// Parent created, target judged: a folder that holds entries is refused.
zelk::Result<stdfs::path> prepare_target(const std::string& parent, const std::string& name, const stdfs::path& cwd,
                                         bool create) {
  // Checked before any folder is made, so a refused name leaves the disk as it was.
  if (auto ok = one_component(name); !ok) return std::unexpected(ok.error());
  // A relative parent is resolved against cwd, not the directory of the process: parent "work"
  // with cwd "/home/u" gives "/home/u/work".
  const stdfs::path base = stdfs::path(parent).is_absolute() ? stdfs::path(parent) : cwd / parent;
  std::error_code ec;
  stdfs::create_directories(base, ec);
  if (ec) return zelk::fail(fmt::format("create {}: {}", lossy(parent), os_text(ec.value())));
  // Two forms of one place: target keeps the parent as the caller wrote it and serves messages,
  // while real is the path that gets tested, created and returned.
  const stdfs::path target = stdfs::path(parent) / name;
  const stdfs::path real = base / name;
  if (stdfs::is_directory(real, ec) && !stdfs::is_empty(real, ec) && !ec)
    return zelk::fail(fmt::format("{} already exists and is not empty.", shown(target)));
  // git_clone passes false and leaves the folder to git; the other callers write files into it and
  // need it now.
  if (create) {
    stdfs::create_directories(real, ec);
    if (ec) return zelk::fail(fmt::format("create {}: {}", shown(target), os_text(ec.value())));
  }
  return real;
}

// For steps whose output nobody needs: stdout is dropped, and a non-zero exit turns git's stderr
// into the error text.
zelk::Result<void> step(const stdfs::path& dir, std::vector<std::string> args) {
  auto out = run_git(dir, std::move(args));
  if (!out) return zelk::fail(fmt::format("spawn git: {}", out.error().message));
  if (!out->success()) return zelk::fail(trimmed(lossy(out->err)));
  return {};
}

// The root is built from the parent as given, so a relative parent yields a relative root here
// too.
zelk::Json new_repo(const std::string& parent, const std::string& name) {
  zelk::Json j = zelk::Json::object();
  j["root"] = lossy((stdfs::path(parent) / name).string());
  j["name"] = lossy(name);
  return j;
}

zelk::Result<void> init_and_commit(const stdfs::path& dir, const std::string& to_add) {
  if (auto ok = step(dir, {"init"}); !ok) return ok;
  // Points HEAD at main while there are no commits yet, so the first commit creates that branch.
  // The result is ignored on purpose: on failure the repository keeps the branch name init chose.
  [[maybe_unused]] auto main = step(dir, {"symbolic-ref", "HEAD", "refs/heads/main"});
  if (auto ok = step(dir, {"add", "--", to_add}); !ok) return ok;
  // Signing is turned off for this one command, so the first commit does not depend on a signing
  // key being set up.
  return step(dir, {"-c", "commit.gpgsign=false", "commit", "-m", "Initial commit"});
}

// Does not create folders: the parent of path must exist before the call.
zelk::Result<void> write_file_at(const stdfs::path& path, std::string_view content) {
  zelk::fs::WriteOptions o;
  o.create_dirs = false;
  auto w = zelk::fs::write_bytes(path, content, o);
  if (!w) return zelk::fail(os_text_of(w.error()));
  return {};
}

// Success returns trimmed stdout and failure trimmed stderr; the other stream is dropped in each
// case.
zelk::Result<std::string> exchange(const stdfs::path& root, std::vector<std::string> args) {
  auto out = run_git(root, std::move(args));
  if (!out) return std::unexpected(out.error());
  if (out->success()) return trimmed(lossy(out->out));
  return zelk::fail(trimmed(lossy(out->err)));
}

}  // namespace

zelk::Result<zelk::Json> git_clone(const std::string& url, const std::string& parent,
                                   const std::optional<std::string>& name, const stdfs::path& cwd) {
  const std::string u = trimmed(url);
  if (u.empty()) return zelk::fail("Repository URL is required.");
  // A missing or blank name falls back to the one in the URL. Either way the result still passes
  // the single-component check in prepare_target.
  const std::string folder = name && !trimmed(*name).empty() ? trimmed(*name) : repo_name_from_url(u);
  auto target = prepare_target(parent, folder, cwd, false);
  if (!target) return std::unexpected(target.error());
  // The URL after "--": a page value such as "--upload-pack=..." is a
  // repository name to git, never an option.
  if (auto ok = step(cwd, {"clone", "--progress", "--", u, target->string()}); !ok) return std::unexpected(ok.error());
  return new_repo(parent, folder);
}

zelk::Result<zelk::Json> git_init(const std::string& parent, const std::string& name, const stdfs::path& cwd) {
  const std::string n = trimmed(name);
  if (n.empty()) return zelk::fail("Project name is required.");
  auto target = prepare_target(parent, n, cwd, true);
  if (!target) return std::unexpected(target.error());
  if (auto ok = step(*target, {"init"}); !ok) return std::unexpected(ok.error());
  [[maybe_unused]] auto main = step(*target, {"symbolic-ref", "HEAD", "refs/heads/main"});
  if (auto w = write_file_at(*target / "README.md", "# " + n + "\n"); !w)
    return zelk::fail(fmt::format("write README: {}", w.error().message));
  if (auto ok = step(*target, {"add", "--", "README.md"}); !ok) return std::unexpected(ok.error());
  if (auto ok = step(*target, {"-c", "commit.gpgsign=false", "commit", "-m", "Initial commit"}); !ok)
    return std::unexpected(ok.error());
  return new_repo(parent, n);
}

zelk::Result<zelk::Json> scaffold_template(const std::string& parent, const std::string& name,
                                           const std::string& template_name, const stdfs::path& cwd) {
  const std::string n = trimmed(name);
  if (n.empty()) return zelk::fail("Project name is required.");
  // Looked up before prepare_target, so an unknown template name creates no folder.
  auto files = template_files(template_name, n);
  if (!files) return std::unexpected(files.error());
  auto target = prepare_target(parent, n, cwd, true);
  if (!target) return std::unexpected(target.error());
  for (const auto& [rel, content] : *files) {
    const stdfs::path path = *target / rel;
    std::error_code ec;
    // Needed for nested entries such as src/index.ts; for top-level files the folder already
    // exists and the call changes nothing.
    stdfs::create_directories(path.parent_path(), ec);
    if (ec) return zelk::fail(fmt::format("create {}: {}", shown(path.parent_path()), os_text(ec.value())));
    if (auto w = write_file_at(path, content); !w)
      return zelk::fail(fmt::format("write {}: {}", shown(path), w.error().message));
  }
  if (auto ok = init_and_commit(*target, "."); !ok) return std::unexpected(ok.error());
  return new_repo(parent, n);
}

// An empty string covers both git failing to run and there being no origin remote; callers cannot
// tell them apart.
std::string git_remote_origin(const stdfs::path& root) {
  auto out = run_git(root, {"remote", "get-url", "origin"});
  if (!out || !out->success()) return "";
  return trimmed(lossy(out->out));
}

zelk::Result<std::string> git_fetch(const stdfs::path& root) { return exchange(root, {"fetch", "--all", "--prune"}); }
// Fast-forward only: when local and remote history have diverged, the pull fails instead of making
// a merge commit.
zelk::Result<std::string> git_pull(const stdfs::path& root) { return exchange(root, {"pull", "--ff-only"}); }

zelk::Result<std::string> git_push(const stdfs::path& root, bool set_upstream) {
  if (!set_upstream) return exchange(root, {"push"});
  std::vector<std::string> args = {"push", "-u", "origin"};
  // With no current branch to name, the push goes out without a refspec and git decides what to
  // send or refuse.
  if (auto branch = current_branch(root)) {
    // A branch git named itself; "--" keeps even an odd one a refspec.
    args.push_back("--");
    args.push_back(*branch);
  }
  return exchange(root, std::move(args));
}

// Pulls first so the push starts from the remote's latest commits; a failed pull returns at once
// and nothing is pushed.
zelk::Result<std::string> git_sync(const stdfs::path& root) {
  auto pulled = git_pull(root);
  if (!pulled) return pulled;
  auto pushed = git_push(root, false);
  if (!pushed) return pushed;
  // Trimming the joined text removes the stray newline when either half is empty.
  return trimmed(*pulled + "\n" + *pushed);
}

zelk::Result<std::string> git_merge_branch(const stdfs::path& root, const std::string& branch,
                                           const std::optional<std::string>& message) {
  // The branch goes to git with no marker before it, so this check is what keeps a leading "-"
  // from being read as an option.
  if (auto ok = not_an_option("branch", branch); !ok) return std::unexpected(ok.error());
  std::vector<std::string> args = {"merge", "--no-ff"};
  if (message) {
    args.push_back("-m");
    args.push_back(*message);
  }
  args.push_back(branch);
  auto out = run_git(root, std::move(args));
  if (!out) return zelk::fail(fmt::format("spawn git merge: {}", out.error().message));
  // Both streams are kept, unlike in exchange, because git merge reports conflicts on stdout;
  // stderr alone would lose them from the error.
  std::string text = lossy(out->out) + lossy(out->err);
  if (out->success()) return text;
  return zelk::fail(text);
}

}  // namespace zelk_shell_lib::cmd_files
