/*
 * Checks how a radar report is put together from two runs of an outside program and the git user
 * name, and what is given when a run fails, prints nothing usable or overruns its limit. A shell
 * script plays that program and takes its output and exit status from files, so `set` changes its
 * behaviour between calls. `ZELK_BIN` points the lookup at the script, and the resolved path is
 * forgotten after each change of that variable so that an earlier one is not used again.
 */
#include "cmd_zelk/radar.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "history/history_support.hpp"
#include "zelk_cli/zelk_program.hpp"

namespace zelk_shell {
namespace {

// A stand-in `zelk` whose `radar show` and `radar conflicts` print the files
// `show` and `wide` and exit with `show.status` and `wide.status`; a status
// of "hang" never ends.
class Radar : public HistoryCommands {
 protected:
  Radar() {
    bin = repo.outside() / "bin";
    // The second argument picks the file to print, and each run adds a line to `calls`. The noise
    // on stderr must not end up in the parsed report. In a hanging run the shell waits on a
    // background `sleep` that shares its output, so ending the shell alone would leave that output
    // open.
    spit(bin / "zelk",
         "#!/bin/sh\nd=$(dirname \"$0\")\ncase \"$2\" in show) f=show;; conflicts) f=wide;; *) exit 9;; esac\n"
         "echo \"$@\" >> \"$d/calls\"\n"
         "if [ \"$(cat \"$d/$f.status\")\" = hang ]; then sleep 600 & wait; fi\n"
         "cat \"$d/$f\"\necho noise >&2\nexit $(cat \"$d/$f.status\")\n");
    ::chmod((bin / "zelk").c_str(), 0755);
    set("show", R"({"repo":"r","branch":"main","events":[1],"conflicts":["own"],"focus":{},"me":"stale"})", "0");
    set("wide", R"({"conflicts":[]})", "0");
    services.context.env["ZELK_BIN"] = (bin / "zelk").string();
    zelk_cli::forget_resolved_zelk();
  }
  // The script goes away with the fixture, so a path to it must not stay remembered for later
  // tests.
  ~Radar() override { zelk_cli::forget_resolved_zelk(); }
  void set(const std::string& which, const std::string& out, const std::string& status) {
    spit(bin / which, out);
    spit(bin / (which + ".status"), status);
  }
  // Runs that end are given ample time on a loaded machine; the hanging
  // ones are waited for only briefly.
  Json radar(bool wide, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // Calls the function and not the command, as this way a time limit can be passed.
    auto r = radar::report(services.context, repo.root(), wide, limit);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  zelk_test::GitRepo repo;
  stdfs::path bin;
};

TEST_F(Radar, TheReportGainsTheGitUserAndOptionallyTheWiderConflicts) {
  Json r = radar(false);
  // With no git user name set, the `stale` value from the program's own report is replaced by
  // null.
  EXPECT_EQ(r["me"], nullptr);
  EXPECT_EQ(r["conflicts"], Json::array({"own"}));
  EXPECT_EQ(r["events"], Json::array({1}));
  // The surrounding spaces are trimmed from the name.
  repo.git({"config", "user.name", " Ada "});
  EXPECT_EQ(radar(false)["me"], "Ada");
  EXPECT_EQ(radar(true)["conflicts"], Json::array());  // replaced even when empty

  struct Case {
    std::string out, status;
  };
  // Four ways for the wider run to fail: a non-zero exit despite good JSON, text that is not JSON,
  // no `conflicts` key, and a time-out. Each leaves the report's own conflicts in place. The comma
  // expression sets the files before the run.
  for (const Case& c : {Case{R"({"conflicts":[1]})", "1"}, Case{"not json", "0"}, Case{R"({"other":1})", "0"},
                        Case{R"({"conflicts":[1]})", "hang"}})
    EXPECT_EQ((set("wide", c.out, c.status), radar(true, c.status == "hang" ? std::chrono::milliseconds(500) : std::chrono::seconds(20)))["conflicts"],
              Json::array({"own"}))
        << c.out << c.status;

  set("show", "null", "0");
  set("wide", R"({"conflicts":{"x":1}})", "0");
  // A report of `null` is not a failure: it gains the wider conflicts, here an object and not an
  // array, but no `me`, although a user name is set by now.
  EXPECT_EQ(radar(true), Json({{"conflicts", {{"x", 1}}}}));
}

TEST_F(Radar, NoReportGivesTheEmptyShapeAndAMissingRootRunsNothing) {
  // Expected alike for a failing exit, empty output, a time-out and a program that is not there.
  const Json fallback = Json::parse(R"({"repo":"","branch":"","events":[],"conflicts":[],"focus":{"files":[],"symbols":[]}})");
  set("show", R"({"repo":"r"})", "2");
  EXPECT_EQ(radar(true), fallback);
  set("show", "", "0");
  EXPECT_EQ(radar(false), fallback);
  set("show", R"({"repo":"r"})", "hang");
  EXPECT_EQ(radar(false, std::chrono::milliseconds(500)), fallback);
  services.context.env["ZELK_BIN"] = (bin / "missing").string();
  zelk_cli::forget_resolved_zelk();
  EXPECT_EQ(radar(false), fallback);

  // Cleared so that the file's absence at the end proves the program was not run.
  stdfs::remove(bin / "calls");
  services.context.env["ZELK_BIN"] = (bin / "zelk").string();
  zelk_cli::forget_resolved_zelk();
  const std::string file = (repo.root() / "README").string();
  // The root exists but is a regular file, which is refused in the same words as a missing one.
  spit(file, "x");
  EXPECT_EQ(err("zelk_radar", {{"repoRoot", file}, {"includePossible", true}}), "repo root does not exist: " + file);
  EXPECT_FALSE(stdfs::exists(bin / "calls"));
  EXPECT_TRUE(err("zelk_radar", {{"repoRoot", file}}).starts_with("invalid args `includePossible`"));
}

}  // namespace
}  // namespace zelk_shell
