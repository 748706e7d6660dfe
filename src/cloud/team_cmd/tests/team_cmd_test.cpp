/*
 * Runs the team commands in a temporary home and git repository and compares what they print with
 * what they leave behind: the saved configuration, the stored zones or the requests a local stub
 * server received. Each test builds its own fixture and passes its setup to the commands. The
 * streams collect output until they are reset, so a reset comes before a step that compares one
 * command's text. Later steps often build on the state earlier ones saved.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "cloud/server_credentials/server_credentials.hpp"
#include "cloud/team_cmd/team_cmd.hpp"
#include "config/config.hpp"
#include "session/sentinel/sentinel.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace zelk::team_cmd {
namespace {

namespace stdfs = std::filesystem;

// A home and a repository whose origin names acme/widget, the clock at a
// fixed second, the streams captured.
struct Fixture {
  zelk_test::TempDir dir{"zelk-team-cmd"};
  repo::Context ctx;
  std::ostringstream out, err;
  // The commands' present time in seconds; a test adds to it to let zones grow older.
  std::int64_t secs = 1'700'000'000;

  Fixture() {
    stdfs::create_directories(home());
    stdfs::create_directories(work());
    zelk_test::git_init(work());
    // Only records the address, nothing is fetched; the commands derive the name acme/widget from
    // it.
    zelk_test::git(work(), {"remote", "add", "origin", "https://github.com/acme/widget.git"});
    // Both start at the repository's top. Tests that run in a subdirectory or outside the
    // repository change them afterwards.
    ctx.cwd = work();
    ctx.root = work();
    ctx.home = home();
    // The clock reads secs through this, so a change to secs shows at the next call. For the same
    // reason a Fixture must stay where it was built: a copy's clock would still read the first
    // object.
    ctx.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(secs)); };
  }
  stdfs::path home() const { return dir / "home"; }
  stdfs::path work() const { return dir / "work"; }
  // Setup refers to the fixture's context and streams, so it must not outlive the fixture. Colour
  // is off, which keeps escape codes out of the expected texts.
  Setup setup() { return Setup{ctx, out, err, false}; }
  config::ZelkConfig config() const { return config::ConfigDerudur::load(ctx); }
  void reset() {
    out.str("");
    err.str("");
  }
};

TEST(TeamLink, LinkAndUnlinkKeepOneMarkAndOtherEntries) {
  Fixture f;
  ASSERT_EQ(link(f.setup()), 0);
  ASSERT_EQ(link(f.setup()), 0);
  // There is no registration line, because without a token the registration returns before it
  // builds a request.
  EXPECT_EQ(f.out.str(),
            "✓ Repo 'acme/widget' is now team-derudud\n  • It will sync through the mothership\n"
            "✓ Repo 'acme/widget' is now team-derudud\n  • It will sync through the mothership\n");
  EXPECT_EQ(f.config().team_repos, std::vector<std::string>{"acme/widget"});

  ASSERT_TRUE(config::ConfigDerudur::update(f.ctx, [](config::ZelkConfig& c) {
    // The name is put in twice, so unlinking has to remove both entries and keep the other two in
    // order.
    c.team_repos = {"acme/widget", "other/one", "acme/widget", "other/two"};
  }));
  f.reset();
  ASSERT_EQ(unlink(f.setup()), 0);
  EXPECT_EQ(f.out.str(), "✓ Repo 'acme/widget' unlinked from team\n");
  EXPECT_EQ(f.config().team_repos, (std::vector<std::string>{"other/one", "other/two"}));
  ASSERT_EQ(unlink(f.setup()), 0) << "a name not listed";
  EXPECT_EQ(f.config().team_repos, (std::vector<std::string>{"other/one", "other/two"}));

  f.reset();
  ASSERT_EQ(status(f.setup()), 0);
  EXPECT_NE(f.out.str().find("  ● Current repo: acme/widget (personal)\n"), std::string::npos) << f.out.str();
  EXPECT_NE(f.out.str().find("  • Team repos (2):\n    • other/one\n    • other/two\n\n"), std::string::npos);
  (void)link(f.setup());
  f.reset();
  ASSERT_EQ(status(f.setup()), 0);
  EXPECT_NE(f.out.str().find("(team-derudud)"), std::string::npos);
  EXPECT_NE(f.out.str().find("    • acme/widget ← here\n"), std::string::npos) << f.out.str();
}

TEST(TeamLink, StatusOutsideARepositoryShowsLocal) {
  Fixture f;
  f.ctx.cwd = f.home();
  f.ctx.root.reset();
  ASSERT_EQ(status(f.setup()), 0);
  // The name is "local" here and not empty, so the line on the current repository is still
  // printed, as personal.
  EXPECT_EQ(f.out.str(),
            "\n  🤝 Team Status\n  ● Current repo: local (personal)\n"
            "  • mothership status: the live-sync client is not built yet\n"
            "  • No team-derudud repos. Use zelk team link to link.\n\n");
}

// Registration is best effort: what the host answers changes only the line
// under the confirmation; nothing is sent without an organisation.
TEST(TeamLink, RegistrationWithTheHost) {
  struct Case {
    std::string name;
    std::optional<int> status;  // none: no host listening
    std::string org;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no organisation", 201, "", ""},
      {"created", 201, "acme", "  ✓ Registered on mothership\n"},
      {"conflict", 409, "acme", "  ⚠ Mothership register returned 409 Conflict\n"},
      {"a slug is one path segment", 200, "a/../b", "  ✓ Registered on mothership\n"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps a credentials file or a link of one case from reaching the
    // next; the case without an organisation relies on finding no such file.
    Fixture f;
    // Gives the case's status to each request. The optional is read without a test, so each case
    // in the table needs a status.
    zelk_test::StubHttpServer host([&](const zelk_test::StubRequest&) {
      return zelk_test::StubResponse{*c.status, "{}", {}};
    });
    // Origin and token come from the environment, so no cloud settings need to be saved in the
    // configuration.
    f.ctx.env["ZELK_CLOUD_URL"] = host.origin();
    f.ctx.env["ZELK_CLOUD_TOKEN"] = "tok-1";
    if (!c.org.empty()) {
      auto path = server_credentials::file_path(f.ctx);
      ASSERT_TRUE(path);
      ASSERT_TRUE(server_credentials::write(*path, Json{{"org_slug", c.org}}));
    }
    ASSERT_EQ(link(f.setup()), 0) << c.name;
    EXPECT_EQ(f.out.str(), "✓ Repo 'acme/widget' is now team-derudud\n" + c.line +
                               "  • It will sync through the mothership\n")
        << c.name;
    const auto requests = host.requests();
    // Without an organisation it is not enough that no line is printed: the server must have seen
    // no request.
    if (c.org.empty()) {
      EXPECT_TRUE(requests.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].method, "POST");
    // The slashes in "a/../b" are escaped, so the slug stays one segment between orgs and repos
    // and the dots cannot climb the path.
    EXPECT_EQ(requests[0].target, "/api/v1/orgs/" + http::percent_encode_unreserved(c.org) + "/repos") << c.name;
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer tok-1");
    EXPECT_EQ(json::parse(requests[0].body).value(), (Json{{"repo_name", "acme/widget"}}));
  }
  Fixture f;
  // No stub is started for this part. The test counts on nothing listening at this local port, so
  // that sending ends in an error and not in a status.
  f.ctx.env["ZELK_CLOUD_URL"] = "http://127.0.0.1:9";
  f.ctx.env["ZELK_CLOUD_TOKEN"] = "tok-1";
  ASSERT_TRUE(server_credentials::write(*server_credentials::file_path(f.ctx), Json{{"org_slug", "acme"}}));
  ASSERT_EQ(link(f.setup()), 0);
  EXPECT_NE(f.out.str().find("  ⚠ Could not reach mothership: "), std::string::npos) << f.out.str();
  EXPECT_EQ(f.config().team_repos, std::vector<std::string>{"acme/widget"}) << "linked locally all the same";
}

// A configuration that cannot be saved ends the command with 1 and the
// file's name; no line claims the change.
TEST(TeamLink, AFailedSaveEndsWithOneNamingTheFile) {
  Fixture f;
  const stdfs::path file = f.home() / ".zelk" / "credentials.json";
  stdfs::create_directories(file);  // a folder where the file belongs: it cannot be read or replaced
  struct Case {
    std::string name;
    std::function<int(const team_cmd::Setup&)> run;
  };
  const std::vector<Case> cases = {
      {"link", link},
      {"responder enable", [](const team_cmd::Setup& s) { return responder_enable(s, {}); }},
      {"responder disable", responder_disable},
  };
  for (const Case& c : cases) {
    f.reset();
    const int status = c.run(f.setup());
    EXPECT_EQ(status, 1) << c.name;
    // Empty output shows that no confirmation is printed ahead of the save.
    EXPECT_EQ(f.out.str(), "") << c.name;
    EXPECT_NE(f.err.str().find("✗ Could not save " + file.string() + ": "), std::string::npos)
        << c.name << ": " << f.err.str();
  }
  // A file that cannot be read holds no name to remove: nothing is written.
  f.reset();
  // The list loads as empty, so the callback reports no change and no save is tried. That is why
  // this ends with 0 where the commands above ended with 1.
  EXPECT_EQ(unlink(f.setup()), 0);
  EXPECT_EQ(f.err.str(), "");
  EXPECT_TRUE(stdfs::is_directory(file));
}

TEST(TeamResponder, EnableDisableAndStatusReadBack) {
  Fixture f;
  ASSERT_EQ(responder_disable(f.setup()), 0);
  EXPECT_EQ(f.out.str(), "✓ Auto-responder disabled\n");
  EXPECT_FALSE(f.config().auto_responder) << "disable without a responder leaves it absent";

  f.reset();
  // 4294967295 is the largest 32-bit unsigned value; it has to come through both the printed text
  // and the saved file unchanged.
  ASSERT_EQ(responder_enable(f.setup(), {"codex", 7, 4294967295u, "bot-1"}), 0);
  EXPECT_EQ(f.out.str(),
            "✓ Auto-responder enabled\n  • Command:    codex\n  • Cooldown:   7s\n  • Daily cap:  4294967295\n"
            "  • Resume:     bot-1\n\n  ℹ Background `codex` will spawn when team messages arrive.\n"
            "  ℹ Make sure `zelk live start` is running.\n");
  EXPECT_EQ(f.config().auto_responder, (config::AutoResponderConfig{true, "codex", 7, 4294967295u, "bot-1"}));
  // This call gives no resume session, so "bot-1" from the call before must be gone.
  ASSERT_EQ(responder_enable(f.setup(), {"claude", 30, 50, std::nullopt}), 0);
  EXPECT_EQ(f.config().auto_responder, (config::AutoResponderConfig{true, "claude", 30, 50, std::nullopt}))
      << "the whole record is replaced";
  ASSERT_EQ(responder_enable(f.setup(), {"claude", 9, 3, "bot-2"}), 0);

  f.reset();
  ASSERT_EQ(responder_status(f.setup()), 0);
  EXPECT_EQ(f.out.str(),
            "\n  Responder Auto-Responder\n  ● Status:    enabled\n  • Command:   claude\n  • Cooldown:  9s\n"
            "  • Daily cap: 3\n  • Resume:    bot-2\n\n");
  ASSERT_EQ(responder_disable(f.setup()), 0);
  // Only the flag differs from the record saved last; the other members survive being disabled.
  EXPECT_EQ(f.config().auto_responder, (config::AutoResponderConfig{false, "claude", 9, 3, "bot-2"}));

  // The counters of the state file.
  const stdfs::path state = f.work() / ".zelk" / "live" / "responder_state.json";
  struct Case {
    std::string text, lines;
  };
  const std::string now = std::to_string(f.secs);
  // The cases cover a time of 0, which hides the last line, a spawn 75 seconds ago, one 500
  // seconds ahead, which shows as 0s, a negative count and a fractional time, which both read as
  // 0, and text that does not parse, which drops both lines.
  const std::vector<Case> cases = {
      {R"({"daily_count":2,"last_spawn_at":0})", "  • Today:     2 spawn(s)\n"},
      {R"({"daily_count":2,"last_spawn_at":)" + std::to_string(f.secs - 75) + "}",
       "  • Today:     2 spawn(s)\n  • Last:      75s ago\n"},
      {R"({"daily_count":1,"last_spawn_at":)" + std::to_string(f.secs + 500) + "}",
       "  • Today:     1 spawn(s)\n  • Last:      0s ago\n"},
      {R"({"daily_count":-3,"last_spawn_at":1.5})", "  • Today:     0 spawn(s)\n"},
      {"not json", ""},
  };
  const stdfs::path sub = f.work() / "src";
  stdfs::create_directories(sub);
  for (const Case& c : cases) {
    zelk_test::write_text(state, c.text);
    // The context's root stays the same while the working directory moves, so both runs must find
    // the same state file.
    for (const stdfs::path& cwd : {f.work(), sub}) {
      f.ctx.cwd = cwd;
      f.reset();
      ASSERT_EQ(responder_status(f.setup()), 0);
      // The responder was disabled above, and the counters are still listed below its status.
      EXPECT_EQ(f.out.str(),
                "\n  Responder Auto-Responder\n  ● Status:    disabled\n  • Enable with: zelk team responder enable\n" +
                    c.lines + "\n")
          << c.text << " in " << cwd;
    }
  }
}

TEST(TeamZones, AClaimIsMirroredToTheCloudPatternByPatternWhenSyncIsOn) {
  // One server answers both rounds, so it also keeps the requests of the round before.
  zelk_test::StubHttpServer cloud([](const zelk_test::StubRequest&) { return zelk_test::StubResponse{201, "{}", {}}; });
  for (const bool sync_on : {true, false}) {
    Fixture f;
    // The two rounds differ only in the sync flag. With the token stored in both, the second shows
    // that a token alone starts no push.
    zelk_test::write_text(f.home() / ".zelk/credentials.json",
                          R"({"cloud_url":")" + cloud.origin() + R"(","cloud_api_token":"tok","sync_enabled":)" +
                              (sync_on ? "true" : "false") + "}");
    // Requests from this index on belong to the claim that follows.
    const auto before = cloud.requests().size();
    ASSERT_EQ(zones_claim(f.setup(), {{"src/a/**", "src/b/**"}, "warn", std::nullopt}), 0);
    std::vector<std::string> bodies;
    const auto seen = cloud.requests();
    // The claim can send other requests to the same server, so only those to the mirror's route
    // are collected.
    for (std::size_t i = before; i < seen.size(); ++i)
      if (seen[i].target == "/api/v2/zones") bodies.push_back(seen[i].body);
    if (sync_on) {
      // One zone with two patterns gives two bodies, in the order the patterns were given.
      EXPECT_EQ(bodies, (std::vector<std::string>{R"({"zone_path":"src/a/**","claim_type":"warn","status":"active"})",
                                                  R"({"zone_path":"src/b/**","claim_type":"warn","status":"active"})"}));
    } else {
      EXPECT_TRUE(bodies.empty());
    }
  }
}

TEST(TeamZones, ClaimListReleaseAndCheck) {
  Fixture f;
  ASSERT_EQ(zones_claim(f.setup(), {{"src/a/**", "src/b/**"}, "block", std::nullopt}), 0);
  // A second sentinel on the same checkout reads the zone back, which shows that the claim was
  // stored and not just held by the command.
  const auto zones = sentinel::SentinelDerudur(f.work(), [] { return 0; }).list_zones();
  ASSERT_EQ(zones.size(), 1u);
  const sentinel::ZoneRule block = zones[0];
  EXPECT_EQ(block.mode, sentinel::ZoneMode::Block);
  // No agent session is active in the fixture, so the claim belongs to the command line's own id.
  EXPECT_EQ(block.session_id, "cli:main");
  EXPECT_EQ(block.patterns, (std::vector<std::string>{"src/a/**", "src/b/**"}));
  // Without a token the board refuses, which adds the last line but leaves the status at 0.
  EXPECT_EQ(f.out.str(), "✓ Zone claimed (id: " + block.zone_id + ")\n  • src/a/** (block)\n  • src/b/** (block)\n"
                         "  • held while this session is alive · zelk team zones release " + block.zone_id +
                         " to drop it\n  • not shared with the team: No cloud token configured\n");

  // The comparison is exact: BLOCK makes a warn zone, shown as typed.
  f.reset();
  ASSERT_EQ(zones_claim(f.setup(), {{"x"}, "BLOCK", "mine"}), 0);
  EXPECT_NE(f.out.str().find("  • x (BLOCK)\n"), std::string::npos);

  f.reset();
  // Both zones were claimed at the same fixed second, so moving the clock makes each of them 120
  // seconds old.
  f.secs += 120;
  ASSERT_EQ(zones_list(f.setup(), true), 0);
  auto listed = json::parse(f.out.str());
  ASSERT_TRUE(listed) << f.out.str();
  ASSERT_EQ((*listed)["zones"].size(), 2u);
  for (const Json& z : (*listed)["zones"]) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : z.items()) keys.push_back(k);
    // The keys are compared as a list, so their order counts; it follows the record table in the
    // command's code.
    EXPECT_EQ(keys, (std::vector<std::string>{"zone_id", "session_id", "patterns", "mode", "worktree", "enforced",
                                              "age_secs", "owner_alive"}));
    EXPECT_EQ(z["mode"], z["zone_id"] == block.zone_id ? "block" : "warn");
    EXPECT_EQ(z["age_secs"], 120u);
    // A zone held by the command line has no verdict on its owner, and the text listing below
    // still counts it as in force.
    EXPECT_TRUE(z["owner_alive"].is_null());
  }
  EXPECT_TRUE((*listed)["remote"].is_null());
  EXPECT_EQ((*listed)["remote_error"], "No cloud token configured");

  f.reset();
  ASSERT_EQ(zones_list(f.setup(), false), 0);
  EXPECT_NE(f.out.str().find("Sentinel Zones (2 in force, 2 total)"), std::string::npos);
  // The rule names no worktree, so the owner shows as main, and the age of 120 seconds shows as
  // 2m.
  EXPECT_NE(f.out.str().find("  • main [block] src/a/**, src/b/** — in force\n     id: " + block.zone_id +
                             " · session cli:main · claimed 2m ago\n"),
            std::string::npos)
      << f.out.str();

  f.reset();
  ASSERT_EQ(zones_check(f.setup(), "src/b/c.rs"), 0);
  EXPECT_EQ(f.out.str(), "✓ src/b/c.rs is in your own zone " + block.zone_id +
                             " — nobody else may touch it\n  • team-wide zones unavailable: No cloud token "
                             "configured\n");

  f.reset();
  ASSERT_EQ(zones_release(f.setup(), block.zone_id), 0);
  EXPECT_EQ(f.out.str(), "✓ Zone " + block.zone_id + " released\n");
  f.reset();
  // The zone is gone locally and the board is not available, so the line goes to standard error
  // while the status stays 0.
  ASSERT_EQ(zones_release(f.setup(), block.zone_id), 0);
  EXPECT_EQ(f.out.str(), "");
  EXPECT_EQ(f.err.str(), "✗ No zone " + block.zone_id + " here. zelk team zones list to see what is claimed.\n");
  f.reset();
  ASSERT_EQ(zones_check(f.setup(), "src/b/c.rs"), 0);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the board's line after it unchecked. The zone that remains holds just the pattern x and
  // does not cover the file.
  EXPECT_EQ(f.out.str().rfind("✓ No zone holds src/b/c.rs here\n", 0), 0u) << f.out.str();

  // Nothing claimed.
  f.reset();
  (void)sentinel::SentinelDerudur(f.work(), [] { return 0; }).release_zone(
      sentinel::SentinelDerudur(f.work(), [] { return 0; }).list_zones().at(0).zone_id);
  // The zone from the "BLOCK" claim was the last one left and has just been released through the
  // sentinel, so the listing has nothing to show.
  ASSERT_EQ(zones_list(f.setup(), false), 0);
  EXPECT_EQ(f.out.str(), "\n  Sentinel Zones (0 in force, 0 total)\n  • Nothing claimed. zelk team zones claim "
                         "<pattern> to claim one.\n  • team-wide zones unavailable: No cloud token "
                         "configured\n\n");
}

}  // namespace
}  // namespace zelk::team_cmd
