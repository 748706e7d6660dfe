#include "zelk/watch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::watch::Watcher;

// Everything reported until `sentinel` shows up (events come in order, so
// what was done before it has been seen by then), bounded by a generous
// deadline for a loaded machine.
std::vector<std::string> until(Watcher& w, const stdfs::path& sentinel) {
  std::vector<std::string> out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    auto batch = w.wait(std::chrono::milliseconds(1000));
    EXPECT_TRUE(batch);
    if (!batch) break;
    bool done = false;
    for (const auto& c : batch->changes) {
      out.push_back(c.path.lexically_relative(w.root()).string());
      if (c.path == sentinel) done = true;
    }
    if (done) break;
  }
  return out;
}

void write_chunks(const stdfs::path& p, int chunks) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < chunks; ++i) ASSERT_EQ(::write(fd, "abcd", 4), 4);
  ::close(fd);
}

TEST(Watch, ReportsClosedWritesRenamesAndNewDirectoriesOnce) {
  zelk_test::TempDir dir;
  zelk_test::TempDir outside;
  const stdfs::path root = stdfs::canonical(dir.path());
  stdfs::create_directories(root / "node_modules/pkg");
  stdfs::create_directory_symlink(outside.path(), root / "away");
  zelk::watch::Options opts;
  opts.skip_dir = [](const stdfs::path& rel) { return rel.filename() == "node_modules"; };
  auto w = Watcher::open(root, opts);
  ASSERT_TRUE(w) << w.error().message;

  write_chunks(root / "a.rs", 5);                              // one report after the last chunk
  zelk_test::write_text(root / ".a.rs.swp", "x");
  stdfs::rename(root / ".a.rs.swp", root / "b.rs");            // a rename save
  stdfs::create_directories(root / "new/deep");
  zelk_test::write_text(root / "new/deep/c.py", "def c(): pass\n");
  zelk_test::write_text(root / "node_modules/pkg/i.js", "x");  // not watched
  zelk_test::write_text(outside.path() / "o.rs", "x");         // behind a link
  ASSERT_EQ(::mkfifo((root / "pipe.rs").c_str(), 0644), 0);    // never a regular file
  stdfs::create_symlink(outside.path() / "o.rs", root / "tmp-link");
  stdfs::rename(root / "tmp-link", root / "l.rs");             // a link moved in
  zelk_test::write_text(root / "end.txt", "x");
  auto got = until(*w, root / "end.txt");
  EXPECT_EQ(std::count(got.begin(), got.end(), "a.rs"), 1) << "chunks reported once";
  EXPECT_EQ(std::count(got.begin(), got.end(), "b.rs"), 1);
  EXPECT_GE(std::count(got.begin(), got.end(), "new/deep/c.py"), 1);
  for (const char* never : {"node_modules/pkg/i.js", "away/o.rs", "pipe.rs", "l.rs", "tmp-link"})
    EXPECT_EQ(std::count(got.begin(), got.end(), never), 0) << never;

  // A file in the new directory written later is seen too: its watch stands.
  zelk_test::write_text(root / "new/deep/d.py", "x");
  auto later = until(*w, root / "new/deep/d.py");
  EXPECT_EQ(later.back(), "new/deep/d.py");
}

TEST(Watch, TheRootGoingAwayIsTold) {
  zelk_test::TempDir dir;
  const stdfs::path root = stdfs::canonical(dir.path()) / "repo";
  stdfs::create_directories(root);
  auto w = Watcher::open(root);
  ASSERT_TRUE(w);
  stdfs::remove_all(root);
  bool gone = false;
  for (int i = 0; i < 30 && !gone; ++i) {
    auto batch = w->wait(std::chrono::milliseconds(1000));
    ASSERT_TRUE(batch);
    gone = batch->root_gone;
  }
  EXPECT_TRUE(gone);
  EXPECT_FALSE(Watcher::open(root)) << "a missing root is an error";
}

}  // namespace
