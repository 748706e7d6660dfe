/*
 * Switches change tracking on for a project folder and reports the outcome as one status.
 * ensure_tracked drives the steps in order: check for a .git entry, probe the folders for a macOS
 * refusal, add the local exclude block, look for the capture hook, run the enable command if
 * capture is absent, then wire the agents. A folder without Git or a refused path ends the run
 * early with an explanation inside a successful result; the error side is kept for a root that is
 * not a directory. No tracking state is held here between calls, so each call reads it from disk
 * again.
 */
#include "cmd_zelk_track/track.hpp"

#include <dirent.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/proc.hpp"
#include "zelk_hooks/hook_installer.hpp"
#include "zelk_hooks/hooks.hpp"

namespace zelk_shell::track {
namespace {

// A hook or exclude file is a few kilobytes; far past that it is not one.
constexpr std::size_t kMaxSmallFile = std::size_t{4} << 20;

std::string trimmed(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// Accepts a .git file, as linked worktrees have, as well as a directory. A status that cannot be
// read gives type none and counts as no entry.
bool has_git_entry(const stdfs::path& root) {
  std::error_code ec;
  const auto type = stdfs::symlink_status(root / ".git", ec).type();
  return type != stdfs::file_type::not_found && type != stdfs::file_type::none;
}

zelk::Json opt(const std::optional<std::string>& v) { return v ? zelk::Json(*v) : zelk::Json(nullptr); }

constexpr std::string_view kNotGit =
    "This folder isn't a Git repository yet. Zelk tracks changes on top of Git — turn it on to start.";

}  // namespace

// Absent optionals are written as null rather than left out, so the keys are the same for each
// status.
zelk::Json to_json(const TrackStatus& s) {
  zelk::Json j = zelk::Json::object();
  j["repo_root"] = s.repo_root;
  j["is_git"] = s.is_git;
  j["tracked"] = s.tracked;
  j["newly_enabled"] = s.newly_enabled;
  j["wired"] = s.wired;
  j["detail"] = opt(s.detail);
  j["stale_cli"] = s.stale_cli ? zelk_cli::to_json(*s.stale_cli) : zelk::Json(nullptr);
  j["privacy_path"] = opt(s.privacy_path);
  j["raw_detail"] = opt(s.raw_detail);
  return j;
}

std::optional<stdfs::path> hooks_dir(const stdfs::path& root) {
  if (!has_git_entry(root)) return std::nullopt;
  return zelk_hooks::HookInstaller::hooks_dir(root);
}

// False means there is no hook, or one with neither text in it; an error means the hook could not
// be read. Either text is enough.
std::expected<bool, std::string> read_marker(const stdfs::path& hooks) {
  zelk::fs::ReadOptions options;
  options.max_bytes = kMaxSmallFile;
  options.follow_links = true;  // hook managers link their hooks; only a regular target is read
  auto text = zelk::fs::read_file(hooks / "pre-commit", options);
  if (!text) {
    if (text.error().reason == zelk::Reason::not_found) return false;
    return std::unexpected(text.error().message);
  }
  return text->find("ZELK SEMANTIC ENGINE") != std::string::npos ||
         text->find("zelk capture-context") != std::string::npos;
}

// Lists the folders Git work here must reach: the root first, then what a .git file's gitdir line
// leads to. For "gitdir: /a/.git/worktrees/w" the result is the root, /a/.git and
// /a/.git/worktrees/w, since a worktree also uses the main repository's folder. An empty gitdir
// value, or a .git that cannot be read as a file, leaves just the root.
std::vector<stdfs::path> access_paths(const stdfs::path& root) {
  std::vector<stdfs::path> out{root};
  zelk::fs::ReadOptions options;
  options.max_bytes = kMaxSmallFile;
  auto text = zelk::fs::read_file(root / ".git", options);
  if (!text) return out;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string line = trimmed(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.starts_with("gitdir:")) continue;
    const std::string value = trimmed(std::string_view(line).substr(7));
    if (value.empty()) return out;
    stdfs::path git_dir(value);
    // A relative gitdir counts from the folder that holds .git, not from the process's working
    // directory.
    if (git_dir.is_relative()) git_dir = root / git_dir;
    const stdfs::path parent = git_dir.parent_path();
    if (parent.filename() == "worktrees") out.push_back(parent.parent_path());
    out.push_back(git_dir);
    return out;
  }
  return out;
}

std::optional<stdfs::path> first_refused(const std::vector<stdfs::path>& paths) {
  for (const stdfs::path& p : paths) {
    DIR* d = ::opendir(p.c_str());
    if (d) {
      ::closedir(d);
      continue;
    }
    // macOS privacy control answers EPERM. Ordinary permission bits give EACCES and a missing
    // folder ENOENT; the advice in privacy_message would not help with those, so they are passed
    // over.
    if (errno == EPERM) return p;
  }
  return std::nullopt;
}

std::string privacy_message(const stdfs::path& refused, const stdfs::path& root) {
  // access_paths puts the root itself first, so a match means the project folder; a path that
  // differs came from the gitdir line.
  const bool own = refused.lexically_normal() == root.lexically_normal();
  return fmt::format(
      "macOS is blocking Zelk from {} — switch Zelk on under System Settings › Privacy & Security › Full Disk "
      "Access, then try again. Zelk cannot ask for this itself. Blocked: {}",
      own ? "this project's folder" : "this project's Git folder, which lives outside the project", refused.string());
}

std::expected<void, std::string> ensure_local_exclude(const stdfs::path& root) {
  // The fallback for when git gives no answer. In a linked worktree .git is a file, so only git's
  // own answer leads to the real exclude file.
  stdfs::path file = root / ".git" / "info" / "exclude";
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = {"-C", root.string(), "rev-parse", "--git-path", "info/exclude"};
  cmd.timeout = std::chrono::seconds(30);
  if (auto out = zelk::proc::run(cmd); out && out->success()) {
    const std::string text = trimmed(zelk::json::utf8_lossy(out->out));
    // Git may answer with a path relative to the folder given with -C, hence the join with root.
    if (!text.empty()) file = stdfs::path(text).is_absolute() ? stdfs::path(text) : root / text;
  }
  std::error_code ec;
  stdfs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("{} (os error {})", ec.message(), ec.value()));
  // The file is rewritten whole, so one that cannot be read is left as it
  // is rather than replaced by the block alone; a link is not written
  // through, since it may lead out of the repository.
  if (stdfs::symlink_status(file, ec).type() == stdfs::file_type::symlink)
    return std::unexpected(file.string() + ": it is a symbolic link, which is not followed");
  zelk::fs::ReadOptions options;
  options.max_bytes = kMaxSmallFile;
  auto old = zelk::fs::read_file(file, options);
  if (!old && old.error().reason != zelk::Reason::not_found) return std::unexpected(old.error().message);
  std::string text = old ? *old : std::string();
  // The opening marker shows that the block is already there, so repeated calls add it once.
  if (text.find(kExcludeOpen) != std::string::npos) return {};
  // Without this the marker would join an unfinished last line and change that pattern.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += kExcludeOpen;
  text +=
      "\n/.zelk/\n/.mcp.json\n/.claude/settings.local.json\n/.gemini.intent\n/.claude.intent\n/.zelk.intent\n"
      "# <<< zelk (ADE local-only) <<<\n";
  // A temporary beside it and a rename: a full disk leaves the old file.
  if (auto w = zelk::fs::write_bytes(file, text); !w) return std::unexpected(w.error().message);
  return {};
}

// Both signs are needed: a real .zelk directory and a marked pre-commit hook. A hook that cannot
// be read counts as absent, so ensure_tracked then runs the enable step.
bool capture_present(const stdfs::path& root) {
  std::error_code ec;
  if (stdfs::symlink_status(root / ".zelk", ec).type() != stdfs::file_type::directory) return false;
  const auto hooks = hooks_dir(root);
  if (!hooks) return false;
  auto marked = read_marker(*hooks);
  return marked && *marked;
}

std::expected<void, EnableFailure> run_zelk_enable(const zelk::repo::Context& context, const stdfs::path& root,
                                                   const Options& options) {
  const auto env = zelk_cli::Env::for_program(context);
  const std::string program = zelk_cli::resolve_runnable_zelk(env);
  zelk::proc::Command cmd;
  cmd.program = program;
  cmd.args = {"enable", "--quiet"};
  cmd.cwd = root;
  cmd.timeout = options.run_limit;
  auto out = zelk::proc::run(cmd);
  if (!out) {
    zelk_cli::forget_resolved_zelk();
    return std::unexpected(EnableFailure{fmt::format("couldn't start Zelk ({}): {}", program, out.error().message), {}});
  }
  if (out->success()) return {};
  // The error stream is preferred, standard output is used if that is blank, and the time limit is
  // named only if both are. explain_failure searches this text for known phrases.
  std::string raw = trimmed(zelk::json::utf8_lossy(out->err));
  if (raw.empty()) raw = trimmed(zelk::json::utf8_lossy(out->out));
  if (out->timed_out && raw.empty())
    raw = fmt::format("zelk enable did not finish within {} seconds",
                      std::chrono::duration_cast<std::chrono::seconds>(options.run_limit).count());
  EnableFailure failure{std::move(raw), zelk_cli::stale_cli(env, program)};
  zelk_cli::forget_resolved_zelk();
  return std::unexpected(std::move(failure));
}

// The first match wins, so the order of the tests decides. A stale helper comes before any text,
// and a refusal before a missing program: "couldn't start Zelk (zelk): No such file or directory"
// passes the first two text tests and ends at the helper that isn't installed.
std::string explain_failure(const std::optional<EnableFailure>& failure) {
  if (!failure)
    return "Zelk ran its setup step here but the project still isn't being recorded. Reopening the project usually "
           "clears it.";
  if (failure->stale_cli)
    return fmt::format(
        "Zelk's helper on this computer is version {} and this app needs {}. The old one can't switch tracking on — "
        "updating it fixes this.",
        failure->stale_cli->installed, failure->stale_cli->expected);
  const std::string& raw = failure->raw;
  auto has = [&](std::string_view s) { return raw.find(s) != std::string::npos; };
  if (has("Operation not permitted"))
    return "macOS is keeping Zelk out of this folder — switch Zelk on under System Settings › Privacy & Security › "
           "Full Disk Access, then try again. Folders like Documents and Desktop are protected, and Zelk cannot ask "
           "for them itself.";
  if (has("NotADirectory") || has("Not a directory"))
    return "This folder is a linked copy of another project, and the version of Zelk installed on this computer "
           "can't switch itself on inside one. Update Zelk from Settings, then try again.";
  if (has("No such file or directory") || has("couldn't start Zelk"))
    return "Zelk's helper isn't installed on this computer, so there was nothing to switch on. Install it, then try "
           "again.";
  // For a text of one line find gives npos, and substr then takes the whole of it.
  const std::string first = trimmed(std::string_view(raw).substr(0, raw.find('\n')));
  if (!first.empty()) return "Zelk couldn't switch on for this project. It said: " + first;
  return "Zelk's setup step stopped without saying why. Try again, and if it keeps happening reopen the project.";
}

std::expected<TrackStatus, std::string> ensure_tracked(const zelk::repo::Context& context, const std::string& root_text,
                                                       const Options& options) {
  const stdfs::path root(root_text);
  std::error_code ec;
  if (!stdfs::is_directory(root, ec)) return std::unexpected("Not a directory: " + root_text);
  TrackStatus s;
  s.repo_root = root_text;
  if (!has_git_entry(root)) {
    s.detail = std::string(kNotGit);
    return s;
  }
  s.is_git = true;
  if (auto refused = first_refused(access_paths(root))) {
    s.detail = privacy_message(*refused, root);
    s.privacy_path = refused->string();
    s.raw_detail = fmt::format(
        "macOS refused this process access to {} (EPERM, \"Operation not permitted\"). Zelk needs Full Disk Access "
        "to read it.",
        refused->string());
    return s;
  }
  // A failure here only warns, when a warn callback is set: the files would show up in git status,
  // but tracking can go on.
  if (auto hidden = ensure_local_exclude(root); !hidden && options.warn)
    options.warn(fmt::format("[zelk-track] couldn't hide Zelk's files from git status in {}: {}", root_text,
                             hidden.error()));
  bool present = capture_present(root);
  std::optional<EnableFailure> failure;
  if (!present) {
    if (auto enabled = run_zelk_enable(context, root, options)) {
      present = true;
      s.newly_enabled = true;
    } else {
      failure = std::move(enabled.error());
      // A command that failed or ran out of time may still have finished the setup, so the disk is
      // asked again. If capture is there, the failure is left out of the status.
      present = capture_present(root);
    }
  }
  // Runs whether or not capture is on, and its result does not change tracked.
  const zelk_hooks::WireReport wired = zelk_hooks::wire_agents_for_repo(root, context);
  s.wired = wired.shell_mcp || wired.repo_mcp || wired.claude;
  s.tracked = present;
  if (!present) {
    s.detail = explain_failure(failure);
    if (failure) {
      if (!trimmed(failure->raw).empty()) s.raw_detail = failure->raw;
      s.stale_cli = failure->stale_cli;
    }
  }
  return s;
}

std::expected<void, std::string> git_init(const std::string& root_text, const Options& options) {
  const stdfs::path root(root_text);
  std::error_code ec;
  if (!stdfs::is_directory(root, ec)) return std::unexpected("Not a directory: " + root_text);
  // An existing entry counts as success, so git_init_and_track also works on a folder that already
  // has Git.
  if (has_git_entry(root)) return {};
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = {"init", "-q"};
  cmd.cwd = root;
  cmd.timeout = options.run_limit;
  auto out = zelk::proc::run(cmd);
  if (!out)
    return std::unexpected(fmt::format(
        "Zelk couldn't set this folder up to track changes — Git isn't available on this computer ({}).",
        out.error().message));
  if (out->success()) return {};
  const std::string err = trimmed(zelk::json::utf8_lossy(out->err));
  // Only the first line of Git's error goes into the message; when it is blank, general advice is
  // given instead.
  const std::string first = trimmed(std::string_view(err).substr(0, err.find('\n')));
  if (first.empty())
    return std::unexpected(
        std::string("Zelk couldn't set this folder up to track changes. Check that you can write to it, then try again."));
  return std::unexpected("Zelk couldn't set this folder up to track changes: " + first);
}

std::expected<TrackStatus, std::string> git_init_and_track(const zelk::repo::Context& context, const std::string& root,
                                                           const Options& options) {
  if (auto made = git_init(root, options); !made) return std::unexpected(made.error());
  return ensure_tracked(context, root, options);
}

}  // namespace zelk_shell::track
