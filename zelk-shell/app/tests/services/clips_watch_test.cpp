/*
 * Checks which file names count as screenshots, then runs a real watcher on a temporary home and
 * follows one screenshot until it is a stored clip. The watcher reports through the Added sink,
 * which the test blocks on before it reads the clip list. The watched directory has to exist
 * before start is called.
 */
#include "clips_watch/clips_watch.hpp"

#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "cmd_clips/cmd_clips.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell::clips_watch {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

class Added final : public zelk_agents::EventSink {
 public:
  bool emit(const std::string& event, const zelk::Json& payload) override {
    std::lock_guard lock(mutex);
    // Only a clips:added event with a null payload is counted.
    if (event == "clips:added" && payload.is_null()) ++count;
    cv.notify_all();
    return true;
  }
  bool wait_for(int n) {
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping, so an event that came before the call is not
    // missed. The minute is only an upper bound.
    return cv.wait_for(lock, 60s, [&] { return count >= n; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
};

TEST(Screenshots, NamesThatCount) {
  for (const char* p : {"/d/Screenshot from today.PNG", "/d/Screen Shot 1.jpeg", "/d/screenshot_2.jpg"}) EXPECT_TRUE(is_screenshot(p)) << p;
  // Refused: a prefix that is not at the start, other extensions, a trailing slash and a byte that
  // is not valid UTF-8.
  for (const char* p : {"/d/my screenshot.png", "/d/Screenshot.gif", "/d/ScreenShot.webp", "/d/screenshot.png/", "/d/screenshot\xff.png"})
    EXPECT_FALSE(is_screenshot(p)) << p;
}

TEST(Screenshots, ANewScreenshotBecomesOneClip) {
  zelk_test::TempDir home;
  zelk::repo::Context context;
  context.home = home.path();
  EXPECT_EQ(candidate_dirs(context), std::vector<stdfs::path>{home / "Desktop"});
  std::vector<std::string> logs;
  Options o;
  o.log = [&](const std::string& l) { logs.push_back(l); };
  auto sink = std::make_shared<Added>();
  EXPECT_FALSE(start(context, sink, o));  // nothing there to watch
  stdfs::create_directories(home / "Pictures" / "Screenshots");
  auto watcher = start(context, sink, o);
  ASSERT_TRUE(watcher);
  // The start that found nothing logged nothing.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], "clips-watch: monitoring 1 dir(s) for screenshots");

  // Written in several steps, and a file that is no screenshot first.
  std::ofstream(home / "Pictures" / "Screenshots" / "notes.png") << "x";
  {
    std::ofstream shot(home / "Pictures" / "Screenshots" / "Screenshot 1.png");
    shot << "part one";
    shot.flush();
    shot << " and two";
  }
  ASSERT_TRUE(sink->wait_for(1));
  watcher.reset();  // its thread has ended: every event it would send is in
  // Neither notes.png nor the second write to the screenshot produced another event.
  EXPECT_EQ(sink->count, 1);
  auto clips = cmd_clips::list(context);
  ASSERT_EQ(clips->size(), 1u);
  EXPECT_EQ((*clips)[0]["name"], "Screenshot_1.png");
}

}  // namespace
}  // namespace zelk_shell::clips_watch
