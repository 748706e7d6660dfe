/*
 * Checks the small parsers directly, then drives a whole review run against a real git repository
 * in which shell scripts play the reviewer agents. The scripts sit in a directory at the front of
 * the run's PATH, so their output and timing are fixed by the test. One run covers an agent that
 * answers, one that answers in prose, one that hangs and one that is unknown. The printed report
 * is then compared with the saved one and with the counts expected for each reviewer. The process
 * helpers at the top serve the last check, that a timed-out agent leaves no child behind.
 */
#include "review/roles_review/roles_review.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "review/roles_review/dimensions.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

// The stream is a temporary, so the script is flushed and closed at the end of that statement; a
// script still open for writing could not be executed.
void fake_agent(const stdfs::path& bin, const std::string& name, const std::string& body) {
  stdfs::create_directories(bin);
  std::ofstream(bin / name) << "#!/bin/sh\n" << body;
  stdfs::permissions(bin / name, stdfs::perms::owner_all);
}

// Reads the state letter from the kernel's stat line. The command name stands in parentheses and
// may itself hold spaces or parentheses, hence the search for the last one: in "12 (sleep) S 1" it
// is at index 9 and the state at 11. A zombie has exited and only waits to be reaped, so it counts
// as gone.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A killed process disappears a moment after the signal: ask within a bound.
bool still_running(pid_t pid) {
  // The bound is far below the 300 seconds the fake agent's child sleeps, so a child that was
  // never killed cannot pass by ending on its own.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() > until) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(RolesReview, TiersAndPanelAssignment) {
  using zelk::review::dimensions::Tier;
  // Case and surrounding blanks do not matter, and an unknown word such as "urgent" gets the same
  // six dimensions as an empty one.
  const std::pair<std::string, std::size_t> tiers[] = {{"Quick", 2}, {"", 6}, {"thorough", 9}, {" MAX ", 10}, {"urgent", 6}};
  for (const auto& [text, n] : tiers)
    EXPECT_EQ(zelk::review::dimensions::for_tier(zelk::review::dimensions::parse_tier(text)).size(), n) << text;
  // The CSV parser drops blank entries but keeps repeats; removing repeats is the job of
  // sanitized, which trims first and compares with case, so "claude" and "Claude" both stay.
  EXPECT_EQ(zelk::review::parse_agent_csv("claude, ,gemini,claude"), (std::vector<std::string>{"claude", "gemini", "claude"}));
  EXPECT_EQ(zelk::review::sanitized({" claude ", "claude", "", "Claude"}), (std::vector<std::string>{"claude", "Claude"}));
  // Roles without a base and a fixer entry are rejected, while an explicit null fixer parses and
  // means that there is none.
  EXPECT_FALSE(zelk::review::parse_roles(R"({"reviewers":["a"]})"));
  EXPECT_FALSE(zelk::review::parse_roles(R"({"reviewers":["a"],"fixer":null,"base":"main"})")->fixer);
}

TEST(RolesReview, FakeAgentsAnswerTimeOutAndAreVerified) {
  zelk_test::GitRepo repo;
  repo.write("app.py", "\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "base"});
  repo.git({"checkout", "-qb", "feature"});
  repo.write("app.py", "import os\n\ndef run(cmd):\n    return os.system(cmd)\n");
  repo.git({"commit", "-qam", "feature"});

  // Both paths lie outside the work tree, so they do not become part of the checkout under review.
  auto bin = repo.outside() / "bin";
  auto pidfile = repo.outside() / "fork.pid";
  // codex answers in prose around its JSON, and as verifier refutes the first finding.
  fake_agent(bin, "codex",
             "case \"$*\" in *skeptical*) echo 'Verdicts: {\"verdicts\":[{\"index\":0,\"verdict\":\"refuted\"}]}';;\n"
             "*) echo 'I looked closely.'; echo '```json'; echo '{\"findings\":[{\"file\":\"app.py\",\"line\":4,"
             "\"severity\":\"critical\",\"title\":\"Shell injection through cmd\"},{\"title\":\"Spurious worry\","
             "\"severity\":\"low\"}]}'; echo '```';;\nesac\n");
  // There is no JSON here; the single bullet must still come out as one finding.
  fake_agent(bin, "gemini", "echo '## Review'\necho '- there is a race when two runs share the cache'\n");
  // The sleep is a child of the script and its pid is recorded, so the timeout has to end more
  // than the shell it started.
  fake_agent(bin, "claude", "sleep 300 &\necho $! > '" + pidfile.string() + "'\nwait\n");

  auto ctx = zelk::repo::Context::at(repo.root());
  ctx.home = repo.home();
  ctx.env["HOME"] = repo.home().string();
  // The fake directory comes first so that it wins over installed agents; the system directories
  // supply the tools that the scripts call.
  ctx.env["PATH"] = bin.string() + ":/usr/bin:/bin";
  zelk::review::RunOptions options;
  options.reviewers = "codex,gemini,claude,nope";
  options.fixer = "codex";
  options.base = "main";
  options.depth = "medium";
  options.timeout_secs = 1;
  options.json = true;
  std::ostringstream out;
  auto done = zelk::review::run_roles_review(ctx, options, out);
  ASSERT_TRUE(done) << done.error().message;

  auto report = zelk::json::parse(out.str());
  ASSERT_TRUE(report) << out.str();
  auto saved = zelk::fs::read_file(zelk::review::report_path(repo.root()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved + "\n", out.str());
  const auto& reviewers = (*report)["reviewers"];
  // The engine's own pass comes first, followed by six dimension reviewers, more than the four
  // agents named, so agents have to take more than one dimension.
  ASSERT_EQ(reviewers.size(), 7u);
  EXPECT_EQ(reviewers[0]["source"], "zelk");
  EXPECT_EQ(reviewers[1]["source"], "codex:security");
  // The count stays at two although one of these findings is refuted later: it records what the
  // reviewer reported.
  EXPECT_EQ(reviewers[1]["finding_count"], 2u);
  EXPECT_EQ(reviewers[2]["source"], "gemini:correctness");
  EXPECT_EQ(reviewers[2]["finding_count"], 1u);
  EXPECT_EQ(reviewers[3]["source"], "claude:architecture");
  EXPECT_EQ(reviewers[3]["timed_out"], true);
  EXPECT_EQ(reviewers[4]["source"], "nope:performance");
  EXPECT_EQ(reviewers[4]["available"], false);
  EXPECT_EQ(reviewers[4]["error"], "'nope' is not a known agent");
  // The fixer also acts as verifier here. The same script serves both roles and picks its answer
  // by looking for "skeptical" in its arguments.
  EXPECT_EQ((*report)["verified_by"], "codex");
  EXPECT_EQ((*report)["refuted"], 1u);
  // The critical shell injection was first in severity order and refuted.
  for (const auto& f : (*report)["findings"]) EXPECT_NE(f["title"], "Shell injection through cmd");

  auto pid_text = zelk::fs::read_file(pidfile);
  ASSERT_TRUE(pid_text);
  EXPECT_FALSE(still_running(static_cast<pid_t>(std::stol(*pid_text)))) << "a reviewer's child outlived the run";

  // A base that starts with a dash would read as a git option naming an output file. The run has
  // to fail, and the file must not appear.
  options.base = "--output=" + (repo.outside() / "x").string();
  options.reviewers = "";
  EXPECT_FALSE(zelk::review::run_roles_review(ctx, options, out));
  EXPECT_FALSE(stdfs::exists(repo.outside() / "x"));
}

}  // namespace
