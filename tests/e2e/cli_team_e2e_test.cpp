// zelk team end to end: the built binary in scratch git repositories with a temporary HOME.
// The team mark and the responder settings as the configuration file holds them afterwards,
// eight processes linking at once, and sentinel zones claimed, checked and released across
// two checkouts of one repository, from their roots and from a subdirectory.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <latch>
#include <regex>
#include <thread>

#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::Ran;

struct Scratch {
  zelk_test::TempDir dir{"zelk-team-e2e"};
  stdfs::path home() const { return dir.path() / "home"; }
  stdfs::path config() const { return home() / ".zelk" / "credentials.json"; }
  Scratch() { stdfs::create_directories(home()); }
  // A repository whose origin is github.com/<name>.
  stdfs::path repo(const std::string& folder, const std::string& name) const {
    const stdfs::path root = dir.path() / folder;
    stdfs::create_directories(root);
    zelk_test::git_init(root);
    zelk_test::git(root, {"remote", "add", "origin", "git@github.com:" + name + ".git"});
    return root;
  }
  Ran zelk(const std::vector<std::string>& args, const stdfs::path& cwd) const {
    return zelk_e2e::run_zelk(args, cwd, home(), {{"XDG_CONFIG_HOME", std::nullopt}, {"ZELK_NONINTERACTIVE", "1"}});
  }
  zelk::Json stored() const {
    auto parsed = zelk::json::parse(zelk_test::read_text(config()));
    EXPECT_TRUE(parsed);
    return parsed ? *parsed : zelk::Json();
  }
};

TEST(TeamE2E, LinkUnlinkStatusAndResponderAsTheConfigurationKeepsThem) {
  Scratch s;
  const stdfs::path root = s.repo("widget", "acme/widget");
  stdfs::create_directories(root / "src" / "deep");
  Ran r = s.zelk({"team", "link"}, root);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ Repo 'acme/widget' is now team-derudud\n  • It will sync through the mothership\n");
  r = s.zelk({"team", "link"}, root / "src" / "deep");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.stored()["team_repos"], (zelk::Json{"acme/widget"})) << "linked twice from root and subdirectory";

  r = s.zelk({"team", "status"}, root / "src");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  ● Current repo: acme/widget (team-derudud)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  • Team repos (1):\n    • acme/widget ← here\n\n"), std::string::npos) << r.out;

  r = s.zelk({"team", "unlink"}, root / "src");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ Repo 'acme/widget' unlinked from team\n");
  EXPECT_EQ(s.stored()["team_repos"], zelk::Json::array());
  r = s.zelk({"team", "status"}, root);
  EXPECT_NE(r.out.find("(personal)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("No team-derudud repos. Use zelk team link to link."), std::string::npos);

  r = s.zelk({"team", "responder", "enable", "--command", "codex", "--cooldown", "5", "--daily-cap", "7",
              "--resume-session", "bot-1"},
             root);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.stored()["auto_responder"],
            (zelk::Json{{"enabled", true}, {"command", "codex"}, {"cooldown_secs", 5u}, {"daily_cap", 7u},
                        {"resume_session", "bot-1"}}));
  r = s.zelk({"team", "responder", "status"}, root / "src");
  EXPECT_EQ(r.out,
            "\n  Responder Auto-Responder\n  ● Status:    enabled\n  • Command:   codex\n  • Cooldown:  5s\n"
            "  • Daily cap: 7\n  • Resume:    bot-1\n\n");
  r = s.zelk({"team", "responder", "disable"}, root);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ Auto-responder disabled\n");
  EXPECT_EQ(s.stored()["auto_responder"]["enabled"], false);
  EXPECT_EQ(s.stored()["auto_responder"]["resume_session"], "bot-1");

  // Values outside their types are the grammar's to refuse; the knowledge base asks nobody
  // without a token.
  const std::string before = zelk_test::read_text(s.config());
  r = s.zelk({"team", "responder", "enable", "--daily-cap", "4294967296"}, root);
  EXPECT_EQ(r.status, 2) << r.err;
  r = s.zelk({"team", "knowledge", "query", "retry"}, root);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "✗ No cloud token configured\n");
  EXPECT_EQ(zelk_test::read_text(s.config()), before);
}

TEST(TeamE2E, ASaveThatFailsEndsWithOneAndNamesTheFile) {
  Scratch s;
  const stdfs::path root = s.repo("widget", "acme/widget");
  stdfs::create_directories(s.config());  // a folder where the file belongs
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"team", "link"}, {"team", "responder", "enable"}, {"team", "responder", "disable"}}) {
    Ran r = s.zelk(args, root);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_NE(r.err.find("Could not save " + s.config().string() + ": "), std::string::npos) << r.err;
  }
}

// Every link of eight processes started together is kept: each changes the file under its lock.
TEST(TeamE2E, EightProcessesLinkingAtOnceKeepEveryName) {
  Scratch s;
  constexpr int kProcesses = 8;
  std::vector<stdfs::path> roots;
  std::vector<std::string> names;
  for (int i = 0; i < kProcesses; ++i) {
    names.push_back("acme/repo-" + std::to_string(i));
    roots.push_back(s.repo("r" + std::to_string(i), names.back()));
  }
  ASSERT_EQ(s.zelk({"team", "responder", "enable"}, roots[0]).status, 0);  // a key the links must keep
  std::latch start(kProcesses);
  std::vector<Ran> runs(kProcesses);
  std::vector<std::thread> threads;
  for (int i = 0; i < kProcesses; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      runs[i] = s.zelk({"team", "link"}, roots[i]);
    });
  for (std::thread& t : threads) t.join();
  for (const Ran& r : runs) EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> kept;
  const zelk::Json stored = s.stored();
  for (const zelk::Json& n : stored["team_repos"]) kept.push_back(n.get<std::string>());
  std::ranges::sort(kept);
  EXPECT_EQ(kept, names);
  EXPECT_EQ(stored["auto_responder"]["enabled"], true);
}

std::string zone_id_of(const std::string& out) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(out, m, std::regex("Zone claimed \\(id: (zone-[0-9a-f]{8})\\)"))) << out;
  return m.size() > 1 ? m[1].str() : std::string();
}

// Two checkouts of one repository share their zones: a block zone of the main checkout is
// reported to the linked one, a warn zone of the linked one to the main one, each sees its own
// zone as its own, and a released zone holds nothing.
TEST(TeamE2E, ZonesAcrossTwoCheckouts) {
  Scratch s;
  const stdfs::path main = s.repo("widget", "acme/widget");
  zelk_test::write_file(main / "src" / "auth" / "login.rs", "fn login() {}\n");
  zelk_test::git(main, {"add", "."});
  zelk_test::git(main, {"-c", "user.name=t", "-c", "user.email=t@e", "commit", "-qm", "one"});
  const stdfs::path feat = s.dir.path() / "feat";
  zelk_test::git(main, {"worktree", "add", "-q", feat.string()});

  Ran r = s.zelk({"team", "zones", "claim", "src/auth/**", "--mode", "block"}, main / "src");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string block = zone_id_of(r.out);
  EXPECT_NE(r.out.find("  • src/auth/** (block)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  • not shared with the team: No cloud token configured\n"), std::string::npos);
  r = s.zelk({"team", "zones", "claim", "--label", "docs", "docs/**"}, feat);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string warn = zone_id_of(r.out);
  EXPECT_NE(r.out.find("  • docs/** (warn)\n"), std::string::npos) << r.out;

  // The linked checkout is blocked from the main one's zone, from its root and a subdirectory.
  r = s.zelk({"team", "zones", "check", "src/auth/login.rs"}, feat);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  ⚠ claimed by main [block] — src/auth/**\n     id: " + block +
                       " · session cli:main\n  • team-wide zones unavailable: No cloud token configured\n");
  stdfs::create_directories(feat / "src" / "auth");
  r = s.zelk({"team", "zones", "check", "login.rs"}, feat / "src" / "auth");
  EXPECT_EQ(r.out.rfind("  ⚠ claimed by main [block] — src/auth/**\n", 0), 0u) << r.out;
  // The main checkout is warned of the linked one's zone and sees its own as its own.
  r = s.zelk({"team", "zones", "check", "docs/guide.md"}, main);
  EXPECT_EQ(r.out.rfind("  ⚠ claimed by feat [warn] — docs/**\n     id: " + warn + " · session cli:feat\n", 0), 0u)
      << r.out;
  r = s.zelk({"team", "zones", "check", "auth/login.rs"}, main / "src");
  EXPECT_EQ(r.out.rfind("✓ auth/login.rs is in your own zone " + block + " — nobody else may touch it\n", 0), 0u)
      << r.out;

  r = s.zelk({"team", "zones", "list", "--json"}, feat);
  ASSERT_EQ(r.status, 0) << r.err;
  auto listed = zelk::json::parse(r.out);
  ASSERT_TRUE(listed) << r.out;
  std::map<std::string, zelk::Json> by_id;
  for (const zelk::Json& z : (*listed)["zones"]) by_id[z["zone_id"].get<std::string>()] = z;
  ASSERT_EQ(by_id.size(), 2u);
  EXPECT_EQ(by_id[block]["mode"], "block");
  EXPECT_TRUE(by_id[block]["worktree"].is_null());
  EXPECT_EQ(by_id[warn]["worktree"], "feat");
  EXPECT_EQ(by_id[warn]["session_id"], "cli:feat");
  EXPECT_EQ(by_id[warn]["enforced"], true);
  EXPECT_TRUE((*listed)["remote"].is_null());
  EXPECT_EQ((*listed)["remote_error"], "No cloud token configured");
  r = s.zelk({"team", "zones", "list"}, main);
  EXPECT_NE(r.out.find("Sentinel Zones (2 in force, 2 total)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  • feat [warn] docs/** — in force\n"), std::string::npos) << r.out;

  // Released, the zone holds nothing; a second release finds nothing, still with status 0.
  r = s.zelk({"team", "zones", "release", block}, main);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ Zone " + block + " released\n");
  r = s.zelk({"team", "zones", "check", "src/auth/login.rs"}, feat);
  EXPECT_EQ(r.out.rfind("✓ No zone holds src/auth/login.rs here\n", 0), 0u) << r.out;
  r = s.zelk({"team", "zones", "release", block}, feat);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "✗ No zone " + block + " here. zelk team zones list to see what is claimed.\n");
  // Without a pattern the grammar refuses the claim.
  EXPECT_EQ(s.zelk({"team", "zones", "claim"}, main).status, 2);
}

}  // namespace
