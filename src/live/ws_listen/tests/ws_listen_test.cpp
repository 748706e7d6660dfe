#include <gtest/gtest.h>

#include <sstream>

#include "live/ws_listen/ws_listen.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_ws.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk_test::StubWsServer;
using zelk_test::WsStep;

struct Fixture {
  zelk_test::TempDir home{"zelk-ws-home"};
  zelk::repo::Context context;
  Fixture() {
    context.cwd = home.path();
    context.home = home.path();
  }
  void store(const zelk::Json& config) {
    zelk_test::write_file(home / ".zelk" / "credentials.json", zelk::json::dump(config));
  }
};

TEST(WsListenTarget, TheLocalFallbackAndEnvironmentAddressesNeverGetTheStoredToken) {
  Fixture f;
  f.store({{"cloud_api_token", "stored-secret"}});
  auto fallback = zelk::ws_listen::target_for(f.context);
  EXPECT_EQ(fallback.origin, "http://127.0.0.1:3001");
  EXPECT_EQ(fallback.token, "");

  f.context.env["ZELK_CLOUD_URL"] = "https://elsewhere.test/";
  auto env_url = zelk::ws_listen::target_for(f.context);
  EXPECT_EQ(env_url.origin, "https://elsewhere.test");
  EXPECT_EQ(env_url.token, "");

  f.context.env["ZELK_CLOUD_TOKEN"] = "env-token";
  EXPECT_EQ(zelk::ws_listen::target_for(f.context).token, "env-token");

  f.context.env.clear();
  f.store({{"cloud_url", "https://cloud.test"}, {"cloud_api_token", "stored-secret"}});
  auto stored = zelk::ws_listen::target_for(f.context);
  EXPECT_EQ(stored.origin, "https://cloud.test");
  EXPECT_EQ(stored.token, "stored-secret");
}

TEST(WsListenRun, PrintsEveryFrameAndChecksTheExpectedPayloads) {
  StubWsServer server([](std::size_t) {
    return std::vector<WsStep>{WsStep::read(), WsStep::text(R"({"type":"ready","user_id":"u","org_id":"o"})"),
                               WsStep::text(R"({"type":"impact","alert_id":"a","function_name":"f"})"),
                               WsStep::close()};
  });
  Fixture f;
  f.store({{"cloud_url", server.origin()}, {"cloud_api_token", "tok"}});
  std::ostringstream out;
  auto ok = zelk::ws_listen::run(f.context, out, {30, 0, 1, std::nullopt});
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(out.str(), "{\"type\":\"ready\",\"user_id\":\"u\",\"org_id\":\"o\"}\n"
                       "{\"type\":\"impact\",\"alert_id\":\"a\",\"function_name\":\"f\"}\n");
  EXPECT_EQ(server.logs()[0].received[0], R"({"type":"hello","token":"tok"})");

  std::ostringstream again;
  auto short_of = zelk::ws_listen::run(f.context, again, {30, 0, 2, std::nullopt});
  ASSERT_FALSE(short_of);
  EXPECT_EQ(short_of.error().message, "ws listen: expected ≥2 payload frames, got 1");
}

}  // namespace
