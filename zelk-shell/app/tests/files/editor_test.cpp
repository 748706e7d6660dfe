/*
 * Checks the editor's file commands on real temporary folders: reading, base64 previews, writing,
 * creating, renaming, removing and listing. The fixture keeps a work tree in one folder and a
 * secret file in another, so tests can show that links do not lead a command out of the tree.
 * Commands take a path and a working directory, and those that change files also take a tracker
 * that stamps the paths they touch. Sizes, messages and names are compared exactly, so a changed
 * limit or wording shows up here. The closing tests cover the tracker's expiry with a hand-moved
 * clock, and the mapping from extensions to languages and media types.
 */
#include "cmd_files/editor.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cmd_files/paths.hpp"
#include "zelk/crypto.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell_lib::cmd_files {
namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

// A file of `size` bytes of 'a', with a zero byte at `zero_at` when given.
void make_file(const stdfs::path& p, std::size_t size, std::optional<std::size_t> zero_at = {}) {
  std::string data(size, 'a');
  // The position must be below the size, as the index is not checked.
  if (zero_at) data[*zero_at] = '\0';
  zelk_test::write_file(p, data);
}

// Keeps the permission bits along with setuid, setgid and sticky, and masks off the file type. It
// follows links, so a link yields its target's mode.
mode_t mode_of(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class Editor : public ::testing::Test {
 protected:
  Editor() {
    // An empty .git folder is enough for the commands to treat the folder above it as a work tree.
    stdfs::create_directories(repo / ".git");
    zelk_test::write_text(outside / "secret", "keep me\n");
  }
  // Member order matters: each path below is built from the temporary folder declared before it.
  zelk_test::TempDir dir;
  stdfs::path repo = dir / "repo";
  zelk_test::TempDir other;
  stdfs::path outside = other.path();
  EditorWriteTracker tracker;
};

TEST_F(Editor, ReadFileTellsTextBinaryAndTooLargeAtTheirBoundaries) {
  struct Case {
    std::size_t size;
    std::optional<std::size_t> zero_at;
    std::string status;
  };
  // Text is allowed up to and including 2,000,000 bytes; one more is too large. The binary check
  // looks at the first 8,192 bytes, so a zero at index 8191 is the last one seen and a zero at
  // 8192 goes unnoticed.
  const Case cases[] = {
      {0, {}, "ok"},          {2'000'000, {}, "ok"}, {2'000'001, {}, "too_large"},
      {9000, 8191, "binary"}, {9000, 8192, "ok"},
  };
  for (const Case& c : cases) {
    const stdfs::path p = repo / "f.rs";
    make_file(p, c.size, c.zero_at);
    auto r = read_file(p.string(), dir.path());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["status"], c.status) << c.size;
    EXPECT_EQ((*r)["size"], c.size);
    EXPECT_EQ((*r)["language"], "rust");
    // Binary and oversized files still report their size and language, but their text is empty.
    EXPECT_EQ((*r)["text"].get<std::string>().size(), c.status == "ok" ? c.size : 0) << c.size;
  }
  // A zero byte past the first 8,192 stays in the text.
  make_file(repo / "z", 9000, 8192);
  EXPECT_EQ((*read_file((repo / "z").string(), dir.path()))["text"].get<std::string>()[8192], '\0');
  // A folder is an error, not a status such as binary or too_large.
  auto folder = read_file(repo.string(), dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "Is a directory (os error 21)");
}

// A FIFO, a link to a device and a sparse file past every cap answer at
// once: nothing blocks on a pipe nor reads a device or a huge file.
TEST_F(Editor, ReadsNeverOpenAFifoOrDeviceAndStopAtTheirCaps) {
  // Opening a FIFO for reading waits for a writer, and none ever comes here, so a command that
  // opened it first would hang the test.
  ASSERT_EQ(::mkfifo((repo / "pipe").c_str(), 0600), 0);
  stdfs::create_symlink("/dev/zero", dir / "zero");  // under no work tree
  {
    std::ofstream sparse(repo / "sparse.txt");
    // Seeking to 64 GiB and writing one byte gives a size of 68,719,476,736 + 1 bytes while using
    // almost no disk. The inner scope closes the stream, so the full size is visible to the reads
    // below.
    sparse.seekp((std::streamoff{64} << 30));
    sparse << 'x';
  }
  auto pipe = read_file((repo / "pipe").string(), dir.path());
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().message, "not a regular file");
  EXPECT_FALSE(read_file_base64((repo / "pipe").string(), dir.path()));
  auto zero = read_file((dir / "zero").string(), dir.path());
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message, "not a regular file");
  auto big = read_file((repo / "sparse.txt").string(), dir.path());
  ASSERT_TRUE(big);
  EXPECT_EQ((*big)["status"], "too_large");
  // The same file that read_file answers with a status is an error for the base64 preview.
  auto big64 = read_file_base64((repo / "sparse.txt").string(), dir.path());
  ASSERT_FALSE(big64);
  EXPECT_EQ(big64.error().message, "file too large (68719476737 bytes)");
}

TEST_F(Editor, Base64PreviewsAtTheirLimitAndNamesTheMediaType) {
  // The limit is 20 MiB, 20 * 1024 * 1024 = 20,971,520 bytes, and it is inclusive: one byte more
  // is refused below. The upper-case extension also checks that the media type ignores case.
  make_file(repo / "PIC.PNG", 20'971'520);
  auto r = read_file_base64((repo / "PIC.PNG").string(), dir.path());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["media_type"], "image/png");
  EXPECT_EQ((*r)["is_image"], true);
  EXPECT_EQ((*r)["name"], "PIC.PNG");
  EXPECT_EQ(*zelk::crypto::base64_decode((*r)["data_base64"].get<std::string>()), std::string(20'971'520, 'a'));
  make_file(repo / "PIC.PNG", 20'971'521);
  EXPECT_EQ(read_file_base64((repo / "PIC.PNG").string(), dir.path()).error().message,
            "file too large (20971521 bytes)");
  // A name without an extension falls back to the generic binary type.
  make_file(repo / "Makefile", 3);
  EXPECT_EQ((*read_file_base64((repo / "Makefile").string(), dir.path()))["media_type"], "application/octet-stream");
  EXPECT_EQ(read_file_base64(repo.string(), dir.path()).error().message, "path is a directory");
}

// Every way out of the work tree is refused before anything is read,
// written, created, renamed or removed, and the file outside stays as it was.
TEST_F(Editor, PathsLeavingTheWorkTreeAreRefused) {
  // Three kinds of link lead out: one to a folder, one to a file and one to a target that does not
  // exist.
  stdfs::create_symlink(outside, repo / "out");
  stdfs::create_symlink(outside / "secret", repo / "secret-link");
  stdfs::create_symlink(outside / "missing", repo / "dangling");
  // Collapsed as text, the third path equals the first. Followed through the link, its ".." means
  // the parent of the outside folder. It lies outside the tree either way.
  const std::string escapes[] = {
      (repo / "out" / "secret").string(),
      (repo / "secret-link").string(),
      (repo / "out" / ".." / "out" / "secret").string(),
  };
  for (const std::string& p : escapes) {
    // The message quotes the path as the caller gave it, not the resolved target.
    const std::string want = "path leaves the repository: " + p;
    EXPECT_EQ(read_file(p, dir.path()).error().message, want);
    EXPECT_EQ(read_file_base64(p, dir.path()).error().message, want);
    EXPECT_EQ(write_file(p, "owned", dir.path(), tracker).error().message, want);
  }
  // Kept out of the loop because removing secret-link is allowed: that takes away the link, not
  // what it points to.
  EXPECT_EQ(remove((repo / "out" / "secret").string(), dir.path(), tracker).error().message,
            "path leaves the repository: " + (repo / "out" / "secret").string());
  // Writing through a dangling link would create the file outside.
  EXPECT_EQ(write_file((repo / "dangling").string(), "x", dir.path(), tracker).error().message,
            "path leaves the repository: " + (repo / "dangling").string());
  EXPECT_FALSE(stdfs::exists(outside / "missing"));
  // The last part does not exist yet, so the refusal has to come from where its parent folder
  // really lies.
  EXPECT_FALSE(create_file((repo / "out" / "new").string(), dir.path(), tracker));
  EXPECT_FALSE(create_folder((repo / "out" / "newdir").string(), dir.path()));
  // Both ends of a rename are checked: here the source is outside, and below it is the
  // destination.
  EXPECT_FALSE(rename((repo / "out" / "secret").string(), (repo / "taken").string(), dir.path(), tracker));
  zelk_test::write_text(repo / "mine", "m");
  EXPECT_FALSE(rename((repo / "mine").string(), (repo / "out" / "moved").string(), dir.path(), tracker));
  EXPECT_FALSE(list_dir((repo / "out").string(), dir.path()));
  EXPECT_EQ(zelk_test::read_text(outside / "secret"), "keep me\n");
  EXPECT_FALSE(stdfs::exists(outside / "new"));
  EXPECT_FALSE(stdfs::exists(outside / "newdir"));
  EXPECT_FALSE(stdfs::exists(outside / "moved"));
  // Removing the link itself is fine: it lies in the tree, its target stays.
  ASSERT_TRUE(remove((repo / "secret-link").string(), dir.path(), tracker));
  EXPECT_EQ(zelk_test::read_text(outside / "secret"), "keep me\n");
  // A path under no work tree is the user's own.
  EXPECT_TRUE(read_file((outside / "secret").string(), dir.path()));
}

TEST_F(Editor, WriteReplacesThroughATemporaryKeepingModeAndLinkTarget) {
  zelk_test::write_text(repo / "run.sh", "old\n");
  // An unusual mode, so that a replacement file created with default permissions could not match
  // it by chance.
  stdfs::permissions(repo / "run.sh", stdfs::perms(0751));
  stdfs::create_symlink("run.sh", repo / "alias.sh");
  // Written through the link: the target gets the new content and the link stays a link. Renaming
  // a temporary over the link's own path would have replaced the link with a plain file.
  ASSERT_TRUE(write_file((repo / "alias.sh").string(), "new\n", dir.path(), tracker));
  EXPECT_EQ(zelk_test::read_text(repo / "run.sh"), "new\n");
  EXPECT_TRUE(stdfs::is_symlink(repo / "alias.sh"));
  EXPECT_EQ(mode_of(repo / "run.sh"), 0751u);
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : stdfs::directory_iterator(repo)) ++entries;
  EXPECT_EQ(entries, 3u);  // .git, run.sh, alias.sh: no temporary left
  // The stamp is found under the path the caller used, which is the link and not its target.
  EXPECT_TRUE(tracker.stamped_at((repo / "alias.sh").string()));
  // A missing folder is not created, and the path is stamped all the same.
  const std::string lost = (repo / "nope" / "f").string();
  // The write fails with "no such file", yet the stamp remains. Create and rename differ: they
  // check first and leave no stamp when refused.
  auto r = write_file(lost, "x", dir.path(), tracker);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("(os error 2)"), std::string::npos) << r.error().message;
  EXPECT_TRUE(tracker.stamped_at(lost));
}

TEST_F(Editor, CreateRenameDeleteCheckBeforeTheyStamp) {
  // The operation is stored as a callable so that it runs inside the loop, and one set of checks
  // serves the whole table.
  struct Case {
    std::string what;
    std::function<zelk::Result<void>()> op;
    std::string error;
  };
  stdfs::create_directories(repo / "C");
  zelk_test::write_text(repo / "a", "1");
  zelk_test::write_text(repo / "b", "2");
  // A bare name has an empty parent, which is why the first two messages end right after the
  // colon. Renaming a file onto itself counts as an existing destination and is not quietly
  // accepted.
  const Case cases[] = {
      {"bare name", [&] { return create_file("f-bare-xyz", "/nonexistent-cwd", tracker); }, "parent does not exist: "},
      {"folder bare", [&] { return create_folder("d-bare-xyz", "/nonexistent-cwd"); }, "parent does not exist: "},
      {"existing folder", [&] { return create_file((repo / "C").string(), dir.path(), tracker); },
       "path already exists: " + (repo / "C").string()},
      {"onto existing", [&] { return rename((repo / "a").string(), (repo / "b").string(), dir.path(), tracker); },
       "destination already exists: " + (repo / "b").string()},
      {"onto itself", [&] { return rename((repo / "a").string(), (repo / "a").string(), dir.path(), tracker); },
       "destination already exists: " + (repo / "a").string()},
      {"missing source", [&] { return rename((repo / "q").string(), (repo / "r").string(), dir.path(), tracker); },
       "source does not exist: " + (repo / "q").string()},
  };
  for (const Case& c : cases) {
    auto r = c.op();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.error) << c.what;
  }
  // The refused renames named both files, and neither may carry a stamp.
  EXPECT_FALSE(tracker.stamped_at((repo / "a").string()));
  EXPECT_FALSE(tracker.stamped_at((repo / "b").string()));

  // A dangling link "does not exist"; a link to a folder goes, the folder stays.
  stdfs::create_symlink(repo / "gone", repo / "dangling");
  EXPECT_EQ(remove((repo / "dangling").string(), dir.path(), tracker).error().message,
            "path does not exist: " + (repo / "dangling").string());
  zelk_test::write_text(repo / "C" / "inner", "i");
  stdfs::create_symlink(repo / "C", repo / "Clink");
  ASSERT_TRUE(remove((repo / "Clink").string(), dir.path(), tracker));
  EXPECT_TRUE(stdfs::exists(repo / "C" / "inner"));
  // The folder still holds a file, so removing it has to be recursive.
  ASSERT_TRUE(remove((repo / "C").string(), dir.path(), tracker));
  EXPECT_FALSE(stdfs::exists(repo / "C"));
  ASSERT_TRUE(rename((repo / "a").string(), (repo / "moved").string(), dir.path(), tracker));
  EXPECT_EQ(zelk_test::read_text(repo / "moved"), "1");
  // A rename touches two paths, and both the old and the new one are stamped.
  EXPECT_TRUE(tracker.stamped_at((repo / "a").string()) && tracker.stamped_at((repo / "moved").string()));
  ASSERT_TRUE(create_file((repo / "new.txt").string(), dir.path(), tracker));
  EXPECT_EQ(stdfs::file_size(repo / "new.txt"), 0u);
}

TEST_F(Editor, ListingPutsFoldersFirstThenLowerCasedNames) {
  // The mix of cases tells lower-cased order from byte order, in which "A" would sort by its
  // capital.
  for (const char* f : {"b.txt", "A", "a.md"}) zelk_test::write_text(repo / f, "x");
  stdfs::create_directories(repo / "C");
  stdfs::create_directories(repo / "node_modules");
  stdfs::create_directories(repo / "__pycache__");
  // A dangling link is an entry like any other, not a failed listing.
  stdfs::create_symlink(repo / "gone", repo / "broken");
  auto r = list_dir(repo.string(), dir.path());
  ASSERT_TRUE(r) << r.error().message;
  std::vector<std::string> names;
  for (const auto& e : *r) names.push_back(e["name"]);
  // The folder comes first although "c" sorts after "a" and "b". The rest compare in lower case:
  // "a", "a.md", "b.txt", then "broken", since "." sorts before "r". The folders .git,
  // node_modules and __pycache__ are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"C", "A", "a.md", "b.txt", "broken"}));
  // Hidden names match by exact case, and .zelk is not one of them.
  EXPECT_FALSE(is_always_hidden("Node_Modules"));
  EXPECT_FALSE(is_always_hidden(".zelk"));
  EXPECT_EQ((*r)[0]["is_dir"], true);
  EXPECT_EQ(list_dir((repo / "A").string(), dir.path()).error().message, "not a directory: " + (repo / "A").string());
  // A name that is not UTF-8 is listed with U+FFFD in its place.
  zelk_test::TempDir odd;
  // The byte E9 starts a multi-byte UTF-8 sequence, but a dot follows, so the name is invalid.
  // JSON strings need valid UTF-8, so the bad byte is replaced instead of failing the listing.
  zelk_test::write_text(odd / "caf\xe9.txt", "x");
  auto listed = list_dir(odd.path().string(), dir.path());
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0]["name"], "caf\xef\xbf\xbd.txt");
  // This folder is in no work tree, so there is no git status to give.
  EXPECT_TRUE((*listed)[0]["git_status"].is_null());
}

TEST(EditorWriteTracker, DropsStampsAMinuteOld) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The clock is passed in and captured by reference, so moving the variable moves the tracker's
  // time without sleeping.
  EditorWriteTracker t([&] { return now; });
  t.stamp("a");
  now += std::chrono::seconds(59);
  t.stamp("b");
  EXPECT_TRUE(t.stamped_at("a"));
  // The clock now stands 60 seconds after "a" was stamped and 1 second after "b". An age of
  // exactly a minute is already too old, while at 59 seconds the stamp still counted.
  now += std::chrono::seconds(1);
  t.stamp("c");
  EXPECT_FALSE(t.stamped_at("a"));
  EXPECT_TRUE(t.stamped_at("b"));
}

TEST(EditorLanguage, ExtensionsMapCaseInsensitively) {
  // The leading dot of .bashrc does not begin an extension, so it is plain text like the name
  // without a dot. An extension that is not mapped, such as .c, gives plain text as well.
  const std::pair<const char*, const char*> cases[] = {
      {"x.RS", "rust"}, {"x.mdx", "markdown"}, {"a/b.cjs", "javascript"}, {".bashrc", "plaintext"},
      {"x.fish", "shell"}, {"x", "plaintext"}, {"x.jsonc", "json"}, {"x.c", "plaintext"}};
  for (auto [path, lang] : cases) EXPECT_EQ(language_for(path), lang) << path;
  EXPECT_EQ(media_type_for("a.SVG"), "image/svg+xml");
  EXPECT_EQ(media_type_for("a.log"), "text/plain");
}

}  // namespace
}  // namespace zelk_shell_lib::cmd_files
