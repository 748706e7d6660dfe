/*
 * Checks the access subcommands from end to end against a local stub server, comparing the request
 * received and the text printed character by character. `Cloud` holds the canned answer, the
 * recorded requests and a context that points at the server. The `run` helper turns a call into an
 * `Outcome` of output and error. Most tests loop over a table of cases and start a new `Cloud` for
 * each, so one case cannot see another's requests. Expiry handling is tested directly, without a
 * server. The clock is fixed at the start of 2026, which makes relative expiries come out as
 * constant dates.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "cloud/cmd_access/cmd_access.hpp"
#include "zelk/time.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace ca = zelk::cmd_access;
using zelk::Json;
using zelk_test::StubRequest;
using zelk_test::StubResponse;

// Plain text: the reports are compared without colour.
struct NoColour {
  // A test must keep this in a named local variable; a temporary would be destroyed at the end of
  // its statement, before the command runs. Both variables are covered, so a forced colour setting
  // in the developer's shell does not decide the outcome.
  zelk_test::ScopedEnv no_color{"NO_COLOR", "1"};
  zelk_test::ScopedEnv force{"CLICOLOR_FORCE", std::nullopt};
};

std::chrono::system_clock::time_point at(const char* rfc3339) {
  auto t = zelk::time::parse_rfc3339(rfc3339);
  // A non-fatal check, because the fatal ASSERT macros can only be used in functions that return
  // void.
  EXPECT_TRUE(t) << rfc3339;
  // Converts to the clock's own resolution, the type that `resolve_expiry` and the context's clock
  // work with.
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(*t);
}

// Folds every outcome into one string, so the table needs a single expected column: "none", the
// formatted time, or "error: " and the message. The error may come from resolving or from
// formatting.
std::string expiry(std::optional<std::string> in, std::optional<std::string> at_text,
                   std::chrono::system_clock::time_point now) {
  auto e = ca::resolve_expiry(in, at_text, now);
  if (!e) return "error: " + e.error().message;
  if (!*e) return "none";
  auto text = ca::format_expiry(**e);
  return text ? *text : "error: " + text.error().message;
}

TEST(CmdAccess, ExpiryTable) {
  const auto now = at("2026-01-01T00:00:00Z");
  // A starting point with a fraction shows that a relative span keeps it: 45s later is
  // 00:00:45.250.
  const auto frac = at("2026-01-01T00:00:00.25Z");
  using O = std::optional<std::string>;
  struct Case {
    O in, at;
    std::chrono::system_clock::time_point now;
    std::string want;
  };
  // Several rows sit on either side of a limit. 400000w still ends in 9692, while 500000w passes
  // the year 9999. 9223372036854775807 is the largest signed 64-bit number, so it is read
  // correctly and fails only when multiplied by the week; the twenty nines already fail as a
  // number. The absolute rows cover offsets in both directions: 00:00:00.5 at -02:00 is
  // 02:00:00.500 in UTC, and a tenth fraction digit is cut off.
  const std::vector<Case> cases = {
      {O(), O(), now, "none"},
      {O("30d"), O(), now, "2026-01-31T00:00:00+00:00"},
      {O(" 12h "), O(), now, "2026-01-01T12:00:00+00:00"},
      {O("007m"), O(), now, "2026-01-01T00:07:00+00:00"},
      {O("45s"), O(), frac, "2026-01-01T00:00:45.250+00:00"},
      {O("2w"), O(), now, "2026-01-15T00:00:00+00:00"},
      {O("0d"), O(), now, "error: --expires-in must be positive, got '0d'"},
      {O("30"), O(), now, "error: --expires-in needs a unit (s/m/h/d/w), got '30'"},
      {O("  "), O(), now, "error: --expires-in needs a unit (s/m/h/d/w), got ''"},
      {O("d"), O(), now, "error: --expires-in is not a number followed by a unit: 'd'"},
      {O("-5d"), O(), now, "error: --expires-in is not a number followed by a unit: '-5d'"},
      {O("99999999999999999999d"), O(), now,
       "error: --expires-in is not a number followed by a unit: '99999999999999999999d'"},
      {O("1.5h"), O(), now, "error: --expires-in unit must be s/m/h/d/w, got '.5h'"},
      {O("30D"), O(), now, "error: --expires-in unit must be s/m/h/d/w, got 'D'"},
      {O("2days"), O(), now, "error: --expires-in unit must be s/m/h/d/w, got 'days'"},
      {O("9223372036854775807w"), O(), now, "error: --expires-in '9223372036854775807w' reaches past the year 9999"},
      {O("500000w"), O(), now, "error: --expires-in '500000w' reaches past the year 9999"},
      {O("400000w"), O(), now, "9692-02-21T00:00:00+00:00"},
      {O(), O("2026-12-31T01:00:00+01:00"), now, "2026-12-31T00:00:00+00:00"},
      {O(), O(" 2026-12-31T00:00:00Z "), now, "2026-12-31T00:00:00+00:00"},
      {O(), O("2026-12-31T00:00:00.123456Z"), now, "2026-12-31T00:00:00.123456+00:00"},
      {O(), O("2026-12-31T00:00:00.1234567891Z"), now, "2026-12-31T00:00:00.123456789+00:00"},
      {O(), O("2020-01-01T00:00:00Z"), now, "2020-01-01T00:00:00+00:00"},  // the past is not refused here
      {O(), O("3000-06-01T00:00:00.5-02:00"), now, "3000-06-01T02:00:00.500+00:00"},
      {O("1d"), O("2026-12-31T00:00:00Z"), now, "error: pass either --expires-in or --expires-at, not both"},
  };
  // The inputs are printed with a failure, an absent option as "-", to tell which row failed.
  for (const Case& c : cases)
    EXPECT_EQ(expiry(c.in, c.at, c.now), c.want) << c.in.value_or("-") << " " << c.at.value_or("-");
  // A bare date: the RFC 3339 message with the value as typed and the parser's reason.
  std::string bare = expiry(O(), O("2026-12-31 "), now);
  EXPECT_TRUE(bare.starts_with("error: --expires-at is not RFC 3339 ('2026-12-31 '): ")) << bare;
  // The length shows that some reason follows the prefix, without fixing the parser's wording.
  EXPECT_GT(bare.size(), std::string("error: --expires-at is not RFC 3339 ('2026-12-31 '): ").size());
}

// A stand-in for the cloud service: a fixed answer per request, every request recorded.
struct Cloud {
  // Has to be set before a request arrives, since calling an empty `std::function` throws. It is
  // declared before `server` and is therefore destroyed after it, so the handler does not outlive
  // the function it calls.
  std::function<StubResponse(const StubRequest&)> answer;
  // The handler captures `this`, so a `Cloud` must stay where it was created and not be copied or
  // moved.
  zelk_test::StubHttpServer server{[this](const StubRequest& r) { return answer(r); }};
  zelk::repo::Context ctx() const {
    zelk::repo::Context c;
    // The slash at the end is deliberate input: the expected targets begin with a single slash, so
    // the command has to cope with an address written this way.
    c.env["ZELK_CLOUD_URL"] = server.origin() + "/";
    c.env["ZELK_CLOUD_TOKEN"] = "tok-1";
    // With this clock an expiry of "30d" is 2026-01-31T00:00:00+00:00 on every run, which the
    // expected request bodies depend on.
    c.clock = [] { return at("2026-01-01T00:00:00Z"); };
    return c;
  }
};

// An empty `error` means success. `out` is filled in either case, so a test can also check that a
// failure printed nothing.
struct Outcome {
  std::string out;
  std::string error;
};

// The default configuration is empty, so the address and token come from the context's environment
// unless a test passes stored ones.
Outcome run(const ca::AccessSubcommands& cmd, const zelk::repo::Context& ctx,
            const zelk::config::ZelkConfig& config = {}) {
  std::ostringstream out;
  auto r = ca::run(cmd, ctx, config, out);
  // The exit value is checked here for every successful call, so the tests themselves need not
  // repeat it.
  if (r) {
    EXPECT_EQ(*r, 0);
  }
  return {out.str(), r ? "" : r.error().message};
}

// One table covers the whole exchange: each row gives the canned reply, the exact request it must
// cause and the exact report. The request body is compared as text, so changing the order in which
// a subcommand adds its fields fails this test.
TEST(CmdAccess, EachSubcommandSendsItsRequestAndReportsTheAnswer) {
  NoColour plain;
  struct Case {
    const char* name;
    ca::AccessSubcommands cmd;
    int status;
    std::string answer;
    // `target` is the path with its query, still encoded as sent. An empty `body` also means that
    // no Content-Type may be present.
    std::string method, target, body;  // what the service must receive
    std::string out;                   // what the command prints
  };
  // The adjacent raw strings are joined into one JSON text.
  const std::string key_answer =
      R"({"token":"zk_live_abc","key":{"id":"k1","label":"ci","scopes":["repo:read","intent:write"],)"
      R"("agent":"claude","expires_at":"2026-01-31T00:00:00+00:00"}})";
  // Besides the plain replies, rows hold incomplete or oddly typed ones to fix the fallbacks. In
  // the key list, the 7 among the scopes is dropped, and the last key has nothing but an object as
  // `scopes`, shown as JSON. The check without a path sends no method, yet its report still names
  // DELETE, and its null verdict counts as refused. The last two rows show that slashes and dots
  // in an id cannot change which address is reached.
  const std::vector<Case> cases = {
      {"issue-key", ca::IssueKey{"acme", "ci", {"repo:read", "intent:write"}, "claude", "30d", std::nullopt, false},
       201, key_answer, "POST", "/api/v2/orgs/acme/api-keys",
       R"({"label":"ci","scopes":["repo:read","intent:write"],"expires_at":"2026-01-31T00:00:00+00:00","agent":"claude"})",
       "  Key issued.\n"
       "    id     k1\n"
       "    label  ci\n"
       "    scopes repo:read, intent:write\n"
       "    agent  claude  (calls are judged against this agent's grant too)\n"
       "    expires 2026-01-31T00:00:00+00:00\n"
       "\n"
       "  ┌─ Copy this now. It is shown once and cannot be recovered.\n"
       "  │  zk_live_abc\n"
       "  └─ Store it in your secret derudur, not in the repo.\n"},
      {"issue-key, bare answer", ca::IssueKey{"acme", "ci", {"a"}, std::nullopt, std::nullopt, std::nullopt, false},
       200, "{}", "POST", "/api/v2/orgs/acme/api-keys", R"({"label":"ci","scopes":["a"]})",
       "  Key issued.\n    id     —\n    label  —\n    scopes —\n\n"
       "  ┌─ Copy this now. It is shown once and cannot be recovered.\n  │  \n"
       "  └─ Store it in your secret derudur, not in the repo.\n"},
      {"list-keys", ca::ListKeys{"acme", false, false}, 200,
       R"({"keys":[{"id":"k1","label":"ci","kind":"runner","status":"revoked","key_prefix":"zk_1","scopes":[],)"
       R"("expires_at":"2027-01-01T00:00:00Z","last_used_at":"2026-01-01T00:00:00Z"},)"
       R"({"id":"k2","label":"bot","key_prefix":"zk_2","scopes":["a",7,"b"]},{"scopes":{"x":1}}]})",
       "GET", "/api/v2/orgs/acme/api-keys", "",
       "  k1  ci  [runner]  revoked\n      prefix  zk_1\n      scopes  \n"
       "      expires 2027-01-01T00:00:00Z\n      used    2026-01-01T00:00:00Z\n"
       "  k2  bot  [key]  active\n      prefix  zk_2\n      scopes  a, b\n"
       "  —  —  [key]  active\n      prefix  —\n      scopes  {\"x\":1}\n"},
      {"list-keys --all, none", ca::ListKeys{"acme", true, false}, 200, R"({"keys":[]})", "GET",
       "/api/v2/orgs/acme/api-keys?include_revoked=true", "", "  No keys.\n"},
      {"revoke-key", ca::RevokeKey{"acme", "k1"}, 204, "", "DELETE", "/api/v2/orgs/acme/api-keys/k1", "",
       "  Key k1 revoked.\n"},
      {"revoke-key ignores a body", ca::RevokeKey{"acme", "k1"}, 200, "not json", "DELETE",
       "/api/v2/orgs/acme/api-keys/k1", "", "  Key k1 revoked.\n"},
      {"grant", ca::Grant{"acme", "claude", "ana", {"repo:read"}, std::nullopt, "2026-12-31T01:00:00+01:00", false},
       200,
       R"({"id":"g1","agent":"claude","acts_as":{"user_id":"u-ana"},"scopes":["repo:read"],"expires_at":"2026-12-31T00:00:00Z"})",
       "POST", "/api/v2/orgs/acme/scopes",
       R"({"agent":"claude","acts_as":"ana","scopes":["repo:read"],"expires_at":"2026-12-31T00:00:00+00:00"})",
       "  Grant saved.\n    id      g1\n    agent   claude\n    acts as u-ana\n    scopes  repo:read\n"
       "    expires 2026-12-31T00:00:00Z\n"},
      {"list-grants", ca::ListGrants{"acme", false}, 200,
       R"({"grants":[{"id":"g1","agent":"claude","status":"expired","acts_as":{"user_id":"u1"},"scopes":null,)"
       R"("expires_at":"2025-01-01T00:00:00Z"},{"id":"g2","agent":"codex","acts_as":"u2"}]})",
       "GET", "/api/v2/orgs/acme/scopes", "",
       "  g1  claude  expired\n      acts as u1\n      scopes  —\n      expires 2025-01-01T00:00:00Z\n"
       "  g2  codex  active\n      acts as —\n      scopes  —\n"},
      {"list-grants, none", ca::ListGrants{"acme", false}, 200, R"({"grants":"x"})", "GET",
       "/api/v2/orgs/acme/scopes", "", "  No grants.\n"},
      {"revoke-grant", ca::RevokeGrant{"acme", "g1"}, 200, "", "DELETE", "/api/v2/orgs/acme/scopes/g1", "",
       "  Grant g1 revoked.\n"},
      {"check, active, allowed", ca::Check{"acme", "claude", "POST", "/api/v2/intents x", false}, 200,
       R"({"status":"active","scopes":["intent:write"],"verdict":{"allowed":true,"satisfied_by":"intent:write"}})",
       "GET", "/api/v2/orgs/acme/scopes/effective?agent=claude&method=POST&path=%2Fapi%2Fv2%2Fintents+x", "",
       "  Agent  claude\n  Grant  active\n  Scopes intent:write\n  Until  no expiry\n\n"
       "  allowed POST /api/v2/intents x  (intent:write)\n"},
      {"check without --path sends only the agent", ca::Check{"acme", "a&b", "DELETE", std::nullopt, false}, 200,
       R"({"status":"expired","expires_at":"2025-01-01T00:00:00Z","verdict":null})", "GET",
       "/api/v2/orgs/acme/scopes/effective?agent=a%26b", "",
       "  Agent  a&b\n  Grant  expired\n  Lapsed 2025-01-01T00:00:00Z\n"
       "  A lapsed grant refuses every call, whatever the org policy says.\n\n  refused DELETE \n    \n"},
      {"check, revoked takes the allow-list branch", ca::Check{"acme", "c", "GET", "/x", false}, 200,
       R"({"status":"revoked","allow_list":true,"verdict":{"allowed":false,"detail":"no grant"}})", "GET",
       "/api/v2/orgs/acme/scopes/effective?agent=c&method=GET&path=%2Fx", "",
       "  Agent  c\n  Grant  revoked\n  This org requires a grant, so this agent is refused everywhere.\n\n"
       "  refused GET /x\n    no grant\n"},
      {"check, no grant", ca::Check{"acme", "c", "GET", std::nullopt, false}, 200, R"({"allow_list":"yes"})", "GET",
       "/api/v2/orgs/acme/scopes/effective?agent=c", "",
       "  Agent  c\n  Grant  none\n  This org enforces only the grants that exist, so this agent is not stopped.\n"},
      {"enforce on", ca::Enforce{"acme", "on", false}, 200, R"({"enforced":true})", "PUT",
       "/api/v2/orgs/acme/scopes/policy", R"({"enforced":true})",
       "  Allow-list on.\n    An agent with no grant in this org is now refused.\n"},
      {"enforce off", ca::Enforce{"acme", "off", false}, 204, "", "PUT", "/api/v2/orgs/acme/scopes/policy",
       R"({"enforced":false})",
       "  Allow-list off.\n    Only the grants that exist are enforced; an ungranted agent is not stopped.\n"},
      {"scopes", ca::Scopes{"acme", false}, 200, R"({"vocabulary":["repo:read",3,"intent:write"],"grants":[]})",
       "GET", "/api/v2/orgs/acme/scopes", "", "  Scopes the server enforces:\n    repo:read\n    intent:write\n"},
      {"scopes, none", ca::Scopes{"acme", false}, 200, "{}", "GET", "/api/v2/orgs/acme/scopes", "",
       "  Scopes the server enforces:\n"},
      {"org and id are one path segment each", ca::RevokeKey{"a/b?c", "../x#y"}, 204, "", "DELETE",
       "/api/v2/orgs/a%2Fb%3Fc/api-keys/..%2Fx%23y", "", "  Key ../x#y revoked.\n"},
      {"a dot-dot id is no dot segment", ca::RevokeGrant{".", ".."}, 204, "", "DELETE",
       "/api/v2/orgs/%2E/scopes/%2E%2E", "", "  Grant .. revoked.\n"},
  };
  for (const Case& c : cases) {
    // A new server for each case, so its list of requests holds only what this case sent.
    Cloud cloud;
    // Capturing by reference is enough, because `c` lives longer than the `cloud` that calls the
    // handler.
    cloud.answer = [&c](const StubRequest&) { return StubResponse{c.status, c.answer, {}}; };
    Outcome o = run(c.cmd, cloud.ctx());
    EXPECT_EQ(o.error, "") << c.name;
    EXPECT_EQ(o.out, c.out) << c.name;
    auto seen = cloud.server.requests();
    // Fatal, because the lines below index the first request. It also proves that the command
    // neither repeats a request nor sends a second one; a failure here ends the whole test, not
    // just this case.
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].method, c.method) << c.name;
    EXPECT_EQ(seen[0].target, c.target) << c.name;
    EXPECT_EQ(seen[0].body, c.body) << c.name;
    EXPECT_EQ(seen[0].headers["authorization"], "Bearer tok-1") << c.name;
    // Counts the header before it is read with `[]`, since that operator adds a missing key to a
    // standard map.
    EXPECT_EQ(seen[0].headers.count("content-type"), c.body.empty() ? 0u : 1u) << c.name;
    if (!c.body.empty()) {
      EXPECT_EQ(seen[0].headers["content-type"], "application/json") << c.name;
    }
  }
}

// Covers the output with `json` set, where the reply is printed instead of a report. Requests are
// left to the test above.
TEST(CmdAccess, JsonModePrintsTheAnswerPretty) {
  NoColour plain;
  struct Case {
    const char* name;
    ca::AccessSubcommands cmd;
    int status;
    std::string answer, out;
  };
  // The first row has its keys in the order z, keys, a, so sorted output would fail. The grant row
  // answers with an array, which shows that the reply's shape does not matter in this mode. A 204
  // without a body prints null, and the two `Scopes` rows show that just the vocabulary is
  // printed, or null without one.
  const std::vector<Case> cases = {
      {"keys in the order received", ca::ListKeys{"acme", false, true}, 200, R"({"z":1,"keys":[{"id":"k"}],"a":null})",
       "{\n  \"z\": 1,\n  \"keys\": [\n    {\n      \"id\": \"k\"\n    }\n  ],\n  \"a\": null\n}\n"},
      {"issue-key", ca::IssueKey{"o", "l", {"s"}, std::nullopt, std::nullopt, std::nullopt, true}, 200,
       R"({"token":"t"})", "{\n  \"token\": \"t\"\n}\n"},
      {"grant", ca::Grant{"o", "a", "m", {"s"}, std::nullopt, std::nullopt, true}, 200, "[]", "[]\n"},
      {"list-grants", ca::ListGrants{"o", true}, 200, R"({"grants":[]})", "{\n  \"grants\": []\n}\n"},
      {"check", ca::Check{"o", "a", "GET", std::nullopt, true}, 200, R"({"status":"none"})",
       "{\n  \"status\": \"none\"\n}\n"},
      {"a blank answer is null", ca::Enforce{"o", "on", true}, 204, "", "null\n"},
      {"scopes prints only the vocabulary", ca::Scopes{"o", true}, 200, R"({"grants":[],"vocabulary":["a","b"]})",
       "[\n  \"a\",\n  \"b\"\n]\n"},
      {"scopes without one", ca::Scopes{"o", true}, 200, R"({"grants":[]})", "null\n"},
  };
  for (const Case& c : cases) {
    Cloud cloud;
    cloud.answer = [&c](const StubRequest&) { return StubResponse{c.status, c.answer, {}}; };
    Outcome o = run(c.cmd, cloud.ctx());
    EXPECT_EQ(o.error, "") << c.name;
    EXPECT_EQ(o.out, c.out) << c.name;
  }
}

// Every row has to give an error and an empty output. The message is compared in full where its
// wording is fixed by the command, and in parts where the JSON parser contributes to it.
TEST(CmdAccess, FailuresAreOneMessageAndNothingPrinted) {
  NoColour plain;
  struct Case {
    const char* name;
    ca::AccessSubcommands cmd;
    int status;
    std::string answer, error;
  };
  // An empty `error` marks the rows whose message is checked in parts below. The rows go from the
  // most specific reply to the least: error with detail, error alone because `detail` is the
  // number 5, a raw body, and the bare status. " go away" keeps its blank and line break, which is
  // why two spaces follow the colon.
  const std::vector<Case> cases = {
      {"error and detail", ca::ListKeys{"o", false, false}, 403, R"({"error":"forbidden","detail":"admins only"})",
       "HTTP 403 Forbidden: forbidden — admins only"},
      {"error only", ca::Grant{"o", "a", "m", {"s"}, std::nullopt, std::nullopt, false}, 409,
       R"({"error":"exists","detail":5})", "HTTP 409 Conflict: exists"},
      {"error not a string: the body", ca::RevokeKey{"o", "k"}, 400, R"({"error":1})",
       R"(HTTP 400 Bad Request: {"error":1})"},
      {"empty body: the status alone", ca::ListGrants{"o", false}, 500, "", "HTTP 500 Internal Server Error"},
      {"empty body on delete", ca::RevokeGrant{"o", "g"}, 404, "", "HTTP 404 Not Found"},
      {"plain text on delete", ca::RevokeKey{"o", "k"}, 403, " go away\n", "HTTP 403 Forbidden:  go away\n"},
      {"unknown status", ca::RevokeKey{"o", "k"}, 599, "", "HTTP 599 <unknown status code>"},
      {"an HTML page is parsed before the status", ca::ListKeys{"o", false, false}, 502, "<html>bad</html>", ""},
      {"a success that is not JSON", ca::Scopes{"o", false}, 200, "ok!", ""},
  };
  for (const Case& c : cases) {
    Cloud cloud;
    cloud.answer = [&c](const StubRequest&) { return StubResponse{c.status, c.answer, {}}; };
    Outcome o = run(c.cmd, cloud.ctx());
    EXPECT_EQ(o.out, "") << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(o.error, c.error) << c.name;
    } else {
      // Only the beginning and the end are fixed, as the parser's reason stands between them. The
      // 502 row must begin with "parse" and not with "HTTP", which pins the order of parsing and
      // status check.
      const std::string head = c.status == 502 ? "parse (HTTP 502 Bad Gateway): " : "parse (HTTP 200 OK): ";
      EXPECT_TRUE(o.error.starts_with(head)) << o.error;
      EXPECT_TRUE(o.error.ends_with(": " + c.answer)) << o.error;
    }
  }
}

TEST(CmdAccess, NothingIsSentWithoutCredentialsOrWithABadExpiry) {
  NoColour plain;
  // One server is shared by the whole test, because the point is how many requests have reached it
  // at each stage.
  Cloud cloud;
  cloud.answer = [](const StubRequest&) { return StubResponse{200, "{}", {}}; };
  zelk::repo::Context bare;  // no variables
  zelk::config::ZelkConfig stored;
  // Only the address is stored at first, so the lack of a token is what stops the first command.
  stored.cloud_url = cloud.server.origin();

  // No token: the credentials message; an expiry conflict comes first, even then.
  EXPECT_EQ(run(ca::ListKeys{"o", false, false}, bare, stored).error,
            "No cloud token configured. Run `zelk cloud login` or set ZELK_CLOUD_TOKEN.");
  // Has two faults at once, no token and two expiries; the expected message proves which check
  // runs first.
  EXPECT_EQ(run(ca::IssueKey{"o", "l", {"s"}, std::nullopt, "1d", "2026-01-01T00:00:00Z", false}, bare, stored).error,
            "pass either --expires-in or --expires-at, not both");
  // Here the credentials are complete, so the bad unit alone has to keep the request from being
  // sent.
  EXPECT_EQ(run(ca::Grant{"o", "a", "m", {"s"}, "5x", std::nullopt, false}, cloud.ctx()).error,
            "--expires-in unit must be s/m/h/d/w, got 'x'");
  // ZELK_CLOUD_URL alone: the stored token never goes to it.
  stored.cloud_api_token = "stored";
  zelk::repo::Context url_only;
  url_only.env["ZELK_CLOUD_URL"] = cloud.server.origin();
  EXPECT_EQ(run(ca::Scopes{"o", false}, url_only, stored).error,
            "No cloud token configured. Run `zelk cloud login` or set ZELK_CLOUD_TOKEN.");
  // Speaks for all the calls above; it has to stay before the next one, which does reach the
  // server.
  EXPECT_TRUE(cloud.server.requests().empty());

  // The stored address and token when the environment names neither.
  EXPECT_EQ(run(ca::Scopes{"o", false}, bare, stored).error, "");
  auto seen = cloud.server.requests();
  // Exactly one request in total, so it must be the one just made with the stored token.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer stored");

  // A service that is not there: the transport's reason, and never the token.
  std::string closed;
  {
    // Lives only in this block. Its address is kept while the server is shut down at the closing
    // brace, which leaves an address that no longer answers. No `answer` is needed, as no request
    // reaches it.
    Cloud gone;
    closed = gone.server.origin();
  }
  zelk::repo::Context ctx;
  ctx.env = {{"ZELK_CLOUD_URL", closed}, {"ZELK_CLOUD_TOKEN", "tok-secret"}};
  // A GET, a DELETE and a PUT with a body, so both request helpers and a request with content meet
  // the failed connection.
  for (const ca::AccessSubcommands& cmd : std::vector<ca::AccessSubcommands>{
           ca::ListKeys{"o", false, false}, ca::RevokeKey{"o", "k"}, ca::Enforce{"o", "on", false}}) {
    Outcome o = run(cmd, ctx);
    EXPECT_TRUE(o.error.starts_with("network: ")) << o.error;
    // The token is distinctive text, so finding it anywhere in the message would show that a
    // header had leaked into the error.
    EXPECT_EQ(o.error.find("tok-secret"), std::string::npos) << o.error;
    EXPECT_EQ(o.out, "");
  }
}

TEST(CmdAccess, StylesSpanTheirText) {
  // The opposite of `NoColour`: colour is forced on, because output in a test run need not be a
  // terminal.
  zelk_test::ScopedEnv force("CLICOLOR_FORCE", "1");
  zelk_test::ScopedEnv no_color("NO_COLOR", std::nullopt);
  // The codes are the standard terminal ones: 32 is green, 33 yellow, 31 red, 2 dim and 0 resets.
  // Each text has to carry its own reset, or the colour would run on into what follows.
  EXPECT_EQ(ca::colored_status("active"), "\x1b[32mactive\x1b[0m");
  EXPECT_EQ(ca::colored_status("expired"), "\x1b[33mexpired\x1b[0m");
  EXPECT_EQ(ca::colored_status("revoked"), "\x1b[31mrevoked\x1b[0m");
  // The capital letter makes it an unknown status, which gets no codes even while colour is
  // forced.
  EXPECT_EQ(ca::colored_status("Active"), "Active");
  EXPECT_EQ(ca::scopes_str(nullptr), "\x1b[2m—\x1b[0m");
  Cloud cloud;
  cloud.answer = [](const StubRequest&) { return StubResponse{204, "", {}}; };
  // The reset comes before the line break, so the style ends on its own line. The leading blanks
  // are inside the green span.
  EXPECT_EQ(run(ca::RevokeKey{"o", "k"}, cloud.ctx()).out, "\x1b[32m  Key k revoked.\x1b[0m\n");
}

}  // namespace
