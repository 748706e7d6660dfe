// The deployment check: which texts a constraint file forbids, which paths
// are not the project's code, and the violations of a real repository's
// tracked files.

#include "guard/deploy_check/deploy_check.hpp"

#include <git2.h>

#include <gtest/gtest.h>

#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::deploy_check {
namespace {

TEST(DeployCheck, ForbiddenTextsAreTheStringElements) {
  struct Case {
    std::string doc;
    std::vector<std::string> want;
  };
  // In turn: elements that are no strings are dropped singly, a value that is no array gives
  // nothing, as does a missing key, and so does a document whose root is an array.
  const std::vector<Case> cases = {
      {R"({"forbidden_dependencies":["fs",3,null,"net"]})", {"fs", "net"}},
      {R"({"forbidden_dependencies":"fs"})", {}},
      {R"({"other":["fs"]})", {}},
      {R"([["fs"]])", {}},
  };
  for (const Case& c : cases) {
    auto doc = json::parse(c.doc);
    ASSERT_TRUE(doc) << c.doc;
    EXPECT_EQ(forbidden_texts(*doc), c.want) << c.doc;
  }
  EXPECT_EQ(constraint_file_name("staging"), "staging.zelk.json");
}

TEST(DeployCheck, SkippedPathsHoldAToolDirectoryAnywhere) {
  for (const char* p : {"node_modules/x/a.js", "web/node_modules/a.js", "vendor/lib.go", "a/build/gen.py",
                        ".zelk/x.py", "py/__pycache__/m.py", "app/.next/page.js", "coverage/lcov.js"}) {
    EXPECT_TRUE(skipped_path(p)) << p;
  }
  // Near misses: "vendors.py" and "src/builder/a.py" contain "vendor" and "build", but not
  // followed by a slash, so a bare substring match on the names would wrongly skip them.
  for (const char* p : {"src/main.rs", "vendors.py", "rebuild.py", "src/builder/a.py"}) EXPECT_FALSE(skipped_path(p)) << p;
}

TEST(DeployCheck, EveryDependencyHoldingAForbiddenTextIsAViolation) {
  models::AstNode f;
  f.identifier = "load";
  f.dependencies = {{"std::fs::read", std::nullopt}, {"println", std::nullopt}, {"netfs_mount", std::nullopt}};
  models::AstNode anon;
  anon.dependencies = {{"fs::write", std::nullopt}};
  const std::vector<models::AstNode> nodes = {f, anon};
  const std::vector<std::string> forbidden = {"fs", "net"};
  // "netfs_mount" holds both "fs" and "net" and so appears twice, while "println" holds neither.
  // The node without an identifier is reported under the fallback name.
  EXPECT_EQ(violations(nodes, forbidden), (std::vector<Violation>{{"load", "std::fs::read"},
                                                                  {"load", "netfs_mount"},
                                                                  {"load", "netfs_mount"},
                                                                  {"Unknown Function", "fs::write"}}));
  EXPECT_TRUE(violations(nodes, {}).empty());
  EXPECT_TRUE(violations({}, forbidden).empty());
}

TEST(DeployCheck, TrackedFilesOfTheIndexInOrder) {
  zelk_test::GitRepo repo;
  repo.write("b_app.py", "def fetch():\n    return requests.get('u')\n");
  // Written and added after b_app.py, yet its finding is expected first, because the git index is
  // sorted by path. quiet() calls only len and must not be reported.
  repo.write("a_util.py", "def quiet():\n    return len('x')\n\ndef post():\n    requests.post('u')\n");
  repo.write("vendor/dep.py", "def inner():\n    requests.get('v')\n");
  repo.write("notes.txt", "requests.get\n");
  // Never added to the index, so its call to requests must not show up although the file lies in
  // the work tree.
  repo.write("untracked.py", "def hidden():\n    requests.get('w')\n");
  repo.git({"add", "b_app.py", "a_util.py", "vendor/dep.py", "notes.txt"});
  repo.write("gone.py", "def gone():\n    requests.get('g')\n");
  repo.git({"add", "gone.py"});
  std::filesystem::remove(repo.root() / "gone.py");  // staged, then deleted: unreadable, passed over

  git::init();
  git::Repository r;
  ASSERT_EQ(git_repository_open(git::out_ptr(r), repo.root().c_str()), 0);
  const std::vector<std::string> forbidden = {"requests"};
  auto found = check_index(r.get(), repo.root(), forbidden);
  ASSERT_TRUE(found) << found.error().message;
  // Two findings also prove the absences: the vendored file, the text file, the untracked file and
  // the deleted one would each have added to the count if they had been scanned.
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].function, "post");
  EXPECT_NE((*found)[0].dependency.find("requests"), std::string::npos);
  EXPECT_EQ((*found)[1].function, "fetch");
  // An empty list is a success with no findings, not an error, although the same files are still
  // tracked.
  auto none = check_index(r.get(), repo.root(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace zelk::deploy_check
