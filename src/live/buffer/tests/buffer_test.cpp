/*
 * Checks the live event buffer and the dirty-function marks against real files in a temporary
 * directory made afresh by each test that needs one. Events go in through append or as
 * hand-written lines, come out through take and finish or through drain, and are compared by their
 * ids. The tests pin down what must survive an interrupted or refused sending pass, in which order
 * events come back, and that appending threads beside a sender neither lose nor repeat an event.
 * The last test fixes the edges of the 30-second window by passing the clock in as a number.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "live/buffer/buffer.hpp"
#include "zelk/uuid.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace buffer = zelk::buffer;
namespace stdfs = std::filesystem;

// All fields but the id and the changes are fixed, and the exact JSON expected in the first test
// repeats these values, so changing one here breaks that text.
buffer::LiveEvent event(const std::string& id, std::vector<buffer::FunctionChange> changes = {}) {
  buffer::LiveEvent e;
  e.event_id = id;
  e.timestamp = 1700000000000;
  e.user = "ana";
  e.branch = "main";
  e.repo = "acme/widgets";
  e.file_path = "src/a.rs";
  e.changes = std::move(changes);
  return e;
}

// Keeps the order of the events, so comparing the result checks file order as well as content.
std::vector<std::string> ids(const std::vector<buffer::LiveEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.event_id);
  return out;
}

TEST(LiveEventRecord, WritesKeysInOrderAndReadsBack) {
  // Of the absent optionals, old_hash is still written as null, while the two around the rationale
  // leave no key at all.
  buffer::FunctionChange added{"parse", "function_item", buffer::ChangeType::added, std::nullopt, "h2", {"lex"},
                               std::nullopt, std::string("why"), std::nullopt};
  const auto e = event("e-1", {added});
  EXPECT_EQ(zelk::live_events::to_line(e),
            R"({"event_id":"e-1","timestamp":1700000000000,"user":"ana","branch":"main","repo":"acme/widgets",)"
            R"("file_path":"src/a.rs","changes":[{"name":"parse","kind":"function_item","change_type":"added",)"
            R"("old_hash":null,"new_hash":"h2","dependencies":["lex"],"rationale":"why"}]})");
  auto back = zelk::live_events::parse_event(zelk::live_events::to_line(e));
  ASSERT_TRUE(back) << back.error().message;
  // Comparing the written lines covers each field that is written without needing equality on the
  // record itself.
  EXPECT_EQ(zelk::live_events::to_line(*back), zelk::live_events::to_line(e));
  EXPECT_TRUE(zelk::live_events::parse_event(zelk::live_events::to_line(event("empty"))));
  EXPECT_TRUE(zelk::uuid::is_valid(buffer::new_event_id()));
}

TEST(LiveEventBuffer, TakesReadableLinesAndCountsNonEmptyOnes) {
  zelk_test::TempDir dir;
  EXPECT_EQ(buffer::count(dir.path()), 0u);
  auto nothing = buffer::take(dir.path());
  EXPECT_TRUE(nothing.events.empty());
  EXPECT_FALSE(nothing.aside);
  // Looking at an empty checkout, by count or by take, must not create the directory.
  EXPECT_FALSE(stdfs::exists(dir / ".zelk"));

  const std::string good = zelk::live_events::to_line(event("a"));
  // Valid JSON with an unknown change type. The 7 is the length of "added" with its quotes, and
  // neither the name nor the kind contains that text, so the change type is what gets replaced.
  std::string bad = zelk::live_events::to_line(event("b", {{"f", "k", buffer::ChangeType::added, {}, {}, {}, {}, {}, {}}}));
  bad.replace(bad.find("\"added\""), 7, "\"renamed\"");
  zelk_test::write_file(dir / ".zelk/live/events.jsonl", good + "\r\n\n   \n" + bad + "\n" +
                                                             zelk::live_events::to_line(event("c")) + "\r\n");
  // Four lines count: a, the one of three spaces, the unreadable b, and c. The wholly empty line
  // does not.
  EXPECT_EQ(buffer::count(dir.path()), 4u);
  auto taken = buffer::take(dir.path());
  EXPECT_EQ(ids(taken.events), (std::vector<std::string>{"a", "c"}));
  // Finishing removes the unreadable lines along with the delivered ones, so the count falls from
  // 4 to 0.
  ASSERT_TRUE(buffer::finish(taken));
  EXPECT_EQ(buffer::count(dir.path()), 0u);
  EXPECT_TRUE(buffer::take(dir.path()).events.empty());
}

TEST(LiveEventBuffer, EventsTakenButNotFinishedAreSentAgainFirst) {
  zelk_test::TempDir dir;
  ASSERT_TRUE(buffer::append(dir.path(), event("old-1")));
  ASSERT_TRUE(buffer::append(dir.path(), event("old-2")));
  auto killed = buffer::take(dir.path());  // the sender dies before it finishes
  EXPECT_EQ(ids(killed.events), (std::vector<std::string>{"old-1", "old-2"}));
  ASSERT_TRUE(buffer::append(dir.path(), event("new-1")));
  // Two events wait in the aside file and one in the new buffer.
  EXPECT_EQ(buffer::count(dir.path()), 3u);

  // An aside file is taken alone: new-1 stays in the buffer until a later take, which keeps the
  // older events ahead of it.
  auto again = buffer::take(dir.path());
  EXPECT_EQ(ids(again.events), (std::vector<std::string>{"old-1", "old-2"}));
  ASSERT_TRUE(buffer::finish(again));
  auto next = buffer::take(dir.path());
  EXPECT_EQ(ids(next.events), (std::vector<std::string>{"new-1"}));
  ASSERT_TRUE(buffer::finish(next));
  EXPECT_EQ(buffer::count(dir.path()), 0u);

  // A torn last line (a writer killed mid-append) is skipped, the others kept.
  zelk_test::write_file(dir / ".zelk/live/events.jsonl",
                        zelk::live_events::to_line(event("whole")) + "\n{\"event_id\":");
  EXPECT_EQ(ids(buffer::take(dir.path()).events), (std::vector<std::string>{"whole"}));
}

TEST(LiveEventBuffer, APassThatCannotDeliverKeepsItsEvents) {
  zelk_test::TempDir dir;
  ASSERT_TRUE(buffer::append(dir.path(), event("e1")));
  int calls = 0;
  auto refused = buffer::drain(dir.path(), [&](const std::vector<buffer::LiveEvent>&) {
    ++calls;
    return false;
  });
  // A deliver that answers false makes the pass itself a failure, and e1 stays in the aside file.
  EXPECT_FALSE(refused);
  // Lands in a new buffer beside the aside file, so the next pass hands over e1 alone and the one
  // after it e2.
  ASSERT_TRUE(buffer::append(dir.path(), event("e2")));
  std::vector<std::string> delivered;
  auto first = buffer::drain(dir.path(), [&](const std::vector<buffer::LiveEvent>& events) {
    for (const auto& e : events) delivered.push_back(e.event_id);
    return true;
  });
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);
  EXPECT_EQ(delivered, (std::vector<std::string>{"e1"}));
  auto second = buffer::drain(dir.path(), [&](const std::vector<buffer::LiveEvent>& events) {
    for (const auto& e : events) delivered.push_back(e.event_id);
    return true;
  });
  ASSERT_TRUE(second);
  EXPECT_EQ(delivered, (std::vector<std::string>{"e1", "e2"}));
  auto idle = buffer::drain(dir.path(), [&](const std::vector<buffer::LiveEvent>&) {
    ++calls;
    return true;
  });
  EXPECT_EQ(*idle, 0u);
  // The single call is the refused pass at the start; the two delivering passes do not touch the
  // counter.
  EXPECT_EQ(calls, 1) << "an empty buffer calls nothing";
}

TEST(LiveEventBuffer, AppendersBesideASenderLoseNothing) {
  zelk_test::TempDir dir;
  constexpr int kWriters = 16;
  constexpr int kEach = 40;
  std::atomic<int> done{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        // Ids such as "3-17" are unique across writers, so a repeated id can only mean an event
        // taken twice.
        EXPECT_TRUE(buffer::append(dir.path(), event(std::to_string(w) + "-" + std::to_string(i))));
      }
      // Counted after the writer's last append, so once done reaches 16 no append is still to
      // come.
      ++done;
    });
  }
  // A multiset keeps repeats: its size shows losses, and comparing it with a plain set shows
  // doubles. Only the main thread touches it, so it needs no lock.
  std::multiset<std::string> seen;
  auto drain_once = [&] {
    auto taken = buffer::take(dir.path());
    for (auto& e : taken.events) seen.insert(e.event_id);
    ASSERT_TRUE(buffer::finish(taken));
  };
  while (done.load() < kWriters) drain_once();
  for (auto& t : writers) t.join();
  // Events appended after the loop's last take are still in the buffer. One more pass is enough,
  // as each earlier pass finished its aside file. The total must be 16 * 40 = 640.
  drain_once();
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kEach));
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size()) << "an event was sent twice";
}

TEST(DirtyFunctions, ThirtySecondsAndOnlyAddedOrModified) {
  zelk_test::TempDir dir;
  using CT = buffer::ChangeType;
  std::vector<buffer::FunctionChange> changes = {{"a", "f", CT::added, {}, {}, {}, {}, {}, {}},
                                                 {"m", "f", CT::modified, {}, {}, {}, {}, {}, {}},
                                                 {"d", "f", CT::deleted, {}, {}, {}, {}, {}, {}}};
  ASSERT_TRUE(buffer::mark_dirty(dir.path(), "src/x.rs", changes, 1000));
  // Marked at 1000, so the age is 29 seconds here and 30 on the next line, where the mark no
  // longer counts.
  EXPECT_TRUE(buffer::is_dirty(dir.path(), "src/x.rs", "a", 1029));
  EXPECT_FALSE(buffer::is_dirty(dir.path(), "src/x.rs", "a", 1030));
  // The age would be 500 - 1000, which wraps to a huge number in unsigned arithmetic, so a later
  // mark has to be handled apart.
  EXPECT_TRUE(buffer::is_dirty(dir.path(), "src/x.rs", "m", 500)) << "a mark in the future counts as now";
  EXPECT_FALSE(buffer::is_dirty(dir.path(), "src/x.rs", "d", 1000));
  EXPECT_EQ(buffer::load_dirty(dir.path()).count("src/x.rs::d"), 0u);

  // At 1040 the marks of src/x.rs are 40 seconds old and go, although this call is about another
  // file.
  ASSERT_TRUE(buffer::mark_dirty(dir.path(), "src/y.rs", {changes[0]}, 1040));
  const auto map = buffer::load_dirty(dir.path());
  EXPECT_EQ(map, (buffer::DirtyMap{{"src/y.rs::a", 1040}})) << "stale marks are dropped at the next marking";

  // A value that is not an unsigned integer makes the whole map read as empty, and the next
  // marking starts over from there instead of failing.
  zelk_test::write_file(dir / ".zelk/live/dirty_functions.json", R"({"src/y.rs::a":"soon"})");
  EXPECT_TRUE(buffer::load_dirty(dir.path()).empty());
  ASSERT_TRUE(buffer::mark_dirty(dir.path(), "src/z.rs", {changes[1]}, 2000));
  EXPECT_EQ(buffer::load_dirty(dir.path()), (buffer::DirtyMap{{"src/z.rs::m", 2000}}));
}

}  // namespace
