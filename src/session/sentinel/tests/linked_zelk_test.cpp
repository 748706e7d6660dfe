// The session records and the sentinel's directories against a repository
// whose `.zelk` is a link to an empty directory elsewhere: no directory is
// made at the link's target.

#include <gtest/gtest.h>

#include <functional>

#include "session/sentinel/sentinel.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk_test/support.hpp"

namespace zelk {
namespace {

namespace stdfs = std::filesystem;

TEST(SessionLinkedZelk, WritersMakeNoDirectoryOutside) {
  struct Case {
    const char* name;
    std::function<void(const stdfs::path&)> write;
  };
  const Case cases[] = {
      {"session store",
       [](const stdfs::path& root) {
         repo::Context ctx;
         ctx.cwd = root;
         const session::SessionDerudur store(ctx, 4242, [](std::uint32_t) { return false; });
         (void)store.start_session("claude");
         EXPECT_FALSE(store.append_transcript("assistant", "x"));
       }},
      {"sentinel",
       [](const stdfs::path& root) {
         const sentinel::SentinelDerudur s(root, [] { return std::uint64_t{100}; });
         s.ensure_dirs();
       }},
  };
  for (const Case& c : cases) {
    zelk_test::GitRepo repo;
    const stdfs::path outside = repo.outside() / "zelk";
    stdfs::create_directories(outside);
    stdfs::remove_all(repo.root() / ".zelk");
    stdfs::create_directory_symlink(outside, repo.root() / ".zelk");
    c.write(repo.root());
    EXPECT_TRUE(stdfs::is_empty(outside)) << c.name << ": made a directory at the target of the `.zelk` link";
  }
}

}  // namespace
}  // namespace zelk
