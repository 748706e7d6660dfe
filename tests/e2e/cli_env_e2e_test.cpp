// zelk env end to end: the built binary in a real git repository with a temporary HOME. Its
// grammar, the seal's round trip, the verdict statuses and the error exit, also with --json.

#include <gtest/gtest.h>

#include <algorithm>

#include "snapshots.hpp"
#include "zelk/json.hpp"
#include "zelk_repo_test.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

using zelk_e2e::expect_snapshot;
using zelk_e2e::Ran;

class CliEnvE2E : public zelk_e2e::RepoTest {
 protected:
  CliEnvE2E() { set_user("Ana Test", "ana@example.com"); }

  // One compact JSON line on standard output and nothing on standard error.
  zelk::Json json_line(const Ran& r) const {
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.err, "");
    auto doc = zelk::json::parse(r.out);
    EXPECT_TRUE(doc) << r.out;
    return doc ? *doc : zelk::Json();
  }
};

std::vector<std::string> keys_of(const zelk::Json& doc) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  return keys;
}

const std::string kSettings =
    "[env]\nversion = 2\n[env.toolchain]\nbash = { version = 'x', check = 'true', install = 'true' }\n"
    "[env.network]\nallow = ['registry.npmjs.org']\n";

}  // namespace

TEST_F(CliEnvE2E, SealVerifyAndTheVerdictStatus) {
  repo.write(".zelk/settings.toml", kSettings);

  const zelk::Json shown = json_line(zelk({"env", "show", "--json"}));
  EXPECT_EQ(keys_of(shown), (std::vector<std::string>{"spec", "digest", "trust", "state"}));
  EXPECT_EQ(shown["trust"]["state"], "unsigned");
  EXPECT_EQ(shown["spec"]["version"], 2);

  // The key is made under the given HOME; the lock beside the settings.
  const Ran signed_ = zelk({"env", "sign"});
  EXPECT_EQ(signed_.status, 0) << signed_.err;
  EXPECT_EQ(signed_.err, "");
  EXPECT_NE(signed_.out.find("✓ sealed v2\n"), std::string::npos) << signed_.out;
  EXPECT_TRUE(stdfs::is_regular_file(repo.home() / ".local" / "share" / "zelk" / "signing.key"));
  EXPECT_TRUE(stdfs::is_regular_file(repo.root() / ".zelk" / "env.lock.json"));
  EXPECT_TRUE(stdfs::is_regular_file(repo.root() / ".zelk" / "team" / "keys.jsonl"));

  const Ran verified = zelk({"env", "verify"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_NE(verified.out.find("  seal  signed by Ana Test ("), std::string::npos) << verified.out;
  EXPECT_EQ(verified.err, "");
  // From a subdirectory the repository is still found.
  stdfs::create_directories(repo.root() / "sub" / "dir");
  const zelk::Json from_below = json_line(zelk({"env", "verify", "--json"}, {}, repo.root() / "sub" / "dir"));
  EXPECT_EQ(from_below["trust"]["state"], "verified");
  EXPECT_EQ(from_below["may_apply"], true);
  EXPECT_EQ(from_below["digest"], shown["digest"]);

  // [env] edited after the seal: the verdict is printed, then status 1, no error line.
  repo.write(".zelk/settings.toml", kSettings + "[[env.package]]\nderudur = 'x'\nname = 'y'\ncheck = 'true'\n"
                                             "install = 'true'\n");
  const Ran stale = zelk({"env", "verify"});
  EXPECT_EQ(stale.status, 1);
  EXPECT_NE(stale.out.find(".zelk/settings.toml changed after it was signed (sealed "), std::string::npos)
      << stale.out;
  EXPECT_EQ(stale.err, "");
  const Ran stale_json = zelk({"env", "verify", "--json"});
  EXPECT_EQ(stale_json.status, 1);
  const zelk::Json verdict = json_line(stale_json);
  EXPECT_EQ(keys_of(verdict), (std::vector<std::string>{"trust", "digest", "version", "may_apply"}));
  EXPECT_EQ(verdict["trust"]["state"], "stale");
  EXPECT_EQ(verdict["may_apply"], false);

  // apply refuses through the error exit, also with --json; --force reaches the body.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"env", "apply"}, std::vector<std::string>{"env", "apply", "--json"}}) {
    const Ran refused = zelk(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(
        refused.err.starts_with("Error: \"refusing to apply — .zelk/settings.toml changed after it was signed"))
        << refused.err;
    EXPECT_TRUE(refused.err.ends_with("\"\n")) << refused.err;
  }
  const Ran forced = zelk({"env", "apply", "--force", "--no-deps", "--json"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  const zelk::Json report = json_line(forced);
  EXPECT_EQ(report["at_spec"], true) << forced.out;
  EXPECT_EQ(report["trust"]["state"], "stale");

  const Ran down = zelk({"env", "down", "--json"});
  EXPECT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(json_line(down), zelk::Json::parse(R"({"stopped":0})"));
}

// A checkout that apply cannot bring to its spec: the report is printed, then status 1.
TEST_F(CliEnvE2E, ApplyShortOfItsSpecEndsWithOne) {
  repo.write(".zelk/settings.toml",
             "[env]\nversion = 1\n[env.toolchain]\nbash = { version = 'x', check = 'false', install = 'false' }\n");
  // Unsealed, and nobody at a terminal to say yes: refused before any command runs.
  const Ran refused = zelk({"env", "apply", "--json"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.starts_with("Error: \"refusing to apply — not sealed")) << refused.err;
  const Ran r = zelk({"env", "apply", "--yes", "--json"});
  EXPECT_EQ(r.status, 1) << r.err;
  const zelk::Json report = json_line(r);
  EXPECT_EQ(report["at_spec"], false) << r.out;
}

TEST_F(CliEnvE2E, ErrorsGoThroughTheErrorExit) {
  // Outside a repository, with and without --json: no JSON error object, the quoted message.
  zelk_test::TempDir plain{"zelk-env-plain"};
  for (const char* sub : {"show", "sign", "verify", "apply", "down"}) {
    for (bool json : {false, true}) {
      std::vector<std::string> args{"env", sub};
      if (json) args.push_back("--json");
      const Ran r = zelk(args, {}, plain.path());
      EXPECT_EQ(r.status, 1) << sub;
      EXPECT_EQ(r.out, "") << sub;
      EXPECT_EQ(r.err, "Error: \"not inside a git repository — run `git init` (or `zelk init`) first\"\n") << sub;
    }
  }
  // Nothing to seal: an error, and nothing is written.
  repo.write(".zelk/settings.toml", "[worktree]\nsetup = 'true'\n");
  const Ran empty = zelk({"env", "sign", "--json"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err,
            "Error: \"nothing to seal — this project declares no [env] toolchains, packages or services\"\n");
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "env.lock.json"));
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "team" / "keys.jsonl"));
}

TEST_F(CliEnvE2E, Grammar) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string snapshot;  // of standard error for a usage error, of standard output for help
  };
  const std::vector<Case> cases = {
      {{"env"}, 2, "env-bare.txt"},
      {{"env", "apply", "--help"}, 0, "env-apply-help.txt"},
      {{"env", "bogus"}, 2, ""},
      {{"env", "sign", "--no-deps"}, 2, ""},
      {{"env", "verify", "--force"}, 2, ""},
      {{"env", "show", "extra"}, 2, ""},
  };
  for (const Case& c : cases) {
    const Ran r = zelk(c.args);
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string& shown = c.status == 0 ? r.out : r.err;
    EXPECT_EQ(c.status == 0 ? r.err : r.out, "");
    EXPECT_FALSE(shown.empty());
    if (!c.snapshot.empty()) expect_snapshot(c.snapshot, shown);
  }
  // Nothing ran: no lock, no key.
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk"));
  EXPECT_FALSE(stdfs::exists(repo.home() / ".local" / "share" / "zelk" / "signing.key"));
}
