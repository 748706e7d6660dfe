#include "cmd_soundboard/cmd_soundboard.hpp"

#include <gtest/gtest.h>

#include "body_call.hpp"

namespace zelk_shell::services_test {
namespace {

namespace stdfs = std::filesystem;
namespace sb = cmd_soundboard;
namespace b = dispatch::bodies;
using zelk::Json;

class Soundboard : public ::testing::Test, public BodyHarness {
 protected:
  Soundboard() {
    services.context.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms)); };
  }
  dispatch::Outcome up(const std::string& name, const std::string& ext, const Json& bytes, const std::string& root = "/work/app") {
    return call(&b::soundboard_upload, "soundboard_upload", Json{{"repoRoot", root}, {"name", name}, {"ext", ext}, {"bytes", bytes}});
  }
  stdfs::path store(const std::string& root = "/work/app") { return *sb::clips_dir(services.context, root); }
  std::int64_t now_ms = 1700000000123;
};

TEST_F(Soundboard, UploadChecksInOrderAndNamesTheClipSafely) {
  auto clip = up("Door bell.mix", "MP3", Json::array({1, 2, 3}));
  ASSERT_TRUE(clip) << error(clip);
  EXPECT_EQ(*clip, (Json{{"id", "1700000000123-Door_bell_mix"}, {"name", "Door bell mix"}, {"ext", "mp3"},
                         {"uploaded_at_ms", 1700000000123u}, {"size_bytes", 3u}}));
  EXPECT_TRUE(stdfs::exists(store() / "1700000000123-Door_bell_mix.mp3"));
  EXPECT_EQ(store().filename().string().size(), 16u);
  EXPECT_NE(store("/work/app/"), store());

  EXPECT_EQ(error(up("x", "exe", Json::array())), "empty clip");
  EXPECT_EQ(error(up("x", ".mp3", Json::array({1}))), "unsupported audio format: .mp3");
  EXPECT_EQ(error(up("x", "", Json::array({1}))), "unsupported audio format: ");
  EXPECT_EQ(error(up("x", "mp3", Json::array({256}))).rfind("invalid args `bytes` for command `soundboard_upload`: ", 0), 0u);
  EXPECT_TRUE(up("big", "wav", Json(std::vector<int>(sb::kMaxClipBytes, 7))));
  EXPECT_EQ(error(up("big", "wav", Json(std::vector<int>(sb::kMaxClipBytes + 1, 7)))), "clip too large (>2 MB)");

  EXPECT_EQ(sb::sanitize_name(""), "clip");
  EXPECT_EQ(sb::sanitize_name("\xe2\x99\xab\xc3\xa9!"), "clip");
  EXPECT_EQ(sb::sanitize_name(std::string(60, 'a')), std::string(48, 'a'));
  EXPECT_EQ(sb::sanitize_name("a-b"), "a-b");
}

TEST_F(Soundboard, ListReadAndDeleteGoByTheFilesThemselves) {
  EXPECT_EQ(*call(&b::soundboard_list, "soundboard_list", Json{{"repoRoot", "/never"}}), Json::array());
  EXPECT_FALSE(stdfs::exists(store("/never")));
  EXPECT_EQ(error(call(&b::soundboard_read, "soundboard_read", Json{{"repoRoot", "/never"}, {"clipId", "x"}})),
            "no clips for this repo");
  EXPECT_EQ(*call(&b::soundboard_delete, "soundboard_delete", Json{{"repoRoot", "/never"}, {"clipId", "x"}}), nullptr);

  ASSERT_TRUE(up("a-b", "ogg", Json::array({9, 8})));
  stdfs::create_directories(store() / "sub.mp3");
  zelk_test::write_text(store() / "Beep.WAV", "wave");
  zelk_test::write_text(store() / "notes.txt", "no");
  zelk_test::write_text(store() / "17-.ogg", "o");
  auto listed = call(&b::soundboard_list, "soundboard_list", Json{{"repoRoot", "/work/app"}});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u) << listed->dump();
  EXPECT_EQ((*listed)[0], (Json{{"id", "Beep"}, {"name", "Beep"}, {"ext", "wav"}, {"uploaded_at_ms", 0u}, {"size_bytes", 4u}}));
  EXPECT_EQ((*listed)[1], (Json{{"id", "17-"}, {"name", ""}, {"ext", "ogg"}, {"uploaded_at_ms", 17u}, {"size_bytes", 1u}}));
  EXPECT_EQ((*listed)[2]["name"], "a-b");

  const std::string id = (*listed)[2]["id"];
  EXPECT_EQ(*call(&b::soundboard_read, "soundboard_read", Json{{"repoRoot", "/work/app"}, {"clipId", id}}), Json::array({9, 8}));
  EXPECT_EQ(error(call(&b::soundboard_read, "soundboard_read", Json{{"repoRoot", "/work/app"}, {"clipId", "../x"}})),
            "clip not found: ../x");
  ASSERT_TRUE(call(&b::soundboard_delete, "soundboard_delete", Json{{"repoRoot", "/work/app"}, {"clipId", id}}));
  EXPECT_EQ(call(&b::soundboard_list, "soundboard_list", Json{{"repoRoot", "/work/app"}})->size(), 2u);

  // Two files of one stem: one read, one removed.
  zelk_test::write_text(store() / "x.mp3", "m");
  zelk_test::write_text(store() / "x.wav", "w");
  ASSERT_TRUE(call(&b::soundboard_delete, "soundboard_delete", Json{{"repoRoot", "/work/app"}, {"clipId", "x"}}));
  EXPECT_NE(stdfs::exists(store() / "x.mp3"), stdfs::exists(store() / "x.wav"));
}

}  // namespace
}  // namespace zelk_shell::services_test
