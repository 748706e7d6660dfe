/*
 * Drives the resolve command against a stub conflict service with scripted picks. `Service` holds
 * the replies and the log of requests, while `Resolving` holds a context pointing at it and the
 * captured output. Several `Resolving` objects may share one `Service`, so its log keeps growing
 * across runs, and a test can change the service's replies between them.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "live/live_cmd/live_cmd.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace lc = zelk::live_cmd;

// Answers the three kinds of request a walk makes: the open list, the detail of one conflict and
// the post of a choice.
struct Service {
  std::mutex m;
  // The last entry has no id or other known field. It is dropped, so the list reports two
  // conflicts and not three.
  std::string list = R"({"conflicts":[{"id":"abcdef123456","branch":"main","file_path":"a.rs","function_name":"f"},
                                     {"id":"x1","branch":"dev","file_path":"b.rs","function_name":"g"},
                                     {"nope":1}]})";
  int resolve_status = 200;
  // Declared after the lock and the replies that its handler reads through `this`, so it is built
  // after them and destroyed before them.
  zelk_test::StubHttpServer server{[this](const zelk_test::StubRequest& r) {
    std::lock_guard lock(m);
    if (r.target == "/api/v2/conflicts?resolved=false") return zelk_test::StubResponse{200, list, {}};
    if (r.target.ends_with("/resolve")) return zelk_test::StubResponse{resolve_status, "", {}};
    // Whatever is neither the list nor a resolve post counts as a detail request, and its id is
    // the part after the last slash.
    const std::string id = r.target.substr(r.target.rfind('/') + 1);
    return zelk_test::StubResponse{200,
                                   R"({"id":")" + id + R"(","branch":"main","file_path":"a.rs","function_name":"f",)"
                                   R"("local_body":"abc","remote_body":"abcdef","remote_hash":"h2"})",
                                   {}};
  }};
  // Keeps only the posts, as "target body", so the list and detail requests of a walk do not get
  // in the way of comparing choices.
  std::vector<std::string> posts() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.method == "POST") out.push_back(r.target + " " + r.body);
    return out;
  }
};

struct Resolving {
  zelk_test::TempDir dir;
  zelk::repo::Context ctx;
  std::ostringstream out, err;
  explicit Resolving(const Service& s) {
    ctx.cwd = dir.path();
    ctx.home = dir.path();
    ctx.env["ZELK_CLOUD_URL"] = s.server.origin();
    ctx.env["ZELK_CLOUD_TOKEN"] = "tok";
  }
  // `at` starts from zero on each call, and the picks are used in the order the conflicts are
  // walked. Once they run out the picker fails as it would without a terminal.
  zelk::Result<void> go(bool list, bool walk, std::vector<std::size_t> answers) {
    std::size_t at = 0;
    lc::Picker pick = [&](const std::string& title, const std::vector<std::string>& choices) -> zelk::Result<std::size_t> {
      EXPECT_EQ(title, "Pick winner for f");
      EXPECT_EQ(choices.size(), 3u);
      if (at >= answers.size()) return zelk::fail(std::string("not a terminal"));
      return answers[at++];
    };
    return lc::resolve(ctx, list, walk, pick, {out, err, false});
  }
};

TEST(ResolveCommand, ListsWithTheHintAndSendsNothingElse) {
  Service s;
  Resolving r(s);
  ASSERT_TRUE(r.go(true, false, {}));
  // Ids are cut to eight characters: "abcdef123456" shows as "abcdef12", while "x1" is short
  // enough to stay whole.
  EXPECT_EQ(r.out.str(), "⚠ 2 open conflicts:\n  1. [abcdef12] a.rs :: f on main\n  2. [x1] b.rs :: g on dev\n\n"
                         "  → Run `zelk resolve --interactive` to pick a winner per conflict.\n");
  EXPECT_EQ(s.server.requests().size(), 1u);
  Resolving both(s);
  // Listing wins when both flags are set: with no answers scripted, a walk would have failed at
  // its first prompt. The hint is left out because the interactive flag is already given.
  ASSERT_TRUE(both.go(true, true, {}));
  EXPECT_EQ(both.out.str().find("Run `zelk resolve"), std::string::npos);
  // A null list is treated like an empty one.
  s.list = R"({"conflicts":null})";
  Resolving none(s);
  ASSERT_TRUE(none.go(false, true, {}));
  EXPECT_EQ(none.out.str(), "✓ No open conflicts.\n");
}

TEST(ResolveCommand, WalkPostsTheChoiceAndCountsFailures) {
  Service s;
  Resolving r(s);
  ASSERT_TRUE(r.go(false, true, {0, 2}));
  // The detail reply carries no local hash, hence the "?". The sizes are those of "abc" and
  // "abcdef".
  EXPECT_NE(r.out.str().find("  • local  (?): 3 chars\n  • remote (h2): 6 chars\n"), std::string::npos) << r.out.str();
  // Pick 0 posts "local" for the first conflict. Pick 2 posts nothing for the second, and the run
  // still succeeds.
  EXPECT_EQ(s.posts(), (std::vector<std::string>{
                           R"(/api/v2/conflicts/abcdef123456/resolve {"resolution":"local","resolved_body":null})"}));
  s.resolve_status = 500;
  Resolving failing(s);
  // Both posts get a 500, yet the walk goes on after the first failure, and the error counts them
  // together.
  auto done = failing.go(false, true, {1, 1});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message,
            "2 conflicts could not be resolved (fetch or post failed) — still live on the server; re-run `zelk resolve`");
  EXPECT_NE(failing.out.str().find("  ✗ failed (HTTP 500 Internal Server Error)\n"), std::string::npos);
  Resolving one(s);
  // One failed post and one conflict passed over with pick 2 give a count of one, and the singular
  // wording.
  EXPECT_EQ(one.go(false, true, {1, 2}).error().message,
            "1 conflict could not be resolved (fetch or post failed) — still live on the server; re-run `zelk resolve`");
  Resolving no_terminal(s);
  // A prompt that cannot be answered ends the walk with the picker's own error, and is not counted
  // as a failed conflict.
  EXPECT_EQ(no_terminal.go(false, true, {}).error().message, "prompt: not a terminal");
  Resolving unset(s);
  unset.ctx.env.clear();
  EXPECT_EQ(unset.go(false, true, {}).error().message, "not connected — run `zelk connect`");
}

}  // namespace
