// The plan of steps, the commands of the derudurs, and the run that walks a
// plan question by question.
#include <gtest/gtest.h>

#include "zelk_env/derudurs.hpp"
#include "zelk_env/drive.hpp"
#include "zelk_env/plan.hpp"

namespace {

using namespace zelk_env;
using drive::StepState;
using drive::What;

// The expected order is preflight, toolchain, packages, project setup, then services, with entries
// of one kind kept in the order they were declared. Two npm packages share a single preflight
// step. The conda package adds none, because it brings its own check and install.
TEST(EnvPlan, StepsInOrderWithOnePreflightPerProgram) {
  spec::EnvSpec s;
  s.version = 4;
  s.toolchain.tools.push_back({"node", "20.1.0", std::nullopt, std::nullopt});
  s.packages.push_back({"npm", "a", std::nullopt, false, std::nullopt, std::nullopt});
  s.packages.push_back({"npm", "b", "1.2", true, std::nullopt, std::nullopt});
  s.packages.push_back({"conda", "c", std::nullopt, true, "chk", "ins"});
  // A service's wait time matters only with a probe. `db` declares 60 seconds but has no probe, so
  // its step carries a wait of 0 and no check, while `web` has one and keeps its 10.
  s.services.push_back({"db", "start-db", std::nullopt, "stop-db", 60});
  s.services.push_back({"web", "start-web", "probe", std::nullopt, 10});
  s.services.push_back({"q", "start-q", std::nullopt, "stop-q", 60});
  s.lifecycle.setup = "make setup";
  s.lifecycle.archive = "make archive";
  auto p = plan::plan(s, true);
  ASSERT_TRUE(p);
  // The plan carries the digest of the spec it was made from, so a report can be tied to that
  // exact spec.
  EXPECT_EQ(p->digest, *s.digest());
  std::vector<std::string> ids, titles;
  for (const auto& step : p->steps) {
    ids.push_back(step.id);
    titles.push_back(step.title);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"preflight:npm", "toolchain:node", "package:npm/a", "package:npm/b",
                                           "package:conda/c", "deps:setup", "service:db", "service:web",
                                           "service:q"}));
  EXPECT_EQ(titles[0], "npm is available here");
  EXPECT_EQ(titles[1], "node 20.1.0");
  EXPECT_EQ(titles[2], "a via npm (this project)");
  EXPECT_EQ(titles[3], "b 1.2 via npm");
  EXPECT_EQ(p->steps[0].check, std::optional<std::string>("command -v 'npm' >/dev/null 2>&1"));
  EXPECT_EQ(p->steps[1].check, std::optional<std::string>("{ node --version ; } 2>&1 | grep -qF '20.1.0'"));
  // A tool with a version but no install command can be checked, not installed. The step leaves
  // `install` unset instead of inventing a command.
  EXPECT_FALSE(p->steps[1].install);
  // The text is compared exactly, including the double space before `--depth=0`. Package `a` is
  // not global, hence the check without `-g`.
  EXPECT_EQ(p->steps[2].check, std::optional<std::string>("npm ls  --depth=0 'a' >/dev/null 2>&1"));
  EXPECT_EQ(p->steps[3].install, std::optional<std::string>("npm install -g 'b@1.2'"));
  EXPECT_EQ(p->steps[6].wait_secs, 0u);
  EXPECT_FALSE(p->steps[6].check);
  EXPECT_EQ(p->steps[7].check, std::optional<std::string>("probe"));
  EXPECT_EQ(p->steps[7].wait_secs, 10u);
  // The second argument decides whether the setup script becomes a step. With false the list drops
  // from nine steps to eight, so index 5 is still valid.
  EXPECT_FALSE(plan::plan(s, false)->steps[5].id == "deps:setup");

  // Teardown runs services in reverse, so a later service stops before the ones it may rely on.
  // `web` has no stop command and is left out, and the archive script comes last.
  auto down = plan::teardown(s);
  EXPECT_EQ(down, (std::vector<std::pair<std::string, std::string>>{
                      {"service:q", "stop-q"}, {"service:db", "stop-db"}, {"archive", "make archive"}}));

  // A tool without its own check, under a derudur that is not known, makes the whole plan fail
  // instead of yielding a partial one.
  spec::EnvSpec unknown;
  unknown.toolchain.derudur = "nix";
  unknown.toolchain.tools.push_back({"go", "1", std::nullopt, std::nullopt});
  auto bad = plan::plan(unknown, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "toolchain go: Zelk doesn't know the `nix` derudur — give the entry its own `check` and `install`");
}

TEST(EnvDerudurs, CommandTable) {
  using derudurs::package_commands;
  // Builds a global package without its own check or install, so the commands must come from the
  // derudur table.
  auto pkg = [](std::string m, std::string n, std::optional<std::string> v) {
    return spec::Package{std::move(m), std::move(n), std::move(v), true, std::nullopt, std::nullopt};
  };
  // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
  // is added and the text reopened. An empty string still gives `''`, which keeps it an argument.
  EXPECT_EQ(derudurs::sq("it's"), "'it'\\''s'");
  EXPECT_EQ(derudurs::sq(""), "''");
  // For go, the binary is named after the last path segment, so `acme/tools/cmd/lint` is looked up
  // as `lint`. A major version suffix is skipped, so `acme/mod/v2` gives `mod`. `needs` is the
  // program to look for, which can differ from the derudur, as with pip and `python3`.
  struct Case {
    spec::Package p;
    std::string check, install, needs;
  } cases[] = {
      {pkg("go", "acme/tools/cmd/lint", std::nullopt), "command -v 'lint' >/dev/null 2>&1",
       "go install 'acme/tools/cmd/lint@latest'", "go"},
      {pkg("go", "acme/mod/v2", "v2.1.0"), "go version -m \"$(command -v 'mod')\" 2>/dev/null | grep -qF 'v2.1.0'",
       "go install 'acme/mod/v2@v2.1.0'", "go"},
      {pkg("cargo", "nextest", std::nullopt), "cargo install --list 2>/dev/null | grep -qF 'nextest v'",
       "cargo install 'nextest' --locked", "cargo"},
      {pkg("pip", "x", "1.0"), "python3 -m pip show 'x' 2>/dev/null | grep -qx 'Version: 1.0'",
       "python3 -m pip install 'x==1.0'", "python3"},
      {pkg("apt", "bash", "5.2"), "dpkg -s 'bash' 2>/dev/null | grep -qx 'Version: 5.2'",
       "S=; [ \"$(id -u)\" = 0 ] || S=sudo; $S apt-get update && $S apt-get install -y 'bash=5.2'", "apt-get"},
      {pkg("gem", "rake", std::nullopt), "gem list -i '^rake$' >/dev/null 2>&1", "gem install 'rake'", "gem"},
      {pkg("bun", "b", std::nullopt), "bun pm ls -g 2>/dev/null | grep -qF 'b@'", "bun add -g 'b'", "bun"},
  };
  for (const auto& c : cases) {
    auto r = package_commands(c.p);
    ASSERT_TRUE(r) << c.p.name;
    EXPECT_EQ(r->check, c.check);
    EXPECT_EQ(r->install, c.install);
    EXPECT_EQ(r->needs, c.needs);
  }
  // Its own install command does not help here: the table lookup still refuses a derudur it
  // doesn't know.
  spec::Package conda = pkg("conda", "np", std::nullopt);
  conda.install = "conda install np";
  auto unknown = package_commands(conda);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message().starts_with("package np: Zelk doesn't know the `conda` derudur"));
  EXPECT_EQ(derudurs::probe_check("python", "3.11"), "{ python3 --version ; } 2>&1 | grep -qF '3.11'");
}

// Wraps one step in a plan with a fixed version and digest, which come back in the summaries and
// the JSON below.
plan::Plan one_step(plan::Step step) {
  plan::Plan p;
  p.digest = "sha256:x";
  p.version = 1;
  p.steps.push_back(std::move(step));
  return p;
}

TEST(EnvRun, QuestionsAndAnswers) {
  // A service: check fails, start succeeds, the probe passes on its third try.
  plan::Step svc{"service:web", "web running", "probe", "start", "probe", 10, plan::StepKind::service};
  drive::Run run(one_step(svc), false);
  std::vector<std::pair<What, std::uint64_t>> asked;
  // Traced in order: check fails (1), start succeeds (0), the probe fails twice (1, 1), then
  // passes (0). The first probe is asked at once and the later ones after 2000 ms.
  std::vector<int> answers = {1, 0, 1, 1, 0};
  for (int code : answers) {
    auto a = run.next();
    ASSERT_TRUE(a);
    asked.emplace_back(a->what, a->delay_ms);
    run.answer(code, "out");
    // If this repeat counted, it would be taken as the reply to the next question and shift the
    // whole sequence.
    run.answer(code, "twice");  // a second answer is ignored
  }
  EXPECT_FALSE(run.next());
  EXPECT_EQ(asked, (std::vector<std::pair<What, std::uint64_t>>{
                       {What::check, 0}, {What::install, 0}, {What::ready, 0}, {What::ready, 2000}, {What::ready, 2000}}));
  // `finish` consumes the run, hence the move. The empty argument stands for the trust state and
  // is reported as unsigned.
  auto report = std::move(run).finish({});
  ASSERT_EQ(report.steps.size(), 1u);
  EXPECT_EQ(report.steps[0].state, StepState::brought);
  EXPECT_TRUE(report.changed);
  EXPECT_EQ(report.summary(), "brought to spec v1 (1 changed)");

  // wait_secs 3 gives one probe, and its failure is final.
  svc.wait_secs = 3;
  drive::Run short_wait(one_step(svc), false);
  short_wait.next();
  short_wait.answer(1, "");
  short_wait.next();
  short_wait.answer(0, "");
  short_wait.next();
  // The exit code 7 is kept in the report, and the output is trimmed before it is joined to the
  // message.
  short_wait.answer(7, "  still down \n");
  EXPECT_FALSE(short_wait.next());
  auto failed = std::move(short_wait).finish({});
  EXPECT_EQ(failed.steps[0].code, 7);
  EXPECT_EQ(failed.steps[0].detail, "started, but still not ready after 3s: still down");
  EXPECT_EQ(failed.summary(), "not at spec v1: web running");

  // An install that fails keeps 400 bytes of its trimmed output.
  plan::Step pkg{"package:x/y", "y via x", "chk", "ins", std::nullopt, 0, plan::StepKind::package};
  drive::Run install(one_step(pkg), false);
  install.next();
  install.answer(1, "");
  install.next();
  install.answer(2, std::string(1000, 'e'));
  // There is no further `next` call here, so a failed install has to be settled by its answer
  // alone.
  auto r = std::move(install).finish({});
  EXPECT_EQ(r.steps[0].state, StepState::failed);
  EXPECT_EQ(r.steps[0].detail, std::string(400, 'e') + "…");
  // The `é` takes two bytes, so this text is 401 bytes long. A cut at byte 400 would split the
  // character, so the cut moves back to 399 before the ellipsis is added.
  EXPECT_EQ(drive::trim(std::string(399, 'a') + "é"), std::string(399, 'a') + "…");

  // A dry run never installs.
  drive::Run dry(one_step(pkg), true);
  dry.next();
  dry.answer(1, "");
  EXPECT_FALSE(dry.next());
  auto d = std::move(dry).finish({});
  EXPECT_EQ(d.steps[0].detail, "would run: ins");
  // The failed check answered 1, yet the code is reported as 0, since no command was run for the
  // step. Key order is part of the expected text.
  EXPECT_EQ(zelk::json::dump(d.to_json()),
            R"({"schema":"zelk.env/v1","version":1,"digest":"sha256:x","trust":{"state":"unsigned"},)"
            R"("steps":[{"id":"package:x/y","title":"y via x","kind":"package","state":"unsatisfied","code":0,)"
            R"("detail":"would run: ins"}],"at_spec":false,"changed":false})");

  // With no steps there is nothing unsatisfied, so an empty plan counts as at spec and gets its
  // own summary.
  drive::Run empty(plan::Plan{}, false);
  EXPECT_FALSE(empty.next());
  auto nothing = std::move(empty).finish({});
  EXPECT_TRUE(nothing.at_spec);
  EXPECT_EQ(nothing.summary(), "nothing declared");
}

}  // namespace
