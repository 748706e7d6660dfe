/*
 * Saves four files of different kinds and checks what reaches the stub cloud: function bodies
 * first, then one push with the scaffolds. The second part sends a config file alone and gets an
 * unreadable reply, and the last asks for a scaffold push of no files without a token.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "awareness/radar/radar.hpp"
#include "live/function_sync/function_sync.hpp"
#include "live/live_cmd/live_cmd.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace lc = zelk::live_cmd;
namespace fsync = zelk::function_sync;
namespace stdfs = std::filesystem;

TEST(SaveSync, BodiesThenScaffoldsAndNoSecretFile) {
  std::mutex m;
  std::string scaffold_reply = R"({"pushed":2})";
  zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest& r) {
    std::lock_guard lock(m);
    // The status is an error but the body is valid JSON, so this shows that the scaffold push
    // reads the count from the body whatever the status.
    if (r.target == "/api/v1/live/scaffolds/push") return zelk_test::StubResponse{500, scaffold_reply, {}};
    return zelk_test::StubResponse{200, R"({"pushed":1})", {}};
  });
  zelk_test::TempDir dir;
  zelk::repo::Context ctx;
  ctx.cwd = stdfs::canonical(dir.path());
  ctx.home = ctx.cwd / "home";
  ctx.env["ZELK_CLOUD_URL"] = stub.origin();
  ctx.env["ZELK_CLOUD_TOKEN"] = "tok";
  ASSERT_TRUE(zelk::radar::save_policy(ctx, zelk::radar::Share::Diffs));
  zelk_test::write_text(ctx.cwd / "a.py", "import os\n\ndef a():\n    return os.sep\n");
  zelk_test::write_text(ctx.cwd / "conf.json", "{\"k\": 1}\n");
  zelk_test::write_text(ctx.cwd / ".env", "API_KEY=secret\n");
  zelk_test::write_text(ctx.cwd / "logo.png", "\x89PNG\r\n");
  std::ostringstream out, err;
  lc::save_sync(ctx, {"a.py", "conf.json", ".env", "logo.png"}, {out, err, false});
  EXPECT_EQ(out.str(), "  ☁ Pushed 2 scaffolds (imports, config, text files)\n") << "a 500 with a JSON body is the reply";
  auto requests = stub.requests();
  // Four files lead to two requests: one push of bodies, for a.py, and one request carrying both
  // scaffolds.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v1/live/sync/push");
  EXPECT_EQ(requests[1].target, "/api/v1/live/scaffolds/push");
  auto body = zelk::json::parse(requests[1].body).value();
  // Only a.py and conf.json are left; the environment file and the image are held back although
  // both were named in the call.
  ASSERT_EQ(body["scaffolds"].size(), 2u);
  // The body of `a` is replaced by a placeholder with its name, so the scaffold keeps the import
  // and the function's position without repeating code already pushed.
  EXPECT_EQ(body["scaffolds"][0]["content"], "import os\n\n/* __ZELK_FN_PLACEHOLDER::a */\n");
  EXPECT_EQ(body["scaffolds"][0]["file_type"], "code");
  EXPECT_EQ(body["scaffolds"][1]["file_type"], "json");
  EXPECT_EQ(body["scaffolds"][1]["content"], "{\"k\": 1}\n");
  EXPECT_EQ(requests[1].body.find("secret"), std::string::npos) << "an environment file never leaves";

  // A reply that is not JSON becomes a warning on the normal output, and `save_sync` has no error
  // to return.
  scaffold_reply = "<html>";
  out.str("");
  lc::save_sync(ctx, {"conf.json"}, {out, err, false});
  EXPECT_TRUE(out.str().starts_with("  ⚠ Scaffolds not pushed: Invalid response: ")) << out.str();
  ctx.env.erase("ZELK_CLOUD_TOKEN");
  // An empty file list gives a count of zero even with the token gone, where a real push would
  // need one.
  EXPECT_EQ(*fsync::push_scaffolds(ctx, {}), (zelk::Json{{"pushed", 0}})) << "none: nothing read or sent";
}

}  // namespace
