// zelk crew (and loop): what each command line reads into the body's record, or that the
// parser refuses it with status 2.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "cli/commands/crew.hpp"

namespace {

using namespace zelk;
using Args = std::vector<std::string>;
namespace cc = zelk::crew_cmd;
using O = std::optional<std::string>;
using V = std::vector<std::string>;

// One table row. The check receives the variant by reference, so what it takes out with std::get
// is valid only while read_both still holds the record.
struct Case {
  Args args;
  std::function<void(const cc::LoopSubcommands&)> check;  // empty: refused with status 2
};

// Reads the line under `crew` and under `loop`: both must give the same verb.
void read_both(const Case& c) {
  // Built once and reused, since read_both runs for each row and tries two names each time.
  static const cli::Command root = app::build_root();
  for (const char* name : {"crew", "loop"}) {
    Args line = {name};
    // The row's words follow the name, so an empty row becomes just crew or loop, and a set
    // without a verb must be refused.
    line.insert(line.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const auto& w : line) shown += " " + w;
    SCOPED_TRACE("zelk" + shown);
    auto parsed = cli::parse(root, line);
    if (!c.check) {
      // An ASSERT returns from read_both only: a failure under crew skips the loop attempt for
      // that row, but the table goes on with the next row.
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().status(), 2) << parsed.error().rendered;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().rendered;
    // Checked before the pointer is dereferenced below, so a parse without a subcommand fails the
    // test instead of crashing it.
    ASSERT_NE(parsed->sub(), nullptr);
    // The parser reports crew even when the line said loop, so code that picks a command by its
    // name has one name to handle.
    EXPECT_EQ(parsed->sub_name(), "crew");
    auto record = app::cmd::crew::read(*parsed->sub());
    ASSERT_TRUE(record.has_value()) << record.error().message;
    // The record is a local of this pass through the loop, which keeps the references taken inside
    // the check alive until it returns.
    c.check(record->command);
  }
}

TEST(CliCrewGrammar, BoardVerbs) {
  const std::vector<Case> cases = {
      {{"add", "login-fix"},
       [](const cc::LoopSubcommands& s) {
         // If another verb was read, std::get throws and leaves the test body, so the remaining
         // rows do not run; the same goes for the other checks here.
         const auto& a = std::get<cc::Add>(s);
         EXPECT_EQ(a.title, "login-fix");
         // An absent input is an empty string, while ac, agent and place are optionals that stay
         // unset; only for those can the body tell absent from empty.
         EXPECT_EQ(a.input, "");
         EXPECT_EQ(a.priority, "medium");
         EXPECT_EQ(a.kind, "task");
         EXPECT_EQ(a.deps, V());
         EXPECT_EQ(a.ac, O());
         EXPECT_EQ(a.agent, O());
         EXPECT_EQ(a.place, O());
         EXPECT_EQ(a.tags, "");
         EXPECT_FALSE(a.json);
       }},
      {{"add", "t",      "-i",  "spec", "-p",    "high",    "-k",    "wave",    "--dep", "a",     "--dep",
        "b,c", "--tags", "x,y", "--ac", "proof", "--agent", "codex", "--place", "cloud", "--json"},
       [](const cc::LoopSubcommands& s) {
         const auto& a = std::get<cc::Add>(s);
         // This row uses the short forms -i, -p and -k, so they must fill the same fields as the
         // long options.
         EXPECT_EQ(a.input, "spec");
         EXPECT_EQ(a.priority, "high");
         EXPECT_EQ(a.kind, "wave");
         // Each --dep adds one entry and commas are not split, which gives two entries, not three.
         // The tags below are one string, also with its comma.
         EXPECT_EQ(a.deps, (V{"a", "b,c"}));
         EXPECT_EQ(a.tags, "x,y");
         EXPECT_EQ(a.ac, O("proof"));
         EXPECT_EQ(a.agent, O("codex"));
         EXPECT_EQ(a.place, O("cloud"));
         EXPECT_TRUE(a.json);
       }},
      {{"add", "t", "--priority", "urgent", "--kind", "epic"},
       [](const cc::LoopSubcommands& s) { EXPECT_EQ(std::get<cc::Add>(s).priority, "urgent"); }},
      {{"add", "t", "--priority", "a", "--priority", "b"}, nullptr},
      {{"add", "t", "--json", "--json"}, nullptr},
      {{"add"}, nullptr},
      {{"dep", "a", "b", "--rm"},
       [](const cc::LoopSubcommands& s) {
         const auto& d = std::get<cc::Dep>(s);
         // Order matters for the two positional words: the first is the node, the second what it
         // depends on.
         EXPECT_EQ(d.id, "a");
         EXPECT_EQ(d.on, "b");
         EXPECT_TRUE(d.rm);
       }},
      {{"dep", "a"}, nullptr},
      {{"ready"}, [](const cc::LoopSubcommands& s) { EXPECT_FALSE(std::get<cc::Ready>(s).json); }},
      {{"ready", "extra"}, nullptr},
      {{"list", "--json"}, [](const cc::LoopSubcommands& s) { EXPECT_TRUE(std::get<cc::List>(s).json); }},
      {{"status", "x"}, nullptr},
      {{"crews", "x"}, nullptr},
      {{"show"}, nullptr},
      {{"show", "n-7"}, [](const cc::LoopSubcommands& s) { EXPECT_EQ(std::get<cc::Show>(s).id, "n-7"); }},
      {{"set", "node-7"}, nullptr},
      {{"set", "node-7", "whatever"},
       [](const cc::LoopSubcommands& s) { EXPECT_EQ(std::get<cc::Set>(s).status, "whatever"); }},
      {{"offer", "n"}, [](const cc::LoopSubcommands& s) { EXPECT_EQ(std::get<cc::Offer>(s).id, "n"); }},
      {{"pause"},
       [](const cc::LoopSubcommands& s) {
         const auto& p = std::get<cc::Pause>(s);
         // The positional id may be left out for pause, unlike for show and offer, so the body has
         // to handle a line with no target at all.
         EXPECT_EQ(p.id, O());
         EXPECT_EQ(p.goal, O());
         EXPECT_EQ(p.crew, O());
       }},
      {{"pause", "node-7", "--crew", "docs"},
       [](const cc::LoopSubcommands& s) {
         const auto& p = std::get<cc::Pause>(s);
         // An id and a crew may be given together; the parser does not make them exclude each
         // other.
         EXPECT_EQ(p.id, O("node-7"));
         EXPECT_EQ(p.crew, O("docs"));
       }},
      {{"resume", "--goal", "ship"},
       [](const cc::LoopSubcommands& s) { EXPECT_EQ(std::get<cc::Resume>(s).goal, O("ship")); }},
      {{"runs"}, [](const cc::LoopSubcommands& s) { EXPECT_EQ(std::get<cc::Runs>(s).limit, 20u); }},
      {{"runs", "--limit", "0"}, [](const cc::LoopSubcommands& s) { EXPECT_EQ(std::get<cc::Runs>(s).limit, 0u); }},
      {{"runs", "--limit", "ten"}, nullptr},
      {{"runs", "--limit", "1.5"}, nullptr},
      {{"spawn", "docs-crew"},
       [](const cc::LoopSubcommands& s) {
         const auto& p = std::get<cc::Spawn>(s);
         // A crew can be spawned with no tasks: the list is then empty, not an error.
         EXPECT_EQ(p.tasks, V());
         EXPECT_EQ(p.description, O());
       }},
      {{"spawn", "d", "--task", "a", "--task", "b", "--description", "why"},
       [](const cc::LoopSubcommands& s) {
         const auto& p = std::get<cc::Spawn>(s);
         // Repeated --task options collect in the order typed.
         EXPECT_EQ(p.tasks, (V{"a", "b"}));
         EXPECT_EQ(p.description, O("why"));
       }},
      {{"nope"}, nullptr},
      {{}, nullptr},
  };
  for (const Case& c : cases) read_both(c);
}

TEST(CliCrewGrammar, RunPlanningAndSyncVerbs) {
  const std::vector<Case> cases = {
      {{"run"},
       [](const cc::LoopSubcommands& s) {
         // A bare run is valid, so these defaults are what the body works with; changing one
         // changes what a plain command line does.
         const auto& r = std::get<cc::Run>(s);
         EXPECT_EQ(r.agent, "claude");
         EXPECT_EQ(r.lease_secs, 1800);
         EXPECT_EQ(r.max, 0u);
         EXPECT_EQ(r.jobs, 1u);
         EXPECT_EQ(r.place, "local");
         // Options without a default stay unset, so the body can tell that no check, goal or crew
         // was named.
         EXPECT_EQ(r.verify, O());
         EXPECT_EQ(r.goal, O());
         EXPECT_EQ(r.crew, O());
         EXPECT_FALSE(r.dry_run || r.watch || r.rollback || r.json);
       }},
      {{"run", "--lease-secs=-5", "--goal", "g", "--crew", "c", "--place", "mars"},
       [](const cc::LoopSubcommands& s) {
         const auto& r = std::get<cc::Run>(s);
         // The lease is signed and not range-checked here: --lease-secs=-5 arrives as -5, so a
         // bound has to be applied after parsing.
         EXPECT_EQ(r.lease_secs, -5);
         EXPECT_EQ(r.place, "mars");  // judged when the verb runs
       }},
      {{"run", "--max", "-1"}, nullptr},
      {{"run", "--jobs", "x"}, nullptr},
      {{"seed"}, [](const cc::LoopSubcommands& s) { EXPECT_EQ(std::get<cc::Seed>(s).from, O()); }},
      {{"plan-context", "--json"},
       [](const cc::LoopSubcommands& s) { EXPECT_TRUE(std::get<cc::PlanContext>(s).json); }},
      {{"plan-context", "--file", "x"}, nullptr},
      {{"attach-targets", "--limit", "1"}, nullptr},
      {{"plan-apply"}, [](const cc::LoopSubcommands& s) { EXPECT_EQ(std::get<cc::PlanApply>(s).file, O()); }},
      {{"review"}, [](const cc::LoopSubcommands& s) { EXPECT_EQ(std::get<cc::Review>(s).commits, 40u); }},
      {{"review", "--commits", "-2"}, nullptr},
      {{"push"}, [](const cc::LoopSubcommands& s) { EXPECT_FALSE(std::get<cc::Push>(s).limit.has_value()); }},
      {{"push", "--limit", "0"}, [](const cc::LoopSubcommands& s) { EXPECT_EQ(std::get<cc::Push>(s).limit, 0u); }},
      {{"push", "--limit", "-1"}, nullptr},
      {{"sync"},
       [](const cc::LoopSubcommands& s) {
         const auto& v = std::get<cc::Sync>(s);
         EXPECT_EQ(v.remote, "origin");
         // Neither flag set is the plain case: the record does not mark a direction by itself.
         EXPECT_FALSE(v.pull_only || v.push_only);
       }},
      {{"sync", "--pull-only", "--push-only", "--remote", "up"},
       [](const cc::LoopSubcommands& s) {
         const auto& v = std::get<cc::Sync>(s);
         // The two flags sound exclusive but are accepted together, so the body must decide what
         // both being true means.
         EXPECT_TRUE(v.pull_only && v.push_only);
         EXPECT_EQ(v.remote, "up");
       }},
      {{"cloud-sync"},
       [](const cc::LoopSubcommands& s) {
         const auto& v = std::get<cc::CloudSync>(s);
         // The limit has a default here, whereas push leaves its own limit unset when none is
         // given.
         EXPECT_EQ(v.limit, 50);
         EXPECT_EQ(v.agent, "claude");
         EXPECT_EQ(v.repo, O());
       }},
      {{"cloud-sync", "--pull", "--push", "--limit=-3"},
       [](const cc::LoopSubcommands& s) {
         const auto& v = std::get<cc::CloudSync>(s);
         EXPECT_TRUE(v.pull && v.push);
         // A negative limit passes in the joined form and reaches the record as -3, so the parser
         // sets no lower bound of zero for this verb.
         EXPECT_EQ(v.limit, -3);
       }},
  };
  for (const Case& c : cases) read_both(c);
}

}  // namespace
