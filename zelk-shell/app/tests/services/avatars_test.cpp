/*
 * Exercises two ways a picture gets tied to a person: one read from a local file and kept under an
 * email address in avatars.json, and one fetched over HTTP by key and cached on disk. BodyHarness
 * gives both a context rooted in a temporary home. For the fetched kind the fixture also runs a
 * stub server: a test sets the next reply with answer, calls fetch, then looks at the result, the
 * recorded requests and the cache.
 */
#include <sys/stat.h>

#include <mutex>

#include <gtest/gtest.h>

#include "body_call.hpp"
#include "cmd_fallback_avatar/cmd_fallback_avatar.hpp"
#include "cmd_identity_avatar/cmd_identity_avatar.hpp"
#include "zelk_test/stub_http.hpp"

namespace zelk_shell::services_test {
namespace {

namespace stdfs = std::filesystem;
namespace ia = cmd_identity_avatar;
namespace fa = cmd_fallback_avatar;
using zelk::Json;

// The lengths are explicit because the second half is made of NUL bytes, which a plain C string
// would end at. The result is 16 bytes: the 8-byte PNG signature and 8 zeros.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(8, '\0');

TEST(Avatars, PhotosAreKeptPerNormalisedAddress) {
  BodyHarness h;
  const auto& ctx = h.services.context;
  zelk_test::write_text(h.home / "pic.PNG", "not really a png");
  auto url = ia::identity_avatar_set_from_path(ctx, "  Ann@Example.ORG ", (h.home / "pic.PNG").string());
  ASSERT_TRUE(url) << url.error().message;
  // The media type follows the extension, matched without regard to case; the content here is
  // plain text and is still accepted.
  EXPECT_EQ(*url, "data:image/png;base64,bm90IHJlYWxseSBhIHBuZw==");
  EXPECT_EQ(ia::read_map(ctx).count("ann@example.org"), 1u);

  // A file of exactly kMaxPhotoBytes passes and one byte more is refused, so the limit is
  // inclusive.
  zelk_test::write_text(h.home / "big.jpg", std::string(ia::kMaxPhotoBytes, 'x'));
  EXPECT_TRUE(ia::identity_avatar_set_from_path(ctx, "b@x", (h.home / "big.jpg").string()));
  zelk_test::write_text(h.home / "big.jpg", std::string(ia::kMaxPhotoBytes + 1, 'x'));
  EXPECT_EQ(ia::identity_avatar_set_from_path(ctx, "b@x", (h.home / "big.jpg").string()).error().message,
            "That image is over 3 MB \u2014 pick a smaller one.");
  // Both files hold kPng, so it is their names that get them refused.
  for (const char* name : {"noext", "pic.tiff"}) {
    zelk_test::write_text(h.home / name, kPng);
    EXPECT_EQ(ia::identity_avatar_set_from_path(ctx, "b@x", (h.home / name).string()).error().message,
              "That file isn't a supported image \u2014 pick a PNG, JPG, GIF, WEBP, or BMP.");
  }
  EXPECT_EQ(ia::identity_avatar_set_from_path(ctx, "  ", (h.home / "pic.PNG").string()).error().message,
            "no email to attach the photo to");

  ASSERT_TRUE(ia::identity_avatar_clear(ctx, "ANN@example.org"));
  EXPECT_EQ(ia::read_map(ctx).count("ann@example.org"), 0u);
  // Clearing an address with no photo succeeds and leaves the stored text exactly as it was.
  const std::string before = zelk_test::read_text(h.home / ".zelk" / "avatars.json");
  ASSERT_TRUE(ia::identity_avatar_clear(ctx, "nobody@x"));
  EXPECT_EQ(zelk_test::read_text(h.home / ".zelk" / "avatars.json"), before);
}

class Fallback : public ::testing::Test, public BodyHarness {
 protected:
  zelk_test::StubResponse serve(const zelk_test::StubRequest&) {
    std::lock_guard lock(mutex);
    return {status, body, {}};
  }
  std::mutex mutex;
  int status = 200;
  std::string body = kPng;
  // Declared after the mutex, status and body that its handler reads, so it is built after them
  // and destroyed before them.
  zelk_test::StubHttpServer server{[this](const zelk_test::StubRequest& r) { return serve(r); }};
  std::vector<std::string> warnings;
  zelk::Result<std::string> fetch(const std::string& key) {
    return fa::fallback_avatar_fetch(services.context, key, server.origin(),
                                     [this](const std::string& w) { warnings.push_back(w); });
  }
  // Takes the same mutex as serve, so a reply cannot pair a new status with an old body.
  void answer(int s, std::string b) {
    std::lock_guard lock(mutex);
    status = s;
    body = std::move(b);
  }
};

TEST_F(Fallback, FetchedOnceThenServedFromTheCache) {
  auto first = fetch(" Ann ");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->rfind("data:image/png;base64,", 0), 0u);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target.rfind("/api/avatar.webp?v=", 0), 0u);
  // Exactly 32 characters follow "v=", however short the key is.
  EXPECT_EQ(reqs[0].target.size(), std::string("/api/avatar.webp?v=").size() + 32);
  EXPECT_EQ(reqs[0].target.find("ann"), std::string::npos);  // the key never leaves
  EXPECT_EQ(*fetch("ANN"), *first);
  EXPECT_EQ(server.requests().size(), 1u);
  // The two spellings of ann collapse into one entry under the normalised key, and bob, never
  // fetched, is left out instead of being mapped to null.
  EXPECT_EQ(fa::fallback_avatar_cached(services.context, {"ann", " ANN ", "bob"}), (Json{{"ann", *first}}));
  // A cached file that is no image counts as none.
  zelk_test::write_text(*fa::cache_path(services.context, "ann"), "short");
  EXPECT_EQ(fa::fallback_avatar_cached(services.context, {"ann"}), Json::object());
}

TEST_F(Fallback, OversizedOrForeignBodiesAreRefusedUncached) {
  // kPng is 16 bytes, so 524272 filler bytes bring the body to exactly 524288, which is still
  // accepted.
  answer(200, kPng + std::string(fa::kMaxPortraitBytes - kPng.size(), 'x'));
  EXPECT_TRUE(fetch("exact"));
  answer(200, kPng + std::string(fa::kMaxPortraitBytes + 1 - kPng.size(), 'x'));
  EXPECT_EQ(fetch("over").error().message, "portrait is 524289 bytes \u2014 over the 524288 cap");
  // A body that goes on and on is not read past the cap.
  answer(200, kPng + std::string(8u << 20, 'x'));
  auto endless = fetch("endless");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message.rfind("fetch portrait: ", 0), 0u) << endless.error().message;
  answer(404, "");
  EXPECT_EQ(fetch("missing").error().message, "fetch portrait: HTTP 404 Not Found");
  // At 24 bytes this is longer than the 16-byte kPng, so it is the content that gets it refused.
  answer(200, "<html>hello there</html>");
  EXPECT_EQ(fetch("html").error().message, "response was not an image we can store");
  EXPECT_EQ(fetch("  ").error().message, "no identity to attach a portrait to");
  for (const char* k : {"over", "endless", "missing", "html"}) EXPECT_FALSE(stdfs::exists(*fa::cache_path(services.context, k))) << k;
  // Refusals come back through the result; the warning callback is not used for them.
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace zelk_shell::services_test
