// The activity feed: its line format, the tail that survives bad lines, the
// relative times of its listing and the `zelk activity` body.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "session/activity_feed/activity_feed.hpp"
#include "zelk/repo.hpp"
#include "zelk_test/support.hpp"

namespace zelk::activity_feed {
namespace {

namespace stdfs = std::filesystem;

constexpr std::int64_t kNow = 1935817689;  // 2031-05-06T07:08:09Z

TEST(ActivityFeed, RelativeTimes) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "just now"},         {59, "just now"},     {60, "1m"},       {3599, "59m"},
      {3600, "1h"},            {86399, "23h"},       {86400, "1d"},    {2591999, "29d"},
      {2592000, "2031-04-06"}, {-1, "just now"},     {-86400 * 400, "just now"},
      {kNow + 1, "1969-12-31"},
  };
  for (const auto& [ago, want] : cases) EXPECT_EQ(format_relative_seconds(kNow - ago, kNow), want) << ago;
  // A time so old the difference overflows has no date: today's stands in.
  EXPECT_EQ(format_relative_seconds(std::numeric_limits<std::int64_t>::min(), kNow), "2031-05-06");
  EXPECT_EQ(format_relative_seconds(std::numeric_limits<std::int64_t>::max(), kNow), "just now");
}

TEST(ActivityFeed, EventLinesReadAndWrite) {
  ActivityEvent bare{5, "ada", "claimed", "T-1", std::nullopt, std::nullopt};
  EXPECT_EQ(event_text(bare), R"({"at":5,"actor":"ada","verb":"claimed","target":"T-1"})");
  ActivityEvent full{5, "ada", "claimed", "T-1", "why", "https://x"};
  EXPECT_EQ(event_text(full), R"({"at":5,"actor":"ada","verb":"claimed","target":"T-1","summary":"why","link":"https://x"})");
  EXPECT_EQ(read_event(R"({"link":null,"target":"T-1","x":[1],"verb":"claimed","summary":null,"actor":"ada","at":5})"),
            bare);
  for (std::string bad : {R"({"at":"5","actor":"a","verb":"v","target":"t"})", R"({"at":5,"actor":"a","target":"t"})",
                          R"({"at":5,"actor":"a","verb":"v","verb":"w","target":"t"})",
                          R"({"at":5,"actor":"a","verb":"v","target":"t"} x)", "[]"})
    EXPECT_FALSE(read_event(bad)) << bad;
}

TEST(ActivityFeed, TailSkipsWhatIsNoEvent) {
  zelk_test::TempDir dir;
  const ActivityStore store(dir.path() / ".zelk" / "activity.jsonl");
  EXPECT_TRUE(store.tail(30).empty());
  EXPECT_FALSE(stdfs::exists(store.file())) << "reading creates nothing";
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(store.emit({i, "ada", "v", std::to_string(i), std::nullopt, std::nullopt}));
  auto tail = store.tail(30);
  ASSERT_EQ(tail.size(), 30u);
  EXPECT_EQ(tail.front().at, 39);
  EXPECT_EQ(tail.back().at, 10);
  EXPECT_TRUE(store.tail(0).empty());

  zelk_test::write_file(store.file(), std::string(R"({"at":1,"actor":"a","verb":"v","target":"t"})") + "\n\n   \n" +
                                          R"({"other":"json"})" + "\n" + R"({"at":"2","actor":"a","verb":"v","target":"t"})" +
                                          "\n" + R"({"at":3,"actor":"a","verb":"v","target":"t"})" + "\n" +
                                          R"({"at":4,"actor":"a","ve)");
  tail = store.tail(30);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].at, 3);
  EXPECT_EQ(tail[1].at, 1);
  // The next event starts a line of its own after the torn one.
  ASSERT_TRUE(store.emit({9, "a", "v", "t", std::nullopt, std::nullopt}));
  EXPECT_EQ(store.tail(1).front().at, 9);
}

TEST(ActivityFeed, QuickNeverFails) {
  zelk_test::TempDir dir;
  stdfs::create_directories(dir.path() / "ro");
  ::chmod((dir.path() / "ro").c_str(), 0500);
  const ActivityStore store(dir.path() / "ro" / ".zelk" / "activity.jsonl");
  store.quick("a", "v", "t", std::nullopt, 1);  // nothing to check but that it returns
  ::chmod((dir.path() / "ro").c_str(), 0700);
}

struct Ran {
  std::string out;
  Result<void> done;
};

Ran run(const repo::Context& context, const ActivitySubcommands& command, bool colour = false) {
  std::ostringstream out;
  auto done = handle_activity_command(context, command, out, colour);
  return {out.str(), done};
}

TEST(ActivityFeed, TailAndEmitCommands) {
  zelk_test::GitRepo repo;
  repo.git({"config", "user.name", "Test User"});
  stdfs::create_directories(repo.root() / "sub");
  repo::Context context = repo::Context::at(repo.root() / "sub");
  context.root = repo.root();
  context.home = repo.home();
  context.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
  EXPECT_EQ(run(context, Tail{}).out, "No activity yet.\n");
  EXPECT_EQ(run(context, Tail{.n = 5, .json = true}).out, "[]\n");

  Ran emitted = run(context, Emit{"snapshot", "src/a.rs", "before", "bot", false});
  ASSERT_TRUE(emitted.done) << emitted.done.error().message;
  EXPECT_EQ(emitted.out, "✓ emitted\n");
  EXPECT_TRUE(stdfs::exists(repo.root() / ".zelk" / "activity.jsonl")) << "the repository's feed, not the directory's";
  EXPECT_FALSE(stdfs::exists(repo.root() / "sub" / ".zelk"));
  Ran as_json = run(context, Emit{"review", "T-1", std::nullopt, std::nullopt, true});
  EXPECT_EQ(as_json.out, R"({"at":1935817689,"actor":"Test User","verb":"review","target":"T-1"})"
                         "\n")
      << "without --actor: the git user";
  context.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow + 120)); };
  EXPECT_EQ(run(context, Tail{}).out, "  2m Test User review T-1 \n  2m bot snapshot src/a.rs before\n");
  EXPECT_EQ(run(context, Tail{.n = 1}, true).out,
            "  \x1b[2m2m\x1b[0m \x1b[36mTest User\x1b[0m \x1b[33mreview\x1b[0m \x1b[1mT-1\x1b[0m \n");
  EXPECT_EQ(run(context, Tail{.n = 1, .json = true}).out,
            R"([{"at":1935817689,"actor":"Test User","verb":"review","target":"T-1"}])"
            "\n");
}

}  // namespace
}  // namespace zelk::activity_feed
