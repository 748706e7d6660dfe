/*
 * Checks `dev_identity` against real repositories made with git, with configuration from outside
 * the repository shut out. Each case sets up to two values, looks the identity up from a
 * subdirectory and compares the whole struct, so fields that should be empty are checked too.
 */
#include "identity/dev_identity/dev_identity.hpp"

#include <git2.h>

#include <gtest/gtest.h>

#include "intent/intent_log/tests/test_support.hpp"

namespace zelk::dev_identity {
namespace {

namespace stdfs = std::filesystem;
using intent_test::git;
using intent_test::TempDir;

// Points every configuration level outside the repository at an empty
// directory, so the machine's own git settings do not leak in.
class IsolatedGitConfig {
 public:
  // The search paths are global to libgit2, so they have to be set before the first lookup. The
  // init call here is paired with the shutdown in the destructor.
  IsolatedGitConfig() {
    git_libgit2_init();
    for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL}) {
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, empty_.path().c_str());
    }
  }
  // A null path restores libgit2's default, so later tests in this process are not affected. This
  // runs before `empty_` is removed.
  ~IsolatedGitConfig() {
    for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL}) {
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, nullptr);
    }
    git_libgit2_shutdown();
  }

 private:
  TempDir empty_;
};

TEST(IntentDevIdentity, FromRepositoryConfiguration) {
  IsolatedGitConfig isolated;
  struct Case {
    const char* name;
    std::optional<std::string> email, user;
    DevIdentity want;
  };
  const std::vector<Case> cases = {
      {"trimmed and lower-cased", "  Ada.Lovelace@Example.COM ", " Ada L ", {"ada.lovelace@example.com", "ada.lovelace", "Ada L"}},
      {"no at sign", "ROOT", std::nullopt, {"root", "root", ""}},
      {"unicode lower case", "ÉLODIE@Ex.org", std::nullopt, {"élodie@ex.org", "élodie", ""}},
      {"name only", std::nullopt, "Grace", {"", "", "Grace"}},
      // A value that is not UTF-8 is unreadable as text, so it is missing.
      {"e-mail not UTF-8", "D\xE9v@Example.org", "Grace", {"", "", "Grace"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    git(dir.path(), {"init", "-q"});
    if (c.email) git(dir.path(), {"config", "user.email", *c.email});
    if (c.user) git(dir.path(), {"config", "user.name", *c.user});
    stdfs::create_directories(dir / "sub");
    // Starting one level below the repository proves that the search goes upwards.
    intent_test::ScopedCwd cwd(dir / "sub");
    EXPECT_EQ(dev_identity(dir / "sub"), c.want) << c.name;
  }
}

// The lookup may climb across file systems, so this holds as long as the temporary directory is
// not itself inside a repository.
TEST(IntentDevIdentity, EmptyOutsideARepository) {
  IsolatedGitConfig isolated;
  TempDir dir;
  intent_test::ScopedCwd cwd(dir.path());
  EXPECT_EQ(dev_identity(dir.path()), DevIdentity{});
}

}  // namespace
}  // namespace zelk::dev_identity
