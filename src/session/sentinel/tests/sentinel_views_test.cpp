// The sentinel's status view, the reading and clean-up of messages and the
// release of one file's claims.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "session/sentinel/sentinel.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk::sentinel;

// Here every process counts as alive unless its id is in dead. The sentinels point back to this
// Plane, which must outlive them.
struct Plane {
  zelk_test::GitRepo repo;
  std::uint64_t secs = 10000;
  std::set<std::uint32_t> dead;
  SentinelDerudur at(const stdfs::path& dir) const {
    return SentinelDerudur(dir, [this] { return secs; }, [this](std::uint32_t pid) { return !dead.contains(pid); });
  }
  SentinelDerudur main() const { return at(repo.root()); }
  // A linked worktree "feat" on the branch "topic"; its path.
  stdfs::path linked() {
    repo.write("a", "a");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "one"});
    const stdfs::path wt = repo.outside() / "feat";
    // The branch is named differently from the folder so that the tests can tell the worktree
    // "feat" from the branch "topic".
    repo.git({"worktree", "add", "-q", "-b", "topic", wt.string()});
    return wt;
  }
};

TEST(SentinelStatus, CollisionsAcrossCheckoutsZonesAndCounts) {
  Plane p;
  const stdfs::path wt = p.linked();
  auto a = p.main();
  auto b = p.at(wt);
  a.claim_functions("A", "claude", 1, "src/a.rs", {"parse", "emit"});
  b.claim_functions("B", "codex", 2, "src/a.rs", {"parse"});
  a.claim_functions("C", "gemini", 3, "src/a.rs", {"parse"});
  // Process 4 is marked dead before D claims anything; the claim is recorded all the same.
  p.dead.insert(4);
  a.claim_functions("D", "gone", 4, "src/b.rs", {"x"});
  ASSERT_TRUE(a.create_zone("B", {"src/"}, ZoneMode::Block));

  const zelk::Json st = a.get_status("A");
  EXPECT_EQ(st["session_id"], "A");
  ASSERT_EQ(st["own_claims"].size(), 2u);
  // Claims are listed in the order they were made, with the clock's value as their time.
  EXPECT_EQ(st["own_claims"][0], (zelk::Json{{"file", "src/a.rs"}, {"function", "parse"}, {"claimed_at", 10000}}));
  // The status takes records as they are, so the dead D is listed with B and C.
  EXPECT_EQ(st["other_sessions"].size(), 3u);
  // One collision per other record holding the function.
  ASSERT_EQ(st["collisions"].size(), 2u);
  // Keyed by holder, so the checks do not depend on the order of the collisions.
  std::map<std::string, zelk::Json> by;
  for (const auto& c : st["collisions"]) by[c["held_by_session"].get<std::string>()] = c;
  // Comparing the dumped text also fixes the order of the keys, which comparing parsed values
  // might not.
  EXPECT_EQ(zelk::json::dump(by["B"]),
            R"({"file":"src/a.rs","function":"parse","held_by_session":"B","held_by_agent":"codex",)"
            R"("held_by_worktree":"feat","held_by_branch":"topic","cross_worktree":true})");
  EXPECT_EQ(by["C"]["cross_worktree"], false) << "two sessions of the main checkout";
  EXPECT_EQ(st["total_active_sessions"], 4u) << "the dead record counts here";
  // The main checkout has no worktree name and shows as null.
  EXPECT_EQ(st["worktree"], nullptr);
  ASSERT_EQ(st["zones"].size(), 1u);
  EXPECT_EQ(st["zones"][0]["mode"], "Block");
  EXPECT_EQ(st["zones"][0]["patterns"], zelk::Json::array({"src/"}));

  const zelk::Json from_b = b.get_status("B");
  EXPECT_EQ(from_b["worktree"], "feat");
  EXPECT_EQ(from_b["collisions"].size(), 2u);
  // B sits in the linked checkout, A and C in the main one, so both collisions cross checkouts.
  for (const auto& c : from_b["collisions"]) EXPECT_EQ(c["cross_worktree"], true);

  const zelk::Json none = a.get_status("nobody");
  EXPECT_EQ(none["own_claims"], zelk::Json::array());
  EXPECT_EQ(none["collisions"], zelk::Json::array());
  // A session without a record is nobody's equal: all four records, the dead one included, are
  // others to it.
  EXPECT_EQ(none["other_sessions"].size(), 4u);
  EXPECT_EQ(none["worktree"], nullptr);

  EXPECT_EQ(a.list_agents().size(), 3u) << "the agents list cleans the dead record up first";
}

TEST(SentinelStatus, ReleasingOneFileKeepsTheOthersAndRecounts) {
  Plane p;
  auto s = p.main();
  s.claim_functions("A", "claude", 1, "src/a.rs", {"f"});
  s.claim_functions("A", "claude", 1, (p.repo.root() / "src/b.rs").string(), {"g"});
  s.claim_functions("B", "codex", 2, "src/a.rs", {"f"});
  // Both A and B hold f in src/a.rs; g in src/b.rs is held once.
  EXPECT_EQ(zelk_test::read_text(s.collisions_marker()), "1");
  p.secs = 10500;
  // The absolute path has to be made relative first, as the stored claim is "src/a.rs".
  s.release_file_claims("A", (p.repo.root() / "src/a.rs").string());
  auto rec = s.load_claims("A");
  ASSERT_TRUE(rec);
  ASSERT_EQ(rec->claims.size(), 1u);
  EXPECT_EQ(rec->claims[0].file_path, "src/b.rs");
  // A release is also a sign of life and moves the heartbeat to the current time.
  EXPECT_EQ(rec->last_heartbeat, 10500u);
  EXPECT_FALSE(stdfs::exists(s.collisions_marker()));
  // Releasing for an unknown session must not leave an empty record behind.
  s.release_file_claims("nobody", "src/a.rs");
  EXPECT_FALSE(stdfs::exists(s.claims_dir() / "nobody.json"));
}

TEST(SentinelMessages, ReadingMarksEveryMessageAndReturnsTheNewestFirst) {
  Plane p;
  auto s = p.main();
  s.claim_functions("me", "claude", 1, "__presence__", {});
  s.claim_functions("other", "codex", 2, "__presence__", {});
  s.ensure_dirs();
  // The file name is passed apart from the message, which carries its own id.
  auto write = [&](const std::string& file, SentinelMessage m) {
    zelk_test::write_text(s.messages_dir() / (file + ".json"), zelk::json::dump_pretty(to_json(m)));
  };
  // The times run from 101 to 105, so msg-5 is the newest.
  for (int i = 1; i <= 5; ++i)
    write("msg-" + std::to_string(i), {"msg-" + std::to_string(i), "other", "codex", {}, "m", std::uint64_t(100 + i),
                                       {"other"}, {}, {}, {}});
  write("msg-mine", {"msg-mine", "me", "claude", {}, "mine", 50, {"me"}, {}, {}, {}});
  // Time 200 would put this message first in the list if the addressee were not checked.
  write("msg-else", {"msg-else", "other", "codex", "someone", "not mine", 200, {"other"}, {}, {}, {}});

  // The limit cuts what is returned, not what is marked. The second value of each pair tells
  // whether the message was unread before this call.
  auto first = s.read_messages_as("me", std::nullopt, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].first.id, "msg-5");
  EXPECT_EQ(first[1].first.id, "msg-4");
  EXPECT_TRUE(first[0].second && first[1].second);
  EXPECT_EQ(first[0].first.read_by, (std::vector<std::string>{"other", "me"}));
  EXPECT_EQ(s.unread_count("me"), 0u) << "the three past the limit are marked too";
  EXPECT_EQ(zelk_test::read_text(s.unread_marker()), "1") << "only its own message still waits, for the other";

  auto second = s.read_messages_as("me", std::nullopt, 20);
  // The five messages from other and its own one make 6. All were read before, so none is fresh.
  ASSERT_EQ(second.size(), 6u) << "its own message is listed, the one for someone else is not";
  for (const auto& [m, fresh] : second) EXPECT_FALSE(fresh) << m.id;
  // Its time of 50 is the lowest, so it comes last.
  EXPECT_EQ(second.back().first.id, "msg-mine");
  // A limit of 0 returns nothing, even though msg-mine is addressed to everyone.
  EXPECT_TRUE(s.read_messages_as("other", std::nullopt, 0).empty());
}

TEST(SentinelMessages, AMarkGoesBackToTheFileTheMessageCameFrom) {
  // The id inside a message is the writer's word: one that reads as a path
  // must not steer where the mark is written.
  Plane p;
  auto s = p.main();
  s.ensure_dirs();
  SentinelMessage m{"../../escaped", "other", "codex", {}, "hi", 5, {"other"}, {}, {}, {}};
  zelk_test::write_text(s.messages_dir() / "msg-0000000a.json", zelk::json::dump_pretty(to_json(m)));
  auto read = s.read_messages_as("me", std::nullopt, 5);
  // The reader has no claims record here and still gets a message addressed to all.
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(read[0].second);
  EXPECT_FALSE(stdfs::exists(s.messages_dir() / "../../escaped.json"));
  // The mark must be in the file that was read, whatever id stands inside it.
  auto back = message_from_text(zelk_test::read_text(s.messages_dir() / "msg-0000000a.json"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->read_by, (std::vector<std::string>{"other", "me"}));
}

TEST(SentinelMessages, CleanupRemovesWhatIsMoreThanAnHourOld) {
  Plane p;
  auto s = p.main();
  s.ensure_dirs();
  // With the clock at 10000 the ages are 3,601, 3,600 and 0 seconds. Msg-3 lies 50 seconds ahead;
  // a plain unsigned subtraction would wrap to a huge age and remove it, yet it must stay.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"msg-0", 10000 - 3601}, {"msg-1", 10000 - 3600}, {"msg-2", 10000}, {"msg-3", 10050}};
  for (const auto& [id, ts] : cases)
    zelk_test::write_text(s.messages_dir() / (std::string(id) + ".json"),
                          zelk::json::dump_pretty(to_json(SentinelMessage{id, "x", "y", {}, "c", ts, {"x"}, {}, {}, {}})));
  EXPECT_EQ(s.cleanup_old_messages(), 1u);
  EXPECT_FALSE(stdfs::exists(s.messages_dir() / "msg-0.json"));
  EXPECT_TRUE(stdfs::exists(s.messages_dir() / "msg-1.json")) << "3,600 seconds is not more than an hour";
  // Msg-1, msg-2 and msg-3 are left.
  EXPECT_EQ(s.all_messages().size(), 3u);
}

}  // namespace
