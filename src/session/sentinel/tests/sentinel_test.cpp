/*
 * Drives the sentinel through real files in a git repository made for the test: claims, messages,
 * zones and the two marker files that hold counts. Apart from the table of agent names, the tests
 * start from a Plane, which supplies the repository and a clock they set by hand. Sentinels made
 * for the main checkout and for a linked one share one folder, so what one writes the other reads.
 * Tests of stale records also pass in a set of live process ids, and others write record files
 * directly to stand for other programs.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "session/record_files/stamped_cache.hpp"
#include "session/sentinel/sentinel.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"
#include "zelk_test/waiting.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk::sentinel;

// The repository and the clock a test shares among its sentinels. Changing secs moves the time for
// all those already made from it.
struct Plane {
  zelk_test::GitRepo repo;
  std::uint64_t secs = 1000;
  // The clock lambda keeps a pointer to this Plane, so the Plane must stay in place and outlive
  // the sentinel.
  SentinelDerudur at(const stdfs::path& dir) const {
    return SentinelDerudur(dir, [this] { return secs; });
  }
  SentinelDerudur main() const { return at(repo.root()); }
  // A first commit and a linked worktree "feat" beside the repository; its path.
  stdfs::path with_linked_worktree() {
    // The commit comes first because the linked worktree needs one to check out.
    repo.write("a", "a");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "one"});
    const stdfs::path wt = repo.outside() / "feat";
    // Without -b git names the new branch after the last part of the path, so branch and worktree
    // are both "feat".
    repo.git({"worktree", "add", "-q", wt.string()});
    return wt;
  }
};

TEST(Sentinel, ClaimsReportCollisionsAndKeepTheMarker) {
  Plane p;
  auto s = p.main();
  // Presence: a record with no claims.
  EXPECT_TRUE(s.claim_functions("s1", "claude", 11, "__presence__", {}).empty());
  auto rec = s.load_claims("s1");
  ASSERT_TRUE(rec);
  EXPECT_TRUE(rec->claims.empty());
  EXPECT_EQ(rec->branch, "main");
  EXPECT_EQ(rec->worktree, std::nullopt);
  EXPECT_EQ(rec->last_heartbeat, 1000u);

  // The absolute path is stored relative to the repository, or s2's "src/a.rs" below would not
  // collide with it. The second "f" adds no claim, which leaves two.
  s.claim_functions("s1", "claude", 11, (p.repo.root() / "src/a.rs").string(), {"f", "g", "f"});
  EXPECT_EQ(s.load_claims("s1")->claims.size(), 2u);
  // Of g and h only g is already held, by s1, so one collision comes back.
  auto hits = s.claim_functions("s2", "codex", 12, "src/a.rs", {"g", "h"});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0], (Collision{"src/a.rs", "g", "s1", "claude", std::nullopt}));
  EXPECT_EQ(zelk_test::read_text(s.collisions_marker()), "1");

  p.secs = 2000;
  s.update_heartbeat("s2");
  EXPECT_EQ(s.load_claims("s2")->last_heartbeat, 2000u);
  // A heartbeat for an unknown session must not create a record.
  s.update_heartbeat("nobody");
  EXPECT_FALSE(s.load_claims("nobody"));
  // With s1 gone no function is held twice, and the marker is then removed, not set to 0.
  s.release_claims("s1");
  EXPECT_FALSE(s.load_claims("s1"));
  EXPECT_FALSE(stdfs::exists(s.collisions_marker()));

  // A session id that is no plain file name never becomes a path.
  s.claim_functions("../evil", "x", 1, "a", {"f"});
  EXPECT_FALSE(stdfs::exists(s.claims_dir().parent_path() / "evil.json"));
  // An unreadable record counts as absent and is replaced at the next claim.
  zelk_test::write_text(s.claims_dir() / "s3.json", "{\"session_id\":\"s3\"}");
  // The s3 record lacks its other fields and is passed over, and "../evil" left none, so only s2
  // is loaded.
  EXPECT_EQ(s.load_all_claims().size(), 1u);
}

// Waits, a few clock ticks at most, until the claims folder, its records and
// the collision marker have all settled: the next presence refresh may then
// find them as the last recount left them and leave them alone.
void settle(const SentinelDerudur& s) {
  using namespace zelk::record_files;
  // After 5,000 waits of a millisecond the function returns even if something has not settled; it
  // reports no failure itself.
  for (int i = 0; i < 5000; ++i) {
    // The time is read once, before the stamps, so that the folder and its files are judged
    // against the same moment.
    const timespec now = coarse_now();
    bool all = false;
    if (auto dir = dir_stamp_of(s.claims_dir())) {
      all = settled(*dir, now);
      for (const auto& e : stdfs::directory_iterator(s.claims_dir())) {
        auto st = stamp_of(e.path());
        // A record that vanishes between the listing and the stamp has no stamp and counts as not
        // settled.
        all = all && st && settled(*st, now);
      }
      // No marker is a normal state, as with zero collisions, so its absence does not prolong the
      // wait.
      if (auto marker = stamp_of(s.collisions_marker())) all = all && settled(*marker, now);
    }
    if (all) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(Sentinel, APresenceRefreshThatChangesNothingStillSeesEveryChangeBesideIt) {
  // The heartbeat stays in one second, so the own record would be written as
  // it stands on every refresh; what others change in the folder must still
  // reach the collision marker, as a full recount would leave it.
  Plane p;
  auto s = p.main();
  auto presence = [&] { EXPECT_TRUE(s.claim_functions("me", "claude", 1, "__presence__", {}).empty()); };
  // An empty optional means there is no marker file, which is how zero collisions shows.
  auto marker = [&]() -> std::optional<std::string> {
    if (!stdfs::exists(s.collisions_marker())) return std::nullopt;
    return zelk_test::read_text(s.collisions_marker());
  };
  // The function names used are one letter long, so records for "f" and "g" have the same size and
  // a change between them cannot be seen by size.
  auto record = [&](const std::string& id, const std::string& function) {
    return zelk::json::dump_pretty(
        to_json(SentinelClaims{id, "codex", 2, 1000, {{"a.rs", function, std::nullopt, 1000}}, std::nullopt, "main"}));
  };
  // Mode "r+" neither truncates nor replaces the file, so no folder entry changes and only the
  // file itself can give the change away. A failed ASSERT leaves just this lambda, not the test.
  auto rewrite_in_place = [](const stdfs::path& file, const std::string& text) {
    std::FILE* f = std::fopen(file.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    std::fclose(f);
  };
  presence();
  // The clock never moves in this test, so the own record must keep this exact text through all
  // steps, even after it was removed and written anew.
  const std::string own = zelk_test::read_text(s.claims_dir() / "me.json");
  const stdfs::path two = s.claims_dir() / "s2.json";
  const stdfs::path three = s.claims_dir() / "s3.json";

  // The steps run in order and each builds on the files the one before left. The expected marker
  // is the one after the second refresh.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::optional<std::string> marker;
  } steps[] = {
      {"nothing changed", [] {}, std::nullopt},
      {"two records of others added, colliding",
       [&] {
         // Both records claim f in a.rs, which makes one collision. When s3 later changes to g, s2
         // holds f alone and the marker must go.
         zelk_test::write_text(two, record("s2", "f"));
         zelk_test::write_text(three, record("s3", "f"));
       },
       "1"},
      {"nothing changed", [] {}, "1"},
      {"one rewritten in place, same size, apart", [&] { rewrite_in_place(three, record("s3", "g")); }, std::nullopt},
      {"rewritten in place again, colliding", [&] { rewrite_in_place(three, record("s3", "f")); }, "1"},
      {"the marker removed by another process", [&] { stdfs::remove(s.collisions_marker()); }, "1"},
      {"the marker rewritten with a wrong count",
       [&] { rewrite_in_place(s.collisions_marker(), "7"); }, "1"},
      {"a colliding record removed", [&] { stdfs::remove(two); }, std::nullopt},
      {"the own record removed", [&] { stdfs::remove(s.claims_dir() / "me.json"); }, std::nullopt},
  };
  for (const Step& step : steps) {
    // Without this wait the next refresh might recount merely because the files are too recent,
    // and the step would not test the unchanged case.
    settle(s);
    presence();  // the refresh that finds the folder settled and counted
    step.change();
    // This refresh has to notice the change although its own record stays the same.
    presence();
    EXPECT_EQ(marker(), step.marker) << step.what;
    EXPECT_EQ(zelk_test::read_text(s.claims_dir() / "me.json"), own) << step.what;
  }
}

TEST(Sentinel, CountsTheMessagesWaitingForASession) {
  Plane p;
  const stdfs::path wt = p.with_linked_worktree();
  auto here = p.main();
  auto there = p.at(wt);
  // The presence records give each reader its agent name and checkout, by which messages are
  // matched below.
  here.claim_functions("me", "claude-code", 1, "__presence__", {});
  there.claim_functions("other", "codex", 2, "__presence__", {});
  EXPECT_EQ(there.load_claims("other")->worktree, "feat");

  // Messages are written as files so that the test can choose ids, times and readers; nothing
  // updates the unread marker here.
  auto write = [&](SentinelMessage m) {
    zelk_test::write_text(here.messages_dir() / (m.id + ".json"), zelk::json::dump_pretty(to_json(m)));
  };
  // The number is the time and the list after it names who has read the message. The last two
  // fields narrow the readers by checkout and by agent.
  write({"msg-1", "other", "codex", "me", "direct", 5, {"other"}, "feat", {}, {}});
  write({"msg-2", "other", "codex", {}, "all", 9, {"other"}, "feat", {}, {}});
  // "MAIN" reaches a reader in the main checkout: the case of the name does not matter.
  write({"msg-3", "other", "codex", {}, "main only", 7, {"other"}, "feat", "MAIN", {}});
  write({"msg-4", "other", "codex", {}, "feat only", 8, {"other"}, "feat", "feat", {}});
  // The target "claude" reaches the agent "claude-code" by its first part.
  write({"msg-5", "other", "codex", {}, "to claude", 6, {"other"}, "feat", {}, "claude"});
  write({"msg-6", "other", "codex", {}, "to gemini", 6, {"other"}, "feat", {}, "gemini"});
  write({"msg-7", "other", "codex", {}, "seen", 6, {"other", "me"}, "feat", {}, {}});
  write({"msg-8", "me", "claude-code", {}, "mine", 6, {"me"}, {}, {}, {}});
  write({"msg-9", "other", "codex", "someone", "not mine", 6, {"other"}, "feat", {}, {}});
  // A file that does not parse is skipped and does not make the listing fail.
  zelk_test::write_text(here.messages_dir() / "junk.json", "{");

  auto unread = here.get_unread_messages("me");
  std::vector<std::string> ids;
  for (const auto& m : unread) ids.push_back(m.id);
  // The times 9, 7, 6 and 5 give this order.
  EXPECT_EQ(ids, (std::vector<std::string>{"msg-2", "msg-3", "msg-5", "msg-1"})) << "newest first";
  EXPECT_EQ(here.unread_count("me"), 4u);
  // From "feat" this reader gets msg-2, msg-4, msg-7 and msg-8. It has no agent name, so msg-5 and
  // msg-6 are not for it.
  EXPECT_EQ(there.unread_count("nobody-known"), 4u) << "a reader without a record is in the process's checkout";

  auto sent = there.send_message("other", "codex", std::string("me"), "hello");
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(sent->id.size(), 12u);
  EXPECT_EQ(sent->from_worktree, "feat");
  EXPECT_EQ(here.unread_count("me"), 5u);
  // The marker covers the sessions that have a record: five messages for me and msg-8 for other.
  // Msg-9 goes to a session without one and is not counted.
  EXPECT_EQ(zelk_test::read_text(here.unread_marker()), "6") << "msg-8 waits for other, the rest for me";
}

TEST(Sentinel, TheMarkersAreRecountedUnderTheirLock) {
  // A recount waits for the one holding the markers' lock, and counts what
  // was written meanwhile: the marker never shows an older state.
  Plane p;
  auto s = p.main();
  s.claim_functions("me", "claude", 1, "__presence__", {});
  s.claim_functions("other", "codex", 2, "__presence__", {});
  const stdfs::path lock_file = s.claims_dir().parent_path() / ".markers.lock";
  auto taken = zelk::fs::FileLock::acquire(lock_file);
  ASSERT_TRUE(taken);
  // The lock sits in an optional so that it can be released in the middle of the test.
  std::optional<zelk::fs::FileLock> held(std::move(*taken));
  bool sent = false;
  // The thread writes its message and then blocks on the marker lock held above. The flag it sets
  // is read only after join.
  std::thread send([&] { sent = s.send_message("other", "codex", std::string("me"), "first").has_value(); });
  // Once a waiter is seen, the send is known to be at the lock, so the message written next falls
  // inside its wait.
  const bool waited = zelk_test::wait_for_flock_waiters(lock_file, 1, std::chrono::seconds(10));
  const SentinelMessage later{"msg-later", "me", "claude", "other", "second", 9, {"me"}, {}, {}, {}};
  zelk_test::write_text(s.messages_dir() / "msg-later.json", zelk::json::dump_pretty(to_json(later)));
  // The release must come before join, or the thread would wait for the lock and the test for the
  // thread.
  held.reset();
  send.join();
  // Checked only after join: an ASSERT that returned earlier would destroy a running thread object
  // and end the program.
  ASSERT_TRUE(waited) << "the unread marker was written without its lock";
  EXPECT_TRUE(sent);
  // The message "first" waits for me and msg-later for other. A count taken before the lock was
  // free would have missed the second.
  EXPECT_EQ(zelk_test::read_text(s.unread_marker()), "2");
}

TEST(Sentinel, ARecordThatCannotBeWrittenIsReported) {
  Plane p;
  auto s = p.main();
  s.ensure_dirs();
  // A plain file in the folder's place makes writes below it fail for any user, which permission
  // bits would not do for root.
  stdfs::remove_all(s.messages_dir());
  zelk_test::write_text(s.messages_dir(), "a file where the folder goes");
  auto message = s.send_message("me", "claude", std::nullopt, "hello");
  EXPECT_FALSE(message);
  stdfs::remove_all(s.zones_dir());
  zelk_test::write_text(s.zones_dir(), "a file where the folder goes");
  auto zone = s.create_zone("me", {"src/"}, ZoneMode::Warn);
  EXPECT_FALSE(zone);
  // The folders on the way are never links, whatever a clone planted.
  const stdfs::path target = p.repo.outside() / "planted";
  stdfs::create_directories(target);
  // The plain file from the step above has to go before the link can take its name.
  stdfs::remove(s.zones_dir());
  stdfs::create_directory_symlink(target, s.zones_dir());
  // The link leads to a real folder, so a write through it would succeed; the failure shows that
  // the link itself is refused.
  EXPECT_FALSE(s.create_zone("me", {"src/"}, ZoneMode::Warn));
  EXPECT_TRUE(stdfs::is_empty(target));
}

TEST(Sentinel, StaleRecordsAreRemovedBeforeAgentsAreListed) {
  Plane p;
  std::set<std::uint32_t> live = {1, 2};
  // The third argument answers whether a process id is alive. Both lambdas read the test's
  // variables, so later changes take effect at once.
  SentinelDerudur s(p.repo.root(), [&] { return p.secs; }, [&](std::uint32_t pid) { return live.contains(pid); });
  s.claim_functions("fresh", "claude", 1, "a.rs", {"f", "g"});
  s.claim_functions("fresh", "claude", 1, "b.rs", {"h"});
  // Process 3 is not in the live set, so this record is stale however recent its heartbeat.
  s.claim_functions("dead", "codex", 3, "a.rs", {"f"});
  // The clock goes back so that "old" gets the heartbeat 10; at 3610 it is exactly 3,600 seconds
  // old.
  p.secs = 10;
  s.claim_functions("old", "codex", 2, "__presence__", {});
  p.secs = 10 + 3600;
  EXPECT_EQ(zelk_test::read_text(s.collisions_marker()), "1");
  zelk::Json agents = s.list_agents();
  ASSERT_EQ(agents.size(), 2u) << "the dead process goes; a heartbeat exactly an hour old stays";
  // Listing also recounts: with the dead record gone, nobody else holds f in a.rs.
  EXPECT_FALSE(stdfs::exists(s.collisions_marker()));
  // At 3611 the heartbeat of "old" is 3,601 seconds old and the record goes, although process 2 is
  // alive. That of "fresh" is only 2,611.
  p.secs += 1;
  agents = s.list_agents();
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0]["session_id"], "fresh");
  // The two claim calls added to one record: f and g in a.rs and h in b.rs.
  EXPECT_EQ(agents[0]["claim_count"], 3);
  EXPECT_EQ(agents[0]["files"].size(), 2u);
  EXPECT_EQ(agents[0]["worktree"], nullptr);
}

TEST(Sentinel, AgentNamesMatchByTheirFirstPart) {
  // An agent name matches whole or by the part before "-", "_" or ":". The target is trimmed,
  // compared without regard to case and never shortened, so "claude" does not match "claude-code".
  // An empty target fits the agent here.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"claude", "claude", true},   {"Claude-Code", "claude", true}, {"claude:2", "claude", true},
      {"claude_x", " Claude ", true}, {"claude-code", "claude-code", true}, {"claude", "claude-code", false},
      {"claudette", "claude", false}, {"x", "", true},
  };
  for (auto [agent, target, want] : cases) EXPECT_EQ(agent_matches(agent, target), want) << agent << " / " << target;
}

TEST(SentinelZones, CreateMatchAndOwnership) {
  Plane p;
  const stdfs::path wt = p.with_linked_worktree();
  auto here = p.main();
  auto there = p.at(wt);
  const ZoneRule zone = there.create_zone("owner", {"src/auth/*"}, ZoneMode::Block).value();
  // Five characters of "zone-" and eight hexadecimal digits make 13.
  EXPECT_EQ(zone.zone_id.size(), 13u);
  EXPECT_TRUE(zone.zone_id.starts_with("zone-"));
  // The search starts at 5, behind the prefix, whose letters are not all hexadecimal digits.
  EXPECT_EQ(zone.zone_id.find_first_not_of("0123456789abcdef", 5), std::string::npos) << zone.zone_id;
  EXPECT_EQ(zone.worktree, "feat");
  EXPECT_EQ(zone.claimed_at, 1000u);
  ASSERT_EQ(here.list_zones().size(), 1u) << "both checkouts share the folder";
  EXPECT_EQ(here.list_zones()[0], zone);

  const struct {
    const char* pattern;
    const char* path;
    bool covered;
  } cases[] = {
      {"src/auth/*", "src/auth/login.rs", true}, {"src/auth/*", "src/auth/util/hash.rs", true},
      {"src/auth/*", "src/authz.rs", false},     {"src/auth", "src/authz.rs", true},
      {"src/**", "src/x", true},                 {"*", "any/file", true},
      {"", "any/file", true},                    {"**/*.rs", "src/a.rs", false},
      {"*.rs", "*.rs.bak", true},                {"Src/", "src/a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zone_pattern_matches(c.pattern, c.path), c.covered) << c.pattern << " " << c.path;

  EXPECT_EQ(here.check_zone("other", "src/auth/login.rs"), zone);
  EXPECT_EQ(here.check_zone("other", (p.repo.root() / "src/auth/login.rs").string()), zone) << "absolute inside";
  EXPECT_FALSE(here.check_zone("other", "src/authz.rs"));
  EXPECT_FALSE(here.check_zone("owner", "src/auth/login.rs")) << "a session's own zone is not in its way";
  // The counterpart of check_zone: it finds the zone only for the session that owns it.
  EXPECT_EQ(here.own_zone("owner", "src/auth/login.rs"), zone);
  EXPECT_FALSE(here.own_zone("other", "src/auth/login.rs"));

  // Joined to the zones folder this id would name a file among the claims, so it is refused.
  EXPECT_FALSE(here.release_zone("../claims/owner"));
  EXPECT_TRUE(here.release_zone(zone.zone_id));
  EXPECT_FALSE(here.release_zone(zone.zone_id));
  EXPECT_TRUE(here.list_zones().empty());
}

TEST(SentinelZones, FilesOfOtherWritersAndLiveness) {
  Plane p;
  // Process 2, the owner's below, starts out dead, so its liveness rests on the heartbeat alone.
  std::set<std::uint32_t> live = {1};
  SentinelDerudur s(p.repo.root(), [&] { return p.secs; }, [&](std::uint32_t pid) { return live.contains(pid); });
  s.ensure_dirs();
  auto zone_file = [&](const std::string& id, const std::string& body) {
    zelk_test::write_text(s.zones_dir() / (id + ".json"), body);
  };
  // The desktop program's form: no claimed_at, no worktree, a mode object, extra keys.
  zone_file("zone-0000000a",
            R"({"zone_id":"zone-0000000a","session_id":"desk","patterns":["ui/"],"mode":{"Block":null},"label":"x"})");
  // Four forms that must be refused: a mode in lower case, a null claimed_at, a repeated key and
  // missing patterns. Each overwrites the same file, and the listing must still show just the
  // desktop zone.
  for (const char* bad : {R"({"zone_id":"zone-0000000b","session_id":"s","patterns":[],"mode":"warn"})",
                          R"({"zone_id":"zone-0000000b","session_id":"s","patterns":[],"mode":"Warn","claimed_at":null})",
                          R"({"zone_id":"zone-0000000b","session_id":"s","patterns":[],"mode":"Warn","mode":"Warn"})",
                          R"({"zone_id":"zone-0000000b","session_id":"s","mode":"Warn"})"}) {
    zone_file("zone-0000000b", bad);
    auto zones = s.list_zones();
    ASSERT_EQ(zones.size(), 1u) << bad;
    // The object form {"Block":null} is read like the plain string, and a missing claimed_at reads
    // as 0.
    EXPECT_EQ(zones[0].mode, ZoneMode::Block);
    EXPECT_EQ(zones[0].claimed_at, 0u);
  }
  std::filesystem::remove(s.zones_dir() / "zone-0000000b.json");
  // Without claimed_at the file's time counts.
  const auto desk = s.list_zones()[0];
  const std::uint64_t mtime = s.zone_claimed_at(desk);
  // The value comes from the file system's real time, far above the test's clock of 1000. The
  // clock is therefore set relative to it from here on.
  EXPECT_GT(mtime, 1'000'000'000u);
  // 43,200 seconds are twelve hours, and the limit itself still counts as live.
  p.secs = mtime + 43200;
  EXPECT_TRUE(s.zone_is_live(desk)) << "twelve hours without an owner record";
  p.secs += 1;
  EXPECT_FALSE(s.zone_is_live(desk));
  // A zone that is no longer live is in nobody's way, even though its file is still there.
  EXPECT_FALSE(s.check_zone("me", "ui/x"));

  // With an owner record: a live process, or a heartbeat at most an hour old.
  p.secs = mtime + 50000;
  const std::uint64_t start = p.secs;
  s.claim_functions("owner", "claude", 2, "__presence__", {});
  const ZoneRule owned = s.create_zone("owner", {"lib/"}, ZoneMode::Warn).value();
  p.secs = start + 3600;
  EXPECT_TRUE(s.zone_is_live(owned));
  p.secs += 1;
  EXPECT_FALSE(s.zone_is_live(owned)) << "the owner's record decides, not the zone's age";
  // A live process is enough on its own, even with a heartbeat of 3,601 seconds.
  live.insert(2);
  EXPECT_TRUE(s.zone_is_live(owned));
  live.erase(2);

  // The clean-up removes the stale owner record first, then the zones no
  // longer live: the owned zone is then judged by its age and stays.
  EXPECT_EQ(s.cleanup_stale(), 2u) << "the owner's record and the desktop zone";
  std::vector<std::string> left;
  for (const auto& z : s.list_zones()) left.push_back(z.zone_id);
  EXPECT_EQ(left, std::vector<std::string>{owned.zone_id});
  // A planted zone id that is no plain file name never reaches a path.
  const stdfs::path victim = s.claims_dir() / "keep.json";
  zelk_test::write_text(victim, "{}");
  // The time 1 makes this zone long dead, so the clean-up wants to remove it. A path built from
  // the id inside would hit keep.json among the claims.
  zone_file("zone-0000000c",
            R"({"zone_id":"../claims/keep","session_id":"s","patterns":[],"mode":"Warn","claimed_at":1})");
  (void)s.cleanup_stale();
  EXPECT_TRUE(stdfs::exists(victim));
}

// The listing's views: the owner's checkout and liveness come from its
// claims record, a zone without one has no owner_alive, and a dead zone is
// listed with enforced false.
TEST(SentinelZones, ViewsOfLiveDeadAndOwnerlessZones) {
  Plane p;
  std::set<std::uint32_t> live;
  const stdfs::path feat = p.with_linked_worktree();
  SentinelDerudur s(feat, [&] { return p.secs; }, [&](std::uint32_t pid) { return live.contains(pid); });
  EXPECT_EQ(s.cli_session_id(), "cli:feat");
  EXPECT_EQ(p.main().cli_session_id(), "cli:main");
  s.claim_functions("owner", "claude", 7, "__presence__", {});
  const ZoneRule owned = s.create_zone("owner", {"lib/"}, ZoneMode::Block).value();
  // No claims record exists for "cli:feat", so this zone has no owner to judge and lives by its
  // age.
  const ZoneRule orphan = s.create_zone("cli:feat", {"doc/"}, ZoneMode::Warn).value();
  p.secs += 10;
  // The views are fetched anew on each call, so they follow the clock and the live set. An unknown
  // id fails the test but still returns an empty view.
  auto find = [&](const std::string& id) {
    for (const ZoneView& v : s.list_zone_views())
      if (v.rule.zone_id == id) return v;
    ADD_FAILURE() << id;
    return ZoneView{};
  };
  ZoneView v = find(owned.zone_id);
  EXPECT_EQ(v.age_secs, 10u);
  EXPECT_TRUE(v.enforced);
  // Process 7 is not in the live set; the heartbeat of 10 seconds ago is what makes the owner
  // alive.
  EXPECT_EQ(v.owner_alive, std::optional<bool>(true));
  EXPECT_EQ(v.owner_worktree, std::optional<std::string>("feat"));
  v = find(orphan.zone_id);
  EXPECT_EQ(v.owner_alive, std::nullopt);
  EXPECT_EQ(v.owner_worktree, std::nullopt);
  EXPECT_TRUE(v.enforced);
  p.secs += 3600;  // the owner's heartbeat is now too old and its process gone
  v = find(owned.zone_id);
  EXPECT_EQ(v.owner_alive, std::optional<bool>(false));
  EXPECT_FALSE(v.enforced);
  live.insert(7);
  EXPECT_EQ(find(owned.zone_id).owner_alive, std::optional<bool>(true));
  // Listing views removes nothing, whatever the state of the zones.
  EXPECT_EQ(s.list_zone_views().size(), 2u);
}

}  // namespace

namespace {

// Hooks of one session claim functions from several processes at once: the
// session's record ends up with every claim.
TEST(Sentinel, ClaimsOfOneSessionFromSeveralProcessesAreAllKept) {
  constexpr int kProcesses = 4;
  constexpr int kEach = 10;
  Plane p;
  std::vector<pid_t> children;
  for (int w = 0; w < kProcesses; ++w) {
    // Each child gets a copy of the Plane, but the repository on disk is the same for all.
    pid_t pid = ::fork();
    // The child must leave by _exit: returning would run the parent's destructors and the
    // remaining tests a second time.
    if (pid == 0) {
      auto s = p.main();
      for (int i = 0; i < kEach; ++i)
        (void)s.claim_functions("s1", "claude", 11, "src/a.cpp", {"f" + std::to_string(w) + "_" + std::to_string(i)});
      ::_exit(0);
    }
    children.push_back(pid);
  }
  // The record is read only after all children have ended.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  }
  auto rec = p.main().load_claims("s1");
  ASSERT_TRUE(rec);
  // The names f0_0 to f3_9 are all different, so 4 times 10 claims must be there. Reading, adding
  // and writing back without a lock would let one process overwrite another's claims.
  EXPECT_EQ(rec->claims.size(), static_cast<std::size_t>(kProcesses * kEach)) << "claims were lost";
}

}  // namespace
