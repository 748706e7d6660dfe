// zelk msg and the team board of zelk team zones end to end: the built binary in a scratch
// repository against the loopback stub, with the exact requests, the printed lines and the
// unread marker.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::Ran;

// Fakes the service for one test: a reply is found by method, a space and the path, as in "GET
// /api/v1/live/zones". The handler reads the map under the mutex, so a test that changes an answer
// after its first run takes the same lock. The server is declared last so that it is built after
// the mutex and the map its handler uses, and destroyed before them.
struct Stub {
  std::mutex m;
  std::map<std::string, zelk_test::StubResponse> answers;  // by path without the query
  zelk_test::StubHttpServer server{[this](const zelk_test::StubRequest& r) {
    std::lock_guard lock(m);
    // Without a query, find gives npos and substr keeps the whole target;
    // "/api/v1/live/zones?repo=x" becomes "/api/v1/live/zones".
    const std::string path = r.target.substr(0, r.target.find('?'));
    auto it = answers.find(r.method + " " + path);
    // A route with no entry gets 404, so erasing an entry is enough to imitate a service that
    // lacks the endpoint.
    return it == answers.end() ? zelk_test::StubResponse{404, "{}", {}} : it->second;
  }};
};

// A repository and a home directory of its own for each test. The directory member must stay
// first, since the root and home paths are initialised from it.
struct Scratch {
  zelk_test::TempDir dir{"zelk-live-team-e2e"};
  stdfs::path root = dir.path() / "repo";
  stdfs::path home = dir.path() / "home";
  Scratch() {
    stdfs::create_directories(home);
    stdfs::create_directories(root);
    zelk_test::git_init(root);
    zelk_test::write_file(root / "README.md", "hello\n");
    zelk_test::git(root, {"add", "."});
    // The identity is given for this one commit and is not written to the repository's
    // configuration.
    zelk_test::git(root, {"-c", "user.name=t", "-c", "user.email=t@e", "commit", "-qm", "one"});
    // The branch and the remote below hold "&" and "#" on purpose: they must stay as they are in
    // JSON bodies but be percent-encoded in a query, where a raw "&" would start a new parameter
    // and a raw "#" would end the query.
    zelk_test::git(root, {"checkout", "-qb", "fix&1"});
    zelk_test::git(root, {"remote", "add", "origin", "git@github.com:acme/r&d#2.git"});
  }
  // Address and token both come from the environment here, so no credentials file is written. The
  // runs that need a missing token call run_zelk directly.
  Ran zelk(const std::vector<std::string>& args, const std::string& origin) const {
    return zelk_e2e::run_zelk(args, root, home,
                              {{"ZELK_CLOUD_URL", origin}, {"ZELK_CLOUD_TOKEN", "tok"}, {"XDG_CONFIG_HOME", std::nullopt}});
  }
};

TEST(LiveTeamE2E, MsgSendAndListThroughTheLiveService) {
  Stub stub;
  stub.answers["POST /api/v1/live/messages"] = {200, R"({"id":"m-7"})", {}};
  // The two messages cover both layouts: the first has no recipient and no agent flag, the second
  // has both and is printed with the robot sign and an arrow to "me".
  stub.answers["GET /api/v1/live/messages"] = {
      200,
      R"({"total":2,"messages":[{"from":"ann","branch":"main","message":"hello","created_at":"t1"},)"
      R"({"from":"bot","to":"me","branch":"dev","message":"done","created_at":"t2","is_agent":true}]})",
      {}};
  Scratch s;
  Ran r = s.zelk({"msg", "send", "hi & bye"}, stub.server.origin());
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind with position 0 matches only at the start, so this is a prefix test; what follows the
  // opening of the block id is left unchecked.
  EXPECT_EQ(r.out.rfind("✓ Message broadcast to team (m-7)\n  ✓ Block recorded: BlockId(", 0), 0u) << r.out;
  r = s.zelk({"msg", "send", "psst", "--to", "ann"}, stub.server.origin());
  EXPECT_EQ(r.out.rfind("✓ Message sent to ann (m-7)\n", 0), 0u) << r.out;
  auto reqs = stub.server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Bodies are compared as text, so the order of the keys counts too. A broadcast leaves "to" out
  // altogether instead of sending it as null.
  EXPECT_EQ(reqs[0].body, R"({"repo_full_name":"acme/r&d#2","branch":"fix&1","message":"hi & bye"})");
  EXPECT_EQ(reqs[1].body, R"({"repo_full_name":"acme/r&d#2","branch":"fix&1","message":"psst","to":"ann"})");

  // The marker stands for unread messages: a list that succeeds removes it, while one that fails
  // must leave it, or the messages would count as read without having been shown.
  const stdfs::path marker = s.root / ".zelk/live/unread_messages";
  zelk_test::write_text(marker, "2");
  r = s.zelk({"msg", "list", "--limit", "5"}, stub.server.origin());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "💬 2 messages\n\n  │ ann on main t1\n  │   hello\n  │\n  │ 🤖 bot → me on dev t2\n  │   done\n  │\n");
  // The slug acme/r&d#2 is encoded as acme%2Fr%26d%232: "/" is %2F, "&" is %26 and "#" is %23,
  // followed by the plain 2.
  EXPECT_EQ(stub.server.requests().back().target, "/api/v1/live/messages?repo=acme%2Fr%26d%232&limit=5");
  EXPECT_FALSE(stdfs::exists(marker));

  // A failure is a line, the marker stays, the status is still 0; the block is kept all the same.
  zelk_test::write_text(marker, "2");
  {
    std::lock_guard lock(stub.m);
    stub.answers["GET /api/v1/live/messages"] = {500, "{}", {}};
    stub.answers["POST /api/v1/live/messages"] = {403, "{}", {}};
  }
  // Even with --json this failure is a plain line, so the output is compared as text and not
  // parsed.
  r = s.zelk({"msg", "list", "--json"}, stub.server.origin());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "✗ Failed to fetch messages: Cloud returned 500 Internal Server Error\n");
  EXPECT_TRUE(stdfs::exists(marker));
  r = s.zelk({"msg", "send", "x"}, stub.server.origin());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("✗ Failed to send message: Cloud returned 403 Forbidden\n  ✓ Block recorded: ", 0), 0u) << r.out;
}

TEST(LiveTeamE2E, TeamZonesAskTheTeamBoard) {
  Stub stub;
  stub.answers["POST /api/v1/live/zones"] = {200, R"({"id":"zone-remote"})", {}};
  stub.answers["GET /api/v1/live/zones"] = {200, R"({"zones":[{"id":"z1"}]})", {}};
  stub.answers["GET /api/v1/live/zones/check"] = {
      200, R"({"blocked":true,"conflicts":[{"username":"ann","mode":"block","label":"auth"}]})", {}};
  // The key holds the id as it reaches the path: zone-1234/../5678 loses its two slashes and two
  // dots and becomes zone-12345678. Were they kept, the request would miss this entry and get the
  // 404.
  stub.answers["DELETE /api/v1/live/zones/zone-12345678"] = {200, "{}", {}};
  Scratch s;
  Ran r = s.zelk({"team", "zones", "claim", "src/a b/**", "--label", "auth"}, stub.server.origin());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("not shared"), std::string::npos) << r.out;
  r = s.zelk({"team", "zones", "list", "--json"}, stub.server.origin());
  auto listed = zelk::json::parse(r.out);
  ASSERT_TRUE(listed) << r.out;
  // The service's reply is passed on whole under "remote". In the nested braces the innermost pair
  // makes the object with the id, and the layer around it the array of one zone.
  EXPECT_EQ((*listed)["remote"], (zelk::Json{{"zones", {{{"id", "z1"}}}}}));
  EXPECT_TRUE((*listed)["remote_error"].is_null());
  r = s.zelk({"team", "zones", "check", "src/a&b.rs"}, stub.server.origin());
  EXPECT_NE(r.out.find("ann has claimed this area [block]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("blocked"), std::string::npos) << r.out;
  // An id for the path is cut to letters, digits, "-" and "_".
  r = s.zelk({"team", "zones", "release", "zone-1234/../5678"}, stub.server.origin());
  EXPECT_EQ(r.status, 0);
  // One request for each of the four commands, in the order they ran: claim, list, check, release.
  // The copy is taken before the later list that meets the 404.
  const auto reqs = stub.server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  // The claim was given no mode, so "warn" is what the command fills in. The pattern's space goes
  // out unchanged in the body.
  EXPECT_EQ(reqs[0].body, R"({"repo_full_name":"acme/r&d#2","patterns":["src/a b/**"],"mode":"warn","label":"auth"})");
  EXPECT_EQ(reqs[1].target, "/api/v1/live/zones?repo=acme%2Fr%26d%232");
  EXPECT_EQ(reqs[2].target, "/api/v1/live/zones/check?repo=acme%2Fr%26d%232&file_path=src%2Fa%26b.rs");
  EXPECT_EQ(reqs[3].method, "DELETE");
  EXPECT_EQ(reqs[3].target, "/api/v1/live/zones/zone-12345678");
  // The printed line repeats the id as it was typed; only the request path uses the shortened
  // form.
  EXPECT_EQ(r.out, "✓ Zone zone-1234/../5678 released on the team board (nothing local by that id)\n");

  // The service's 404 is the decoding's hint.
  {
    std::lock_guard lock(stub.m);
    stub.answers.erase("GET /api/v1/live/zones");
  }
  r = s.zelk({"team", "zones", "list"}, stub.server.origin());
  EXPECT_NE(r.out.find("team-wide zones unavailable: HTTP 404 — this cloud doesn't serve that endpoint"),
            std::string::npos)
      << r.out;
}


// The latest events of the buffer, oldest first: the last ten lines, a line that does not read
// dropped from them; the team's presence with the service's texts made harmless.
TEST(LiveTeamE2E, LiveStatusShowsTheBufferAndTheTeamsPresence) {
  Stub stub;
  // The second name carries an escape character, written as a JSON escape inside the raw string,
  // so the program meets it only after decoding. Printed unchanged, it would start a terminal
  // control sequence.
  stub.answers["GET /api/v1/live/presence"] = {
      200,
      R"({"total_active":1,"developers":[{"username":"ann","branch":"fix&1","active_functions":["parse","lex"]},)"
      R"({"username":"bob\u001b[2J","branch":"main"}]})",
      {}};
  Scratch s;
  // The same name as the first developer in the presence reply, which is what earns that line its
  // "(you)".
  zelk_test::git(s.root, {"config", "user.name", "ann"});
  std::string lines;
  for (int i = 0; i < 12; ++i) {
    if (i == 5) {
      lines += "{\"event_id\":\"torn\"\n";
      continue;
    }
    // Doubled braces are fmt's way to write a literal one. Even numbers are "added" and odd ones
    // "modified", which the status prints as "+" and "~".
    lines += fmt::format(R"({{"event_id":"e{0}","timestamp":1,"user":"ann","branch":"main","repo":"r",)"
                         R"("file_path":"src/f{0}.rs","changes":[{{"name":"g{0}","kind":"function_item",)"
                         R"("change_type":"{1}","old_hash":null,"new_hash":null,"dependencies":[]}}]}})"
                         "\n",
                         i, i % 2 ? "modified" : "added");
  }
  zelk_test::write_file(s.root / ".zelk/live/events.jsonl", lines);
  Ran r = s.zelk({"live", "status"}, stub.server.origin());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string activity = "  Activity: Recent local activity:\n";
  for (int i : {2, 3, 4, 6, 7, 8, 9, 10, 11})
    activity += fmt::format("    • src/f{0}.rs → {1}g{0}\n", i, i % 2 ? "~" : "+");
  EXPECT_NE(r.out.find("  You: ann on fix&1 (acme/r&d#2)\n  Buffer: 12 events buffered locally\n\n" + activity),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.rfind("🔴 Zelk Live — Team Status\n\n  ● Mothership: ", 0), 0u) << r.out;
  // The three escaped bytes are U+FFFD in UTF-8: the escape character is replaced and the harmless
  // "[2J" after it stays. A developer without active functions is shown as idle.
  EXPECT_NE(r.out.find("\n  Team: 1 active developer\n    • ann (you) on fix&1 → parse, lex\n"
                       "    • bob\xef\xbf\xbd[2J on main → idle\n"),
            std::string::npos)
      << r.out;
  // The presence request is searched for instead of taken by index, so the test does not depend on
  // what else status asks. The flag keeps the loop from passing when there was no such request.
  bool asked = false;
  for (const auto& q : stub.server.requests()) {
    if (q.target.starts_with("/api/v1/live/presence")) {
      asked = true;
      EXPECT_EQ(q.target, "/api/v1/live/presence?repo=acme%2Fr%26d%232");
      EXPECT_EQ(q.headers.at("authorization"), "Bearer tok");
    }
  }
  EXPECT_TRUE(asked);

  // A refusal is a line and exit 0; without a token no request goes out at all.
  {
    std::lock_guard lock(stub.m);
    stub.answers["GET /api/v1/live/presence"] = {503, "{}", {}};
  }
  r = s.zelk({"live", "status"}, stub.server.origin());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with("\n  ⚠️ Cloud returned 503 Service Unavailable\n")) << r.out;
  const std::size_t before = stub.server.requests().size();
  r = zelk_e2e::run_zelk({"live", "status"}, s.root, s.home, {{"XDG_CONFIG_HOME", std::nullopt}});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with("\n  ℹ️  Team presence requires Zelk Cloud connection.\n"
                              "  ↳ Configure with: zelk config set cloud-token <token>\n"))
      << r.out;
  EXPECT_EQ(stub.server.requests().size(), before);
}

TEST(LiveTeamE2E, LiveImpactsAndResolveThroughTheLiveService) {
  Stub stub;
  // Both ids begin with "ab" but only one with "abc", which the resolve steps below rely on. The
  // affected functions come once as objects and once as plain strings.
  stub.answers["GET /api/v1/live/impacts"] = {
      200,
      R"({"total":2,"alerts":[{"id":"abcdef123456","source_user":"bob","source_branch":"main",)"
      R"("source_function":"parse","impact_type":"modified","affected_functions":[{"name":"run","depends_on":"parse"}]},)"
      R"({"id":"abzz9","source_user":"cy","source_branch":"dev","source_function":"lex","impact_type":"deleted",)"
      R"("affected_functions":["scan"]}]})",
      {}};
  stub.answers["POST /api/v1/live/impacts/resolve"] = {200, "{}", {}};
  Scratch s;
  Ran r = s.zelk({"live", "impacts"}, stub.server.origin());
  ASSERT_EQ(r.status, 0) << r.err;
  // The id is cut to its first eight characters, abcdef123456 to abcdef12, and the impact type is
  // printed in capitals.
  EXPECT_NE(r.out.find("  │ abcdef12  MODIFIED parse by bob on main\n  │   → your run depends on parse\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("2 impacts on fix&1"), std::string::npos) << r.out;
  EXPECT_EQ(stub.server.requests().back().target, "/api/v1/live/impacts?repo=acme%2Fr%26d%232");
  r = s.zelk({"live", "impacts", "--json"}, stub.server.origin());
  auto doc = zelk::json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  EXPECT_EQ((*doc)["total"], 2);

  // A prefix shared by two alerts is refused; a unique one marks that alert only.
  r = s.zelk({"live", "resolve", "ab", "--json"}, stub.server.origin());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ((*zelk::json::parse(r.out))["error"], "ambiguous") << r.out;
  const std::size_t before = stub.server.requests().size();
  // Capitals still find the lower-case id, so the prefix is matched without regard to case.
  r = s.zelk({"live", "resolve", "ABC", "--json"}, stub.server.origin());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(*zelk::json::parse(r.out), (zelk::Json{{"resolved", {"abcdef123456"}}, {"failed", zelk::Json::array()}}))
      << r.out;
  const auto reqs = stub.server.requests();
  // Resolving costs two requests here, and the last is the POST. It must name the full id, not the
  // three letters typed.
  ASSERT_EQ(reqs.size(), before + 2);
  EXPECT_EQ(reqs.back().method, "POST");
  EXPECT_NE(reqs.back().body.find("abcdef123456"), std::string::npos) << reqs.back().body;
  r = s.zelk({"live", "resolve", "abc", "--all"}, stub.server.origin());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "  ✗ Pass an id or --all, not both.\n");
  EXPECT_EQ(stub.server.requests().size(), before + 2) << "refused before any call";

  // Without a token the report says so, and its JSON form is the error object.
  r = zelk_e2e::run_zelk({"live", "impacts", "--json"}, s.root, s.home, {{"XDG_CONFIG_HOME", std::nullopt}});
  EXPECT_EQ(r.status, 0);
  auto err = zelk::json::parse(r.out);
  ASSERT_TRUE(err) << r.out;
  EXPECT_TRUE((*err)["error"].is_string()) << r.out;
}

}  // namespace
