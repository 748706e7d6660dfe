// The doctor without a home: nothing is looked up at "/" or in the working
// directory in the home's place.

#include <gtest/gtest.h>

#include "health/doctor/doctor.hpp"
#include "zelk_test/support.hpp"

namespace {

using namespace zelk;

TEST(DoctorHome, NoHomeLooksUpNothingInItsPlace) {
  zelk_test::GitRepo repo;
  zelk_test::write_file(repo.root() / ".git/hooks/pre-commit", "#!/bin/sh\n~/bin/zelk capture-context\n");
  // A repository's own file at the ledger's name is not the user's ledger.
  zelk_test::write_file(repo.root() / ".zelk/agent_skills.json", "{\"outcomes\":[],\"dirty\":[]}");
  for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    doctor::Probe probe;
    probe.context.cwd = repo.root();
    if (home) probe.context.env["HOME"] = *home;
    probe.running_version = "1.0.0";
    const auto binaries = doctor::probe_binaries(probe);
    ASSERT_TRUE(binaries.hook_invokes);
    EXPECT_EQ(binaries.hook_invokes->path, "~/bin/zelk") << "HOME " << (home ? "empty" : "unset");
    EXPECT_FALSE(doctor::collect_report(probe, {}).skill_ledger.present) << "HOME " << (home ? "empty" : "unset");
  }
}

}  // namespace
