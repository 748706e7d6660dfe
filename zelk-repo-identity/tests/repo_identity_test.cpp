// Slugs of remote addresses, and identity of real checkouts made with git.

#include <gtest/gtest.h>
#include <unistd.h>


#include "zelk/crypto.hpp"
#include "zelk/proc.hpp"
#include "zelk_attestation/keys.hpp"
#include "zelk_attestation/repo_identity.hpp"
#include "zelk_repo_identity/repo_identity.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace ri = zelk_repo_identity;
using std::nullopt;
using std::optional;
using std::string;

TEST(RemoteSlug, Addresses) {
  struct Case {
    const char* address;
    optional<string> slug;
  };
  const Case cases[] = {
      {"git@github.com:Owner/Repo.git", "Owner/Repo"},
      {"https://github.com/Owner/Repo.git/", "Owner/Repo"},
      {"ssh://git@github.com:22/Owner/Repo", "Owner/Repo"},
      {"  https://github.com/Owner/Repo\n", "Owner/Repo"},
      {"HTTPS://GitHub.COM/Owner/Repo", "Owner/Repo"},
      {"git@github-work:Owner/Repo.git", "Owner/Repo"},
      {"git@github.corp.internal:team/app.git", "github.corp.internal/team/app"},
      {"https://github.com/Owner", nullopt},
      {"https://github.com/Owner/Repo/tree/main", "Owner/Repo"},
      {"ssh://deploy@Git.Corp.Internal:22/team/tools/app.git", "git.corp.internal/team/tools/app"},
      {"https://user:secret@bitbucket.org/team/repo.git", "bitbucket.org/team/repo"},
      {"https://gitlab.example.com:8443//Group//Sub/Proj.git", "gitlab.example.com/Group/Sub/Proj"},
      {"git@gitlab.com:group/proj.git.git", "gitlab.com/group/proj"},
      {"git@gitlab.com:group/.git", nullopt},
      {"https://gitlab.com/", nullopt},
      {"https://:22/a/b", nullopt},
      // Full Unicode lower-casing: U+0130 becomes "i" and a combining dot.
      {"https://G\u0130T.example/x/y", "gi\u0307t.example/x/y"},
      {"C:\\work\\repo", nullopt},
      {"./repo", nullopt},
      {"/srv/repo", nullopt},
      {"~/repo", nullopt},
      {"file:///srv/repo", nullopt},
      {"", nullopt},
      {"no-colon-here", nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ri::remote_slug(c.address), c.slug) << c.address;
}

TEST(RemoteSlug, CanonicalFallsBackToTheCleanedText) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  const Case cases[] = {
      {"  owner/name/  ", "owner/name"},
      {"owner/name", "owner/name"},
      {"", ""},
      {"git@github.com:Owner/Repo.git", "Owner/Repo"},
      {"C:\\work\\repo", "C:\\work\\repo"},
      {"./repo/", "./repo"},
      {"/srv/repo.git/", "/srv/repo"},
      {"~/repo.git.git", "~/repo.git"},
      {"file:///srv/repo.git//", "file:///srv/repo"},
  };
  for (const auto& c : cases) EXPECT_EQ(ri::canonical(c.text), c.canonical) << c.text;
}

TEST(RemoteSlug, HostsAndUserinfo) {
  EXPECT_EQ(ri::normalise_host(" Example.ORG:2222 "), "example.org");
  EXPECT_EQ(ri::normalise_host("my-github"), "github.com");
  EXPECT_EQ(ri::normalise_host(":22"), nullopt);
  EXPECT_EQ(ri::strip_userinfo("a@b@host"), "host");
  EXPECT_EQ(ri::strip_userinfo("host"), "host");
}

TEST(ProjectName, Names) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"/work/My Project (beta)", "My-Project--beta"},
      {"/work/__init__", "__init__"},
      {"/work/\u65e5\u672c\u8a9e", "unknown"},
      {"/work/caf\u00e9 bar", "caf--bar"},
      {"/work/repo/", "repo"},
      {"/work/repo/.", "repo"},
      {"/work/ spaced ", "spaced"},
      {"/work/a.b-c_d", "a.b-c_d"},
      {"/", "unknown"},
      {"/work/..", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(ri::project_name(c.path), c.name) << c.path;
}

// ---- checkouts on disk ------------------------------------------------------------

class Checkouts : public ::testing::Test {
 protected:

  void git(const stdfs::path& cwd, std::vector<string> args) {
    zelk::proc::Command c;
    c.program = "git";
    c.args = {"-c", "user.name=Test", "-c", "user.email=test@example.com", "-c", "init.defaultBranch=main"};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.cwd = cwd;
    c.env = {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    c.timeout = std::chrono::seconds(60);
    auto out = zelk::proc::run(c);
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(out->success()) << "git " << args[0] << ": " << out->err;
  }

  stdfs::path make_repo(const string& name) {
    const stdfs::path dir = base / name;
    stdfs::create_directories(dir);
    git(dir, {"init", "-q"});
    write(dir / "README", "hello\n");
    git(dir, {"add", "README"});
    git(dir, {"commit", "-q", "-m", "first"});
    return dir;
  }

  static void write(const stdfs::path& p, const string& text) { zelk_test::write_file(p, text); }

  static string path_slug(const string& name, const stdfs::path& dir) {
    return "local/" + name + "-" + zelk::crypto::sha256_hex(stdfs::canonical(dir).string()).substr(0, 12);
  }

  zelk_test::TempDir tmp_{"zelk-identity"};
  stdfs::path base = tmp_.path();
};

TEST_F(Checkouts, OriginUrlScansOnlyTheOriginSection) {
  struct Case {
    const char* config;
    optional<string> url;
  };
  const Case cases[] = {
      {"[core]\n\tbare = false\n[remote \"origin\"]\n\turl = git@github.com:o/r.git\n", "git@github.com:o/r.git"},
      {"[remote \"origin\"]\r\n\turl = \r\n\turl = x\r\n", "x"},
      {"[remote \"upstream\"]\n\turl=up\n[remote \"origin\"]\n\tfetch = +refs/*\n\turl=mine\n", "mine"},
      {"[remote \"upstream\"]\n\turl = up\n", nullopt},
      {"[remote \"origin\" ]\n\turl = x\n", nullopt},
      {"[Remote \"origin\"]\n\turl = x\n", nullopt},
      {"[remote \"origin\"]\n\turl =x\n", nullopt},
      {"[remote \"origin\"]\n\turlx = y\n\turl = first\n\turl = second", "first"},
      {"[remote \"origin\"]\n[branch \"main\"]\n\turl = not-origin\n", nullopt},
  };
  for (const auto& c : cases) {
    stdfs::remove_all(base / "r");
    write(base / "r" / ".git" / "config", c.config);
    EXPECT_EQ(ri::origin_url(base / "r"), c.url) << c.config;
  }
  EXPECT_EQ(ri::origin_url(base / "nowhere"), nullopt);
}

TEST_F(Checkouts, PlainWorktreeAndSubmodule) {
  const auto main = make_repo("main");
  EXPECT_EQ(ri::git_dir(main), main / ".git");
  EXPECT_EQ(ri::remote_slug_for_repo(main), nullopt);
  EXPECT_EQ(ri::local_project_slug(main), path_slug("main", main));
  EXPECT_EQ(ri::worktree_name(main), nullopt);
  EXPECT_EQ(ri::superseded_slugs(main, ri::local_project_slug(main)), std::vector<string>{});

  git(main, {"remote", "add", "origin", "git@github.com:Owner/Repo.git"});
  EXPECT_EQ(ri::remote_slug_for_repo(main), "Owner/Repo");
  EXPECT_EQ(ri::superseded_slugs(main, "Owner/Repo"), std::vector<string>{path_slug("main", main)});

  // A linked work tree reads the common git directory.
  git(main, {"worktree", "add", "-q", "-b", "feature", (base / "wt feature").string()});
  const auto wt = base / "wt feature";
  EXPECT_EQ(ri::git_dir(wt), main / ".git");
  EXPECT_EQ(ri::remote_slug_for_repo(wt), "Owner/Repo");
  EXPECT_EQ(ri::worktree_name(wt), "wt-feature");  // git names the admin directory without the space
  EXPECT_EQ(ri::project_name(wt), "wt-feature");
  const string wt_local = ri::local_project_slug(wt);
  EXPECT_EQ(wt_local, path_slug("wt-feature", wt));
  EXPECT_EQ(ri::superseded_slugs(wt, "Owner/Repo"), (std::vector<string>{"local/wt-feature", wt_local}));
  EXPECT_EQ(ri::superseded_slugs(wt, wt_local), std::vector<string>{"local/wt-feature"});

  // A submodule has its own git directory under the parent's modules/.
  const auto lib = make_repo("lib");
  git(main, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "vendor/lib"});
  const auto sub = main / "vendor" / "lib";
  ASSERT_TRUE(stdfs::is_regular_file(sub / ".git"));
  EXPECT_EQ(stdfs::canonical(*ri::git_dir(sub)), stdfs::canonical(main / ".git" / "modules" / "vendor" / "lib"));
  EXPECT_EQ(ri::origin_url(sub), lib.string());
  EXPECT_EQ(ri::remote_slug_for_repo(sub), nullopt);  // a local path
  EXPECT_EQ(ri::worktree_name(sub), nullopt);
  git(sub, {"remote", "set-url", "origin", "https://gitlab.com/Team/Lib.git"});
  EXPECT_EQ(ri::remote_slug_for_repo(sub), "gitlab.com/Team/Lib");
}

TEST_F(Checkouts, GitFiles) {
  struct Case {
    const char* dot_git;
    bool has_dir;
    optional<string> worktree;
  };
  write(base / "real" / "config", "[core]\n");
  write(base / "common" / ".git" / "config", "[core]\n");
  const Case cases[] = {
      {"gitdir: ../real\n", true, nullopt},
      {"  gitdir:../real  ", true, nullopt},
      {"GITDIR: ../real", false, nullopt},
      {"../real", false, nullopt},
      {"gitdir: ../common/.git/worktrees/feat", true, "feat"},
      {"gitdir: ../missing/worktrees/x", false, "x"},
      {"gitdir: /x/.git/worktrees/feat/", false, "feat"},
      {"gitdir: /x/.git/worktrees/", false, nullopt},
      {"gitdir: /x/.git/modules/feat", false, nullopt},
  };
  for (const auto& c : cases) {
    write(base / "r" / ".git", c.dot_git);
    EXPECT_EQ(ri::git_dir(base / "r").has_value(), c.has_dir) << c.dot_git;
    EXPECT_EQ(ri::worktree_name(base / "r"), c.worktree) << c.dot_git;
  }
}

TEST_F(Checkouts, LocalSlugFromTheSignedManifest) {
  const auto repo = base / "proj";
  stdfs::create_directories(repo);
  const auto key = zelk_attestation::SigningKey::generate();
  const auto manifest = zelk_attestation::RepoIdentityManifest::sign_new(
      "0f8c2d1e-4b6a-4c3d-9e8f-0123456789ab", "room-1", "2026-01-02T03:04:05Z", key);
  ASSERT_TRUE(manifest.write(repo).has_value());
  EXPECT_EQ(ri::local_project_slug(repo), "local/proj-0f8c2d1e4b6a");

  // Moving the repository keeps the manifest form.
  stdfs::rename(repo, base / "moved");
  EXPECT_EQ(ri::local_project_slug(base / "moved"), "local/moved-0f8c2d1e4b6a");
  stdfs::rename(base / "moved", repo);

  struct Case {
    const char* name;
    std::function<void(zelk_attestation::RepoIdentityManifest&)> change;
    bool manifest_form;
  };
  const std::vector<Case> cases{
      {"damaged signature", [](auto& m) { m.sig[3] = m.sig[3] == 'A' ? 'B' : 'A'; }, false},
      {"other uuid under the same signature", [](auto& m) { m.repo_uuid = "1f8c2d1e-4b6a-0000-0000-000000000000"; }, false},
      {"unsigned manifest is taken as it is", [](auto& m) { m.sig.clear(); }, true},
      {"identifier too short", [](auto& m) {
         m.sig.clear();
         m.repo_uuid = "0f8c-2d1e-4b6";
       },
       false},
      {"twelfth byte inside a multi-byte character", [](auto& m) {
         m.sig.clear();
         m.repo_uuid = "0f8c2d1e4b6\u00e9-0000";
       },
       false},
  };
  for (const auto& c : cases) {
    auto changed = manifest;
    c.change(changed);
    ASSERT_TRUE(changed.write(repo).has_value());
    if (c.manifest_form)
      EXPECT_EQ(ri::local_project_slug(repo), "local/proj-" + changed.repo_uuid.substr(0, 8) +
                                                  changed.repo_uuid.substr(9, 4))
          << c.name;
    else
      EXPECT_EQ(ri::local_project_slug(repo), path_slug("proj", repo)) << c.name;
  }
  write(repo / ".zelk" / "repo.json", "{ not json");
  EXPECT_EQ(ri::local_project_slug(repo), path_slug("proj", repo));

  // The path form follows the directory.
  stdfs::remove_all(repo / ".zelk");
  const string here = ri::local_project_slug(repo);
  stdfs::rename(repo, base / "elsewhere" );
  stdfs::create_directories(repo);
  stdfs::rename(base / "elsewhere", repo / "proj");
  EXPECT_NE(ri::local_project_slug(repo / "proj"), here);
  EXPECT_EQ(ri::local_project_slug(repo / "proj"), path_slug("proj", repo / "proj"));
}

}  // namespace
