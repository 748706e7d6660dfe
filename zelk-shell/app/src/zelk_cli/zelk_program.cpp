/*
 * Finds, checks, installs and runs the zelk command-line program. resolve_runnable_zelk picks the
 * binary and remembers the choice in a mutex-guarded global; doctor_json and the report functions
 * start that binary in a repository and turn its output into JSON or an error text. version_check
 * drops the remembered choice and judges a fresh pick, and install_bundled ends with it after
 * copying the shipped binary into place. Child processes go through run, which gives them the
 * Env's variables and a time limit.
 */
#include "zelk_cli/zelk_program.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/proc.hpp"

namespace zelk_shell::zelk_cli {

namespace {

std::mutex g_mutex;
// The answer of the last full search in resolve_runnable_zelk, shared by the whole process
// whichever Env found it. Read and written under g_mutex; while it is empty, the next call without
// ZELK_BIN searches again.
std::optional<std::string> g_resolved;

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// A child with exactly the caller's environment, bounded in time.
zelk::Result<zelk::proc::Output> run(const Env& env, std::string program, std::vector<std::string> args,
                                     std::chrono::milliseconds timeout,
                                     std::optional<std::filesystem::path> cwd = std::nullopt) {
  zelk::proc::Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  c.clear_env = true;
  for (const auto& [k, v] : env.context.env) c.env.emplace_back(k, v);
  c.cwd = cwd ? cwd : (env.context.cwd.empty() ? std::nullopt : std::optional(env.context.cwd));
  c.timeout = timeout;
  return zelk::proc::run(c);
}

// The first line whose trimmed text is not empty, of standard output, else
// of standard error.
std::optional<std::string> first_line(const zelk::proc::Output& out) {
  for (const std::string* stream : {&out.out, &out.err}) {
    const std::string text = zelk::json::utf8_lossy(*stream);
    std::string_view rest(text);
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (!trim(line).empty()) return std::string(line);
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return std::nullopt;
}

// The whole text must be a number. One leading plus is accepted, so +7 gives 7, while ++7, -7, 7a
// and empty text give nothing, as does 4294967296, one past the 32-bit range.
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty parts are kept, so 1..2 gives three parts and the version parsers can reject it. Empty
// input gives one empty part. The parts point into the text behind s.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return parts;
}

std::string random_suffix() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 6; ++i) out += kChars[rd() % (sizeof kChars - 1)];
  return out;
}

zelk::Json opt(const std::optional<std::string>& v) { return v ? zelk::Json(*v) : zelk::Json(nullptr); }

}  // namespace

Env Env::for_program(zelk::repo::Context context) {
  Env e;
  e.context = std::move(context);
  std::error_code ec;
  // On Linux this link leads to the running executable. If it cannot be read, exe_dir stays empty
  // and bundled_cli_path finds nothing.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) e.exe_dir = exe.parent_path();
  return e;
}

// Returns the first word that, after leading v's, has two to four runs of digits split by dots; a
// dash suffix is allowed and kept. In "zelk v1.4.2-rc1" the word zelk is skipped, having one part,
// and 1.4.2-rc1 is returned. 1.4.2+b is skipped because 2+b is not all digits.
std::optional<std::string> parse_version_line(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    std::size_t end = at;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
    std::string_view token = line.substr(at, end - at);
    at = end;
    if (token.empty()) continue;
    while (!token.empty() && token.front() == 'v') token.remove_prefix(1);
    std::string_view core = token.substr(0, token.find('-'));
    auto parts = split(core, '.');
    if (parts.size() < 2 || parts.size() > 4) continue;
    bool ok = true;
    for (auto p : parts)
      ok = ok && !p.empty() && p.find_first_not_of("0123456789") == std::string_view::npos;
    if (ok) return std::string(token);
  }
  return std::nullopt;
}

// 1.4 gives (1, 4, 0) and 1.4.2-rc1 gives (1, 4, 2), so a pre-release ranks equal to its release.
// A fourth part is ignored; one of the first three that does not fit 32 bits gives no triple.
std::optional<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> version_triple(std::string_view version) {
  auto parts = split(version.substr(0, version.find('-')), '.');
  if (parts.size() < 2) return std::nullopt;
  auto major = read_u32(parts[0]);
  auto minor = read_u32(parts[1]);
  if (!major || !minor) return std::nullopt;
  std::uint32_t patch = 0;
  if (parts.size() >= 3) {
    auto p = read_u32(parts[2]);
    if (!p) return std::nullopt;
    patch = *p;
  }
  return std::tuple{*major, *minor, patch};
}

// For checks where the patch level does not count: 1.4.0 and 1.4.9 both give (1, 4). A third part
// is not looked at.
std::optional<std::pair<std::uint32_t, std::uint32_t>> major_minor(std::string_view version) {
  auto parts = split(version.substr(0, version.find('-')), '.');
  if (parts.size() < 2) return std::nullopt;
  auto major = read_u32(parts[0]);
  auto minor = read_u32(parts[1]);
  if (!major || !minor) return std::nullopt;
  return std::pair{*major, *minor};
}

// Runs which with the context's environment, so the PATH searched is the context's, not this
// process's own. Blank output counts as not found.
std::optional<std::string> resolve_zelk_path(const Env& env) {
  auto out = run(env, "which", {"zelk"}, env.probe_timeout);
  if (!out || !out->success()) return std::nullopt;
  const std::string text = zelk::json::utf8_lossy(out->out);
  std::string_view first = trim(text);
  first = first.substr(0, first.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  first = trim(first);
  if (first.empty()) return std::nullopt;
  return std::string(first);
}

std::optional<std::filesystem::path> bundled_cli_path(const Env& env) {
  if (!env.exe_dir) return std::nullopt;
  auto p = *env.exe_dir / "zelk";
  std::error_code ec;
  if (!std::filesystem::exists(p, ec)) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> toolchain_bin_dir(const Env& env) {
  auto home = env.context.var("HOME");
  if (!home || home->empty()) return std::nullopt;
  return std::filesystem::path(*home) / ".cargo" / "bin";
}

// The exit code is not looked at: a version found in the output counts even if the program
// reported failure.
std::optional<std::string> installed_version_of(const Env& env, const std::string& path) {
  auto out = run(env, path, {"--version"}, env.probe_timeout);
  // A program that does not answer in time has no version.
  if (!out || out->timed_out) return std::nullopt;
  auto line = first_line(*out);
  if (!line) return std::nullopt;
  return parse_version_line(*line);
}

// Takes ZELK_BIN if not blank, then the remembered answer, then searches PATH, the toolchain
// folder and the shipped copy, in that order, for the first at least as new as kExpectedVersion.
// If 1.4.2 were expected, 1.3.0 on PATH would lose to 1.5.0 in the toolchain folder. When none is
// new enough, the PATH entry is used anyway, or the bare name zelk.
std::string resolve_runnable_zelk(const Env& env) {
  // Read before the cache and not stored in it, so setting or unsetting the variable takes effect
  // at the next call.
  if (auto bin = env.context.var("ZELK_BIN")) {
    const std::string text = zelk::json::utf8_lossy(*bin);
    std::string_view t = trim(text);
    if (!t.empty()) return std::string(t);
  }
  {
    // The lock is let go before the search, which waits on child processes. Two threads can
    // therefore search at once, and the last to finish sets the stored answer.
    std::lock_guard lock(g_mutex);
    if (g_resolved) return *g_resolved;
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> candidates;
  auto add = [&](const std::string& path) {
    for (auto& c : candidates)
      if (c.first == path) return;
    candidates.emplace_back(path, std::nullopt);
  };
  const auto on_path = resolve_zelk_path(env);
  if (on_path) add(*on_path);
  if (auto dir = toolchain_bin_dir(env)) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(*dir / "zelk", ec)) add((*dir / "zelk").string());
  }
  if (auto shipped = bundled_cli_path(env)) add(shipped->string());
  for (auto& c : candidates) c.second = installed_version_of(env, c.first);
  // Dereferenced without a check, so kExpectedVersion must start with at least two numeric parts;
  // shadowing_cli, stale_cli and version_check need the same.
  const auto wanted = *version_triple(kExpectedVersion);
  std::string answer = on_path.value_or("zelk");
  for (auto& [path, version] : candidates) {
    if (!version) continue;
    auto t = version_triple(*version);
    if (t && *t >= wanted) {
      answer = path;
      break;
    }
  }
  std::lock_guard lock(g_mutex);
  g_resolved = answer;
  return answer;
}

void forget_resolved_zelk() {
  std::lock_guard lock(g_mutex);
  g_resolved.reset();
}

zelk::Json to_json(const VersionCheck& c) {
  zelk::Json out = zelk::Json::object();
  out["installed"] = opt(c.installed);
  out["expected"] = c.expected;
  out["path"] = opt(c.path);
  out["status"] = c.status;
  out["raw"] = opt(c.raw);
  if (c.shadowing) {
    zelk::Json s = zelk::Json::object();
    s["path"] = c.shadowing->path;
    s["installed"] = c.shadowing->installed;
    out["shadowing"] = std::move(s);
  } else {
    out["shadowing"] = nullptr;
  }
  return out;
}

zelk::Json to_json(const StaleCli& s) {
  zelk::Json out = zelk::Json::object();
  out["installed"] = s.installed;
  out["expected"] = s.expected;
  out["path"] = s.path;
  return out;
}

// Reports the zelk on PATH when it is not the resolved one and is older than expected. Paths are
// compared as text. One that gives no version is not reported.
std::optional<ShadowedCli> shadowing_cli(const Env& env, const std::string& resolved) {
  auto on_path = resolve_zelk_path(env);
  if (!on_path || *on_path == resolved) return std::nullopt;
  auto version = installed_version_of(env, *on_path);
  if (!version) return std::nullopt;
  auto t = version_triple(*version);
  if (t && *t >= *version_triple(kExpectedVersion)) return std::nullopt;
  return ShadowedCli{*on_path, *version};
}

// Compares major and minor alone, while the search also compares the patch: were 1.4.2 expected,
// 1.4.0 would not be stale here, yet the search would prefer a newer candidate.
std::optional<StaleCli> stale_cli(const Env& env, const std::string& path) {
  auto version = installed_version_of(env, path);
  if (!version) return std::nullopt;
  auto mine = major_minor(*version);
  if (mine && *mine >= *major_minor(kExpectedVersion)) return std::nullopt;
  return StaleCli{*version, std::string(kExpectedVersion), path};
}

// Searches afresh, so a program installed or removed since the last search is noticed. The status
// is missing when the pick is no absolute path, as with the bare zelk fallback, unknown when it
// cannot be run or gives no version, and otherwise ok or outdated by major and minor.
VersionCheck version_check(const Env& env) {
  forget_resolved_zelk();
  VersionCheck c;
  const std::string resolved = resolve_runnable_zelk(env);
  if (!std::filesystem::path(resolved).is_absolute()) {
    c.status = "missing";
    return c;
  }
  c.path = resolved;
  c.shadowing = shadowing_cli(env, resolved);
  auto out = run(env, resolved, {"--version"}, env.probe_timeout);
  if (!out) {
    c.status = "unknown";
    c.raw = "spawn failed: " + out.error().message;
    return c;
  }
  auto line = out->timed_out ? std::nullopt : first_line(*out);
  if (!line) {
    c.status = "unknown";
    return c;
  }
  c.raw = std::string(trim(*line));
  c.installed = parse_version_line(*line);
  if (!c.installed) {
    c.status = "unknown";
    return c;
  }
  auto mine = major_minor(*c.installed);
  c.status = mine && *mine >= *major_minor(kExpectedVersion) ? "ok" : "outdated";
  return c;
}

// The folder is checked first, so that a wrong repo_root is not reported as a failure to start the
// program. Standard error goes into the error text when the command fails.
std::expected<zelk::Json, std::string> doctor_json(const Env& env, const std::string& repo_root) {
  std::error_code ec;
  if (!std::filesystem::is_directory(repo_root, ec)) return std::unexpected("repo root does not exist: " + repo_root);
  const std::string program = resolve_runnable_zelk(env);
  auto out = run(env, program, {"doctor", "--json"}, env.doctor_timeout, repo_root);
  if (!out) return std::unexpected("failed to spawn zelk doctor: " + out.error().message);
  if (out->timed_out)
    return std::unexpected(fmt::format("zelk doctor did not answer within {}s",
                                       std::chrono::duration_cast<std::chrono::seconds>(env.doctor_timeout).count()));
  if (out->exit_code == 0) {
    auto doc = zelk::json::parse(zelk::json::utf8_lossy(out->out));
    if (!doc) return std::unexpected("failed to parse doctor JSON: " + doc.error().message);
    return std::move(*doc);
  }
  const std::string how = out->signal != 0 ? "was killed before it could answer" : fmt::format("exited with {}", out->exit_code);
  const std::string err = std::string(trim(zelk::json::utf8_lossy(out->err)));
  if (err.empty()) return std::unexpected("zelk doctor " + how);
  return std::unexpected("zelk doctor " + how + ": " + err);
}

// Prefers the place of the zelk already on PATH, so that the new copy is the one a shell picks up.
// Next comes the toolchain folder if it exists, and last ~/.local/bin, which need not exist yet.
std::expected<std::filesystem::path, std::string> install_target_path(const Env& env) {
  if (auto on_path = resolve_zelk_path(env)) return std::filesystem::path(*on_path);
  auto home = env.context.var("HOME");
  if (!home) return std::unexpected(std::string("no home directory"));
  if (auto dir = toolchain_bin_dir(env)) {
    std::error_code ec;
    if (std::filesystem::is_directory(*dir, ec)) return *dir / "zelk";
  }
  return std::filesystem::path(*home) / ".local" / "bin" / "zelk";
}

// Creates and removes a real file, because permission bits alone miss cases such as a read-only
// mount. Any failure to create it, a missing folder included, counts as not writable.
bool dir_writable(const std::filesystem::path& dir) {
  const auto probe = dir / (".tmp" + random_suffix());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// Writes a temporary file and renames it over the target at the end. A program started meanwhile
// sees either the whole old file or the whole new one, and a failure before the rename leaves the
// old one as it was.
std::expected<void, std::string> install_binary_atomically(const std::filesystem::path& source,
                                                           const std::filesystem::path& target) {
  const auto parent = target.parent_path();
  if (parent.empty()) return std::unexpected(fmt::format("install target {} has no parent", target.string()));
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(fmt::format("mkdir {}: {}", parent.string(), ec.message()));
  zelk::fs::ReadOptions read;
  read.max_bytes = std::size_t{1} << 31;
  read.follow_links = true;
  auto bytes = zelk::fs::read_file(source, read);
  if (!bytes) return std::unexpected(fmt::format("read bundled CLI {}: {}", source.string(), bytes.error().message));
  // Must lie in the target's own folder, since rename cannot cross file systems.
  const auto staged = parent / (".tmp" + random_suffix());
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(fmt::format("tempfile in {}: {}", parent.string(), std::strerror(errno)));
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    ::unlink(staged.c_str());
    return std::unexpected(std::move(text));
  };
  std::string_view rest(*bytes);
  // write may accept less than it is given: if it takes 4 of 10 bytes, the next turn sends the
  // other 6. An interrupted call is repeated, and a return of 0 is treated as an I/O error.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first because close may change errno.
      const int err = n == 0 ? EIO : errno;
      ::close(fd);
      return fail(fmt::format("write staged CLI: {}", std::strerror(err)));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Flushes the data before the rename, so that a crash soon after does not leave the target name
  // on an empty or partial file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) return fail(fmt::format("write staged CLI: {}", std::strerror(errno)));
  struct stat st{};
  if (::stat(staged.c_str(), &st) != 0) return fail(fmt::format("stat staged CLI: {}", std::strerror(errno)));
  // The file was created with 0600. The mode is changed under the temporary name, so the target is
  // executable from the moment it appears.
  if (::chmod(staged.c_str(), 0755) != 0) return fail(fmt::format("chmod staged CLI: {}", std::strerror(errno)));
  // rename replaces a link at the target with the file; what it pointed to
  // stays as it was.
  if (::rename(staged.c_str(), target.c_str()) != 0)
    return fail(fmt::format("install {}: {}", target.string(), std::strerror(errno)));
  return {};
}

// Runs the freshly installed program itself, not the resolved one. A failure is a warning and not
// an error, because the CLI is already in place by then.
void install_git_remote_helper(const Env& env, const std::filesystem::path& program) {
  auto out = run(env, program.string(), {"node", "install-helper", "--force"}, env.helper_timeout);
  auto warn = [&](const std::string& line) {
    if (env.warn) env.warn(line);
  };
  if (!out) {
    warn(fmt::format("zelk: installed the CLI but could not run `zelk node install-helper` ({}); `zelk://` remotes "
                     "will not resolve until you run it yourself",
                     out.error().message));
    return;
  }
  if (out->timed_out) {
    warn(fmt::format("zelk: installed the CLI but not the git-remote-zelk helper (zelk node install-helper did not "
                     "answer within {}s); `zelk://` remotes will not resolve until you run `zelk node install-helper`",
                     std::chrono::duration_cast<std::chrono::seconds>(env.helper_timeout).count()));
    return;
  }
  if (out->exit_code != 0)
    warn(fmt::format("zelk: installed the CLI but not the git-remote-zelk helper ({}); `zelk://` remotes will not "
                     "resolve until you run `zelk node install-helper`",
                     trim(zelk::json::utf8_lossy(out->err))));
}

// Settles the folder and write access before copying, then has the new program set up its git
// helper. The returned check describes whichever zelk now resolves, which with ZELK_BIN set is
// that one and not necessarily the new copy.
std::expected<VersionCheck, std::string> install_bundled(const Env& env, bool interactive) {
  auto source = bundled_cli_path(env);
  if (!source) return std::unexpected(std::string("no bundled zelk CLI found alongside the app"));
  auto target = install_target_path(env);
  if (!target) return std::unexpected(target.error());
  const auto parent = target->parent_path();
  if (parent.empty()) return std::unexpected(fmt::format("install target {} has no parent", target->string()));
  std::error_code ec;
  // The error code is not read: if the folder could not be made, the probe in dir_writable fails
  // next and leads to the message.
  std::filesystem::create_directories(parent, ec);
  if (!dir_writable(parent)) {
    if (interactive)
      return std::unexpected(fmt::format(
          "{} is not writable — re-run your package derudur or `sudo install` to update it", target->string()));
    return std::unexpected(fmt::format("needs authorization: {} is not writable by your user", parent.string()));
  }
  if (auto r = install_binary_atomically(*source, *target); !r) return std::unexpected(r.error());
  install_git_remote_helper(env, *target);
  forget_resolved_zelk();
  return version_check(env);
}

namespace {

// spawn and parse are format strings with one argument, exit takes the code and then the standard
// error text, and name is used as it is. They are checked at run time, where a placeholder without
// an argument makes fmt throw.
struct ReportTexts {
  std::string_view spawn, exit, parse, name;
  bool trim_output;
};

// The common path of taste_rules, worktree_plane and worktree_say, which check repo_root first.
// Each way to fail, from spawn to parse, gets its own text.
std::expected<zelk::Json, std::string> report(const Env& env, const std::string& repo_root,
                                              std::vector<std::string> args, const ReportTexts& texts) {
  const std::string program = resolve_runnable_zelk(env);
  auto out = run(env, program, std::move(args), env.report_timeout, repo_root);
  if (!out) return std::unexpected(fmt::format(fmt::runtime(texts.spawn), out.error().message));
  if (out->timed_out)
    return std::unexpected(fmt::format("{} did not answer within {}s", texts.name,
                                       std::chrono::duration_cast<std::chrono::seconds>(env.report_timeout).count()));
  if (out->exit_code != 0) {
    // A child killed by a signal has no exit status of its own, so -1 is shown instead.
    const int code = out->signal != 0 ? -1 : out->exit_code;
    return std::unexpected(
        fmt::format(fmt::runtime(texts.exit), code, std::string(trim(zelk::json::utf8_lossy(out->err)))));
  }
  std::string text = zelk::json::utf8_lossy(out->out);
  if (texts.trim_output) text = std::string(trim(text));
  auto doc = zelk::json::parse(text);
  if (!doc) return std::unexpected(fmt::format(fmt::runtime(texts.parse), doc.error().message));
  return std::move(*doc);
}

// A value is the error text; no value means the folder is there.
std::optional<std::string> missing_root(const std::string& repo_root) {
  std::error_code ec;
  if (std::filesystem::is_directory(repo_root, ec)) return std::nullopt;
  return "repo root does not exist: " + repo_root;
}

}  // namespace

std::expected<zelk::Json, std::string> taste_rules(const Env& env, const std::string& repo_root) {
  if (auto e = missing_root(repo_root)) return std::unexpected(*e);
  return report(env, repo_root, {"taste", "list", "--json"},
                {"failed to spawn zelk taste list: {}", "zelk taste list exited with {}: {}",
                 "failed to parse taste rules JSON: {}", "zelk taste list", false});
}

std::expected<zelk::Json, std::string> worktree_plane(const Env& env, const std::string& repo_root,
                                                      std::optional<bool> with_git_status) {
  if (auto e = missing_root(repo_root)) return std::unexpected(*e);
  std::vector<std::string> args = {"worktrees", "list", "--json"};
  // An explicit false adds the flag; an unset value is treated like true and leaves it out.
  if (with_git_status == false) args.emplace_back("--no-git-status");
  return report(env, repo_root, std::move(args),
                {"failed to spawn `zelk worktrees list`: {}", "zelk worktrees list failed (status {}): {}",
                 "parse `zelk worktrees list --json` output: {}", "zelk worktrees list", true});
}

// A message that is blank after trimming is refused before any program is started. A blank
// to_worktree is dropped as though none had been given, so --to is not sent with an empty name.
std::expected<zelk::Json, std::string> worktree_say(const Env& env, const std::string& repo_root,
                                                    const std::string& message,
                                                    const std::optional<std::string>& to_worktree) {
  if (auto e = missing_root(repo_root)) return std::unexpected(*e);
  const std::string text(trim(message));
  if (text.empty()) return std::unexpected(std::string("message is empty"));
  std::vector<std::string> args = {"worktrees", "say", text, "--json"};
  if (to_worktree) {
    const std::string to(trim(*to_worktree));
    if (!to.empty()) {
      args.emplace_back("--to");
      args.push_back(to);
    }
  }
  return report(env, repo_root, std::move(args),
                {"failed to spawn `zelk worktrees say`: {}", "zelk worktrees say failed (status {}): {}",
                 "parse `zelk worktrees say --json` output: {}", "zelk worktrees say", true});
}

}  // namespace zelk_shell::zelk_cli
