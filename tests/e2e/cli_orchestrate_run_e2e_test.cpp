// zelk orchestrate run and resume end to end: the built program with fake `claude` and `gemini`
// on PATH and a stand-in `zelk` that answers plan, handover, pr-review and fix and passes every
// other command on to the built program, so an agent can pause the run from its own process.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

const char* kAgent = R"SH(#!/bin/bash
name=__NAME__
if [ "$1" = "--version" ]; then echo "1.2.3"; exit 0; fi
n=$(( $(cat "$FAKE/$name.count" 2>/dev/null || echo 0) + 1 )); echo $n > "$FAKE/$name.count"
for a in "$@"; do printf '%s\n' "$a"; done > "$FAKE/$name.$n.argv"
echo "$name worked $n"
echo "line $name $n" >> notes.txt
if [ "$(sed -n "${n}p" "$FAKE/$name.script" 2>/dev/null)" = pause ]; then zelk orchestrate pause >> "$FAKE/pause.out" 2>&1; fi
)SH";

const char* kZelk = R"(#!/bin/bash
case "$1" in
  plan) mkdir -p .zelk/plans && printf '%s' '{"waves":[{"action":"Refactor the store"},{"action":"write tests"},{"action":"migrate the callers"}]}' > .zelk/plans/ACTIVE_PLAN.json ;;
  handover) echo "<handover/>" ;;
  pr-review) echo '{"risk_score": 12, "invariant_violations": [], "total_changes": 2}' ;;
  fix) echo fixed ;;
  *) exec "$ZELK_REAL" "$@" ;;
esac
)";

class OrchestrateRunE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("src/lib.rs", "fn main() {}\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "first"});
    stdfs::create_directories(bin);
    stdfs::create_directories(fake);
    for (const char* name : {"claude", "gemini"}) {
      std::string text = kAgent;
      text.replace(text.find("__NAME__"), 8, name);
      put(name, text);
    }
    put("zelk", kZelk);
  }
  void put(const std::string& name, const std::string& text) const {
    zelk_test::write_file(bin / name, text);
    stdfs::permissions(bin / name, stdfs::perms::owner_all);
  }
  zelk::proc::Output zelk(const std::vector<std::string>& args) const {
    return zelk_e2e::run_zelk(args, repo.root(), repo.home(),
                              {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"FAKE", fake.string()}, {"ZELK_REAL", ZELK_BIN}});
  }
  zelk_test::GitRepo repo;
  stdfs::path bin = repo.outside() / "bin";
  stdfs::path fake = repo.outside() / "fake";
};

TEST_F(OrchestrateRunE2E, APauseFromTheAgentsProcessStopsTheRunAndResumeFinishesIt) {
  zelk_test::write_file(fake / "claude.script", "pause\n");
  auto run = zelk({"orchestrate", "run", "make the store sound", "--base", "main"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.substr(run.out.find(" | ")), " | Status: Paused | Progress: 1/3 waves passed\n") << run.out;
  EXPECT_NE(run.err.find("Phase 3: Executing 3 waves...\n\n  Wave 1: Refactor the store \xE2\x86\x92 Claude Code\n"
                         "  Wave 2: write tests \xE2\x86\x92 Gemini CLI\n  Wave 3: migrate the callers \xE2\x86\x92 Claude Code\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(zelk_test::read_text(fake / "pause.out").rfind("Paused session ", 0), 0u);
  EXPECT_FALSE(stdfs::exists(fake / "gemini.count"));

  auto status = zelk({"orchestrate", "status"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_NE(status.out.find("| Status: Paused | Progress: 1/3 waves (33%) | Current: Wave 2 \xE2\x80\x94 write tests\n"),
            std::string::npos)
      << status.out;

  auto resumed = zelk({"orchestrate", "resume", "-b", "main"});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  EXPECT_NE(resumed.out.find("| Status: Completed | Progress: 3/3 waves passed\n"), std::string::npos) << resumed.out;
  // The quiet loop prints none of the run's own lines.
  EXPECT_EQ(resumed.err, "") << resumed.err;
  EXPECT_EQ(zelk_test::read_text(fake / "gemini.count"), "1\n");
  EXPECT_EQ(zelk_test::read_text(fake / "claude.count"), "2\n");

  auto after = zelk({"orchestrate", "status"});
  EXPECT_EQ(after.out, "No active orchestration session.\n");
  auto list = zelk({"orchestrate", "list"});
  EXPECT_NE(list.out.find("  Completed  make the store sound\n"), std::string::npos) << list.out;

  // Another reader takes the stored session as plain JSON.
  stdfs::path file;
  for (const auto& e : stdfs::directory_iterator(repo.root() / ".zelk" / "orchestrate")) {
    if (e.path().extension() == ".json") file = e.path();
  }
  ASSERT_FALSE(file.empty());
  auto py = zelk_test::run("python3", {"-c",
                                       "import json,sys; s=json.load(open(sys.argv[1])); "
                                       "print(s['status'], [w['status'] for w in s['waves']], s['mode'])",
                                       file.string()});
  EXPECT_EQ(py.out, "completed ['passed', 'passed', 'passed'] wave\n") << py.err;
}

}  // namespace
