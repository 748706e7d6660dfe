/*
 * Tests how links reach a running program: picked out of the arguments, handed over a local socket
 * by a second start, and queued until taken. The socket lives in a run directory that must be
 * closed to other users, so run_dir has to succeed before anything listens or hands over.
 * hand_over has three outcomes: an error, false when nobody listens, and true when a listener was
 * reached, even if that listener then drops the message.
 */
#include "deep_link/deep_link.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "zelk_test/support.hpp"

namespace zelk_shell::deep_link {
namespace {

namespace stdfs = std::filesystem;
using V = std::vector<std::string>;

TEST(Pending, QueuesEachLinkOnceTrimmedInArrivalOrder) {
  Pending p;
  p.push({"zelk://a", "  zelk://b  ", " \t", "", "zelk://a"});
  p.push({"zelk://b", "zelk://c"});
  EXPECT_EQ(p.take(), (V{"zelk://a", "zelk://b", "zelk://c"}));
  EXPECT_EQ(p.take(), V{});
  p.push({"zelk://a"});
  EXPECT_EQ(p.take(), V{"zelk://a"});
}

TEST(DeepLinks, OnlyZelkLinksAmongTheArgumentsInTheirUrlForm) {
  // The scheme is lower-cased and the space becomes %20, while Open/Repo keeps its case.
  EXPECT_EQ(links_in({"--trace", "zelk://Open/Repo?x=a b", "https://x", "ZELK:foo", "/path"}),
            (V{"zelk://Open/Repo?x=a%20b", "zelk:foo"}));
}

TEST(DeepLinks, TheRunDirectoryIsOursAndClosed) {
  zelk_test::TempDir home;
  auto dir = run_dir(home.path());
  ASSERT_TRUE(dir) << dir.error().message;
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::chmod(dir->c_str(), 0755), 0);
  EXPECT_FALSE(run_dir(home.path()));
  stdfs::remove(*dir);
  zelk_test::TempDir other;
  stdfs::create_directory_symlink(other.path(), *dir);
  EXPECT_FALSE(run_dir(home.path()));
}

class Instance : public ::testing::Test {
 protected:
  zelk_test::TempDir home;
  stdfs::path socket() { return *run_dir(home.path()) / "zelk-shell.sock"; }
};

TEST_F(Instance, ASecondStartHandsItsLinksToTheRunningOne) {
  const auto path = socket();
  {
    auto r = hand_over(path, {"zelk://x"});
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<V> got;
  // The callback may run on another thread, so got is touched under m and the test waits on cv.
  auto server = InstanceSocket::listen(path, [&](V urls) {
    std::lock_guard lock(m);
    got.push_back(std::move(urls));
    cv.notify_all();
  });
  ASSERT_TRUE(server) << server.error().message;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Too long a message is dropped whole; the socket goes on serving.
  EXPECT_TRUE(hand_over(path, {std::string(InstanceSocket::kMaxMessage + 10, 'a')}).value_or(false));
  EXPECT_TRUE(hand_over(path, {"zelk://one", "not a link", "zelk://two"}).value_or(false));
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return !got.empty(); });
  // One batch: the oversized message left no trace and the text that is no link was filtered out.
  EXPECT_EQ(got, (std::vector<V>{{"zelk://one", "zelk://two"}}));
  lock.unlock();
  server->reset();
  EXPECT_FALSE(stdfs::exists(path));
}

TEST_F(Instance, AnotherUserCannotReachTheSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to become another user";
  const auto path = socket();
  std::atomic<int> calls{0};
  auto server = InstanceSocket::listen(path, [&](V) { ++calls; });
  ASSERT_TRUE(server);
  pid_t child = ::fork();
  // The child leaves by _exit, so it runs no destructors of the fixture and the temporary home
  // stays in place for the parent.
  if (child == 0) {
    // The group goes first, since after setuid the process may no longer change it. Exit code 3
    // keeps a failed switch apart from a message that was taken (1).
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto r = hand_over(path, {"zelk://intruder"});
    // Refused at the socket's mode (or closed unread): never taken.
    ::_exit(r && *r ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // A later peer of our own is still served, after the refused one.
  std::promise<V> seen;
  server->reset();
  server = InstanceSocket::listen(path, [&](V urls) { seen.set_value(std::move(urls)); });
  ASSERT_TRUE(server);
  EXPECT_TRUE(hand_over(path, {"zelk://mine"}).value_or(false));
  EXPECT_EQ(seen.get_future().get(), V{"zelk://mine"});
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace zelk_shell::deep_link
