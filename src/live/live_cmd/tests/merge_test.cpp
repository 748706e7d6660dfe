/*
 * Merges a canned set of remote functions into a small temporary tree, three times over. The dry
 * run comes first and must leave the tree as it was, so the second run starts from the same files
 * and can apply the changes. The third run builds on the second's result and has a picker that
 * cannot answer.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "live/live_cmd/live_cmd.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace lc = zelk::live_cmd;
namespace stdfs = std::filesystem;

TEST(MergeCommand, NewFunctionsWrittenConflictsOnlyWhenTakenUnsafePathsNever) {
  // The entries cover the possible outcomes: `same` matches the local body, `other` conflicts in
  // two files, `c` belongs to a file that does not exist yet, and the last one points into
  // `.zelk`.
  const std::string reply = R"({"functions":[
    {"file_path":"a.rs","function_name":"same","body":"fn same() { 1 }","content_hash":"x","pushed_by":"bo"},
    {"file_path":"a.rs","function_name":"other","body":"fn other() { 2 }","pushed_by":"bo"},
    {"file_path":"b.rs","function_name":"other","body":"fn other() { 3 }","pushed_by":"bo"},
    {"file_path":"new/c.rs","function_name":"c","body":"fn c() {}","pushed_by":"bo"},
    {"file_path":".zelk/policy.toml","function_name":"p","body":"const p = 1","pushed_by":"bo"}]})";
  zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest&) { return zelk_test::StubResponse{200, reply, {}}; });
  zelk_test::TempDir dir;
  zelk::repo::Context ctx;
  ctx.cwd = stdfs::canonical(dir.path());
  ctx.home = ctx.cwd;
  ctx.env["ZELK_CLOUD_URL"] = stub.origin();
  ctx.env["ZELK_CLOUD_TOKEN"] = "tok";
  const std::string a = "fn same() { 1 }\nfn other() { 1 }\n";
  const std::string b = "fn other() { 1 }\n";
  zelk_test::write_text(ctx.cwd / "a.rs", a);
  zelk_test::write_text(ctx.cwd / "b.rs", b);
  std::ostringstream out, err;
  std::vector<std::string> asked;
  std::vector<std::size_t> answers;
  // Titles are recorded before the answer is looked up, so a refused prompt also counts as asked.
  // Answers are used from the front, one per conflict.
  lc::Picker pick = [&](const std::string& title, const std::vector<std::string>&) -> zelk::Result<std::size_t> {
    asked.push_back(title);
    if (answers.empty()) return zelk::fail(std::string("not a terminal"));
    auto a0 = answers.front();
    answers.erase(answers.begin());
    return a0;
  };
  ASSERT_TRUE(lc::merge(ctx, "feature/x&y", true, true, pick, {out, err, false}));
  EXPECT_TRUE(asked.empty()) << "a dry run asks nothing";
  EXPECT_EQ(zelk_test::read_text(ctx.cwd / "a.rs"), a);
  EXPECT_FALSE(stdfs::exists(ctx.cwd / "new"));
  // The slash and the ampersand of the branch name are escaped, which keeps the name a single
  // query value.
  EXPECT_EQ(stub.requests().back().target, "/api/v1/live/merge?repo=local&source_branch=feature%2Fx%26y");

  // Take the incoming body of a.rs's conflict, keep b.rs's; the new function is added unasked.
  answers = {1, 0};
  out.str("");
  ASSERT_TRUE(lc::merge(ctx, "feature", false, true, pick, {out, err, false}));
  // Only the two conflicts ask. The new function does not, since `auto_accept` is set.
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(zelk_test::read_text(ctx.cwd / "a.rs"), "fn same() { 1 }\nfn other() { 2 }\n");
  EXPECT_EQ(zelk_test::read_text(ctx.cwd / "b.rs"), b);
  // The body in the reply has no final newline; the written file gets one.
  EXPECT_EQ(zelk_test::read_text(ctx.cwd / "new/c.rs"), "fn c() {}\n");
  EXPECT_FALSE(stdfs::exists(ctx.cwd / ".zelk/policy.toml"));
  // The two merged are `other` in a.rs and the new `c`. `same` is the identical one and b.rs the
  // one kept, while the refused `.zelk` path does not show up as skipped.
  EXPECT_NE(out.str().find("✓ Merged 2 functions from feature (1 identical, 1 kept, 0 skipped)"), std::string::npos)
      << out.str();
  // Without a terminal a conflict keeps the local body.
  zelk_test::write_text(ctx.cwd / "b.rs", b);
  // Removed so that the third run has a new function to write again.
  stdfs::remove_all(ctx.cwd / "new");
  answers.clear();
  out.str("");
  ASSERT_TRUE(lc::merge(ctx, "feature", false, true, pick, {out, err, false}));
  EXPECT_EQ(zelk_test::read_text(ctx.cwd / "b.rs"), b);
  // The failed prompt for b.rs does not end the merge: the entry after it is still written.
  EXPECT_TRUE(stdfs::exists(ctx.cwd / "new/c.rs"));
}

}  // namespace
