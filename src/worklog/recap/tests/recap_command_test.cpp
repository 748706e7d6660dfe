// The recap command's own steps: the window and the view, the open paths of
// a porcelain status, the review runs of a window and the output forms.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "worklog/recap/command.hpp"
#include "zelk_test/support.hpp"

namespace rc = zelk::recap;
namespace stdfs = std::filesystem;

TEST(RecapCommand, OpenPathsOfPorcelain) {
  using namespace std::string_literals;
  // The s suffix keeps the whole literal; without it the string would end at the first NUL. A
  // rename or copy record is followed by a second field with the old path, so "old" and "c1" must
  // not be reported, and "ab" is too short to hold a path.
  const std::string z = " M a.txt\0R  new\0old\0?? dir/x y\0ab\0C  c2\0c1\0"s;
  EXPECT_EQ(rc::open_paths_of(z), (std::vector<std::string>{"a.txt", "new", "dir/x y", "c2"}));
}

TEST(RecapCommand, ReviewRunsOfTheWindow) {
  zelk_test::TempDir dir;
  const std::uint64_t t = 5'000;
  // Of the four findings only "high" and the one without a severity count as above advisory, so
  // letter case must not matter for the other two.
  zelk_test::write_file(dir / fmt::format("{}.json", t),
                        R"({"findings":[{"severity":"Advisory"},{"severity":"INFO"},{"severity":"high"},{}]})");
  // A leading plus is accepted, and a run without findings still counts. The next file has a good
  // name but cannot be parsed, so runs stays at 2.
  zelk_test::write_file(dir / fmt::format("+{}.json", t + 1), "{}");
  zelk_test::write_file(dir / fmt::format("{}.json", t + 2), "not json");
  // None of these may count: the first five names are not a plain number with .json, and the last
  // one, 15000, lies past the end at 5100.
  for (std::string name : {fmt::format("-{}.json", t), fmt::format("{}x.json", t), std::string(".json"),
                           std::string("+.json"), fmt::format("{}.JSON", t), fmt::format("{}.json", t + 10'000)})
    zelk_test::write_file(dir / name, "{}");
  const rc::Reviews r = rc::reviews_in(dir.path(), t, t + 100);
  EXPECT_EQ(r.runs, 2u);
  EXPECT_EQ(r.findings, 4u);
  EXPECT_EQ(r.above_advisory, 2u);
  EXPECT_EQ(rc::reviews_in(dir / "missing", 0, 1).runs, 0u);
}

TEST(RecapCommand, WindowViewAndClock) {
  zelk_test::GitRepo repo;
  zelk::repo::Context c;
  c.cwd = repo.root();
  // Only 1000 seconds after the epoch, less than the shortest window, so the start has to stop at
  // 0 instead of wrapping below it.
  c.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'000)); };
  rc::Options o;
  o.day = o.month = true;
  auto two = rc::run(o, c, zelk::why::history::no_histories(), {});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.err, "✗ pick one window, not 2 — `--day` and `--month` cannot both be the window\n");
  // Day and month are still set, so four flags are on; the message names the first two. With json
  // set the error goes to out.
  o.week = o.ninety = true;
  o.json = true;
  EXPECT_EQ(rc::run(o, c, zelk::why::history::no_histories(), {}).out,
            "{\"error\":\"pick one window, not 4 — `--day` and `--week` cannot both be the window\"}\n");

  rc::Options week;
  week.json = true;
  week.view = "SELF";
  auto ok = rc::run(week, c, zelk::why::history::no_histories(), {});
  ASSERT_EQ(ok.status, 0) << ok.err << ok.out;
  EXPECT_NE(ok.out.find("\"since\": 0,"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("\"until\": 1000,"), std::string::npos);
  EXPECT_NE(ok.out.find("\"view\": \"you\","), std::string::npos);
  // Neither a pipe nor --static: a terminal gets the coloured view.
  rc::Options plain;
  auto tty = rc::run(plain, c, zelk::why::history::no_histories(), {.is_terminal = true, .colour = true});
  EXPECT_NE(tty.out.find("\x1b["), std::string::npos);
  EXPECT_FALSE(tty.out.ends_with("\n\n"));
  // Colour is allowed here too, yet output that is not a terminal stays free of escape codes.
  auto piped = rc::run(plain, c, zelk::why::history::no_histories(), {.is_terminal = false, .colour = true});
  EXPECT_EQ(piped.out.find("\x1b["), std::string::npos);
}
