/*
 * Checks how queued entries are read, written, ordered, evicted and removed, using real files in a
 * temporary directory for each queue test. Entries get there either through enqueue or as text
 * written straight into `.zelk/outbox`, which allows broken, oversized or unknown ones. Listing is
 * itself a step that changes the folder, since it deletes files that do not parse, so checks on
 * what exists depend on whether it ran before. The parsing tests need no folder and work on
 * strings alone.
 */
#include "signed/outbox/outbox.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "zelk_test/support.hpp"

namespace zelk::outbox {
namespace {

namespace stdfs = std::filesystem;

TEST(OutboxEntry, ReadsObjectsAndArraysAndNamesWhatIsMissing) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // In an array the place decides the field: ["event",{},5,2,9] is created at 5, with 2 attempts,
  // the last at 9. Each text that reads holds the creation time 5, so the loop can check them all
  // alike.
  const std::vector<Case> cases = {
      {R"({"kind":"event","body":{},"created_ms":5})", ""},
      {R"(["event",{},5])", ""},
      {R"(["event",{},5,2,9])", ""},
      {R"({"kind":"event","created_ms":5})", "missing field `body`"},
      {R"({"kind":"event","body":1,"body":2,"created_ms":5})", "duplicate field `body`"},
      {R"(["event",{}])", "invalid length 2, expected 3 to 5 elements"},
  };
  for (const auto& c : cases) {
    auto entry = Entry::parse(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(entry) << c.text << ": " << entry.error().message;
      EXPECT_TRUE(entry->created_ms == 5u);
    } else {
      ASSERT_FALSE(entry) << c.text;
      EXPECT_EQ(entry.error().message, c.error);
    }
  }
  // Only kind, body and created_ms are required; the two attempt fields start at 0 when left out.
  auto defaults = Entry::parse(R"({"kind":"event","body":{},"created_ms":5})");
  EXPECT_EQ(defaults->attempts, 0u);
  EXPECT_TRUE(defaults->last_attempt_ms == 0u);
}

TEST(OutboxList, OldestFirstSkippingTemporariesAndRemovingBrokenFiles) {
  zelk_test::TempDir dir;
  // The later entry is queued first, so the order found below must come from created_ms and not
  // from the order of writing.
  auto a = enqueue(dir.path(), OutboxKind::intent, Json{{"n", 1}}, 200);
  auto b = enqueue(dir.path(), OutboxKind::event, Json{{"n", 2}}, 100);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->filename().string().starts_with("200-intent-"));
  // 11 characters of prefix, 32 hex digits and the 5 of ".json" make 48.
  EXPECT_EQ(a->filename().string().size(), std::string("200-intent-").size() + 32 + 5);
  const stdfs::path box = dir / ".zelk" / "outbox";
  // Both temporaries hold a valid entry with the time 1, which would sort first if read. Only
  // their names keep them out of the list.
  zelk_test::write_file(box / ".tmp-300-event-x.json", R"({"kind":"event","body":{},"created_ms":1})");
  zelk_test::write_file(box / "300-event-y.json.tmp", R"({"kind":"event","body":{},"created_ms":1})");
  // "events" is no kind but the text is a whole entry, so it is listed, and first because of its
  // time 50. The next file lacks its body and is deleted.
  zelk_test::write_file(box / "50-events-z.json", R"({"kind":"events","body":{},"created_ms":50})");
  zelk_test::write_file(box / "60-event-broken.json", R"({"kind":"event","created_ms":60})");

  const auto all = list(dir.path());
  std::vector<std::string> kinds;
  for (const auto& e : all) kinds.push_back(e.entry.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"events", "event", "intent"}));
  EXPECT_FALSE(stdfs::exists(box / "60-event-broken.json"));
  EXPECT_EQ(list(dir.path(), OutboxKind::intent).size(), 1u);
  // The file holds all five fields in this order, the zeros included, so an entry never tried has
  // the same shape as one that failed.
  EXPECT_EQ(zelk_test::read_text(*a), json::dump_pretty(Json{{"kind", "intent"},
                                                               {"body", {{"n", 1}}},
                                                               {"created_ms", 200},
                                                               {"attempts", 0},
                                                               {"last_attempt_ms", 0}}));
}

TEST(OutboxEntry, TimesAreReadAsUnsigned128BitNumbers) {
  // 2^64 + 5 and 2^128 - 1 read; 2^128, fractions, exponents and negatives do not.
  struct Case {
    std::string created;
    bool reads;
  };
  // The first value cut to 64 bits would be 5, and the second is the largest that fits 128 bits. A
  // fraction or exponent is refused even where the value is a whole number, as in 1e20, because
  // times are kept as exact integers.
  const std::vector<Case> cases = {
      {"18446744073709551621", true},
      {"340282366920938463463374607431768211455", true},
      {"340282366920938463463374607431768211456", false},
      {"18446744073709551621.0", false},
      {"1e20", false},
      {"-1", false},
      {"1.5", false},
  };
  for (const Case& c : cases) {
    // Pretty text on several lines, as the queue's files are.
    const std::string text = "{\n  \"kind\": \"event\",\n  \"body\": {},\n  \"created_ms\": " + c.created +
                             ",\n  \"attempts\": 1,\n  \"last_attempt_ms\": " + c.created + "\n}";
    auto entry = Entry::parse(text);
    ASSERT_EQ(entry.has_value(), c.reads) << c.created;
    if (!c.reads) continue;
    EXPECT_EQ(millis_text(entry->created_ms), c.created);
    EXPECT_EQ(millis_text(entry->last_attempt_ms), c.created);
    // The text above follows the layout of to_text, key order and two-space indent included, so
    // any digit lost on the way would show.
    EXPECT_EQ(entry->to_text(), text) << "written back exactly";
  }
}

// The time is 2^64 + 5. Cut to 64 bits it would be 5 and sort before the intent at 100; refused,
// its file would be deleted by the listing.
TEST(OutboxList, AnEntryWithTimesBeyond64BitsIsListedNotDeleted) {
  zelk_test::TempDir dir;
  const stdfs::path box = dir / ".zelk" / "outbox";
  const stdfs::path big = box / "18446744073709551621-event-a.json";
  zelk_test::write_file(big, R"({"kind":"event","body":{"n":1},"created_ms":18446744073709551621,"attempts":2})");
  auto small = enqueue(dir.path(), OutboxKind::intent, Json{{"n", 2}}, 100);
  ASSERT_TRUE(small);
  const auto all = list(dir.path());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].entry.kind, "intent");
  EXPECT_EQ(all[1].entry.kind, "event") << "the later time sorts last";
  EXPECT_EQ(all[1].entry.attempts, 2u);
  EXPECT_TRUE(stdfs::exists(big));
}

TEST(OutboxQueue, AFullOutboxDropsTheOldestEntryThatMayGoFirst) {
  // 10,000 queued: the oldest is an intent, then an unknown kind and an event,
  // then sync pushes. The event goes first; with only kinds that must stay,
  // the oldest of all.
  zelk_test::TempDir dir;
  const stdfs::path box = dir / ".zelk" / "outbox";
  stdfs::create_directories(box);
  auto put = [&](std::uint64_t ms, const std::string& kind) {
    std::ofstream(box / (std::to_string(ms) + "-" + kind + "-x.json"))
        << R"({"kind":")" << kind << R"(","body":{},"created_ms":)" << ms << "}";
  };
  put(1, "intent");
  put(2, "events");
  put(3, "event");
  // Times 4 to 10000 give 9,997 sync pushes, which with the three entries above fill the outbox to
  // exactly kCapacity.
  for (std::uint64_t ms = 4; ms < 4 + kCapacity - 3; ++ms) put(ms, "sync_push");
  auto files = [&] {
    // Every name in the folder counts here, so a temporary left by enqueue would break the totals
    // too.
    return static_cast<std::size_t>(std::distance(stdfs::directory_iterator(box), stdfs::directory_iterator()));
  };
  ASSERT_EQ(files(), kCapacity);

  // The intent at 1 is of a kind that is spared and "events" at 2 is no known kind, so the event
  // at 3 is the oldest that may go. One out and one in keeps the total at kCapacity.
  ASSERT_TRUE(enqueue(dir.path(), OutboxKind::resolve, Json::object(), 20000));
  EXPECT_FALSE(stdfs::exists(box / "3-event-x.json"));
  EXPECT_EQ(files(), kCapacity);
  // Now only intent, sync_push, resolve and the unknown kind are left, so none qualifies to go
  // first. The fallback takes the oldest of all, the intent at 1, and "events" at 2 stays.
  ASSERT_TRUE(enqueue(dir.path(), OutboxKind::intent, Json::object(), 20001));
  EXPECT_FALSE(stdfs::exists(box / "1-intent-x.json"));
  EXPECT_TRUE(stdfs::exists(box / "2-events-x.json"));
  EXPECT_EQ(files(), kCapacity);
}

}  // namespace
}  // namespace zelk::outbox

// A failed attempt is counted on the stored entry, which stays readable and
// listed; the count stops at the largest 32-bit value; removal is idempotent.
TEST(OutboxQueue, FailedAttemptsAreCountedAndRemovalIsIdempotent) {
  zelk_test::TempDir dir;
  auto path = zelk::outbox::enqueue(dir.path(), zelk::outbox::OutboxKind::event, zelk::Json{{"a", 1}}, 1000);
  ASSERT_TRUE(path);
  EXPECT_EQ(zelk::outbox::bump_attempt(*path, 2000).value(), 1u);
  EXPECT_EQ(zelk::outbox::bump_attempt(*path, 3000).value(), 2u);
  auto listed = zelk::outbox::list(dir.path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].entry.attempts, 2u);
  EXPECT_TRUE(listed[0].entry.last_attempt_ms == 3000);
  // A bump leaves the creation time alone, so a failed entry keeps its place in the queue.
  EXPECT_TRUE(listed[0].entry.created_ms == 1000);
  EXPECT_EQ(listed[0].entry.body, (zelk::Json{{"a", 1}}));
  EXPECT_FALSE(std::filesystem::exists(path->string() + ".tmp"));

  // Starts the same file again at the largest count, where a further failure must give the same
  // number and not 0.
  zelk_test::write_text(*path, R"({"kind":"event","body":{},"created_ms":1,"attempts":4294967295})");
  EXPECT_EQ(zelk::outbox::bump_attempt(*path, 5).value(), 4294967295u);

  EXPECT_TRUE(zelk::outbox::ack(*path));
  EXPECT_TRUE(zelk::outbox::ack(*path)) << "an entry already gone counts as removed";
  // The bump has to read the entry before it writes, so a removed entry gives an error and no new
  // file appears.
  EXPECT_FALSE(zelk::outbox::bump_attempt(*path, 6)) << "a gone entry is not written back";
  EXPECT_FALSE(std::filesystem::exists(*path));
}
