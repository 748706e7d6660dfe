#include "zelk/git.hpp"
#include "zelk_test/support.hpp"

#include <git2.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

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

#if ZELK_GIT_DEFER_CA_BUNDLE
// `init` keeps libgit2's CA bundle for `prepare_network`, which loads it; a bundle asked for
// outside `init` is parsed at once, so a file that is not one fails there and then.
TEST_F(PlatformGit, TheCaBundleWaitsForTheFirstNetworkUseAndOtherLoadsParse) {
  const std::string bundle = zelk::git::deferred_ca_bundle();
  ASSERT_FALSE(bundle.empty()) << "libgit2 asked for no CA bundle while it was set up";
  EXPECT_TRUE(stdfs::is_regular_file(bundle)) << bundle;
  ASSERT_TRUE(zelk::git::prepare_network());
  EXPECT_TRUE(zelk::git::prepare_network());  // once is enough; later calls keep the result

  const stdfs::path not_pem = dir_ / "not-a-bundle.crt";
  { std::ofstream(not_pem) << "no certificate here\n"; }
  EXPECT_NE(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, not_pem.c_str(), nullptr), 0);
  EXPECT_EQ(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, bundle.c_str(), nullptr), 0);
}

// libgit2's Kerberos functions reach libgssapi_krb5 through platform/git's own definitions, which
// open the library on first call; the name type they hand over must be the library's own.
struct GssOid {
  std::uint32_t length;
  void* elements;
};
extern "C" GssOid* GSS_C_NT_HOSTBASED_SERVICE;
extern "C" std::uint32_t gss_indicate_mechs(std::uint32_t* minor, void** mechs);
extern "C" std::uint32_t gss_release_oid_set(std::uint32_t* minor, void** set);

TEST(PlatformGitKerberos, CallsReachTheLibraryAndTheNameTypeIsItsOwn) {
  void* lib = ::dlopen("libgssapi_krb5.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!lib) GTEST_SKIP() << "no Kerberos library on this machine";
  auto* theirs = static_cast<GssOid**>(::dlsym(lib, "GSS_C_NT_HOSTBASED_SERVICE"));
  ASSERT_NE(theirs, nullptr);
  ASSERT_EQ(GSS_C_NT_HOSTBASED_SERVICE->length, (*theirs)->length);
  EXPECT_EQ(std::memcmp(GSS_C_NT_HOSTBASED_SERVICE->elements, (*theirs)->elements, (*theirs)->length), 0);

  std::uint32_t minor = 0;
  void* mechs = nullptr;
  ASSERT_EQ(gss_indicate_mechs(&minor, &mechs), 0u);  // GSS_S_COMPLETE, from the library itself
  ASSERT_NE(mechs, nullptr);
  EXPECT_EQ(gss_release_oid_set(&minor, &mechs), 0u);
}
#endif

}  // namespace
