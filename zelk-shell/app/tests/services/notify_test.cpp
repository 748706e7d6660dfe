/*
 * Covers the path from a text with mentions to a delivered chat message. Handles are found in the
 * text, a channel name and a short title are built, and then notify sends one message per person,
 * item and reason, using a ledger file in the repository to remember what was sent. The tests
 * replace the delivery step with a callback that can record, refuse or delay, so they can compare
 * what was delivered with what the ledger holds.
 */
#include "notify/notify.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "zelk/fs.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell::notify {
namespace {

namespace stdfs = std::filesystem;
using zelk::Json;
using V = std::vector<std::string>;

TEST(Mentions, TheGrammarFindsHandlesAfterSpaceOrOpeningMarks) {
  struct Case {
    std::string text;
    V handles;
  };
  // Handles come back in lower case and once each, in order of first appearance. The character
  // before the @ decides whether it counts: a letter, even a non-ASCII one, or another @ rules it
  // out, while no-break and ideographic spaces count as space. A handle cannot begin with an
  // underscore or a hyphen. A full stop belongs to the handle, so "@ann." gives "ann.", but a
  // comma ends it.
  const Case cases[] = {
      {"@Ann then (@bob [@carol_x >@dave-1", {"ann", "bob", "carol_x", "dave-1"}},
      {"mail a@b.com, @@x, @_y @-z", {}},
      {"@ann @ANN @Ann", {"ann"}},
      {"hi @ann. and @ann2, done", {"ann.", "ann2"}},
      {"end @", {}},
      {"@ann@bob", {"ann"}},
      {"\xc2\xa0@nbsp \xe3\x80\x80@ideo", {"nbsp", "ideo"}},
      {"x\xc3\xa9@no", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(mentions::extract_mentions(c.text), c.handles) << c.text;
}

TEST(Mentions, ChannelsAndShortTitles) {
  // Both names are trimmed and put in lower case before they are compared, so a person writing to
  // themselves is recognised. Other pairs are sorted, which gives both people the same channel
  // whoever writes first.
  EXPECT_EQ(dm_channel(" Ann ", "ann"), "dm-self-ann");
  EXPECT_EQ(dm_channel("bob", "Ann"), "dm-ann--bob");
  EXPECT_EQ(dm_channel("ann", "bob"), "dm-ann--bob");
  EXPECT_EQ(dm_channel("ab", "a"), "dm-a--ab");
  // The limit is 56 characters after trimming, and a title of just that length is kept whole.
  const std::string exact(56, 'x');
  EXPECT_EQ(short_title("  " + exact + " "), exact);
  // This is 57 characters, so it is cut to 55, which leaves one trailing space. That space is
  // trimmed before the ellipsis goes on.
  EXPECT_EQ(short_title(std::string(54, 'y') + "  z"), std::string(54, 'y') + "\u2026");
  std::string wide;
  for (int i = 0; i < 60; ++i) wide += "\xc3\xa9";
  // Length is counted in characters, not bytes: 55 two-byte letters make 110 bytes, and the
  // ellipsis is the 56th character.
  EXPECT_EQ(short_title(wide), wide.substr(0, 110) + "\u2026");
}

class Notices : public ::testing::Test {
 protected:
  Notices() {
    context.home = dir.path();
    zelk_test::write_text(root / ".zelk" / "team" / "team.json",
                          R"({"members": [{"handle": "Ann"}, {"handle": "bob"}, {"handle": ""}, {"handle": "claude"}]})");
  }
  std::uint32_t send(const V& to, bool mentioned = true, const std::string& id = "T-1") {
    return notify(context, root, "Me", "Me Myself", to, ItemRef{"task", id, "Fix the build", "zelk://task/T-1"}, mentioned,
                  [this](const stdfs::path&, const ChatMessage& m) -> zelk::Result<void> {
                    // Refusing happens before the message is recorded, so delivered holds just
                    // what was accepted.
                    if (refuse) return zelk::fail("chat is down");
                    delivered.push_back(to_json(m));
                    return {};
                  });
  }
  zelk_test::TempDir dir;
  stdfs::path root = dir / "repo";
  zelk::repo::Context context;
  std::vector<Json> delivered;
  bool refuse = false;
};

TEST_F(Notices, OneNoticePerItemPersonAndReason) {
  // One of six targets gets a message. The sender is not told, claude is passed over although the
  // roster lists it, the empty name is dropped, the two spellings of ann count once, and carol is
  // not on the roster.
  EXPECT_EQ(send({"me", "claude", "", " ANN ", "ann", "carol"}), 1u);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["channel"], "dm-ann--me");
  EXPECT_EQ(delivered[0]["body"], "Mentioned you in Fix the build\nzelk://task/T-1");
  EXPECT_EQ(delivered[0]["mentions"], Json::array({"ann"}));
  EXPECT_EQ(delivered[0]["from_handle"], "me");
  EXPECT_EQ(send({"ann"}), 0u);
  // The reason is part of the ledger key, so an assignment is still sent after a mention of the
  // same item.
  EXPECT_EQ(send({"ann"}, false), 1u);
  EXPECT_EQ(delivered.back()["body"], "Assigned you Fix the build\nzelk://task/T-1");
  EXPECT_TRUE(ledger::already_sent(root, {"task", "T-1", "ann", "assigned"}));

  // A refused delivery records nothing, so a later call sends again.
  refuse = true;
  EXPECT_EQ(send({"bob"}), 0u);
  refuse = false;
  EXPECT_EQ(send({"bob"}), 1u);

  // Lines that are no row do not count as sent.
  zelk_test::write_text(ledger::ledger_path(root),
                        "not json\n{\"item_kind\":\"task\",\"item_id\":\"T-2\",\"target\":\"ann\",\"reason\":\"mentioned\"}\n");
  EXPECT_FALSE(ledger::already_sent(root, {"task", "T-2", "ann", "mentioned"}));
  EXPECT_EQ(send({"ann"}, true, "T-2"), 1u);
}

TEST_F(Notices, WithoutARosterNobodyIsToldAndNoLedgerIsMade) {
  stdfs::remove(root / ".zelk" / "team" / "team.json");
  EXPECT_EQ(send({"ann", "bob"}), 0u);
  EXPECT_FALSE(stdfs::exists(root / ".zelk" / "notifications"));
}

// A clone whose notifications folder is a link out of the repository: nothing
// is written there, and nothing is sent that could not be recorded.
TEST_F(Notices, ALedgerLinkOutOfTheRepositoryWritesNothingOutside) {
  const stdfs::path outside = dir / "outside";
  stdfs::create_directories(outside);
  stdfs::create_directories(root / ".zelk");
  stdfs::create_symlink(outside, root / ".zelk" / "notifications");
  // The record cannot be written through the link, so the delivery must not happen either;
  // otherwise each later call would send the notice again.
  EXPECT_EQ(send({"ann"}), 0u);
  EXPECT_TRUE(delivered.empty());
  EXPECT_TRUE(stdfs::is_empty(outside));
  EXPECT_FALSE(ledger::record(root, {"task", "T-1", "ann", "mentioned"}, 1));
  EXPECT_TRUE(stdfs::is_empty(outside));
}

// Processes notifying one person of one item at once: it is sent once.
TEST_F(Notices, ConcurrentNoticesAreSentOnce) {
  // The children do not share memory with the test, so they report deliveries through a file.
  const stdfs::path deliveries = dir / "deliveries.log";
  constexpr int kProcesses = 8;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // Each child runs the whole check, deliver and record cycle. The 200 ms delay keeps the
      // first delivery open while the others arrive, so they must wait for its result instead of
      // checking an empty ledger.
      notify(context, root, "me", "", {"ann"}, ItemRef{"task", "T-9", "t", "l"}, true,
             [&](const stdfs::path&, const ChatMessage& m) {
               // A delivery that takes a while, as a real one to the team's room does.
               ::poll(nullptr, 0, 200);
               return zelk::fs::append_line(deliveries, m.id);
             });
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t c : children) ASSERT_EQ(::waitpid(c, nullptr, 0), c);
  EXPECT_EQ(zelk::fs::read_lines(deliveries)->size(), 1u);
  EXPECT_EQ(zelk::fs::read_lines(ledger::ledger_path(root))->size(), 1u);
}

}  // namespace
}  // namespace zelk_shell::notify
