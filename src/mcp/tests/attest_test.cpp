/*
 * Seals two intents through the MCP server in a throwaway git repository, then reads them back
 * through the list and verify tools. The requests go through the same entry point in order: the
 * log calls must come first, because the row counts and the verified id depend on what they
 * stored. The fixture's context supplies the working directory, home and error descriptor that the
 * server runs with.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using namespace zelk::mcp;

struct AttestTools : ::testing::Test {
  zelk_test::GitRepo repo;
  McpContext ctx;
  AttestTools() {
    ctx.cwd = repo.root();
    ctx.env["HOME"] = repo.home().string();
    ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  ~AttestTools() override { ::close(ctx.err_fd); }
  // Hands back the "result" member alone, so a tool failure shows up as isError inside it. Callers
  // read that flag with a default of false, which lets a reply without the flag count as success.
  Json call(McpServer& server, const std::string& tool, Json args) {
    RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", tool}, {"arguments", std::move(args)}}};
    return server.handle_request(r)["result"];
  }
  static std::string text(const Json& result) { return result["content"][0]["text"].get<std::string>(); }
};

TEST_F(AttestTools, ListFiltersAndVerifiesWhatTheIntentToolSealed) {
  McpServer server(ctx);
  ASSERT_FALSE(call(server, "zelk_log_intent", {{"intent", "fix the parser"}, {"intent_type", "BugFix"}})
                   .value("isError", false));
  ASSERT_FALSE(call(server, "zelk_log_intent", {{"intent", "explain the cache"}, {"intent_type", "Docs"}})
                   .value("isError", false));

  struct Case {
    Json args;
    bool error;
    std::size_t rows;  // when not an error
    std::string message;
  };
  const std::string types = "FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps";
  // Null arguments, a null intent_type and an empty one all mean no filter, but a single space is
  // refused and case matters. A non-string human is ignored, while a non-string intent_type is an
  // error.
  const Case cases[] = {
      {Json::object(), false, 2, ""},
      {Json(nullptr), false, 2, ""},
      {{{"intent_type", nullptr}}, false, 2, ""},
      {{{"intent_type", ""}}, false, 2, ""},
      {{{"intent_type", "BugFix"}}, false, 1, ""},
      {{{"human", 5}}, false, 2, ""},
      {{{"human", "nobody@nowhere"}}, false, 0, ""},
      {{{"intent_type", "bugfix"}}, true, 0, "Invalid intent_type 'bugfix'. Must be one of: " + types},
      {{{"intent_type", " "}}, true, 0, "Invalid intent_type ' '. Must be one of: " + types},
      {{{"intent_type", 3}}, true, 0, "intent_type must be a string, got 3"},
  };
  Json listed;
  for (const Case& c : cases) {
    Json r = call(server, "zelk_attest_list", c.args);
    EXPECT_EQ(r.value("isError", false), c.error) << c.args;
    if (c.error) {
      EXPECT_EQ(text(r), c.message) << c.args;
      continue;
    }
    auto rows = zelk::json::parse(text(r));
    ASSERT_TRUE(rows && rows->is_array()) << text(r);
    EXPECT_EQ(rows->size(), c.rows) << c.args;
    EXPECT_EQ(text(r), zelk::json::dump_pretty(*rows));
    // Matches the first row alone, since null arguments do not compare equal to an empty object.
    // The unfiltered rows supply the id verified below.
    if (c.args == Json::object()) listed = *rows;
  }
  ASSERT_EQ(listed.size(), 2u);

  const std::string id = listed[0]["id"].get<std::string>();
  Json verified = call(server, "zelk_attest_verify", {{"block_id", id}, {"no_rekor", true}});
  ASSERT_FALSE(verified.value("isError", false)) << verified;
  auto report = zelk::json::parse(text(verified));
  ASSERT_TRUE(report) << text(verified);
  EXPECT_EQ((*report)["signature_verified"], true) << *report;
  EXPECT_EQ((*report)["block_id"], id);

  // An empty string, a number and an absent key must be indistinguishable to the caller.
  for (const Json& bad : {Json{{"block_id", ""}}, Json{{"block_id", 7}}, Json::object()}) {
    Json r = call(server, "zelk_attest_verify", bad);
    EXPECT_TRUE(r.value("isError", false)) << bad;
    EXPECT_EQ(text(r), "block_id is required (non-empty string).") << bad;
  }
  Json missing = call(server, "zelk_attest_verify", {{"block_id", "no-such-block"}});
  EXPECT_TRUE(missing.value("isError", false));
  EXPECT_TRUE(text(missing).starts_with("verify failed: ")) << text(missing);
}

}  // namespace
