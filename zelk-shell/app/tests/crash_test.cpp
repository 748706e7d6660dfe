/*
 * Exercises crash records on disk, from writing one to listing, reading and clearing them, and the
 * search for the session that was active. Each fixture has its own temporary home and derives the
 * crash directory from it, so the tests do not see one another's files. The file name carries the
 * time in milliseconds: record makes it from the clock value passed in, and clear compares that
 * number with its cut-off.
 */
#include "crash/crash.hpp"

#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "zelk_test/support.hpp"

namespace zelk_shell::crash {
namespace {

namespace stdfs = std::filesystem;
using zelk::Json;
using namespace std::chrono_literals;

// The 123 ms show that the name keeps milliseconds: the file becomes 1700000000123.json.
const auto kNow = std::chrono::system_clock::time_point(1'700'000'000'123ms);

Fault fault() { return Fault{"boom", "src/x.cpp:10:5", std::nullopt, "0# main\n"}; }

// Sets access and modification time to a whole second, so that which file is newest does not
// depend on how fast the test wrote them.
void set_mtime(const stdfs::path& p, long seconds) {
  timeval tv[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

class Crash : public ::testing::Test {
 protected:
  zelk_test::TempDir home;
  stdfs::path dir() const { return crashes_dir(home.path()); }
};

TEST_F(Crash, ARecordIsOnePrettyFileNamedByItsMillisecond) {
  auto file = record(home.path(), fault(), kNow);
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(*file, dir() / "1700000000123.json");
  const std::string text = zelk_test::read_text(*file);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text,
            "{\n  \"timestamp_ms\": 1700000000123,\n  \"panic_message\": \"boom\",\n  \"location\": \"src/x.cpp:10:5\",\n"
            "  \"thread\": null,\n  \"backtrace\": \"0# main\\n\",\n  \"app_version\": \"0.19.55\",\n"
            "  \"last_active_session\": null\n}");
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  // The mask 0777 drops the file-type bits from st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(crashes_dir(std::nullopt), stdfs::path("/tmp/.zelk/zelk-shell-crashes"));
}

TEST_F(Crash, ALinkInPlaceOfTheDirectoryIsRefused) {
  zelk_test::TempDir elsewhere;
  stdfs::create_directories(home.path() / ".zelk");
  stdfs::create_directory_symlink(elsewhere.path(), dir());
  auto file = record(home.path(), fault(), kNow);
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().message.find("symbolic link"), std::string::npos);
  // Nothing may be written through the link before the refusal.
  EXPECT_TRUE(stdfs::is_empty(elsewhere.path()));
}

TEST_F(Crash, TheActiveSessionIsTheNewestSessionFile) {
  const auto sessions = home.path() / ".zelk" / "derudur-sessions";
  // 25 entries go in and 6 to 25 come back: the last 20 are kept.
  Json ribbon = Json::array();
  for (int i = 1; i <= 25; ++i) ribbon.push_back(i);
  zelk_test::write_text(sessions / "old.json", R"({"id":"old"})");
  zelk_test::write_text(sessions / "new.json", Json{{"id", "new"}, {"objective", 3}, {"ribbon", ribbon}}.dump());
  zelk_test::write_text(sessions / "newest.txt", R"({"id":"txt"})");
  set_mtime(sessions / "old.json", 10);
  set_mtime(sessions / "new.json", 12);
  set_mtime(sessions / "newest.txt", 99);
  Json s = find_active_session(home.path());
  Json last = Json::array();
  for (int i = 6; i <= 25; ++i) last.push_back(i);
  // The objective is a number and the status is absent; both come back as empty text.
  EXPECT_EQ(s, (Json{{"id", "new"}, {"objective", ""}, {"status", ""}, {"last_ribbon", last}}));
  // The newest file without a string id gives none; older files do not stand in.
  zelk_test::write_text(sessions / "broken.json", R"({"id":7})");
  set_mtime(sessions / "broken.json", 20);
  EXPECT_EQ(find_active_session(home.path()), Json(nullptr));
  EXPECT_EQ(find_active_session(std::nullopt), Json(nullptr));
}

TEST_F(Crash, ListShowsJsonReportsNewestFirst) {
  ASSERT_TRUE(record(home.path(), fault(), kNow));
  ASSERT_TRUE(record(home.path(), Fault{"later", "a:1:2", "worker", ""}, kNow + 5ms));
  zelk_test::write_text(dir() / "notes.txt", "{}");
  zelk_test::write_text(dir() / "old.JSON", "{}");
  zelk_test::write_text(dir() / "broken.json", "{");
  zelk_test::write_text(dir() / "foo.json", "{}");
  // Of the six files three are listed: notes.txt and old.JSON fail the case-sensitive extension
  // and broken.json does not parse. foo.json has no fields, so defaults fill its row and its time
  // 0 puts it last.
  Json rows = list(home.path());
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  EXPECT_EQ(rows[0]["panic_message"], "later");
  EXPECT_EQ(rows[0]["timestamp_ms"], 1700000000128u);
  EXPECT_EQ(rows[1]["panic_message"], "boom");
  EXPECT_EQ(rows[2], (Json{{"path", (dir() / "foo.json").string()},
                           {"timestamp_ms", 0},
                           {"panic_message", ""},
                           {"location", nullptr},
                           {"session_id", nullptr}}));
  EXPECT_EQ(read(home.path(), rows[1]["path"].get<std::string>()).value(),
            zelk_test::read_text(dir() / "1700000000123.json"));
}

TEST_F(Crash, ReadStaysInsideTheCrashDirectoryAndFollowsNoLink) {
  ASSERT_TRUE(record(home.path(), fault(), kNow));
  zelk_test::write_text(home.path() / "secret", "key");
  stdfs::create_symlink(home.path() / "secret", dir() / "link.json");
  // The second path starts inside the crash directory, but its two .. steps lead back to the home,
  // so comparing prefixes of the raw text would admit it.
  const std::string outside[] = {(home.path() / "secret").string(), (dir() / ".." / ".." / "secret").string(),
                                 dir().parent_path().string(), "relative.json"};
  for (const auto& p : outside) {
    auto r = read(home.path(), p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().message, "path outside crash dir") << p;
  }
  auto link = read(home.path(), (dir() / "link.json").string());
  ASSERT_FALSE(link);
  EXPECT_FALSE(read(home.path(), (dir() / "missing.json").string()));
}

TEST_F(Crash, ClearRemovesReportsUpToTheCutOffByFileName) {
  // No crash directory exists yet; clearing counts zero rather than failing.
  EXPECT_EQ(clear(home.path(), 99), 0u);
  for (auto name : {"10.json", "17.json", "+17.json", "18.json", "abc.json", "foo.json", "5.txt"})
    zelk_test::write_text(dir() / name, "{}");
  // 10, 17 and +17 go: the cut-off is inclusive and a plus sign still reads as a number. abc and
  // foo hold no number and stay, even at the largest cut-off below.
  EXPECT_EQ(clear(home.path(), 17), 3u);
  std::set<std::string> left;
  for (const auto& e : stdfs::directory_iterator(dir())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"18.json", "abc.json", "foo.json", "5.txt"}));
  EXPECT_EQ(clear(home.path(), UINT64_MAX), 1u);
}

}  // namespace
}  // namespace zelk_shell::crash
