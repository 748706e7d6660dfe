/*
 * Checks what is built into the program: the window and policy values, the access list for
 * framework commands, the wildcard and link-opening rules, the embedded page, and the context
 * assembled from the configuration. Expected values are mostly literals, so a version bump has to
 * change them here too: 0.19.55 appears whole in one test and as 0, 19 and 55 in another. The
 * context tests alter a copy of the built-in configuration, which leaves the original intact for
 * the other tests.
 */
#include "context/config.hpp"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "assets/asset_table.hpp"

namespace zelk_shell {
namespace {

TEST(BuiltInConfig, DescribesTheMainWindowAndThePolicy) {
  const auto& c = context::built_in_config();
  EXPECT_EQ(c.product_name, "Zelk");
  EXPECT_EQ(c.version, "0.19.55");
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.width, 1200);
  EXPECT_EQ(c.main_window.height, 780);
  EXPECT_EQ(c.csp.size(), 394u);
  EXPECT_TRUE(c.csp.starts_with("default-src 'self'; "));
  EXPECT_TRUE(c.csp.ends_with("frame-ancestors 'none'"));
  EXPECT_EQ(c.deep_link_scheme, "zelk");
}

TEST(AccessList, AdmitsFrameworkCommandsByKeyWindowAndOrigin) {
  struct Case {
    std::string key, window;
    bool own;
    bool admitted;
  };
  // Admission needs three things at once: a listed key, a window named main or starting with
  // popout-, and the program's own origin. Each refused row breaks one of them, such as Main by
  // its case or xpopout-a by its extra first letter.
  const Case cases[] = {
      {"plugin:window|close", "main", true, true},
      {"plugin:window|close", "popout-hud", true, true},
      {"plugin:window|close", "popout-", true, true},
      {"plugin:window|close", "settings", true, false},
      {"plugin:window|close", "Main", true, false},
      {"plugin:window|close", "xpopout-a", true, false},
      {"plugin:window|close", "main", false, false},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:opener|open_path", "main", true, false},
      {"plugin:opener|open_url", "main", true, true},
      {"plugin:window|close ", "main", true, false},
      {"window|close", "main", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(context::admits(c.key, c.window, c.own), c.admitted) << c.key << " " << c.window;
  EXPECT_EQ(context::not_allowed_text("plugin:x|y"), "Command plugin:x|y not allowed by ACL");
  // 127 keys of 14 plugins; none of the deep-link or global-shortcut plugins.
  const auto& keys = context::allowed_keys();
  EXPECT_EQ(keys.size(), 127u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  std::set<std::string_view> plugins;
  // For plugin:window|close the prefix takes 7 characters and the bar is at index 13, so substr(7,
  // 6) gives window.
  for (auto k : keys) plugins.insert(k.substr(7, k.find('|') - 7));
  EXPECT_EQ(plugins.size(), 14u);
  EXPECT_FALSE(plugins.count("deep-link"));
  EXPECT_FALSE(plugins.count("global-shortcut"));
}

TEST(AccessList, WildcardsMatchAnyRunOnlyAtStars) {
  EXPECT_TRUE(context::wildcard_match("popout-*", "popout-"));
  EXPECT_TRUE(context::wildcard_match("a*b*c", "aXXbYYc"));
  EXPECT_TRUE(context::wildcard_match("*", ""));
  // The pattern has to cover the whole text: after b nothing may remain, yet Y does.
  EXPECT_FALSE(context::wildcard_match("a*b", "aXXbY"));
  EXPECT_FALSE(context::wildcard_match("main", "mainx"));
  for (auto ok : {"https://example.com/x", "http://a", "mailto:me@example.com", "tel:+123"})
    EXPECT_TRUE(context::opener_allows(ok)) << ok;
  for (auto bad : {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://x", "zelk://open", "ftp://x"})
    EXPECT_FALSE(context::opener_allows(bad)) << bad;
}

TEST(Assets, ThePageIsEmbeddedAndDecompresses) {
  auto index = assets::find("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  EXPECT_NE(index->bytes.find("<main id=\"app\">"), std::string::npos);
  EXPECT_FALSE(assets::find("/missing.js"));
  // The path is matched with its leading slash.
  EXPECT_FALSE(assets::find("index.html"));
  bool script = false;
  for (const auto& e : assets::entries()) {
    auto a = assets::find(e.path);
    ASSERT_TRUE(a) << e.path;
    // The decompressed length has to equal the size recorded in the table.
    EXPECT_EQ(a->bytes.size(), e.original_size);
    if (e.path.ends_with(".js")) script = true;
  }
  EXPECT_TRUE(script);
}

}  // namespace
}  // namespace zelk_shell

namespace zelk_shell {
namespace {

TEST(ApplicationContext, ParsesTheBuiltInTexts) {
  auto ctx = context::build_application_context(context::built_in_config());
  ASSERT_TRUE(ctx) << ctx.error().message;
  EXPECT_EQ(ctx->version_major, 0);
  EXPECT_EQ(ctx->version_minor, 19);
  EXPECT_EQ(ctx->version_patch, 55);
  EXPECT_EQ(ctx->dev_url, "http://localhost:1420/");
  // In order: too few parts, a part that is no number, a leading zero, an empty text and too many
  // parts.
  for (std::string bad : {"0.19", "0.19.x", "01.2.3", "", "1.2.3.4"}) {
    auto config = context::built_in_config();
    config.version = bad;
    EXPECT_FALSE(context::build_application_context(config)) << bad;
  }
}

TEST(ApplicationContextDeathTest, ATextThatDoesNotHoldExitsWith101) {
  // The threadsafe style runs the test program afresh for the child rather than only forking,
  // which avoids inheriting locks held by other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto config = context::built_in_config();
  config.version = "not-a-version";
  EXPECT_EXIT(context::assemble_or_exit(config), ::testing::ExitedWithCode(101),
              "the generated application context failed during its creation: version `not-a-version`");
}

}  // namespace
}  // namespace zelk_shell
