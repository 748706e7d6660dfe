/*
 * Checks the repository key against real git repositories in temporary directories. The first test
 * plants unusable files at the key's name and expects an error that names the path, with nothing
 * created or replaced. The second creates the key from a subdirectory and expects the main
 * checkout and a linked worktree to load the same one, and a bare repository to place it in its
 * git directory. The third lets several threads race to create the key.
 */
#include "identity/repo_key/repo_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zelk_test/support.hpp"

namespace zelk::repo_key {
namespace {

namespace stdfs = std::filesystem;
using zelk_test::GitRepo;
using zelk_test::TempDir;

TEST(RepoKey, ReadFailuresNameThePathAndCreateNothing) {
  GitRepo repo;
  const stdfs::path key = key_path(repo::Context::at(repo.root()));
  EXPECT_EQ(key, repo.root() / ".zelk" / "awareness" / "identity.key");

  auto missing = load(repo::Context::at(repo.root()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().reason, zelk::Reason::not_found);
  EXPECT_EQ(missing.error().message, "no signing identity at " + key.string() +
                                         " — run `zelk identity` in this repo to create one (it also signs your "
                                         "radar events); `zelk refs sign` never generates keys silently");
  // Not even the parent directory may appear, since a plain load is a read.
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "awareness"));

  stdfs::create_directories(key.parent_path());
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* says;
  };
  // Lengths 31 and 33 sit on both sides of the valid 32 and fail after the read. 100000 is beyond
  // the 4096-byte read limit, so it takes the too_large branch. An empty expected text is found in
  // every message, so for the fifo and the directory only the reason and the prefix are checked.
  const std::vector<Case> cases = {
      {"short", [&] { zelk_test::write_text(key, std::string(31, 'k')); }, "expected 32 bytes, got 31"},
      {"long", [&] { zelk_test::write_text(key, std::string(33, 'k')); }, "expected 32 bytes, got 33"},
      {"huge", [&] { zelk_test::write_text(key, std::string(100000, 'k')); }, "expected 32 bytes"},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0); }, ""},
      {"link", [&] {
         // The target holds a valid 32 bytes, so the failure can come only from the link and not
         // from the content.
         zelk_test::write_text(repo.outside() / "elsewhere.key", std::string(32, 'k'));
         stdfs::create_symlink(repo.outside() / "elsewhere.key", key);
       }, "symbolic link"},
      {"directory", [&] { stdfs::create_directory(key); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case planted, which may be a directory; mkfifo and create_symlink
    // fail when the name is taken.
    stdfs::remove_all(key);
    c.plant();
    auto loaded = load(repo::Context::at(repo.root()));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().reason, zelk::Reason::read);
    EXPECT_TRUE(loaded.error().message.starts_with("signing identity at " + key.string() + " is unreadable: "))
        << loaded.error().message;
    EXPECT_NE(loaded.error().message.find(c.says), std::string::npos) << loaded.error().message;
    // load_or_create never replaces what stands at the name.
    EXPECT_FALSE(load_or_create(repo::Context::at(repo.root())));
  }
  stdfs::remove_all(key);
}

TEST(RepoKey, EveryCheckoutOfARepositorySharesTheMainCheckoutsKey) {
  GitRepo repo;
  repo.write("src/a.txt", "a\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "first"});
  // Git needs the commit made above, because the new branch starts from it.
  repo.git({"worktree", "add", "-q", (repo.outside() / "linked").string(), "-b", "side"});
  stdfs::create_directories(repo.outside() / "linked" / "src");

  // Starting in src shows that the key lands at the root of the checkout, not in the directory the
  // caller stands in.
  auto created = load_or_create(repo::Context::at(repo.root() / "src"));
  ASSERT_TRUE(created) << created.error().message;
  const stdfs::path key = repo.root() / ".zelk" / "awareness" / "identity.key";
  // lstat describes the name itself, so a link to a file with the right mode would not pass for
  // the key.
  struct stat st {};
  ASSERT_EQ(::lstat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(stdfs::file_size(key), 32u);

  // Comparing key ids as well as paths shows that the stored seed gives back the key that was
  // created.
  for (const stdfs::path& dir : {repo.root(), repo.root() / "src", repo.outside() / "linked",
                                 repo.outside() / "linked" / "src"}) {
    SCOPED_TRACE(dir.string());
    EXPECT_EQ(key_path(repo::Context::at(dir)), key);
    auto loaded = load(repo::Context::at(dir));
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->key_id(), created->key_id());
  }
  // Loading from the worktree must not leave a second key directory there.
  EXPECT_FALSE(stdfs::exists(repo.outside() / "linked" / ".zelk"));

  TempDir bare_dir;
  zelk_test::git(bare_dir.path(), {"init", "-q", "--bare", "remote.git"});
  EXPECT_EQ(key_path(repo::Context::at(bare_dir / "remote.git")),
            bare_dir / "remote.git" / ".zelk" / "awareness" / "identity.key");
}

TEST(RepoKey, ConcurrentCreatorsAllGetTheOneKeyThatWasWritten) {
  TempDir dir;
  const stdfs::path key = key_path_at(dir.path());
  constexpr int kCreators = 8;
  // Sized before the threads start: each writes its own element, so no lock is needed and no
  // growth moves the strings.
  std::vector<std::string> ids(kCreators);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCreators; ++i) {
    // The index is captured by value because the loop changes i while earlier threads may still be
    // running.
    threads.emplace_back([&, i] {
      auto got = load_or_create_at(key);
      ids[i] = got ? got->key_id() : "error: " + got.error().message;
    });
  }
  for (auto& t : threads) t.join();
  auto on_disk = load_at(key);
  ASSERT_TRUE(on_disk) << on_disk.error().message;
  // Eight equal ids collapse to one element. A creator that kept its own losing key, or got an
  // error, would add a second and fail the comparison.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), std::set<std::string>{on_disk->key_id()});
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(key.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

}  // namespace
}  // namespace zelk::repo_key
