// zelk review's verbs, zelk policy and the saved reviews in scratch
// repositories: a fake `gh` on PATH records what it is asked and answers as
// GitHub's CLI would.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::run_zelk;

void feature_branch(const zelk_test::GitRepo& repo) {
  repo.write("svc.py", "\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "base"});
  repo.git({"checkout", "-qb", "feature"});
  repo.write("svc.py", "def login(user):\n    return check(user)\n\ndef logout(user):\n    return None\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "feature"});
}

void script(const stdfs::path& path, const std::string& body) {
  stdfs::create_directories(path.parent_path());
  // The stream is a temporary, closed at the end of this statement. The script is therefore fully
  // written before it can be run; executing a file still open for writing fails on Linux.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  stdfs::permissions(path, stdfs::perms::owner_all);
}

// Builds one saved finding by pasting text. The title is put in quotes here, but file and line go
// in as raw JSON, so a caller passes "\"svc.py\"" with its own quotes, or null. Nothing is
// escaped, so a title must not contain a quote or a backslash.
std::string finding(const std::string& title, const std::string& file, const std::string& line) {
  return R"({"source":"codex:security","severity":"High","title":")" + title + R"(","file":)" + file + R"(,"line":)" + line +
         R"(,"start_line":null,"side":null,"dimension":"security","confidence":null,"rationale":null,"suggestion":null,"agreement":1})";
}

// Stands in for GitHub's CLI. The log gains one line per call, and input holds what the last api
// call received on its standard input; a test reads both files after the program has exited.
struct FakeGh {
  stdfs::path bin, log, input;
  explicit FakeGh(const zelk_test::GitRepo& repo) : bin(repo.outside() / "bin"), log(repo.outside() / "gh.log"), input(repo.outside() / "gh.in") {
    auto diff = repo.outside() / "pr.diff";
    // Three dots compare HEAD with the point where it left main, which is how a pull request's
    // diff is defined.
    std::ofstream(diff) << repo.git({"diff", "main...HEAD"}) << "\n";
    // The script picks its answer by the first two arguments. An api call has its input saved for
    // comparison with the dry run, and a call the test did not foresee exits with 3, so it
    // surfaces as a failure instead of passing silently.
    script(bin / "gh", "printf '%s\\n' \"$*\" >> '" + log.string() + "'\n"
                       "case \"$1 $2\" in\n"
                       "  'repo view') echo acme/widgets;;\n"
                       "  'pr view') echo '{\"number\":7,\"headRefOid\":\"0123456789abcdef0123456789abcdef01234567\"}';;\n"
                       "  'pr diff') cat '" + diff.string() + "';;\n"
                       "  api*) cat > '" + input.string() + "'; echo '{\"html_url\":\"https://example.test/pr/7#r1\"}';;\n"
                       "  *) echo unexpected >&2; exit 3;;\n"
                       "esac\n");
  }
  // The fake comes first; the system directories stay because the script needs cat and the program
  // needs git.
  zelk_e2e::Env env() const { return {{"PATH", bin.string() + ":/usr/bin:/bin"}}; }
};

TEST(CliReviewE2E, PostAnchorsFindingsOnChangedLinesThroughGh) {
  zelk_test::GitRepo repo;
  feature_branch(repo);
  FakeGh gh(repo);
  repo.write(".zelk/reviews/role-latest.json",
             R"({"risk_label":"MODERATE","risk_score":54,"findings":[)" + finding("Unchecked user", "\"svc.py\"", "3") + "," +
                 finding("Global cache races", "null", "null") + "," + finding("Old helper", "\"lib/old.py\"", "9") + "]}");

  auto dry = run_zelk({"review", "post", "--pr", "7", "--dry-run", "--json"}, repo.root(), repo.home(), gh.env());
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  auto payload = zelk::json::parse(dry.out);
  ASSERT_TRUE(payload) << dry.out;
  EXPECT_EQ((*payload)["commit_id"], "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ((*payload)["event"], "COMMENT");
  ASSERT_EQ((*payload)["comments"].size(), 1u);
  EXPECT_EQ((*payload)["comments"][0].dump(),
            R"({"path":"svc.py","line":3,"side":"RIGHT","body":"**HIGH** — Unchecked user\n\n_flagged by Zelk (codex:security)_"})");
  const std::string body = (*payload)["body"];
  // The count covers all three findings, including the one posted inline.
  EXPECT_NE(body.find("**Risk:** MODERATE (score 54) · **3** finding(s) · worst severity **HIGH**"), std::string::npos) << body;
  EXPECT_NE(body.find("#### Other findings (not on changed lines)\n\n- **HIGH** — Global cache races _[codex:security]_\n"
                      "- **HIGH** — Old helper (`lib/old.py:9`) _[codex:security]_"),
            std::string::npos)
      << body;
  // Comparing the whole log pins both the order of the calls and the absence of an api call: a dry
  // run reads from GitHub but sends nothing.
  EXPECT_EQ(zelk::fs::read_file(gh.log).value_or(""),
            "repo view --json nameWithOwner -q .nameWithOwner\npr view 7 --json number,headRefOid\npr diff 7\n");
  EXPECT_FALSE(stdfs::exists(gh.input)) << "a dry run sent the review";

  // No --pr this time, so the 7 in the answer comes from what gh reports for the current branch.
  auto posted = run_zelk({"review", "post", "--json"}, repo.root(), repo.home(), gh.env());
  ASSERT_EQ(posted.exit_code, 0) << posted.err;
  EXPECT_EQ(posted.out, R"({"posted":true,"pr":7,"inline_comments":1,"url":"https://example.test/pr/7#r1"})" "\n");
  auto sent = zelk::json::parse(zelk::fs::read_file(gh.input).value_or(""));
  ASSERT_TRUE(sent);
  // The review sent must equal the one the dry run printed, otherwise the preview would mislead
  // its reader.
  EXPECT_EQ(*sent, *payload);
  // The log still holds the dry run's lines, so the posting call is searched for and not compared
  // with the whole file.
  EXPECT_NE(zelk::fs::read_file(gh.log).value_or("").find("api repos/acme/widgets/pulls/7/reviews --method POST --input -\n"),
            std::string::npos);

  auto no_gh = run_zelk({"review", "post", "--dry-run"}, repo.root(), repo.home(), {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(no_gh.exit_code, 1);
  EXPECT_NE(no_gh.err.find("GitHub CLI `gh` not found on PATH"), std::string::npos) << no_gh.err;
}

TEST(CliReviewE2E, SetupRolesAndSavedReviews) {
  zelk_test::GitRepo repo;
  feature_branch(repo);
  // System directories alone: git is found, while the agents named below are not expected to be
  // installed there.
  const zelk_e2e::Env no_agents{{"PATH", "/usr/bin:/bin"}};

  auto defaults = run_zelk({"review", "roles"}, repo.root(), repo.home(), no_agents);
  ASSERT_EQ(defaults.exit_code, 0) << defaults.err;
  EXPECT_EQ(defaults.out,
            "· No roles configured yet — run `zelk review setup`. Defaults:\n  reviewers: (none — Zelk engine only)\n"
            "  fixer: (none)\n  base: main\n");

  // The reviewer list is split at commas, each name is trimmed, and blanks and repeats are
  // dropped: " codex, ,codex,gemini" becomes codex and gemini. A fixer of spaces is stored as
  // null, and " dev " as "dev".
  auto setup = run_zelk({"review", "setup", "--reviewers", " codex, ,codex,gemini", "--fixer", "  ", "--base", " dev ", "--json"},
                        repo.root(), repo.home(), no_agents);
  ASSERT_EQ(setup.exit_code, 0) << setup.err;
  const std::string saved = "{\n  \"reviewers\": [\n    \"codex\",\n    \"gemini\"\n  ],\n  \"fixer\": null,\n  \"base\": \"dev\"\n}";
  EXPECT_EQ(setup.out, saved + "\n");
  // The file holds the same text as the output, without the newline that printing adds.
  EXPECT_EQ(zelk::fs::read_file(repo.root() / ".zelk" / "review_roles.json").value_or(""), saved);
  auto roles = run_zelk({"review", "roles", "--json"}, repo.root(), repo.home(), no_agents);
  EXPECT_EQ(roles.out, saved + "\n");
  // Only --fixer given: the rest stays, nothing is asked.
  auto fixer = run_zelk({"review", "setup", "--fixer", "codex"}, repo.root(), repo.home(), no_agents);
  ASSERT_EQ(fixer.exit_code, 0) << fixer.err;
  EXPECT_NE(fixer.out.find("  reviewers: codex, gemini\n  fixer: codex\n  base: dev\n"), std::string::npos) << fixer.out;

  // The .zelk directory lies inside the repository, yet the command is refused there: it has to be
  // started from the top directory, as the parent is not accepted in its place.
  auto sub = run_zelk({"review", "roles"}, repo.root() / ".zelk", repo.home(), no_agents);
  EXPECT_EQ(sub.exit_code, 1);
  EXPECT_NE(sub.err.find("not inside a git repository"), std::string::npos) << sub.err;

  auto empty = run_zelk({"review", "list", "--json"}, repo.root(), repo.home());
  // Before the first review the list is an empty array and not an error, so a script can parse it
  // either way.
  EXPECT_EQ(empty.out, "[]\n");
  // The base is given outright because the roles saved above name dev, a branch this repository
  // does not have. Running the review is also what saves it for list and show.
  auto review = run_zelk({"pr-review", "--base", "main", "--json"}, repo.root(), repo.home());
  ASSERT_EQ(review.exit_code, 0) << review.err;
  auto list = run_zelk({"review", "list", "--json"}, repo.root(), repo.home());
  auto summaries = zelk::json::parse(list.out);
  ASSERT_TRUE(summaries && summaries->size() == 1) << list.out;
  // The ts value is the key between the two commands: list reports it and show takes it to find
  // the saved review.
  const auto ts = (*summaries)[0]["ts"].get<std::int64_t>();
  EXPECT_EQ((*summaries)[0]["base_branch"], "main");
  auto shown = run_zelk({"review", "show", std::to_string(ts)}, repo.root(), repo.home());
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  // Parsed values are compared, so differences in spacing do not matter. Output that cannot be
  // parsed becomes null and fails the comparison.
  EXPECT_EQ(zelk::json::parse(shown.out).value_or(zelk::Json()), *zelk::json::parse(review.out));
  auto missing = run_zelk({"review", "show", "12"}, repo.root(), repo.home());
  EXPECT_EQ(missing.exit_code, 1);
  // An unknown key leaves standard output empty, so a caller that reads JSON from it does not
  // mistake an error text for a review.
  EXPECT_EQ(missing.out, "");
}

TEST(CliReviewE2E, FixWithoutATerminalOrModelAppliesNothing) {
  zelk_test::GitRepo repo;
  feature_branch(repo);
  // Without a saved finding there would be nothing to fix, and the run would not get as far as the
  // question.
  repo.write(".zelk/reviews/role-latest.json", R"({"findings":[)" + finding("Unchecked user", "\"svc.py\"", "3") + "]}");
  // No agent and no model key: the router has nothing to ask.
  const zelk_e2e::Env no_agents{{"PATH", "/usr/bin:/bin"},
                                {"GEMINI_API_KEY", std::nullopt},
                                {"OPENAI_API_KEY", std::nullopt},
                                {"ANTHROPIC_API_KEY", std::nullopt},
                                {"MERCURY_API_KEY", std::nullopt}};
  // The question cannot be put without a terminal. That counts as choosing nothing, hence exit
  // code 0 and a reason in the JSON, while the explanation goes to the error stream.
  auto asked = run_zelk({"review", "fix", "--json"}, repo.root(), repo.home(), no_agents);
  EXPECT_EQ(asked.exit_code, 0) << asked.err;
  EXPECT_EQ(asked.out, "{\"applied\":false,\"reason\":\"no selection\"}\n");
  EXPECT_NE(asked.err.find("Not a terminal"), std::string::npos);
  const std::string before = zelk::fs::read_file(repo.root() / "svc.py").value_or("");
  // With --yes the question is skipped and the run reaches the search for a fixer, which fails.
  // The source file must then be the same, byte for byte, as before.
  auto yes = run_zelk({"review", "fix", "--yes"}, repo.root(), repo.home(), no_agents);
  EXPECT_EQ(yes.exit_code, 1);
  EXPECT_NE(yes.err.find("no fixer agent installed and the AI router has no API key configured"), std::string::npos) << yes.err;
  EXPECT_EQ(zelk::fs::read_file(repo.root() / "svc.py").value_or(""), before);
}

TEST(CliReviewE2E, PolicyAddKeepsABrokenRulesFile) {
  zelk_test::GitRepo repo;
  auto list = run_zelk({"policy", "list", "--json"}, repo.root(), repo.home());
  ASSERT_EQ(list.exit_code, 0) << list.err;
  auto packs = zelk::json::parse(list.out);
  // The number and the position of the packs are pinned, so adding or reordering one means
  // changing this test.
  ASSERT_TRUE(packs && packs->size() == 7) << list.out;
  EXPECT_EQ((*packs)[6]["id"], "pep-python");

  auto added = run_zelk({"policy", "add", "web-app"}, repo.root(), repo.home());
  ASSERT_EQ(added.exit_code, 0) << added.err;
  // Adding a pack writes its rules to production.zelk.json; the file is parsed here to show that
  // it is complete JSON.
  auto rules = zelk::json::parse(zelk::fs::read_file(repo.root() / "production.zelk.json").value_or(""));
  ASSERT_TRUE(rules);
  EXPECT_EQ((*rules)["forbidden_imports"].dump(), R"(["child_process","fs"])");
  auto shown = run_zelk({"policy", "list"}, repo.root(), repo.home());
  EXPECT_NE(shown.out.find("✓ web-app"), std::string::npos) << shown.out;

  // The outer object is never closed, as in a file saved halfway through an edit. Adding a pack
  // cannot merge into it, and starting afresh would lose the user's own protected_nodes, so the
  // command must refuse, name the file and leave it as it is.
  const std::string broken = "{\"protected_nodes\": [\"login\", \"charge\"],\n";
  repo.write("production.zelk.json", broken);
  auto refused = run_zelk({"policy", "add", "security"}, repo.root(), repo.home());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("production.zelk.json"), std::string::npos) << refused.err;
  EXPECT_EQ(zelk::fs::read_file(repo.root() / "production.zelk.json").value_or(""), broken);
}

TEST(CliReviewE2E, PrCommandsTalkToTheCloudService) {
  zelk_test::GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "base"});
  // The "&" in the name is deliberate: it has to survive in the JSON body and be encoded in the
  // query. The expected name is acme/a&b, without the .git ending.
  repo.git({"remote", "add", "origin", "https://github.com/acme/a&b.git"});
  // Three times as long as the part that status prints, so the cut at 100 characters shows.
  const std::string summary(300, 's');
  auto reply = [](int status, std::string body) {
    zelk_test::StubResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
  };
  // The review answer depends on the request: a dry run gets no posted_comment_id. The flag is
  // looked for as text without a space after the colon, so it relies on the program sending
  // compact JSON.
  zelk_test::StubHttpServer server([&](const zelk_test::StubRequest& r) -> zelk_test::StubResponse {
    if (r.target == "/api/v2/pr/review")
      return reply(200, r.body.find("\"dry_run\":true") != std::string::npos ? R"({"event_id":"e1"})"
                                                                            : R"({"event_id":"e1","posted_comment_id":42})");
    // Matched by prefix because a query follows the path. The second event has almost no fields
    // and a pull request number that is not whole, which makes status fall back to its defaults:
    // an empty date, "?" for the platform and label, and 0 for the numbers.
    if (r.target.starts_with("/api/v2/pr/events"))
      return reply(200, R"({"events":[{"generated_at":"2026-01-02","platform":"github","pr_number":7,"risk_score":61,"risk_label":"CRITICAL","ai_summary":")" +
                            summary + R"("},{"pr_number":1.5}]})");
    if (r.target == "/api/v2/pr/feedback") return reply(500, "{}");
    return reply(404, "{}");
  });
  // The address ends in a slash on purpose; the paths below must still come out with a single one.
  const zelk_e2e::Env cloud{{"ZELK_CLOUD_URL", server.origin() + "/"}, {"ZELK_CLOUD_TOKEN", "tok-1"}};

  auto connect = run_zelk({"pr", "connect", "github"}, repo.root(), repo.home(), cloud);
  EXPECT_EQ(connect.exit_code, 0) << connect.err;
  EXPECT_EQ(connect.out, "Open this URL to install Zelk's github App on your org:\n" + server.origin() + "/install/github\n");
  auto no_token = run_zelk({"pr", "connect", "github"}, repo.root(), repo.home(), {{"ZELK_CLOUD_URL", server.origin()}});
  EXPECT_EQ(no_token.exit_code, 1);
  // The heading is printed before the token is looked for, so it appears even though the command
  // fails.
  EXPECT_EQ(no_token.out, "Open this URL to install Zelk's github App on your org:\n✗ no cloud token\n");

  auto review = run_zelk({"pr", "review", "--pr", "7"}, repo.root(), repo.home(), cloud);
  EXPECT_EQ(review.exit_code, 0) << review.err << review.out;
  EXPECT_EQ(review.out, "✓ review event \"e1\" (posted comment id: Number(42))\n");
  auto dry = run_zelk({"pr", "review", "--pr", "7", "--dry-run", "--base", "abc"}, repo.root(), repo.home(), cloud);
  EXPECT_EQ(dry.out, "{\n  \"event_id\": \"e1\"\n}\n");
  auto requests = server.requests();
  ASSERT_GE(requests.size(), 2u);
  // The connect commands sent no request to the server, so the first one recorded is the real
  // review and the second the dry run.
  auto sent = zelk::json::parse(requests[0].body);
  ASSERT_TRUE(sent) << requests[0].body;
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer tok-1");
  EXPECT_EQ((*sent)["repo"], "acme/a&b");
  EXPECT_EQ((*sent)["head_sha"], repo.git({"rev-parse", "HEAD"}));
  // Without --base the field is sent as null; with it, the text is passed on as typed, here "abc",
  // which need not be a real commit.
  EXPECT_TRUE((*sent)["base_sha"].is_null());
  EXPECT_EQ((*sent)["dry_run"], false);
  EXPECT_EQ(zelk::json::parse(requests[1].body).value_or(zelk::Json())["base_sha"], "abc");

  auto status = run_zelk({"pr", "status"}, repo.root(), repo.home(), cloud);
  EXPECT_EQ(status.exit_code, 0) << status.out;
  // The first line shows 100 of the summary's 300 characters, the second the defaults for the
  // nearly empty event.
  EXPECT_EQ(status.out, "Recent Zelk reviews for acme/a&b:\n  [2026-01-02] github #7 risk 61/CRITICAL — " + summary.substr(0, 100) +
                            "\n  [] ? #0 risk 0/? — \n");
  // The repository name reaches the query encoded, so its "&" starts no second parameter.
  EXPECT_EQ(server.requests().back().target, "/api/v2/pr/events?repo=acme%2Fa%26b");

  auto feedback = run_zelk({"pr", "feedback", "e1", "good"}, repo.root(), repo.home(), cloud);
  EXPECT_EQ(feedback.exit_code, 1);
  // The server's 500 has to reach the caller as a failed exit, with the status named in the
  // output.
  EXPECT_EQ(feedback.out, "✗ HTTP 500 Internal Server Error\n");
}

}  // namespace
