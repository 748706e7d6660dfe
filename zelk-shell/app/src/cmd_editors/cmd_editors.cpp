/*
 * Finds which known editors are installed and opens a path in one of them without waiting for it
 * to exit. The kEditors table drives both the listing and the opening: which() looks up a row's
 * commands along search_path(), and run_detached() starts the file found. Both sides use the same
 * lookup, so an editor that is listed can be opened by its id as long as the installation stays as
 * it was.
 */
#include "cmd_editors/cmd_editors.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "zelk/fs.hpp"

// Handed to execve, so an editor started by its full path inherits this process's environment.
extern char** environ;

namespace zelk_shell::cmd_editors {

namespace stdfs = std::filesystem;
using zelk::Json;

// The order here is the order of the list shown. An empty string fills the unused command slot and
// has to be skipped by whoever walks the commands. PyCharm has two names, tried from left to
// right.
const std::array<EditorSpec, 14> kEditors = {{
    {"vscode", "VS Code", {"code", ""}},
    {"cursor", "Cursor", {"cursor", ""}},
    {"windsurf", "Windsurf", {"windsurf", ""}},
    {"zed", "Zed", {"zed", ""}},
    {"vscode-insiders", "VS Code Insiders", {"code-insiders", ""}},
    {"sublime", "Sublime Text", {"subl", ""}},
    {"intellij", "IntelliJ IDEA", {"idea", ""}},
    {"webstorm", "WebStorm", {"webstorm", ""}},
    {"pycharm", "PyCharm", {"pycharm", "charm"}},
    {"goland", "GoLand", {"goland", ""}},
    {"rustrover", "RustRover", {"rustrover", ""}},
    {"clion", "CLion", {"clion", ""}},
    {"phpstorm", "PhpStorm", {"phpstorm", ""}},
    {"rubymine", "RubyMine", {"rubymine", ""}},
}};

namespace {
// Paths equal component by component ("/usr/bin/" is "/usr/bin").
bool same(const stdfs::path& a, const stdfs::path& b) {
  // Compares text only: links and ".." are not resolved. The size test keeps "/" from becoming
  // empty.
  auto bare = [](std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  return bare(a.string()) == bare(b.string());
}
}  // namespace

// The order decides which of several installations wins: the user's PATH first, then the usual
// system directories it lacks, then two directories under HOME. The extra ones help when a desktop
// session starts the program with a short PATH.
std::vector<stdfs::path> search_path(const zelk::repo::Context& context) {
  std::vector<stdfs::path> out;
  if (auto path = context.var("PATH")) {
    std::string_view rest = *path;
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // An empty entry means the current directory, as in a shell, so "a::b" yields a, the
      // context's cwd and b.
      out.emplace_back(entry.empty() ? context.cwd : stdfs::path(entry));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* extra : {"/usr/local/bin", "/opt/homebrew/bin", "/usr/bin"})
    if (std::none_of(out.begin(), out.end(), [&](const stdfs::path& p) { return same(p, extra); })) out.emplace_back(extra);
  if (auto home = context.var("HOME"); home && !home->empty()) {
    out.push_back(stdfs::path(*home) / ".local/bin");
    out.push_back(stdfs::path(*home) / "Library/Application Support/JetBrains/Toolbox/scripts");
  }
  return out;
}

std::optional<stdfs::path> which(const zelk::repo::Context& context, std::string_view command) {
  for (const stdfs::path& dir : search_path(context)) {
    const stdfs::path candidate = dir / command;
    struct stat st {};
    // stat follows links, so a launcher that is a link to a regular file counts, while a directory
    // of the same name does not. Whether the file may be executed shows only when it is started.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return std::nullopt;
}

// Returns when the program has been started or has failed to start, not when it ends. The
// grandchild reports a failed exec through a pipe, and a successful exec is recognised by the pipe
// closing with nothing written.
zelk::Result<void> run_detached(const std::string& program, const std::vector<std::string>& args) {
  // Everything the children need is made before the fork.
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, which must not be changed or moved from here
  // until the exec.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // A name without a slash is left to execvp to look up in PATH; anything with a slash is run as
  // the file it names.
  const bool by_path = program.find('/') == std::string::npos;
  int report[2];
  // O_CLOEXEC carries the success signal: a successful exec closes the editor's write end. Without
  // it the read below would block for as long as the editor runs.
  if (::pipe2(report, O_CLOEXEC) != 0) return zelk::fail(zelk::fs::errno_text(errno));
  const pid_t middle = ::fork();
  if (middle < 0) {
    // Saved first, because the close calls may change errno.
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return zelk::fail(zelk::fs::errno_text(err));
  }
  if (middle == 0) {
    // The middle child ends at once, so the editor belongs to init and
    // nobody here has to wait for it.
    const pid_t editor = ::fork();
    if (editor == 0) {
      if (by_path)
        ::execvp(argv[0], argv.data());
      else
        ::execve(argv[0], argv.data(), environ);
      const int err = errno;
      (void)!::write(report[1], &err, sizeof err);  // the parent reads a short report as a failed start
      ::_exit(127);
    }
    if (editor < 0) {
      const int err = errno;
      (void)!::write(report[1], &err, sizeof err);  // the parent reads a short report as a failed start
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  // Collects the middle child so that it does not remain a zombie. Its status is not used, as the
  // outcome arrives through the pipe; a signal during the wait just repeats it.
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  // Blocks until the last write end is closed or an error number arrives. This process had to
  // close its own write end first, or end of file would never come.
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // A whole int is the errno of a failed exec or second fork; after a successful start the read
  // gives 0 bytes.
  if (n == static_cast<ssize_t>(sizeof err)) return zelk::fail(zelk::fs::errno_text(err));
  return {};
}

Json editors_list(const zelk::repo::Context& context) {
  Json out = Json::array();
  auto entry = [](std::string_view id, std::string_view name) {
    Json e = Json::object();
    e["id"] = id;
    e["name"] = name;
    e["available"] = true;
    return e;
  };
  for (const EditorSpec& e : kEditors)
    if (std::any_of(e.commands.begin(), e.commands.end(),
                    [&](std::string_view c) { return !c.empty() && which(context, c).has_value(); }))
      out.push_back(entry(e.id, e.label));
  // Appended without a lookup, so the list is never empty and this entry is always last.
  out.push_back(entry("default", "System default"));
  return out;
}

zelk::Result<void> editor_open(const zelk::repo::Context& context, const std::string& path, const std::string& editor_id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return zelk::fail(fmt::format("path does not exist: {}", path));
  // The name has no slash, so this one is looked up in the process's own PATH and not through
  // search_path().
  if (editor_id == "default") return run_detached("xdg-open", {path});
  for (const EditorSpec& e : kEditors) {
    if (e.id != editor_id) continue;
    // The first command found settles it: if that one fails to start, its error is returned and
    // the row's other name is not tried.
    for (std::string_view c : e.commands)
      if (!c.empty())
        if (auto found = which(context, c)) return run_detached(found->string(), {path});
    return zelk::fail(fmt::format("{} is not installed", e.label));
  }
  return zelk::fail(fmt::format("unknown editor: {}", editor_id));
}

}  // namespace zelk_shell::cmd_editors
