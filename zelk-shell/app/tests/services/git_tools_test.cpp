/*
 * Exercises services against real files and processes instead of mocks: discarding changes in a
 * git repository, reading a folder through a disk reader, and finding and starting editor
 * launchers. The editor tests put shell scripts on a private PATH, and a script reports what it
 * was asked to open through a FIFO, so the test sees the real command line. The last test needs no
 * files, since it checks just the order in which folders are searched.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "body_call.hpp"
#include "cmd_editors/cmd_editors.hpp"
#include "cmd_reset_files/cmd_reset_files.hpp"
#include "cmd_run/cmd_run.hpp"

namespace zelk_shell::services_test {
namespace {

namespace stdfs = std::filesystem;
namespace b = dispatch::bodies;
using zelk::Json;

TEST(ResetFiles, DiscardsTheWorkTreeAndCountsWhatGitListed) {
  zelk_test::GitRepo repo;
  repo.write(".gitignore", "*.log\n");
  repo.write("a.txt", "one\n");
  repo.write("moved.txt", "m\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "first"});
  // A clean repository counts as zero, and the ignore rule is committed first so that it does not
  // add to the later count.
  EXPECT_EQ(*cmd_reset_files::reset_files(repo.root()), 0u);

  repo.write("a.txt", "changed\n");
  // Git can report an untracked folder as one entry, so three files at two depths show that the
  // count is by file, not by folder.
  for (const char* f : {"new/x", "new/y", "new/deep/z"}) repo.write(f, "u\n");
  repo.write("kept.log", "ignored\n");
  repo.git({"mv", "moved.txt", "renamed.txt"});
  // a.txt, three untracked files, the rename's two paths.
  auto count = cmd_reset_files::reset_files(repo.root());
  ASSERT_TRUE(count) << count.error().message;
  EXPECT_EQ(*count, 6u);
  EXPECT_EQ(zelk_test::read_text(repo.root() / "a.txt"), "one\n");
  EXPECT_FALSE(stdfs::exists(repo.root() / "new"));
  EXPECT_TRUE(stdfs::exists(repo.root() / "kept.log"));
  EXPECT_TRUE(stdfs::exists(repo.root() / "renamed.txt"));  // the index keeps the rename
  // The rename was staged by git mv, and the reset restores the work tree from the index, so
  // status still reports it.
  EXPECT_NE(repo.git({"status", "--porcelain"}).find("renamed.txt"), std::string::npos);

  zelk_test::TempDir outside;
  // An existing folder outside any repository gets a fixed sentence, while a folder that does not
  // exist gives an error that starts with the git command that failed.
  EXPECT_EQ(cmd_reset_files::reset_files(outside.path()).error().message, "This folder isn't a git repository.");
  EXPECT_EQ(cmd_reset_files::reset_files(outside / "missing").error().message.rfind("git rev-parse --git-dir: ", 0), 0u);
}

TEST(RunDisk, ReadsOnlyUtf8FilesAndSeesWhatIsThere) {
  zelk_test::TempDir dir;
  zelk_test::write_text(dir / "src" / "main.rs", "fn main() {}\n");
  // The byte 0xff cannot occur in valid UTF-8, so this file exists but must not be readable as
  // text.
  zelk_test::write_text(dir / "bad.txt", std::string("\xff\xfe", 2));
  stdfs::create_symlink(dir / "gone", dir / "dangling");
  const cmd_run::Disk disk{dir.path()};
  EXPECT_EQ(disk.read("src/main.rs"), "fn main() {}\n");
  EXPECT_FALSE(disk.read("bad.txt"));
  EXPECT_FALSE(disk.read("src"));
  EXPECT_FALSE(disk.read("missing"));
  EXPECT_TRUE(disk.exists("src"));
  EXPECT_TRUE(disk.exists("src/main.rs"));
  // The link itself is present, but existence is judged by its target, which is missing.
  EXPECT_FALSE(disk.exists("dangling"));
}

class Editors : public ::testing::Test, public BodyHarness {
 protected:
  // The base class members, home among them, exist before this body runs. The order matters: bin
  // is searched before more, which the folder named code relies on.
  Editors() { services.context.env["PATH"] = (home / "bin").string() + ":" + (home / "more").string(); }
  // A launcher that writes the path it was given into a FIFO the test reads.
  void launcher(const stdfs::path& at) {
    // The shell's redirection blocks until a reader opens the FIFO, so the script cannot finish
    // before the test looks. Printing $0 as well as $1 shows which file was started, not just its
    // argument.
    zelk_test::write_text(at, "#!/bin/sh\nprintf '%s' \"$0 $1\" > '" + fifo.string() + "'\n");
    ::chmod(at.c_str(), 0755);
  }
  std::string next_opened() {
    const int fd = ::open(fifo.c_str(), O_RDONLY);  // waits for the launcher to open it
    std::string got;
    char buf[512];
    // Read returns 0 once the launcher closes its end, so the loop gathers the whole text even
    // when it arrives in pieces.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return got;
  }
  std::vector<std::string> listed() {
    std::vector<std::string> ids;
    for (const Json& e : cmd_editors::editors_list(services.context)) ids.push_back(e["id"]);
    return ids;
  }
  stdfs::path fifo = home / "opened.fifo";
};

TEST_F(Editors, ListsInstalledLaunchersAndOpensWithTheFirstFound) {
  // The FIFO has to exist before a launcher runs; otherwise the redirection would create a plain
  // file and the two sides would not wait for each other.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  stdfs::create_directories(home / "bin" / "code");  // a folder is no launcher
  stdfs::create_directories(home / "more");
  launcher(home / "more" / "code");
  launcher(home / "more" / "charm");
  auto ids = listed();
  // Folders outside PATH are searched too, so the machine may add editors of its own; the test
  // asks for at least vscode, pycharm and the closing default entry.
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(ids.back(), "default");
  EXPECT_NE(std::find(ids.begin(), ids.end(), "vscode"), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), "pycharm"), ids.end());

  const std::string target = home.path().string();
  auto opened = call(&b::editor_open, "editor_open", Json{{"path", target}, {"editorId", "pycharm"}});
  ASSERT_TRUE(opened) << error(opened);
  EXPECT_EQ(next_opened(), (home / "more" / "charm").string() + " " + target);
  // Nothing is left to reap: the launcher is not this process's child.
  int status = 0;
  // With no children at all waitpid returns -1; a result of 0 would mean that a running child was
  // still attached.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);

  struct Case {
    std::string path, id, error;
  };
  // The order of the checks shows here: the first row has both a bad path and a bad id, and the
  // path is what gets reported.
  const Case cases[] = {
      {(home / "missing").string(), "nope", "path does not exist: " + (home / "missing").string()},
      {target, "nope", "unknown editor: nope"},
      {target, "rubymine", "RubyMine is not installed"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error(call(&b::editor_open, "editor_open", Json{{"path", c.path}, {"editorId", c.id}})), c.error);
  // A failure to start the program reaches the caller as the system's error text, even though the
  // program would run detached.
  EXPECT_EQ(cmd_editors::run_detached((home / "no-such-program").string(), {}).error().message, "No such file or directory");
}

TEST(EditorSearch, SystemFoldersFollowPathOnceThenTheUsersOwn) {
  zelk::repo::Context context;
  context.cwd = "/work";
  // The empty element between the two colons stands for the working directory, so it becomes /work
  // in the result.
  context.env["PATH"] = "/usr/bin/::/x";
  context.env["HOME"] = "/h";
  std::vector<std::string> got;
  for (const auto& p : cmd_editors::search_path(context)) got.push_back(p.string());
  EXPECT_EQ(got, (std::vector<std::string>{"/usr/bin/", "/work", "/x", "/usr/local/bin", "/opt/homebrew/bin", "/h/.local/bin",
                                           "/h/Library/Application Support/JetBrains/Toolbox/scripts"}));
}

}  // namespace
}  // namespace zelk_shell::services_test
