/*
 * Checks how a local folder is published to GitHub or GitLab through their command-line programs.
 * The fixture puts shell scripts in place of those programs at the front of PATH, so requests end
 * in canned answers and bare repositories in a temporary folder. The tests move from the name
 * rules, through probing hosts and refusing bad owners, to one full publish that is checked in the
 * reply, in the pushed history and in the logged command line.
 */
#include "cmd_repo_publish/cmd_repo_publish.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "zelk_test/support.hpp"

namespace zelk_shell_lib::cmd_repo_publish {
namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

TEST(Slug, TheExamples) {
  // A run of characters that can't stay becomes one hyphen, while a hyphen already there is kept
  // and splits the run: "a - b" gives three, yet " (" in "repo name (2)" gives one. Trailing dots
  // and hyphens go, a leading hyphen stays, and a name with nothing usable comes out empty.
  const std::pair<const char*, const char*> cases[] = {{"My Project!", "My-Project"}, {"repo name (2)", "repo-name-2"},
                                                        {"a - b", "a---b"},           {"Caf\xc3\xa9 au lait", "Caf-au-lait"},
                                                        {"x.git.", "x.git"},          {"***", ""},
                                                        {"-x", "-x"}};
  for (auto [in, out] : cases) EXPECT_EQ(slugify(in), out) << in;
}

// Stand-ins for gh and glab on PATH: each logs its arguments and answers as
// a signed-in account would; `repo create` makes a bare repository and
// points origin at it, as the real programs do.
class Publish : public ::testing::Test {
 protected:
  Publish() {
    const std::string log = (dir / "calls.log").string();
    const std::string remotes = (dir / "remotes").string();
    stdfs::create_directories(dir / "bin");
    // The identity goes into the global configuration because the fresh folder gets a repository
    // of its own, where settings local to this one would not apply.
    repo.git({"config", "--global", "user.name", "Page"});
    repo.git({"config", "--global", "user.email", "page@example.com"});
    stdfs::create_directories(dir / "remotes");
    // The blank line and padded "tools" test that owner lines are trimmed and empty ones dropped.
    // For `api --silent`, exit 0 means the name is taken and exit 1 that it is free. `repo create`
    // takes its last argument as the name and works in the current directory, so it must be
    // started inside the folder being published.
    script("gh", "case \"$1 $2\" in\n"
                 "'api user') echo octo ;;\n"
                 "'api user/orgs') printf 'acme\\n\\n  tools  \\n' ;;\n"
                 "'api --silent') [ \"$4\" = repos/octo/taken ] && exit 0; exit 1 ;;\n"
                 "'repo create') name=$(eval echo \\${$#}); git init -q --bare \"" + remotes + "/$name.git\" &&"
                 " git remote add origin \"" + remotes + "/$name.git\" && git push -q -u origin HEAD ;;\n"
                 "*) exit 1 ;;\nesac\n", log);
    // The second group has no full_path and must be left out of the owners.
    script("glab", "case \"$1 $2\" in\n"
                   "'api user') echo '{\"username\":\"gl\"}' ;;\n"
                   "'api groups?min_access_level=30&per_page=100') echo '[{\"full_path\":\"team/sub\"},{\"id\":3}]' ;;\n"
                   "*) exit 1 ;;\nesac\n", log);
  }
  void script(const std::string& name, const std::string& body, const std::string& log) {
    zelk_test::write_text(dir / "bin" / name, "#!/bin/sh\necho \"" + name + " $*\" >> " + log + "\n" + body);
    stdfs::permissions(dir / "bin" / name, stdfs::perms(0755));
  }
  zelk_test::TempDir dir;
  zelk_test::GitRepo repo;
  // Prepended rather than replacing PATH, since the scripts and the tests still need the real git
  // and sh.
  zelk_test::ScopedEnv path{"PATH", (dir / "bin").string() + ":" + std::string(std::getenv("PATH"))};
};

TEST_F(Publish, HostsProbeBothProgramsWithTheirOwners) {
  Json hosts = repo_hosts((dir / "missing").string(), dir.path());
  EXPECT_EQ(hosts[0].dump(),
            R"({"id":"github","label":"GitHub","installed":true,"signed_in":true,"account":"octo","owners":[{"login":"octo","kind":"user"},{"login":"acme","kind":"org"},{"login":"tools","kind":"org"}],"hint":null})");
  EXPECT_EQ(hosts[1]["owners"].dump(), R"([{"login":"gl","kind":"user"},{"login":"team/sub","kind":"group"}])");
  stdfs::remove(dir / "bin" / "glab");
  EXPECT_EQ(repo_hosts(dir.path().string(), dir.path())[1]["hint"], "Install the GitLab CLI (`brew install glab`) to publish here.");
}

TEST_F(Publish, NamesAreCheckedAndOwnersRefusedWhenShapedLikeOptions) {
  // The script compares its fourth argument with repos/octo/taken exactly, so " octo " counts as
  // taken only if the owner is trimmed first.
  EXPECT_FALSE(*repo_name_free("github", " octo ", "taken", dir.path()));
  EXPECT_TRUE(*repo_name_free("github", "octo", "new one", dir.path()));
  EXPECT_EQ(repo_name_free("GitHub", "octo", "x", dir.path()).error().message, "unknown host: GitHub");
  EXPECT_EQ(repo_name_free("github", "  ", "x", dir.path()).error().message, "Pick an owner first.");
  EXPECT_EQ(repo_name_free("github", "octo", "!!", dir.path()).error().message, "Repository name can't be empty.");
  // Each of these would change the meaning of a command or API path: an option, a climb out of the
  // path, a query string.
  for (const char* bad : {"--help", "a/../../user", "o?x=1"})
    EXPECT_FALSE(repo_publish(repo.root().string(), "github", bad, "n", true)) << bad;
}

TEST_F(Publish, AFreshFolderIsInitialisedCommittedCreatedAndPushed) {
  const stdfs::path folder = dir / "My Project";
  zelk_test::write_text(folder / "a.txt", "a\n");
  auto state = repo_state(folder.string());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->dump(),
            R"({"is_repo":false,"has_commits":false,"has_origin":false,"origin_url":null,"branch":"main","suggested_name":"My-Project"})");
  auto r = repo_publish(folder.string(), "github", "octo", "My Project", true);
  ASSERT_TRUE(r) << r.error().message;
  const std::string remote = (dir / "remotes" / "octo/My-Project.git").string();
  EXPECT_EQ(r->dump(), Json({{"initialized", true}, {"committed", true}, {"remote_url", remote}, {"pushed", true},
                             {"branch", "main"}})
                           .dump());
  EXPECT_EQ(zelk_test::git(remote, {"log", "--format=%s", "main"}).out, "Initial commit\n");
  const std::string calls = zelk_test::read_text(dir / "calls.log");
  // The `--` ends the options, so the owner and name after it can't be read as one.
  EXPECT_NE(calls.find("gh repo create --private --source=. --remote=origin --push -- octo/My-Project"), std::string::npos)
      << calls;
  auto after = repo_state(folder.string());
  EXPECT_EQ((*after)["origin_url"], remote);
  EXPECT_EQ(repo_state((dir / "nope").string()).error().message, "folder does not exist: " + (dir / "nope").string());
}

}  // namespace
}  // namespace zelk_shell_lib::cmd_repo_publish
