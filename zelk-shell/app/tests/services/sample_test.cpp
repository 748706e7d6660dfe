#include "cmd_sample/cmd_sample.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "zelk_test/support.hpp"

namespace zelk_shell::cmd_sample {
namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

class Sample : public ::testing::Test {
 protected:
  Sample() {
    context.home = home.path();
    context.clock = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000250)); };
    // The program's own resources, as the build installs them.
    // ctest names the source tree; run by hand from the build tree, the file's own path leads there.
    const char* source = std::getenv("ZELK_SOURCE_DIR");
    resources = source ? stdfs::path(source) / "zelk-shell" / "resources"
                       : (stdfs::path(__FILE__).parent_path() / ".." / ".." / ".." / "resources").lexically_normal();
  }
  zelk_test::TempDir home;
  zelk::repo::Context context;
  stdfs::path resources;
  stdfs::path project() const { return home / "ZelkProjects" / "recipe-box"; }
};

TEST_F(Sample, TheFirstCallCopiesCommitsAndSeedsTheSessions) {
  auto r = seed_sample_project(context, resources, "/bin/true");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (Json{{"root", project().string()}, {"name", "recipe-box"}, {"ambientSessionId", "zelk-sample-search"}}));
  EXPECT_NE(zelk_test::read_text(project() / "README.md").find(project().string()), std::string::npos);
  EXPECT_TRUE(stdfs::exists(project() / ".zelk" / "settings.toml"));
  EXPECT_FALSE(stdfs::exists(project() / "dot-zelk"));
  EXPECT_EQ(zelk_test::chomp(zelk_test::git(project(), {"rev-parse", "--abbrev-ref", "HEAD"}).out), "main");
  EXPECT_EQ(zelk_test::chomp(zelk_test::git(project(), {"log", "--format=%s"}).out), "Recipe Box \u2014 sample project");
  const stdfs::path session = home / ".zelk" / "derudur-sessions" / "zelk-sample-search.json";
  auto parsed = zelk::json::parse(zelk_test::read_text(session));
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["repo_root"], project().string());
  EXPECT_EQ((*parsed)["updated_at_ms"], (1700000000 - 1200) * 1000LL);
  EXPECT_EQ((*parsed)["created_at"], "2023-11-14T21:53:20.250+00:00");

  // A second call leaves the project alone and seeds only missing sessions.
  zelk_test::write_text(project() / "README.md", "mine");
  stdfs::remove(session);
  ASSERT_TRUE(seed_sample_project(context, resources, "/bin/true"));
  EXPECT_EQ(zelk_test::read_text(project() / "README.md"), "mine");
  EXPECT_TRUE(stdfs::exists(session));
}

TEST_F(Sample, PlaceholdersTextAndBinaryFiles) {
  const auto subs = build_substitutions("/p", context.now());
  EXPECT_EQ(apply_subs("{{PROJECT_ROOT}}/x {{T_MINUS_1H}} {{UNKNOWN}}", subs), "/p/x 1699996400 {{UNKNOWN}}");
  EXPECT_EQ(subs.at("{{ISO_MINUS_1D}}"), "2023-11-13T22:13:20.250+00:00");
  zelk_test::TempDir src, dst;
  zelk_test::write_text(src / "bin.dat", std::string("\xff{{PROJECT_ROOT}}", 17));
  zelk_test::write_text(src / "dot-zelk" / "a.txt", "{{PROJECT_ROOT}}");
  ASSERT_TRUE(copy_tree(src.path(), dst.path(), subs));
  EXPECT_EQ(zelk_test::read_text(dst / "bin.dat"), std::string("\xff{{PROJECT_ROOT}}", 17));
  EXPECT_EQ(zelk_test::read_text(dst / ".zelk" / "a.txt"), "/p");
  EXPECT_EQ(seed_sample_project(context, dst.path(), "/bin/true").error().message,
            "bundled sample project missing at " + (dst / "sample-project").string());
}

}  // namespace
}  // namespace zelk_shell::cmd_sample
