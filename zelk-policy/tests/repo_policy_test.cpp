// The policy that governs a repository on disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zelk_policy/schema.hpp"
#include "zelk_test/support.hpp"

namespace fs = std::filesystem;
namespace zs = zelk_policy::schema;

namespace {

class RepoPolicyFile : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_ / ".zelk"); }

  // The unnamed stream closes at the end of the statement, so the text is on disk before a load
  // follows. Binary mode keeps the bytes as given.
  void write(const std::string& text) {
    std::ofstream(root_ / ".zelk" / "policy.toml", std::ios::binary) << text;
  }

  // Must stay above root_: members initialise in declaration order, and root_ is built from
  // tmp_.path().
  zelk_test::TempDir tmp_{"zelk-policy"};
  fs::path root_ = tmp_.path();
};

}  // namespace

TEST_F(RepoPolicyFile, UsableFileGoverns) {
  write("version = \"mine\"\nschema = 1\n[[rules]]\nid = \"z\"\nkind = \"zone\"\nverdict = \"deny\"\nreason = \"r\"\n");
  const auto p = zs::load_for_repo(root_);
  EXPECT_TRUE(p.from_file);
  EXPECT_FALSE(p.file_error.has_value());
  EXPECT_EQ(p.policy.version, "mine");
  EXPECT_EQ(p.policy.rules.size(), 1u);
}

TEST_F(RepoPolicyFile, MissingOrBrokenFileFallsBackToTheDefault) {
  struct Case {
    std::string name;
    std::optional<std::string> text;  // nullopt: no file
    bool has_error;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, false},
      {"empty file", "", true},
      {"syntax error", "version = [\n", true},
      {"schema 2", "version = \"v\"\nschema = 2\n", true},
      {"not UTF-8", "version = \"\xc3\x28\"\nschema = 1\n", true},
      {"unknown block kind", "version = \"v\"\nschema = 1\n[[agents]]\nid = \"a\"\ndid_pattern = \"x\"\n"
                             "trust_tier = \"standard\"\ncan_propose_kinds = [\"comand\"]\n", true},
  };
  for (const auto& c : cases) {
    // Clears the previous case's file. Removing a file that is absent returns false without
    // throwing, so the first pass works too.
    fs::remove(root_ / ".zelk" / "policy.toml");
    if (c.text) write(*c.text);
    const auto p = zs::load_for_repo(root_);
    EXPECT_FALSE(p.from_file) << c.name;
    EXPECT_EQ(p.file_error.has_value(), c.has_error) << c.name;
    EXPECT_EQ(p.policy.version, "2026-04-21.1") << c.name;
    EXPECT_EQ(p.policy.agents.size(), 6u) << c.name;
    EXPECT_EQ(p.policy.rules.size(), 23u) << c.name;
  }
  // A folder in the file's place cannot be read.
  fs::remove(root_ / ".zelk" / "policy.toml");
  fs::create_directories(root_ / ".zelk" / "policy.toml");
  const auto p = zs::load_for_repo(root_);
  EXPECT_FALSE(p.from_file);
  EXPECT_TRUE(p.file_error.has_value());
  EXPECT_EQ(p.policy.rules.size(), 23u);
}
