/*
 * Places a ready-made project and its sessions in the user's home folder, filling placeholders
 * with the project's path and with moments counted back from now. seed_sample_project drives the
 * work: it builds one set of substitutions, hands it first to seed_sessions and then to copy_tree,
 * and after a fresh copy runs git_init_commit and the context capture. Both copiers pass text
 * through apply_subs and write through write_plain. The commit has to follow the copy, since it
 * adds what lies in the folder by then. Failures of the sessions, the commit or the capture are
 * dropped; a failed copy is returned.
 */
#include "cmd_sample/cmd_sample.hpp"

#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk/time.hpp"

namespace zelk_shell::cmd_sample {

namespace stdfs = std::filesystem;
using zelk::Json;

// Every value is counted from the same `now`, so the seconds and milliseconds forms of one age
// name the same second. With s = 1000000, {{T_MINUS_2D}} becomes 827200 and {{MS_MINUS_2D}}
// becomes 827200000.
Substitutions build_substitutions(const std::string& project_root, std::chrono::system_clock::time_point now) {
  const std::int64_t s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  auto iso = [&](std::chrono::seconds back) {
    return zelk::time::format_rfc3339(now - back, zelk::time::Digits::autosi, false);
  };
  return {
      {"{{PROJECT_ROOT}}", project_root},
      {"{{T_MINUS_2D}}", std::to_string(s - 172800)},
      {"{{T_MINUS_46H}}", std::to_string(s - 165600)},
      {"{{T_MINUS_45H}}", std::to_string(s - 162000)},
      {"{{T_MINUS_1D}}", std::to_string(s - 86400)},
      {"{{T_MINUS_3H}}", std::to_string(s - 10800)},
      {"{{T_MINUS_2H}}", std::to_string(s - 7200)},
      {"{{T_MINUS_1H}}", std::to_string(s - 3600)},
      {"{{T_MINUS_20M}}", std::to_string(s - 1200)},
      {"{{MS_MINUS_2D}}", std::to_string((s - 172800) * 1000)},
      {"{{MS_MINUS_1D}}", std::to_string((s - 86400) * 1000)},
      {"{{MS_MINUS_20M}}", std::to_string((s - 1200) * 1000)},
      {"{{ISO_MINUS_2D}}", iso(std::chrono::hours(48))},
      {"{{ISO_MINUS_1D}}", iso(std::chrono::hours(24))},
      {"{{ISO_MINUS_20M}}", iso(std::chrono::minutes(20))},
  };
}

std::string apply_subs(std::string text, const Substitutions& subs) {
  for (const auto& [from, to] : subs) {
    // The search resumes after the inserted value, so a value holding its own placeholder is not
    // expanded again and the loop ends. Keys must not be empty, since an empty one is found at
    // every position.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  }
  return text;
}

namespace {
// The mode is 0644 whatever the source file had, so an executable bit in the resources is not
// carried over.
zelk::Result<void> write_plain(const stdfs::path& path, std::string_view bytes) {
  zelk::fs::WriteOptions o;
  o.mode = 0644;
  o.follow_links = true;
  if (auto w = zelk::fs::write_bytes(path, bytes, o); !w) return zelk::fail(fmt::format("write {}: {}", path.string(), w.error().message));
  return {};
}
}  // namespace

// Recurses depth first and stops at the first failure, leaving what was already copied in place.
// It creates the subfolders but not `to` itself, which the caller makes beforehand.
zelk::Result<void> copy_tree(const stdfs::path& from, const stdfs::path& to, const Substitutions& subs) {
  std::error_code ec;
  stdfs::directory_iterator it(from, ec);
  if (ec) return zelk::fail(fmt::format("read {}: {}", from.string(), ec.message()));
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return zelk::fail(fmt::format("read {}: {}", from.string(), ec.message()));
    std::string name = zelk::json::utf8_lossy(it->path().filename().string());
    if (name == "dot-zelk") name = ".zelk";
    const stdfs::path target = to / name;
    std::error_code type_ec;
    // A link to a folder counts as a folder here. An entry whose type cannot be read goes on to
    // the file branch, where the read decides.
    if (it->is_directory(type_ec)) {
      stdfs::create_directories(target, ec);
      if (ec) return zelk::fail(fmt::format("create {}: {}", target.string(), ec.message()));
      if (auto inner = copy_tree(it->path(), target, subs); !inner) return inner;
      continue;
    }
    auto bytes = zelk::fs::read_file(it->path(), {.max_bytes = std::size_t{64} << 20, .follow_links = true});
    if (!bytes) return zelk::fail(fmt::format("read {}: {}", it->path().string(), bytes.error().message));
    // Bytes that are not valid UTF-8, such as an image, are written unchanged, so a chance match
    // cannot alter them.
    const std::string out = zelk::json::is_valid_utf8(*bytes) ? apply_subs(std::move(*bytes), subs) : std::move(*bytes);
    if (auto w = write_plain(target, out); !w) return w;
  }
  return {};
}

// A missing source folder is a success with nothing to do. Subfolders are not entered.
zelk::Result<void> seed_sessions(const stdfs::path& from, const stdfs::path& to, const Substitutions& subs) {
  std::error_code ec;
  if (!stdfs::is_directory(from, ec)) return {};
  stdfs::create_directories(to, ec);
  if (ec) return zelk::fail(fmt::format("create {}: {}", to.string(), ec.message()));
  stdfs::directory_iterator it(from, ec);
  if (ec) return zelk::fail(fmt::format("read {}: {}", from.string(), ec.message()));
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (it->is_directory(type_ec) || it->path().extension() != ".json") continue;
    const stdfs::path target = to / it->path().filename();
    // symlink_status looks at the link itself, so even a dangling link counts as present and is
    // left alone.
    if (stdfs::exists(stdfs::symlink_status(target, ec))) continue;  // never overwritten
    auto text = zelk::fs::read_file(it->path(), {.max_bytes = std::size_t{16} << 20, .follow_links = true});
    if (!text || !zelk::json::is_valid_utf8(*text))
      return zelk::fail(fmt::format("read {}: {}", it->path().string(), text ? "not UTF-8 text" : text.error().message));
    if (auto w = write_plain(target, apply_subs(std::move(*text), subs)); !w) return w;
  }
  return {};
}

// Runs git in the project folder with HOME taken from the context, so the user's own git settings
// apply. The result depends on init and commit alone; the steps between them may fail.
bool git_init_commit(const zelk::repo::Context& context, const stdfs::path& project) {
  auto git = [&](std::vector<std::string> args) {
    zelk::proc::Command c;
    c.program = "git";
    c.args = std::move(args);
    c.cwd = project;
    if (context.home) c.env.emplace_back("HOME", context.home->string());
    c.timeout = std::chrono::minutes(2);
    return zelk::proc::run(c);
  };
  auto init = git({"init"});
  if (!init || !init->success()) return false;
  (void)git({"symbolic-ref", "HEAD", "refs/heads/main"});  // the sample repository works without this setting
  // With no address configured this prints nothing, and a placeholder identity is then stored in
  // this repository so that the commit has an author.
  auto email = git({"config", "user.email"});
  if (!email || std::string(zelk::text::trim(email->out)).empty()) {
    (void)git({"config", "user.email", "you@recipe-box.example"});  // the sample repository works without this setting
    (void)git({"config", "user.name", "You"});
  }
  (void)git({"add", "-A"});  // the sample repository works without this setting
  // Signing is turned off for this one commit, so a user whose settings demand it needs no key or
  // passphrase prompt here.
  auto commit = git({"-c", "commit.gpgsign=false", "commit", "-m", "Recipe Box \u2014 sample project"});
  return commit && commit->success();
}

zelk::Result<Json> seed_sample_project(const zelk::repo::Context& context, const stdfs::path& resources, const std::string& zelk) {
  if (!context.home) return zelk::fail("could not resolve home directory");
  const stdfs::path project = *context.home / "ZelkProjects" / "recipe-box";
  const std::string root = zelk::json::utf8_lossy(project.string());
  const Substitutions subs = build_substitutions(root, context.now());
  // The sample project opens without its sessions or first commit.
  (void)seed_sessions(resources / "sample-sessions", *context.home / ".zelk" / "derudur-sessions", subs);
  std::error_code ec;
  // A project folder that already holds something is kept as it is, with no copy, commit or
  // capture, so a repeated call does not undo the user's edits. The sessions are still topped up
  // above.
  const bool seeded = stdfs::is_directory(project, ec) && !stdfs::is_empty(project, ec) && !ec;
  if (!seeded) {
    const stdfs::path source = resources / "sample-project";
    if (!stdfs::is_directory(source, ec)) return zelk::fail(fmt::format("bundled sample project missing at {}", source.string()));
    stdfs::create_directories(project, ec);
    if (ec) return zelk::fail(fmt::format("create {}: {}", project.string(), ec.message()));
    if (auto copied = copy_tree(source, project, subs); !copied) return std::unexpected(copied.error());
    (void)git_init_commit(context, project);  // the sample project opens without its sessions or first commit
    zelk::proc::Command capture;
    capture.program = zelk;
    capture.args = {"capture-context", "--force"};
    capture.cwd = project;
    capture.timeout = std::chrono::minutes(2);
    (void)zelk::proc::run(capture);  // a sample without its first capture still opens
  }
  Json out = Json::object();
  out["root"] = root;
  out["name"] = "recipe-box";
  out["ambientSessionId"] = "zelk-sample-search";
  return out;
}

// For a program at /usr/bin/x this tries /usr/bin/resources, then gives
// /usr/share/zelk-shell/resources. That last path is returned unchecked; seed_sample_project
// reports it if the project is not there.
stdfs::path resource_dir() {
  char self[4096] = {0};
  // readlink writes no terminating zero, so the text is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "resources";
  const stdfs::path dir = stdfs::path(std::string(self, static_cast<std::size_t>(n))).parent_path();
  std::error_code ec;
  if (stdfs::is_directory(dir / "resources", ec)) return dir / "resources";
  return dir.parent_path() / "share" / "zelk-shell" / "resources";
}

}  // namespace zelk_shell::cmd_sample
