#include "zelk/git.hpp"
#include "zelk_test/support.hpp"

#include <git2.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace stdfs = std::filesystem;

class PlatformGit : public ::testing::Test {
 protected:
  void SetUp() override { zelk::git::init(); }
  zelk_test::TempDir tmp_{"zelk-git"};
  const stdfs::path& dir_ = tmp_.path();
};

TEST_F(PlatformGit, HandlesOwnWhatTheyAreGivenAndOutPtrFillsThem) {
  zelk::git::init();  // a second call is harmless
  zelk::git::Repository repo;
  ASSERT_EQ(git_repository_init(zelk::git::out_ptr(repo), dir_.c_str(), 0), 0);
  ASSERT_TRUE(repo);
  zelk::git::Config cfg;
  ASSERT_EQ(git_repository_config(zelk::git::out_ptr(cfg), repo.get()), 0);
  EXPECT_TRUE(cfg);
  // Filling an occupied handle releases the old object and keeps the new one.
  ASSERT_EQ(git_repository_open(zelk::git::out_ptr(repo), dir_.c_str()), 0);
  EXPECT_TRUE(repo);
  EXPECT_NE(repo.get(), nullptr);
  zelk::git::Revwalk walk;
  ASSERT_EQ(git_revwalk_new(zelk::git::out_ptr(walk), repo.get()), 0);
  walk.reset();
  EXPECT_FALSE(walk);
}

TEST_F(PlatformGit, LastErrorCarriesTheLibraryMessageOrTheFallback) {
  git_error_clear();
  EXPECT_EQ(zelk::git::last_error_message(), std::nullopt);
  EXPECT_EQ(zelk::git::last_error_text("fallback"), "fallback");
  zelk::Error none = zelk::git::last_error("nothing to say");
  EXPECT_EQ(none.message, "nothing to say");
  EXPECT_EQ(none.reason, "git");

  zelk::git::Repository repo;
  ASSERT_LT(git_repository_open_ext(zelk::git::out_ptr(repo), (dir_ / "missing").c_str(),
                                    GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr),
            0);
  EXPECT_FALSE(repo);
  auto message = zelk::git::last_error_message();
  ASSERT_TRUE(message);
  EXPECT_FALSE(message->empty());
  zelk::Error e = zelk::git::last_error("unused", "repo");
  EXPECT_EQ(e.message, *message);
  EXPECT_EQ(e.reason, "repo");
}

}  // namespace
