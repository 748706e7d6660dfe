// zelk taste end to end: observations mined from real commits, rules aggregated, listed and
// checked (the staged index with violations exits 2), the Project Taste block of CLAUDE.md
// with every byte outside it kept, a pull merged from a loopback cloud, and a decision taken
// while ten aggregations run at once.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "zelk_test/stub_http.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_repo_test.hpp"
#include "zelk_test/support.hpp"
#include "zelk_test/waiting.hpp"

namespace {

namespace stdfs = std::filesystem;

using zelk::Json;
using zelk_e2e::Ran;

// Each case drives the command through zelk() in the fixture's repository and judges it by exit
// status, printed text and the files it leaves. The order of runs matters: observe records what a
// commit shows, mine turns the records into rules, and list, check, approve and pull work on those
// rules.
class CliTasteE2E : public zelk_e2e::RepoTest {
 protected:
  // Three commits that each add a named import to a frontend TypeScript file.
  void commit_named_imports() {
    // Each commit is observed before the next one is made, because HEAD names just the latest.
    // Three rounds give three observations of one habit, which the cases later read back as "3/3
    // adds" and "3 accepts".
    for (int i = 0; i < 3; ++i) {
      const std::string file = "web/src/components/C" + std::to_string(i) + ".tsx";
      repo.write(file, "import { a" + std::to_string(i) + " } from './x';\n");
      repo.git({"add", file});
      repo.git({"commit", "-q", "-m", "c" + std::to_string(i)});
      auto seen = zelk({"taste", "observe", "HEAD"});
      // ASSERT_ needs a function returning void and ends this helper alone; the calling test
      // carries on after a failure here.
      ASSERT_EQ(seen.status, 0) << seen.err;
      ASSERT_TRUE(seen.out.ends_with(" (1 observation)\n")) << seen.out;
    }
  }

  // EXPECT_ is used because ASSERT_ cannot return from a function that has a value. Output that
  // does not parse is reported with its text and becomes a null Json, so the caller still gets
  // something to compare.
  Json json_of(const Ran& r) {
    auto j = zelk::json::parse(r.out);
    EXPECT_TRUE(j.has_value()) << r.out;
    return j ? *j : Json();
  }

  // Rule ids are read back from the list instead of being written into the tests. With no rules it
  // returns an empty string, since indexing a const empty array would be undefined.
  std::string only_rule_id() {
    auto listed = zelk({"taste", "list", "--json"});
    const Json rules = json_of(listed);
    EXPECT_EQ(rules.size(), 1u) << listed.out;
    return rules.empty() ? "" : rules[0]["id"].get<std::string>();
  }
};

TEST_F(CliTasteE2E, ObserveMineListCheck) {
  commit_named_imports();
  // A commit observed twice is recorded once.
  auto again = zelk({"taste", "observe", "HEAD"});
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(again.out.ends_with(" (0 observations)\n")) << again.out;

  auto status = json_of(zelk({"taste", "status", "--json"}));
  // Four observe runs but three commits: the repeat left the total at 3.
  EXPECT_EQ(status["total"], 3);
  EXPECT_EQ(status["by_template"], Json::parse(R"([{"template":"imports.style","count":3}])"));

  auto mined = zelk({"taste", "mine", "--json"});
  ASSERT_EQ(mined.status, 0) << mined.err;
  const Json m = json_of(mined);
  // The three observations share one template, language and layer, so they fold into a single
  // rule, which starts out provisional until a user or the team confirms it.
  EXPECT_EQ(m["total"], 1);
  EXPECT_EQ(m["provisional"], 1);

  auto listed = zelk({"taste", "list", "--status", "PROVISIONAL", "--json"});
  const Json rules = json_of(listed);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["template"], "imports.style");
  EXPECT_EQ(rules[0]["layer"], "frontend");
  EXPECT_EQ(rules[0]["statement"], "Prefer named imports (`import { a, b } from …`) — 3/3 adds use them.");
  EXPECT_EQ(rules[0]["examples"].size(), 3u);
  // rules.json: pretty, no final line feed.
  const std::string stored = zelk_test::read_text(repo.root() / ".zelk/taste/rules.json");
  EXPECT_TRUE(stored.starts_with("{\n  \"version\": 1,\n  \"updated_at\": ")) << stored;
  EXPECT_TRUE(stored.ends_with("}")) << stored;

  // The last commit follows the rule.
  auto head = zelk({"taste", "check", "--json"});
  EXPECT_EQ(head.status, 0) << head.err;
  const Json hr = json_of(head);
  // Without --staged the commit at HEAD is checked. It added one file, C2.tsx, hence one file
  // scanned and one conformance.
  EXPECT_EQ(hr["files_scanned"], 1);
  EXPECT_EQ(hr["conformances"].size(), 1u);
  EXPECT_TRUE(hr["violations"].empty());

  // Staged default imports break it: the report, then status 2, in both forms.
  repo.write("web/src/components/Bad.tsx", "import React from 'react';\nimport Other from './o';\n");
  // Staged but not committed, so HEAD still conforms while the index does not.
  repo.git({"add", "web/src/components/Bad.tsx"});
  auto staged = zelk({"taste", "check", "--staged", "--json"});
  EXPECT_EQ(staged.status, 2) << staged.err;
  const Json sr = json_of(staged);
  // Two default imports in one file make one violation whose reason carries the count, not two
  // violations.
  ASSERT_EQ(sr["violations"].size(), 1u) << staged.out;
  EXPECT_EQ(sr["violations"][0]["reason"], "added 2 default import(s) ; project prefers `named` imports");
  EXPECT_EQ(sr["violations"][0]["file_path"], "web/src/components/Bad.tsx");
  auto text = zelk({"taste", "check", "--staged"});
  EXPECT_EQ(text.status, 2);
  EXPECT_NE(text.out.find("  ref: staged (threshold 0.70)\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("      issue: added 2 default import(s)"), std::string::npos) << text.out;
  // A floor above every rule's confidence checks nothing.
  auto strict = zelk({"taste", "check", "--staged", "--threshold", "1.5", "--json"});
  EXPECT_EQ(strict.status, 0);
  // The same staged file gave status 2 a moment ago; here no rule passes the floor, so no file is
  // even scanned.
  EXPECT_EQ(json_of(strict)["files_scanned"], 0);

  // Unknown ids are refused with status 1.
  auto unknown = zelk({"taste", "approve", "rule_nope"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "✗ no rule with id rule_nope\n");
  // New.tsx does not exist in the repository: the layer and its rules follow from the path alone.
  // This subcommand prints JSON without being given --json.
  auto rules_json = json_of(zelk({"taste", "rules", "--file", "web/src/components/New.tsx"}));
  EXPECT_EQ(rules_json["layer"], "frontend");
  EXPECT_EQ(rules_json["rules"].size(), 1u);
}

TEST_F(CliTasteE2E, ClaudeMdOutsideTheSectionKeptByteForByte) {
  commit_named_imports();
  ASSERT_EQ(zelk({"taste", "mine"}).status, 0);
  // The CRLF, the tab and the trailing spaces would show any normalising of text ahead of the
  // section. The "### sub" heading is deeper than the section's own, so it belongs to the old body
  // and must go with it.
  const std::string before = "# Notes\r\nkeep\tthis  \n\n## Project Taste (learned)\n\nold line\n### sub\nold\n";
  // The next "##" heading ends the section. The leading blank line, the four-byte character and
  // the missing final newline must all survive the rewrite.
  const std::string after = "\n## Later\ntrailing bytes \xF0\x9F\x99\x82 no newline";
  repo.write("CLAUDE.md", before + after);
  const std::string id = only_rule_id();
  // Approving rewrites the CLAUDE.md block by itself; no sync is run before the file is read.
  auto approved = zelk({"taste", "approve", id});
  ASSERT_EQ(approved.status, 0) << approved.err;
  const std::string now = zelk_test::read_text(repo.root() / "CLAUDE.md");
  EXPECT_EQ(now, "# Notes\r\nkeep\tthis  \n\n## Project Taste (learned)\n\n"
                 "- Prefer named imports (`import { a, b } from …`) — 3/3 adds use them. (typescript, 3 accepts) ✓\n" +
                     after);
  // Synced again with nothing changed: same text, same count.
  auto synced = zelk({"taste", "sync-claude-md"});
  EXPECT_EQ(synced.out, "✓ CLAUDE.md taste block synced (1 rule(s) injected).\n");
  EXPECT_EQ(zelk_test::read_text(repo.root() / "CLAUDE.md"), now);

  // A rejection drops it; the placeholder stands in the section.
  ASSERT_EQ(zelk({"taste", "reject", id}).status, 0);
  EXPECT_NE(zelk_test::read_text(repo.root() / "CLAUDE.md")
                .find("_No taste rules learned yet — make a few commits and run `zelk taste mine`._\n\n## Later"),
            std::string::npos);

  // A CLAUDE.md that is not UTF-8 fails the sync and is left as it was.
  repo.write("CLAUDE.md", "bad \xFF bytes\n");
  auto broken = zelk({"taste", "sync-claude-md"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(zelk_test::read_text(repo.root() / "CLAUDE.md"), "bad \xFF bytes\n");
}

TEST_F(CliTasteE2E, PullMergesFromTheCloudStub) {
  commit_named_imports();
  ASSERT_EQ(zelk({"taste", "mine"}).status, 0);
  const std::string local_id = only_rule_id();
  // The origin address gives the name acme/shop, which the cloud entries are matched against.
  repo.git({"remote", "add", "origin", "git@github.com:acme/shop.git"});

  Json team_rules = Json::array();
  // Same key, higher confidence and active: statement taken, status raised.
  team_rules.push_back(Json::parse(R"({"id":"rule_team1","template":"imports.style","language":"typescript",
    "layer":"frontend","statement":"Team: named imports.\n## Injected heading","summary":null,"examples":[],
    "positive_weight":9.0,"negative_weight":0.0,"confidence":1.5,"status":"active","first_seen":1,
    "last_seen":5,"user_approved":false})"));
  // A new key, appended.
  team_rules.push_back(Json::parse(R"({"id":"rule_team2","template":"formatting.indent","language":"go",
    "layer":"core","statement":"Indent go files with tab.","summary":{"dominant":"tab"},"examples":["x"],
    "positive_weight":6.0,"negative_weight":0.0,"confidence":0.9,"status":"active","first_seen":1,
    "last_seen":5,"user_approved":true})"));
  // Not a rule: dropped.
  team_rules.push_back(Json::parse(R"({"id":"broken"})"));
  Json payload = {{"version", 1}, {"updated_at", 5}, {"repo_full_name", "acme/shop"}, {"rules", team_rules}};
  // Three entries, one right choice: the first has the right name but is older and unreadable, the
  // last is the newest but belongs to another repository. Taking the first match or the latest
  // date alone would both go wrong.
  Json answer = {{"entries",
                  Json::array({{{"repo_full_name", "acme/shop"}, {"updated_at", "2020-01-01T00:00:00Z"},
                                {"body", "not json"}},
                               {{"repo_full_name", "acme/shop"}, {"updated_at", "2024-01-01T00:00:00Z"},
                                {"body", payload.dump()}},
                               {{"repo_full_name", "other/repo"}, {"updated_at", "2030-01-01T00:00:00Z"},
                                {"body", "{}"}}})}};
  // The handler holds answer by reference, which is sound because answer is declared earlier and
  // so outlives the stub. It replies alike to every request, so the path and token are checked
  // afterwards from the recorded requests.
  zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{200, answer.dump(), {{"Content-Type", "application/json"}}};
  });
  const zelk_e2e::Env cloud = {{"ZELK_CLOUD_URL", stub.origin()}, {"ZELK_CLOUD_TOKEN", "tok-123"}};

  const std::string rules_before = zelk_test::read_text(repo.root() / ".zelk/taste/rules.json");
  auto dry = zelk({"taste", "pull", "--dry-run", "--json"}, cloud);
  ASSERT_EQ(dry.status, 0) << dry.err;
  // Of the three team rules one matches, one is new and the malformed one is left out of the
  // counts: 1 local + 1 added = 2 in total.
  EXPECT_EQ(json_of(dry), Json::parse(R"({"added":1,"updated":1,"total":2,"dry_run":true})"));
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".zelk/taste/rules.json"), rules_before);

  auto pulled = zelk({"taste", "pull"}, cloud);
  ASSERT_EQ(pulled.status, 0) << pulled.err;
  EXPECT_EQ(pulled.out, "✓ merged team rules from acme/shop: 1 added, 1 updated, 2 total\n");
  const auto reqs = stub.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().target, "/api/v2/memory?kind=taste_rules&limit=50");
  EXPECT_EQ(reqs.back().headers.at("authorization"), "Bearer tok-123");

  const Json merged = json_of(zelk({"taste", "list", "--json"}));
  ASSERT_EQ(merged.size(), 2u);
  // The merged rule keeps its local id and first place while taking the team's status and weight,
  // 9 instead of the 3 accepts mined here.
  EXPECT_EQ(merged[0]["id"], local_id);
  EXPECT_EQ(merged[0]["status"], "active");
  EXPECT_EQ(merged[0]["positive_weight"], 9.0);
  EXPECT_EQ(merged[1]["id"], "rule_team2");
  // The pulled statement is rendered on one line: its heading stays inside the taste section.
  const std::string md = zelk_test::read_text(repo.root() / "CLAUDE.md");
  // The line break became a space. Left as it was, "## Injected heading" would start a line and
  // end the taste section early, so a later sync would no longer replace the whole block.
  EXPECT_NE(md.find("- Team: named imports. ## Injected heading (typescript, 9 accepts)\n"), std::string::npos) << md;
  EXPECT_EQ(md.find("\n## Injected"), std::string::npos) << md;
}

TEST_F(CliTasteE2E, ApprovalDuringTenConcurrentMinesSurvives) {
  commit_named_imports();
  ASSERT_EQ(zelk({"taste", "mine"}).status, 0);
  const std::string id = only_rule_id();
  const stdfs::path lock_file = repo.root() / ".zelk/taste/.rules.json.lock";
  // Hold the rules lock so that every writer queues on it, then let them all go at once.
  auto held = zelk::fs::FileLock::acquire(lock_file);
  ASSERT_TRUE(held.has_value()) << held.error().message;
  std::vector<std::thread> runs;
  // Slots 0 to 9 belong to the mines and slot 10 to the approval. The vector has its full size
  // before any thread starts, so each thread writes its own element and nothing is reallocated; -1
  // marks a run that never reported.
  std::vector<int> statuses(11, -1);
  for (int i = 0; i < 10; ++i) runs.emplace_back([&, i] { statuses[i] = zelk({"taste", "mine"}).status; });
  runs.emplace_back([&] { statuses[10] = zelk({"taste", "approve", id}).status; });
  // The result is kept and checked after the joins: the lock has to be released first, or the
  // eleven runs could not finish.
  const bool queued = zelk_test::wait_for_flock_waiters(lock_file, 11);
  // Assigning an error destroys the FileLock held in the expected, which lets the queue go.
  held = std::unexpected(zelk::Error{});
  for (auto& t : runs) t.join();
  EXPECT_TRUE(queued);
  for (int s : statuses) EXPECT_EQ(s, 0);
  const Json rules = json_of(zelk({"taste", "list", "--json"}));
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["id"], id);
  // A mine that read the rules before the approval and wrote them after it would put the flag back
  // to false. Reading and writing under one lock prevents that, whatever order the eleven runs
  // get.
  EXPECT_EQ(rules[0]["user_approved"], true);
}

// zelk ci judges the staged work against the learned rules and runs the project's build with
// the step's budget: a fake cargo that starts a background compiler is stopped with it.
TEST_F(CliTasteE2E, CiGetsTasteAndBuildFacts) {
  commit_named_imports();
  ASSERT_EQ(zelk({"taste", "mine"}).status, 0);
  // The one-second budget is far below the fake build's 300-second sleep, so the build step can
  // end just by timeout.
  repo.write(".zelk/pipelines/style.toml",
             "name = \"style\"\non = [\"pre-push\"]\n"
             "[[step]]\ngate = \"taste\"\n"
             "[[step]]\ngate = \"build\"\nbudget_secs = 1\n");
  repo.write("web/src/components/Bad.tsx", "import React from 'react';\n");
  // An empty manifest is enough, since the cargo that runs is the script below and does not read
  // it.
  repo.write("Cargo.toml", "");
  repo.git({"add", "web/src/components/Bad.tsx"});
  const stdfs::path bin = repo.outside() / "bin";
  stdfs::create_directories(bin);
  // The script writes the process id of its background sleep to cargo.child beside itself, then
  // waits. The wait keeps the script running until the budget stops it, and the file lets the test
  // look for the child afterwards.
  zelk_test::write_text(bin / "cargo", "#!/bin/sh\nsleep 300 &\necho $! > \"$0.child\"\nwait\n");
  stdfs::permissions(bin / "cargo", stdfs::perms::owner_all);
  // The fake's folder comes first so that it wins over an installed cargo; the rest of PATH stays
  // for git, sh and sleep.
  const std::string path = bin.string() + ":" + zelk::fs::env("PATH").value_or("/usr/bin:/bin");
  auto ran = zelk({"ci", "run", "--trigger", "pre-push", "--json"}, {{"PATH", path}, {"GIT_INDEX_FILE", std::nullopt}});
  const Json runs = json_of(ran);
  ASSERT_TRUE(runs.is_array() && !runs.empty()) << ran.out << ran.err;
  std::string taste_status, build_status, taste_detail;
  for (const auto& run : runs) {
    for (const auto& step : run["steps"]) {
      if (step["kind"] == "gate:taste") {
        taste_status = step["status"];
        // The detail may be absent or null, and get<std::string>() throws on null, so the type is
        // tested first.
        taste_detail = step.value("detail", Json("")).is_string() ? step.value("detail", Json("")).get<std::string>() : "";
      }
      if (step["kind"] == "gate:build") build_status = step["status"];
    }
  }
  EXPECT_EQ(taste_status, "fail") << ran.out;
  EXPECT_NE(taste_detail.find("web/src/components/Bad.tsx — added 1 default import(s)"), std::string::npos) << ran.out;
  EXPECT_EQ(build_status, "timeout") << ran.out;
  const int child = std::stoi(zelk_test::read_text(bin / "cargo.child"));
  const std::string stat = "/proc/" + std::to_string(child) + "/stat";
  bool gone = false;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A killed child can linger as a zombie until its new parent reaps it, so state Z counts as
  // gone. In /proc stat the state follows the command name in parentheses, hence the search for ")
  // Z ". The wait ends after five seconds.
  while (!(gone = !stdfs::exists(stat) || zelk_test::read_text(stat).find(") Z ") != std::string::npos) &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  // Clears away a surviving sleep so a failed run does not leave it behind for minutes.
  if (!gone) ::kill(child, SIGKILL);
  EXPECT_TRUE(gone) << "the background compiler outlived the build budget";
}

TEST_F(CliTasteE2E, GrammarDefaultsAndRefusals) {
  // In turn: a missing option, a missing id, one id too many, a threshold that is no number and a
  // negative limit. Any nonzero status counts as a refusal.
  const std::vector<std::vector<std::string>> refused = {
      {"taste", "rules"},
      {"taste", "approve"},
      {"taste", "approve", "a", "b"},
      {"taste", "check", "--threshold", "abc"},
      {"taste", "rules", "--file", "f", "--limit", "-1"},
  };
  for (const auto& args : refused) EXPECT_NE(zelk(args).status, 0) << args.back();
  auto help = zelk({"taste", "--help"});
  EXPECT_NE(help.out.find("sync-claude-md"), std::string::npos) << help.out;
  // Help leaves out observe, though the command accepts it, as commit_named_imports relies on.
  EXPECT_EQ(help.out.find("\n  observe "), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("\n  signal "), std::string::npos) << help.out;
  // Nothing has been observed or mined in this repository; an empty list is still a success and
  // points to the next step.
  auto empty = zelk({"taste", "list"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "\n🧪 Taste Rules\n  ℹ️ No rules match.\n  Run `zelk taste mine` to aggregate observations into rules.\n");
}

}  // namespace
