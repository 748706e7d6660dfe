/*
 * Covers the clip store under .zelk/clips: saving base64 images, importing files, listing,
 * pruning, reading back and removing, plus the checks made before a clip goes to the clipboard.
 * The fixture replaces the context's clock with one driven by ms, so the stamps in clip ids are
 * predictable. Some tests call the cmd_clips functions directly, others go through the command
 * bodies with JSON arguments.
 */
#include "cmd_clips/cmd_clips.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "body_call.hpp"

namespace zelk_shell::services_test {
namespace {

namespace stdfs = std::filesystem;
namespace cc = cmd_clips;
using zelk::Json;

class Clips : public ::testing::Test, public BodyHarness {
 protected:
  Clips() {
    // Reads ms at every call, so a test moves time on by changing the field.
    services.context.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)); };
  }
  stdfs::path dir() const { return home / ".zelk" / "clips"; }
  std::int64_t ms = 1741356309000;  // 2025-03-07T14:05:09Z
};

TEST_F(Clips, SavedImagesAndImportsAreNamedByStampAndSafeName) {
  auto img = cc::save_image(services.context, " photo.jpg ", "aGVsbG8=");
  ASSERT_TRUE(img) << img.error().message;
  // The id is the UTC stamp with its colons turned into dashes, an underscore, then the name. A
  // name not ending in .png gets it appended, while Shot.PNG below stays as it is.
  EXPECT_EQ((*img)["id"], "2025-03-07T14-05-09_photo.jpg.png");
  EXPECT_EQ((*img)["name"], "photo.jpg.png");
  EXPECT_EQ((*img)["kind"], "image");
  EXPECT_EQ((*img)["size"], 5u);
  EXPECT_EQ((*cc::save_image(services.context, "Shot.PNG", ""))["id"], "2025-03-07T14-05-09_Shot.PNG");
  EXPECT_EQ((*cc::save_image(services.context, "  ", ""))["name"], "screenshot.png");
  // The decoder is strict: it refuses missing padding, an inner space, a data URL prefix and the
  // URL-safe "-".
  for (std::string bad : {"aGVsbG8", "aGVs bG8=", "data:image/png;base64,aGVsbG8=", "aGVsbG8-"})
    EXPECT_EQ(cc::save_image(services.context, "x", bad).error().message.rfind("decode b64: ", 0), 0u) << bad;

  zelk_test::write_text(home / "my notes (1).txt", "text");
  ::chmod((home / "my notes (1).txt").c_str(), 0640);
  auto imported = call(&dispatch::bodies::clips_save_file, "clips_save_file", Json{{"origPath", (home / "my notes (1).txt").string()}});
  ASSERT_TRUE(imported) << error(imported);
  EXPECT_EQ((*imported)["name"], "my_notes__1_.txt");
  EXPECT_EQ((*imported)["kind"], "file");
  struct stat st {};
  ASSERT_EQ(::stat((*imported)["path"].get<std::string>().c_str(), &st), 0);
  // The imported copy keeps the permission bits of its source.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(cc::import_external_file(services.context, home.path()).error().message, "not a file: " + home.path().string());
  // After trimming, each character outside the allowed set becomes one underscore; the two-byte é
  // counts as one character.
  EXPECT_EQ(cc::sanitise(" a/b\\c:\xc3\xa9 "), "a_b_c__");
}

TEST_F(Clips, ListNewestFirstPruneToFiftyAndReadBack) {
  for (int i = 0; i < 55; ++i) {
    // Stamps resolve to whole seconds, so a step of 1000 ms gives each clip its own.
    ms += 1000;
    ASSERT_TRUE(cc::save_image(services.context, "n" + std::to_string(i), "AAAA"));
  }
  stdfs::create_directories(dir() / "sub");
  stdfs::create_symlink(home / "elsewhere", dir() / "link.png");
  auto listed = cc::list(services.context);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 50u);
  // The clock moves before each save, so n0 carries the start time plus one second. Of 55 clips
  // the oldest are the ones dropped.
  EXPECT_FALSE(stdfs::exists(dir() / (cc::iso_stamp(1741356310000) + "_n0.png")));

  const std::string id = (*listed)[0]["id"];
  EXPECT_EQ(*cc::read_dataurl(services.context, id), "data:image/png;base64,AAAA");
  EXPECT_EQ(cc::read_dataurl(services.context, "../outside.png").error().message, "not found");
  ASSERT_TRUE(cc::remove(services.context, id));
  ASSERT_TRUE(cc::remove(services.context, id));  // gone already: no error
  ASSERT_TRUE(cc::clear(services.context));
  // The directory and the link are still there, so neither counts as a clip.
  EXPECT_EQ(cc::list(services.context)->size(), 0u);
  EXPECT_TRUE(stdfs::exists(dir() / "sub"));
  // The link's target does not exist, so exists would answer false here even with the link in
  // place.
  EXPECT_TRUE(stdfs::is_symlink(dir() / "link.png"));
}

// The clipboard side needs a display; what is checked before it does not.
TEST_F(Clips, CopyToTheClipboardChecksTheClipFirst) {
  auto copy = [&](const std::string& id) { return error(call(&dispatch::bodies::clips_copy_image_to_os, "clips_copy_image_to_os", Json{{"id", id}})); };
  EXPECT_EQ(copy("missing.png"), "not found");
  zelk_test::write_text(dir() / "notes.txt", "x");
  zelk_test::write_text(dir() / "noext", "x");
  EXPECT_EQ(copy("notes.txt"), "not an image clip: .txt");
  EXPECT_EQ(copy("noext"), "not an image clip: .");
  zelk_test::write_text(dir() / "a.png", "x");
  // The file holds no real image, yet the answer is about the display, the last of the checks.
  EXPECT_EQ(copy("a.png"), "decode: there is no display to copy the image to");
  EXPECT_EQ(*call(&dispatch::bodies::clipboard_has_image, "clipboard_has_image"), false);
}

}  // namespace
}  // namespace zelk_shell::services_test
