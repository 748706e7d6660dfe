// The intent-log tools answer as the plain reading of every row does: on the
// table of logs, `zelk_intent_query` gives what querying all the rows gives.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_query/intent_query.hpp"
#include "mcp/server.hpp"
#include "zelk/json.hpp"
#include "zelk_test/intent_logs.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using namespace zelk::mcp;
namespace iq = zelk::intent_query;

constexpr std::uint64_t kNow = 1'700'000'000;

TEST(McpIntentTools, QueryEqualsTheQueryOfAllRows) {
  zelk_test::TempDir dir;
  const std::filesystem::path log = dir.path() / ".zelk" / "intent_log.jsonl";
  std::filesystem::create_directories(log.parent_path());
  McpContext ctx;
  ctx.cwd = dir.path();
  ctx.pid = 4242;
  // Points the home directory into the temporary one, so the user's own files play no part.
  ctx.env["HOME"] = dir.path().string();
  ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The server has to share `kNow` with the direct query below, because the window of
  // `since_hours` is counted back from it.
  ctx.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
  McpServer server(ctx);

  struct Case {
    Json args;
    iq::IntentFilter filter;  // the filter and limit the arguments mean
    std::uint64_t limit;
  };
  // With no arguments the window is 168 hours and the limit 50. A limit of 100000 is cut to 500,
  // but 0 stays 0 and does not turn into the default. An empty `intent_type` means no filter, and
  // a window of 0 or -5 hours is passed on as given.
  const Case cases[] = {
      {Json::object(), {std::nullopt, 168, std::nullopt, std::nullopt}, 50},
      {{{"since_hours", 0}}, {std::nullopt, 0, std::nullopt, std::nullopt}, 50},
      {{{"intent_type", "BugFix"}, {"since_hours", 0}, {"limit", 2}}, {"BugFix", 0, std::nullopt, std::nullopt}, 2},
      {{{"intent_type", "Docs"}, {"since_hours", 1}}, {"Docs", 1, std::nullopt, std::nullopt}, 50},
      {{{"since_hours", -5}, {"limit", 100000}}, {std::nullopt, -5, std::nullopt, std::nullopt}, 500},
      {{{"intent_type", ""}, {"since_hours", 24}, {"limit", 0}}, {std::nullopt, 24, std::nullopt, std::nullopt}, 0},
  };
  // One server answers for all the logs while the file is rewritten under it, so anything it
  // remembered from an earlier log would show as a mismatch.
  for (const auto& log_case : zelk_test::intent_log_cases(kNow)) {
    SCOPED_TRACE(log_case.name);
    zelk_test::write_file(log, log_case.text);
    const auto rows = zelk::intent_log::read_all_rows(log);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      Json reply = server.handle_request(
          RpcRequest{"2.0", "tools/call", 1, Json{{"name", "zelk_intent_query"}, {"arguments", c.args}}});
      const Json& result = reply["result"];
      ASSERT_FALSE(result.value("isError", false)) << i;
      // Compared as text, so the order of keys and rows has to agree as well.
      const std::string want = zelk::json::dump(iq::query_rows(rows, c.filter, c.limit, kNow).to_json());
      EXPECT_EQ(result["content"][0]["text"].get<std::string>(), want) << "case " << i;
    }
  }
}

}  // namespace
