// The sentinel and zone tools' texts: the inbox's labels, ages and reply
// line, and the zone claim's patterns and mode.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "session/sentinel/sentinel.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using namespace zelk::mcp;
namespace stdfs = std::filesystem;

// Message times are written as offsets from this fixed second, so the expected ages are exact and
// do not depend on how long the test runs.
constexpr std::int64_t kNow = 1935817689;

// `server` is optional because it must be built after `ctx` is complete: the constructor body
// first fills in the folder, pid, error descriptor and clock, then emplaces the server.
struct Server {
  zelk_test::GitRepo repo;
  McpContext ctx;
  std::optional<McpServer> server;
  Server() {
    ctx.cwd = repo.root();
    ctx.pid = static_cast<int>(::getpid());
    ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ctx.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
    server.emplace(ctx);
  }
  // Returns the error flag, taken as false when the reply has none, and only the first content
  // item, which is the tool's own text. Notices appended after it are not seen here.
  std::pair<bool, std::string> call(std::string tool, Json args = Json::object()) {
    RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", std::move(tool)}, {"arguments", std::move(args)}}};
    Json result = server->handle_request(r)["result"];
    return {result.value("isError", false), result["content"][0]["text"].get<std::string>()};
  }
  // The session this server acts as once a first call has started it.
  std::string session() {
    // The first call starts the session, so the status call after it has an id to show. The id is
    // cut from the first line of the status text, after a label of 12 characters.
    call("zelk_sentinel_agents");
    const std::string status = call("zelk_sentinel_status").second;
    return status.substr(12, status.find('\n') - 12);
  }
  // Writes the message file straight into the folder instead of calling the send tool, so a test
  // can choose the sender and a time in the past or future.
  void message(const std::string& file, const std::string& from, std::optional<std::string> to, std::int64_t at) {
    zelk::sentinel::SentinelMessage m{file, from, "codex", std::move(to), "text of " + file,
                                      static_cast<std::uint64_t>(at), {from}, {}, {}, {}};
    zelk_test::write_text(repo.root() / ".zelk/sentinel/messages" / (file + ".json"),
                          zelk::json::dump_pretty(zelk::sentinel::to_json(m)));
  }
};

// The list runs from newest to oldest. 59 s stays in seconds, 60 s becomes 1m, 3600 s becomes 1h
// and 7300 s becomes 2h, while a time 100 s ahead shows as 0s. `msg-c` is addressed to another
// session and is left out. The reply line names `s-e`, the sender of the oldest new message.
TEST(McpSentinelTools, TheInboxLabelsAgesAndAnswersTheOldest) {
  Server s;
  const std::string me = s.session();
  ASSERT_EQ(me.size(), 19u) << me;
  s.message("msg-a", "abcdefghijk\xC3\xA9z", {}, kNow - 59);  // a cut at 12 bytes would split the é
  s.message("msg-b", "s-0123456789abcdef", me, kNow - 60);
  s.message("msg-c", "s-c", "someone-else-entirely", kNow - 3599);
  s.message("msg-d", me, {}, kNow - 3600);
  s.message("msg-e", "s-e", {}, kNow - 7300);
  s.message("msg-f", "s-f", {}, kNow + 100);
  auto [err, text] = s.call("zelk_sentinel_inbox", Json{{"limit", 5.5}});
  EXPECT_FALSE(err);
  EXPECT_EQ(text,
            "5 message(s):\n\n"
            "[msg-f] [NEW] s-f (codex) → ALL 0s ago\n  text of msg-f\n\n"
            "[msg-a] [NEW] abcdefghijk (codex) → ALL 59s ago\n  text of msg-a\n\n"
            "[msg-b] [NEW] s-0123456789 (codex) → YOU (DM) 1m ago\n  text of msg-b\n\n"
            "[msg-d] YOU → ALL 1h ago\n  text of msg-d\n\n"
            "[msg-e] [NEW] s-e (codex) → ALL 2h ago\n  text of msg-e\n\n"
            "\n⚠️ ACTION REQUIRED: Another agent just sent you a NEW message. Reply using `zelk_sentinel_send` with "
            "to=\"s-e\" to answer their question or acknowledge. They are waiting for your response.");
  auto [err2, again] = s.call("zelk_sentinel_inbox", Json{{"limit", 0}});
  EXPECT_EQ(again, "No messages. You're the only one here (or nobody has written yet).");
  // `msg-f` has lost its NEW label and the reply line is gone, because the first inbox call
  // already showed it to this session.
  EXPECT_EQ(s.call("zelk_sentinel_inbox", Json{{"limit", 1}}).second,
            "1 message(s):\n\n[msg-f] s-f (codex) → ALL 0s ago\n  text of msg-f\n\n");
  (void)err2;
}

TEST(McpSentinelTools, SendingAddressesAndClearsOldMessages) {
  Server s;
  const std::string me = s.session();
  // One second past the hour is enough for a send to delete the file. Reading does not do this:
  // the inbox test still lists a message 7300 s old.
  s.message("msg-old", "s-x", {}, kNow - 3601);
  EXPECT_EQ(s.call("zelk_sentinel_send", Json{{"message", 5}}), std::make_pair(true, std::string("message is required.")));
  auto [err, text] = s.call("zelk_sentinel_send", Json{{"message", ""}, {"to", ""}});
  EXPECT_FALSE(err);
  EXPECT_TRUE(text.starts_with("Message sent to session  (id: msg-")) << text;
  EXPECT_FALSE(stdfs::exists(s.repo.root() / ".zelk/sentinel/messages/msg-old.json"));
  // A `to` that is not a string counts as absent, so the message goes to all agents instead of
  // being refused.
  EXPECT_TRUE(s.call("zelk_sentinel_send", Json{{"message", "hi"}, {"to", 3}}).second.starts_with(
      "Message sent to all active agents (id: msg-"));
  (void)me;
}

TEST(McpSentinelTools, ZoneClaimsSplitPatternsAndReadTheMode) {
  Server s;
  const std::string me = s.session();
  struct Case {
    Json args;
    std::string tail;
  };
  // Patterns are split at commas and trimmed, and blank pieces are dropped. Only the exact text
  // `block` gives Block; another case, a leading space or a number falls back to Warn. The literal
  // is split after `\x01` because the escape would otherwise take the following `b` as a hex
  // digit.
  const Case cases[] = {
      {Json{{"patterns", " src/auth/ , , src/mw/ "}, {"mode", "block"}}, "Patterns: [\"src/auth/\", \"src/mw/\"], Mode: Block."},
      {Json{{"patterns", ","}, {"mode", "Block"}}, "Patterns: [], Mode: Warn."},
      {Json{{"patterns", ""}, {"mode", " block"}}, "Patterns: [], Mode: Warn."},
      {Json{{"patterns", "a\"b\\c"}, {"mode", 1}}, "Patterns: [\"a\\\"b\\\\c\"], Mode: Warn."},
      {Json{{"patterns", "a\x01" "b,\x7f"}, {"mode", "warn"}}, "Patterns: [\"a\\u{1}b\", \"\\u{7f}\"], Mode: Warn."},
  };
  for (const Case& c : cases) {
    auto [err, text] = s.call("zelk_zone_claim", c.args);
    EXPECT_FALSE(err);
    // The opening `Zone 'zone-` is 11 characters long, so finding the next part at 19 also fixes
    // the rest of the id at 8 characters.
    EXPECT_TRUE(text.starts_with("Zone 'zone-") && text.find("' created for session " + me + ". ") == 19) << text;
    EXPECT_TRUE(text.ends_with(c.tail)) << text;
  }
  // A JSON array is not accepted in place of the comma-separated string.
  EXPECT_EQ(s.call("zelk_zone_claim", Json{{"patterns", Json::array({"src/"})}}),
            std::make_pair(true, std::string("patterns is required.")));
}

}  // namespace
