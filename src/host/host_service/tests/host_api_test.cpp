// The host's routes through its router: replies, refusals, the
// authentication matrix and the rules a request's transaction keeps.

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "host/host_service/host.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using zelk::httpd::Request;
using zelk::httpd::Response;
using zelk_test::TempDir;

// Signs the sessions of each fixture host and is passed to create_jwt where a test makes its own
// token, so such a token is refused only for the one thing the test changed: its age, or the
// secret.
const std::string kSecret = "feedfacefeedfacefeedfacefeedfacefeedfacefeedfacefeedfacefeedface";

// A host without a listener: call() builds a request in memory and hands it to the router, while
// the rows live in a real SQLite file. Tests check the reply first and then, through sql(), what
// was really stored. The directory is declared first so that it is destroyed last, after the
// router and the state. The lambdas below capture this, which holds because the atomic member
// makes the struct impossible to copy or move.
struct Host {
  TempDir dir{"zelk-host-api"};
  // Seconds since the epoch, read by both the database clock and now_seconds, so rows and tokens
  // agree on the time. It stands still until a test moves it, and is atomic because some tests
  // send requests from several threads.
  std::atomic<std::int64_t> now{1'800'000'000};
  std::shared_ptr<zelk::host::MothershipState> state = std::make_shared<zelk::host::MothershipState>();
  zelk::httpd::Router app;

  explicit Host(const zelk::host::RouteHook& hook = {}) {
    auto db = zelk::host_db::init_db(dir / "mothership.db", [this] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(now.load()));
    });
    // EXPECT, because GoogleTest's ASSERT macros return from the function and so cannot be used in
    // a constructor.
    EXPECT_TRUE(db);
    state->db = std::move(*db);
    state->jwt_secret = kSecret;
    state->paths = zelk::host::Paths{dir.path()};
    state->now_seconds = [this] { return now.load(); };
    // The lowest cost bcrypt accepts, 2^4 = 16 rounds; the tests register many accounts and would
    // crawl at a production cost.
    state->bcrypt_cost = 4;
    app = zelk::host::build_app(state, hook);
  }

  // The Authorization value is sent as given, so the caller supplies the "Bearer " prefix and can
  // send malformed values. Concurrent tests call this from several threads; the request is local
  // to each call.
  Response call(const std::string& method, const std::string& path, const std::optional<std::string>& body = {},
                const std::optional<std::string>& auth = {}, const std::string& type = "application/json") const {
    Request r;
    r.method = method;
    r.target = path;
    // Without a '?' find returns npos and the whole string is kept. "/a?b=1" gives the path "/a"
    // while the target keeps the query.
    r.path = path.substr(0, path.find('?'));
    if (body) {
      r.body = *body;
      // An empty type leaves the header out altogether, which is how a body without a Content-Type
      // is tested.
      if (!type.empty()) r.headers.emplace_back("Content-Type", type);
    }
    if (auth) r.headers.emplace_back("Authorization", *auth);
    return app.dispatch(r);
  }
  // Only for replies that carry JSON: bare refusals have an empty body, which does not parse, so
  // check the status first where a refusal is possible.
  Json json(const Response& r) const { return *zelk::json::parse(r.body); }
  // Runs the sqlite3 command as a separate process, so it sees only what the host has committed,
  // and it can change rows or add triggers behind the host's back. Columns come back joined by
  // '|', as in "Build Bot|owner".
  std::string sql(const std::string& statement) const {
    return zelk_test::chomp(zelk_test::run("sqlite3", {(dir / "mothership.db").string(), statement}).out);
  }

  struct Account {
    std::string id, jwt, api_token, slug;
  };
  // Goes through the route instead of inserting rows, so the account also gets its own
  // organisation, an owner membership and a stored API token. Both credentials come back with
  // "Bearer " in front, ready for call(); substr(7) strips it again.
  Account reg(const std::string& name, const std::string& password = "password1") const {
    auto r = call("POST", "/auth/register", Json{{"username", name}, {"password", password}}.dump());
    EXPECT_EQ(r.status, 200u) << name;
    Json j = json(r);
    return {j["user_id"], "Bearer " + j["jwt"].get<std::string>(), "Bearer " + j["api_token"].get<std::string>(),
            j["org_slug"]};
  }
};

// Yields the names in the object's own order. The expected lists are not alphabetical, so
// comparing with them also pins the order in which the reply writes its fields.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(HostApiPublic, HealthFingerprintCorsAndBareRefusals) {
  Host h;
  auto health = h.call("GET", "/health");
  EXPECT_EQ(health.status, 200u);
  EXPECT_EQ(health.body, "Zelk Mothership is online.");
  EXPECT_EQ(health.header("content-type"), std::optional<std::string>("text/plain; charset=utf-8"));
  EXPECT_EQ(health.header("access-control-allow-origin"), std::optional<std::string>("*"));
  EXPECT_EQ(health.header("vary"),
            std::optional<std::string>("origin, access-control-request-method, access-control-request-headers"));
  EXPECT_EQ(h.call("HEAD", "/health").status, 200u);
  // Without a fingerprint file the route still answers, with "unknown". The same host then picks
  // up the file written below, so it is not read once at build time, and its trailing newline is
  // dropped.
  EXPECT_EQ(h.json(h.call("GET", "/fingerprint")), Json({{"fingerprint", "unknown"}}));
  zelk_test::write_text(h.dir / "mothership_fingerprint", "AA:BB\n");
  EXPECT_EQ(h.json(h.call("GET", "/fingerprint")), Json({{"fingerprint", "AA:BB"}}));
  // One path needs credentials and the other does not exist, yet both preflights get 200: OPTIONS
  // is answered ahead of routing and authentication.
  for (const char* path : {"/api/v1/orgs", "/nowhere"}) {
    auto pre = h.call("OPTIONS", path);
    EXPECT_EQ(pre.status, 200u);
    EXPECT_EQ(pre.body, "");
    EXPECT_EQ(pre.header("access-control-allow-methods"), std::optional<std::string>("GET,POST,OPTIONS"));
    EXPECT_EQ(pre.header("access-control-allow-headers"), std::optional<std::string>("*"));
  }
  auto missing = h.call("GET", "/nowhere");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "");
  auto wrong = h.call("GET", "/auth/login");
  EXPECT_EQ(wrong.status, 405u);
  EXPECT_EQ(wrong.body, "");
  // Under /api/v1 a path no route knows is 404 before credentials; a known
  // one with the wrong method is 401 without them and 405 with them.
  EXPECT_EQ(h.call("GET", "/api/v1/nothing/here").status, 404u);
  // This host was built without a route hook, so the live paths are unknown here and give 404 and
  // not 401.
  EXPECT_EQ(h.call("GET", "/api/v1/live/events").status, 404u);
  EXPECT_EQ(h.call("GET", "/api/v1/auth/token").status, 401u);
  auto ann = h.reg("ann");
  EXPECT_EQ(h.call("GET", "/api/v1/auth/token", {}, ann.jwt).status, 405u);
}

TEST(HostApiReaders, EachMisfitHasItsRefusal) {
  Host h;
  // The order of checks shows in the codes: 415 for the content type before the body is looked at,
  // 400 for text that is not JSON, including anything after the closing brace, and 422 for valid
  // JSON of the wrong shape. The second case has an empty type, so it sends no header.
  const struct {
    std::string body;
    std::string type;
    unsigned status;
    std::string text;
  } cases[] = {
      {R"({"username":"ann","password":"x"})", "text/plain", 415,
       "Expected request with `Content-Type: application/json`"},
      {R"({"username":"ann","password":"x"})", "", 415, "Expected request with `Content-Type: application/json`"},
      {"", "application/json", 400, "Failed to parse the request body as JSON: "},
      {R"({"username":"ann"} x)", "application/json", 400, "Failed to parse the request body as JSON: "},
      {R"({"username":"ann"})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: missing field `password`"},
      {R"({"username":1,"password":"pppppp"})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: invalid type"},
      {R"({"username":"ann","username":"bob","password":"pppppp"})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `username`"},
  };
  for (const auto& c : cases) {
    auto r = h.call("POST", "/auth/login", c.body, {}, c.type);
    // Only the start is compared, since the parser's own detail may follow it.
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_TRUE(r.body.starts_with(c.text)) << r.body;
  }
  // The array form and the +json types are read like an object and JSON.
  EXPECT_EQ(h.call("POST", "/auth/register", R"(["ann","password1",null])", {}, "application/vnd.x+json; q=1").status,
            200u);
  EXPECT_EQ(h.call("POST", "/auth/login", R"(["ann","password1"])").status, 200u);
  // The variable holds bob's account; the name ann was already registered by the array form above.
  auto ann = h.reg("bob");
  // %FF decodes to a byte that cannot occur in UTF-8. The caller is valid, so the 400 comes from
  // the path itself, before a lookup of the organisation could answer 404.
  auto bad = h.call("GET", "/api/v1/orgs/%FF/repos", {}, ann.jwt);
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.body, "Invalid URL: Invalid UTF-8 in `slug`");
}

TEST(HostApiRegistration, AccountOrganisationAndTokensComeTogetherOrNotAtAll) {
  Host h;
  auto r = h.call("POST", "/auth/register", R"({"username":"Build Bot","password":"secret"})");
  ASSERT_EQ(r.status, 200u);
  Json j = h.json(r);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"status", "user_id", "username", "org_slug", "jwt", "api_token"}));
  // The slug is the user name in lower case with its space kept, while the organisation's name
  // keeps the original spelling.
  EXPECT_EQ(j["org_slug"], "build bot");
  EXPECT_EQ(h.sql("SELECT o.name, m.role FROM organizations o JOIN org_members m ON m.org_id = o.id"),
            "Build Bot|owner");
  // The reply carries the raw token but the row holds its digest, so finding the row by
  // hash_api_token proves that the token handed out is the one stored.
  EXPECT_EQ(h.sql("SELECT label FROM api_tokens WHERE token_hash = '" +
                  zelk::host::hash_api_token(j["api_token"].get<std::string>()) + "'"),
            "default");
  // quote() prints NULL as a word; a plain select would show NULL and an empty string alike.
  EXPECT_EQ(h.sql("SELECT quote(email), quote(display_name), created_at = updated_at FROM users"), "NULL|NULL|1");

  // The first two rows sit just below the limits: one character of name, five of password. "ab"
  // and "secret" are long enough, so the later rows fail for their own reason.
  const struct {
    std::string body;
    unsigned status;
  } refused[] = {
      {R"({"username":"a","password":"secret"})", 400},
      {R"({"username":"ab","password":"secre"})", 400},
      {"{\"username\":\"ab\",\"password\":\"sec\\u0000ret\"}", 400},  // cut short by crypt(3)
      {R"({"username":"Build Bot","password":"secret"})", 409},
      {R"({"username":"BUILD BOT","password":"secret"})", 409},  // its organisation's slug is taken
  };
  for (const auto& c : refused) {
    auto rr = h.call("POST", "/auth/register", c.body);
    EXPECT_EQ(rr.status, c.status) << c.body;
    EXPECT_EQ(rr.body, "");
  }
  // "é" is one character but two bytes in UTF-8 and is accepted where "a" was refused, so the
  // name's length is counted in bytes. An empty email is stored as an empty string, not as NULL.
  EXPECT_EQ(h.call("POST", "/auth/register", R"({"username":"é","password":"secret","email":""})").status, 200u);
  EXPECT_EQ(h.sql("SELECT quote(email) FROM users WHERE username = 'é'"), "''");
  EXPECT_EQ(h.sql("SELECT count(*) FROM users"), "2");

  // A registration that breaks after its user insert leaves no user behind
  // (one without an organisation could never register again).
  h.sql("CREATE TRIGGER no_orgs BEFORE INSERT ON organizations BEGIN SELECT RAISE(FAIL, 'refused'); END");
  // RAISE(FAIL) stops the statement but neither undoes earlier changes nor ends the transaction,
  // so carol's row disappears only because the host rolls back.
  EXPECT_EQ(h.call("POST", "/auth/register", R"({"username":"carol","password":"secret"})").status, 500u);
  EXPECT_EQ(h.sql("SELECT count(*) FROM users WHERE username = 'carol'"), "0");
  h.sql("DROP TRIGGER no_orgs");
  EXPECT_EQ(h.call("POST", "/auth/register", R"({"username":"carol","password":"secret"})").status, 200u);
}

TEST(HostApiLogin, SameAnswerForUnknownAndWrongAnErrorForABrokenHash) {
  Host h;
  auto ann = h.reg("Builder", "password1");
  auto ok = h.call("POST", "/auth/login", R"({"username":"Builder","password":"password1"})");
  ASSERT_EQ(ok.status, 200u);
  Json j = h.json(ok);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"status", "user_id", "username", "jwt"}));
  EXPECT_EQ(j["user_id"], ann.id);
  // The first body has an unknown name, since names are matched by case, and the second a wrong
  // password. Both get the same empty 401, so the reply does not tell which names exist.
  for (const char* body : {R"({"username":"builder","password":"password1"})",
                           R"({"username":"Builder","password":"password2"})"}) {
    auto r = h.call("POST", "/auth/login", body);
    EXPECT_EQ(r.status, 401u) << body;
    EXPECT_EQ(r.body, "");
  }
  // A hash that bcrypt cannot read is a fault of the stored data, so it must show as 500 and not
  // pass for a wrong password.
  h.sql("UPDATE users SET password_hash = 'not-bcrypt'");
  EXPECT_EQ(h.call("POST", "/auth/login", R"({"username":"Builder","password":"password1"})").status, 500u);
}

TEST(HostApiJoin, CodesAdmitTheirUsesForTheirNameAndCountOnlyJoins) {
  Host h;
  auto owner = h.reg("owner");
  // Only one organisation exists at this point, so the query needs no condition.
  const std::string org = h.sql("SELECT id FROM organizations");
  // Two uses within 24 hours, open to any name; the next code is bound to "bob" and has five.
  auto code = zelk::host_db::create_invite_code(*h.state->db, org, owner.id, std::nullopt, 2, 24);
  auto bound = zelk::host_db::create_invite_code(*h.state->db, org, owner.id, std::string("bob"), 5, 24);
  ASSERT_TRUE(code && bound);
  auto join = [&](const std::string& c, const std::string& user, const std::string& pw = "password1") {
    return h.call("POST", "/auth/join", Json{{"code", c}, {"username", user}, {"password", pw}}.dump());
  };
  EXPECT_EQ(join("nope", "x").status, 400u);       // the name is judged before the code
  EXPECT_EQ(join("nope", "xy").status, 404u);
  // The bound name is compared by case, so "Bob" is refused, and the code still works for "bob"
  // afterwards.
  EXPECT_EQ(join(bound->code, "Bob").status, 403u);
  auto ok = join(bound->code, "bob");
  ASSERT_EQ(ok.status, 200u);
  Json j = h.json(ok);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"status", "user_id", "username", "org_slug", "jwt", "api_token"}));
  EXPECT_EQ(j["org_slug"], "owner");
  EXPECT_EQ(h.sql("SELECT role FROM org_members WHERE user_id = '" + j["user_id"].get<std::string>() + "'"), "member");
  EXPECT_EQ(h.call("POST", "/auth/login", R"({"username":"bob","password":"password1"})").status, 200u);

  // The owner joining with a wrong password counts nothing; the right one
  // counts a use and keeps the owner an owner.
  EXPECT_EQ(join(code->code, "owner", "wrong-pw").status, 401u);
  EXPECT_EQ(h.sql("SELECT uses FROM invite_codes WHERE code = '" + code->code + "'"), "0");
  EXPECT_EQ(join(code->code, "owner").status, 200u);
  EXPECT_EQ(h.sql("SELECT role FROM org_members WHERE user_id = '" + owner.id + "'"), "owner");
  EXPECT_EQ(join(code->code, "carol").status, 200u);
  // The owner's join took the first use and carol's the second, so the code is spent. A spent code
  // answers 404, just like one that never existed, and dave's account must not be left behind.
  EXPECT_EQ(join(code->code, "dave").status, 404u);
  EXPECT_EQ(h.sql("SELECT count(*) FROM users WHERE username = 'dave'"), "0");
}

TEST(HostApiJoin, ConcurrentJoinsNeverExceedTheCodesUses) {
  Host h;
  auto owner = h.reg("owner");
  const std::string org = h.sql("SELECT id FROM organizations");
  auto code = zelk::host_db::create_invite_code(*h.state->db, org, owner.id, std::nullopt, 3, 24);
  ASSERT_TRUE(code);
  std::atomic<int> joined{0}, refused{0};
  std::vector<std::thread> threads;
  // Twelve requests share six names, so each name is tried twice: new accounts and repeated joins
  // race for the same three uses.
  for (int i = 0; i < 12; ++i) {
    threads.emplace_back([&, i] {
      auto r = h.call("POST", "/auth/join",
                      Json{{"code", code->code}, {"username", "user" + std::to_string(i % 6)}, {"password", "password1"}}
                          .dump());
      (r.status == 200 ? joined : refused)++;
    });
  }
  for (auto& t : threads) t.join();
  // Exactly three, not at most three: a race must neither overrun the limit nor waste a use. The
  // nine refused requests must leave no user without a membership, which the last query checks.
  EXPECT_EQ(joined.load(), 3);
  EXPECT_EQ(h.sql("SELECT uses FROM invite_codes WHERE code = '" + code->code + "'"), "3");
  EXPECT_EQ(h.sql("SELECT count(*) FROM users u WHERE NOT EXISTS (SELECT 1 FROM org_members m WHERE m.user_id = u.id)"),
            "0");
}

TEST(HostApiAuth, EveryRouteRefusesEveryWrongCredentialAndNoOrgSeesAnothersRows) {
  Host h;
  auto ann = h.reg("ann");
  auto bob = h.reg("bob");
  auto kicked = h.reg("kicked");
  // Kicked's session and API token stay well formed after this; only the user behind them is gone,
  // and that alone must be enough to refuse them.
  h.sql("DELETE FROM users WHERE id = '" + kicked.id + "'");
  // Issued 2,592,061 seconds, that is 30 days and 61 seconds, before the host's clock, with the
  // right secret and user, so its age is the only thing wrong with it.
  const std::string expired = "Bearer " + zelk::host::create_jwt(kSecret, ann.id, "ann", h.now - 2'592'000 - 61);
  const std::string other_secret = "Bearer " + zelk::host::create_jwt(kSecret + "x", ann.id, "ann", h.now);
  // A marker row: "ann/secret" must not turn up in a reply to bob.
  ASSERT_EQ(h.call("POST", "/api/v1/orgs/ann/repos", R"({"repo_name":"ann/secret"})", ann.jwt).status, 200u);

  // Each body is one that ann may send successfully, as the last loop proves, so the refusals
  // before it come from the credentials or the membership and not from the request.
  const struct {
    std::string method, path;
    std::optional<std::string> body;
  } routes[] = {
      {"POST", "/api/v1/auth/token", R"({"org_slug":"ann"})"},
      {"GET", "/api/v1/orgs", std::nullopt},
      {"POST", "/api/v1/orgs", R"({"slug":"ann"})"},
      {"POST", "/api/v1/orgs/ann/members", R"({"username":"bob"})"},
      {"GET", "/api/v1/orgs/ann/repos", std::nullopt},
      {"POST", "/api/v1/orgs/ann/repos", R"({"repo_name":"x/y"})"},
  };
  // Covers a lower-case scheme, an empty and a garbled token, an API token of plausible form that
  // was not issued, the wrong scheme, and a valid session with a stray non-ASCII byte at its end.
  const std::optional<std::string> wrong[] = {std::nullopt,      "bearer " + ann.jwt.substr(7),
                                              "Bearer ",         "Bearer garbage",
                                              "Bearer zelk_" + std::string(48, '0'),
                                              "Basic " + ann.jwt.substr(7), other_secret,
                                              expired,           kicked.jwt,
                                              kicked.api_token,  ann.jwt + "\x80"};
  for (const auto& route : routes) {
    for (const auto& auth : wrong) {
      auto r = h.call(route.method, route.path, route.body, auth);
      EXPECT_EQ(r.status, 401u) << route.method << " " << route.path << " with " << auth.value_or("(none)");
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.header("www-authenticate"));
    }
    // Bob, by session or by API token, is no member of ann's organisation.
    for (const auto& auth : {bob.jwt, bob.api_token}) {
      auto r = h.call(route.method, route.path, route.body, auth);
      // Listing is not a refusal: bob gets 200 with his own organisations only. Creating "ann"
      // hits a slug held by an organisation he is not in, hence 409, and the routes that act
      // inside ann's organisation give 403.
      if (route.path == "/api/v1/orgs" && route.method == "GET") {
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.body.find("\"ann\""), std::string::npos) << r.body;
      } else if (route.path == "/api/v1/orgs") {
        EXPECT_EQ(r.status, 409u);
      } else {
        EXPECT_EQ(r.status, 403u) << route.path;
      }
      EXPECT_EQ(r.body.find("ann/secret"), std::string::npos);
    }
  }
  // One membership, his own. This must be checked before the loop below, where ann does add bob to
  // her organisation.
  EXPECT_EQ(h.sql("SELECT count(*) FROM org_members m JOIN users u ON u.id = m.user_id WHERE u.username = 'bob'"),
            "1");
  for (const auto& route : routes) {
    for (const auto& auth : {ann.jwt, ann.api_token}) {
      auto r = h.call(route.method, route.path, route.body, auth);
      EXPECT_EQ(r.status, 200u) << route.method << " " << route.path << " " << r.body;
    }
  }
  // "ann/secret" and "x/y". The second was posted with the session and again with the API token
  // but makes one row, and bob's refused attempts made none.
  EXPECT_EQ(h.sql("SELECT count(*) FROM repos"), "2");
}

TEST(HostApiTokensRoute, IssuesStoredTokensForAnyOfTheCallersOrganisations) {
  Host h;
  auto ann = h.reg("ann");
  auto bob = h.reg("bob");
  // Makes ann a member of bob's organisation, so the tokens below are for one that she belongs to
  // but did not create.
  ASSERT_EQ(h.call("POST", "/api/v1/orgs/bob/members", R"({"username":"ann"})", bob.jwt).status, 200u);
  // A missing label and a null one both become "cli", while an empty string is a label of its own
  // and is kept.
  const struct {
    std::string body;
    std::string label;
  } cases[] = {{R"({"org_slug":"bob"})", "cli"}, {R"({"org_slug":"bob","label":null})", "cli"},
               {R"({"org_slug":"bob","label":""})", ""}, {R"({"org_slug":"bob","label":"laptop"})", "laptop"}};
  std::set<std::string> tokens;
  for (const auto& c : cases) {
    auto r = h.call("POST", "/api/v1/auth/token", c.body, ann.jwt);
    ASSERT_EQ(r.status, 200u) << c.body;
    Json j = h.json(r);
    EXPECT_EQ(keys(j), (std::vector<std::string>{"status", "token"}));
    const std::string token = j["token"];
    tokens.insert(token);
    EXPECT_EQ(h.sql("SELECT label || '|' || org_id FROM api_tokens WHERE token_hash = '" +
                    zelk::host::hash_api_token(token) + "'"),
              c.label + "|" + h.sql("SELECT id FROM organizations WHERE slug = 'bob'"));
    // Requests with it act for bob's organisation.
    EXPECT_EQ(h.call("GET", "/api/v1/orgs/bob/repos", {}, "Bearer " + token).status, 200u);
  }
  // Asking again issues a new token each time instead of returning an earlier one.
  EXPECT_EQ(tokens.size(), 4u);
  EXPECT_EQ(h.call("POST", "/api/v1/auth/token", R"({"org_slug":"nobody"})", ann.jwt).status, 404u);
  EXPECT_EQ(h.call("POST", "/api/v1/auth/token", R"({"org_slug":"ann"})", bob.jwt).status, 403u);
  // A token whose row cannot be stored is a failure, not a token that never works.
  h.sql("CREATE TRIGGER no_tokens BEFORE INSERT ON api_tokens BEGIN SELECT RAISE(FAIL, 'refused'); END");
  EXPECT_EQ(h.call("POST", "/api/v1/auth/token", R"({"org_slug":"ann"})", ann.jwt).status, 500u);
}

TEST(HostApiOrgs, CreateRenameMembersAndRepositories) {
  Host h;
  auto ann = h.reg("ann");
  auto bob = h.reg("bob");
  auto made = h.call("POST", "/api/v1/orgs", R"({"slug":"web"})", ann.jwt);
  ASSERT_EQ(made.status, 200u);
  Json org = h.json(made)["org"];
  EXPECT_EQ(keys(org), (std::vector<std::string>{"id", "slug", "name", "created_at", "updated_at"}));
  // Without a name in the request, the slug serves as the name.
  EXPECT_EQ(org["name"], "web");
  EXPECT_EQ(h.call("POST", "/api/v1/orgs", R"({"slug":"web","name":"Web"})", bob.jwt).status, 409u);
  auto added = h.call("POST", "/api/v1/orgs/web/members", R"({"username":"bob"})", ann.jwt);
  EXPECT_EQ(h.json(added)["message"], "Added bob to web as member");
  EXPECT_EQ(h.json(h.call("POST", "/api/v1/orgs/web/members", R"({"username":"bob","role":"owner"})", ann.jwt))["message"],
            "Added bob to web as owner");
  // Adding someone who is already a member leaves the stored role as it was.
  EXPECT_EQ(h.sql("SELECT m.role FROM org_members m JOIN users u ON u.id = m.user_id JOIN organizations o ON o.id = "
                  "m.org_id WHERE u.username = 'bob' AND o.slug = 'web'"),
            "member");
  // Without this step the clock would stand still and the rename would carry the same updated_at.
  h.now += 10;
  // The same request gave bob 409 while he was an outsider. As a member he updates the
  // organisation, which keeps its id.
  auto renamed = h.json(h.call("POST", "/api/v1/orgs", R"({"slug":"web","name":"Web"})", bob.jwt))["org"];
  EXPECT_EQ(renamed["id"], org["id"]);
  EXPECT_NE(renamed["updated_at"], org["updated_at"]);
  auto list = h.json(h.call("GET", "/api/v1/orgs", {}, bob.jwt));
  EXPECT_EQ(list["total"], 2);
  // Sorting is by byte: 'W' is 0x57 and 'b' is 0x62, so "Web" comes before bob's own "bob".
  EXPECT_EQ(list["orgs"][0]["name"], "Web");  // upper case before lower
  EXPECT_EQ(h.call("POST", "/api/v1/orgs/none/members", R"({"username":"nobody"})", ann.jwt).status, 404u);
  EXPECT_EQ(h.call("POST", "/api/v1/orgs/web/members", R"({"username":"nobody"})", ann.jwt).status, 404u);

  auto repo = h.json(h.call("POST", "/api/v1/orgs/web/repos", R"({"repo_name":"acme/web"})", ann.jwt))["repo"];
  EXPECT_EQ(keys(repo), (std::vector<std::string>{"id", "org_id", "github_full_name", "github_repo_id",
                                                  "default_branch", "is_active", "created_at"}));
  EXPECT_TRUE(repo["github_repo_id"].is_null());
  EXPECT_EQ(repo["is_active"], true);
  // Posting a known repository again returns the existing row, even from another member and in the
  // array form.
  auto again = h.json(h.call("POST", "/api/v1/orgs/web/repos", R"(["acme/web"])", bob.jwt))["repo"];
  EXPECT_EQ(again["id"], repo["id"]);
  ASSERT_EQ(h.call("POST", "/api/v1/orgs/web/repos", R"({"repo_name":"Acme/api"})", bob.jwt).status, 200u);
  auto repos = h.json(h.call("GET", "/api/v1/orgs/web/repos", {}, ann.jwt));
  EXPECT_EQ(repos["total"], 2);
  EXPECT_EQ(repos["repos"][0]["github_full_name"], "Acme/api");
  EXPECT_EQ(h.call("GET", "/api/v1/orgs/none/repos", {}, ann.jwt).status, 404u);
}

TEST(HostApiHook, LiveRoutesJoinBehindTheSameAuthentication) {
  // The hook gives the path without /api/v1, which the router adds, and the handler runs only
  // after the credentials have been turned into the caller's user and organisation.
  Host h([](zelk::host::ApiRoutes& api, const std::shared_ptr<zelk::host::MothershipState>&) {
    api.add("GET", "/live/activity", [](Request&, const zelk::host::TokenAuth& caller) {
      return Response::json(200, Json{{"user", caller.user_id}, {"org", caller.org_id}});
    });
  });
  auto ann = h.reg("ann");
  EXPECT_EQ(h.call("GET", "/api/v1/live/activity").status, 401u);
  auto r = h.call("GET", "/api/v1/live/activity", {}, ann.jwt);
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(h.json(r)["user"], ann.id);
  EXPECT_EQ(h.json(r)["org"], h.sql("SELECT id FROM organizations"));
}

}  // namespace

namespace {

TEST(HostProvisioning, FirstRunMakesTheTeamOnceAndLaterRunsInviteToIt) {
  Host h;
  std::ostringstream err;
  auto first = zelk::host::auto_provision_if_needed(*h.state->db, 4, err);
  ASSERT_TRUE(first);
  std::smatch m;
  const std::string printed = err.str();
  // The pattern is anchored at both ends, so nothing else may be printed, and its group captures
  // the password that the login below then tries.
  ASSERT_TRUE(std::regex_search(printed, m,
                                std::regex("^  First run — admin account created:\n    Username: mothership\n    "
                                           "Password: ([0-9a-z]{16})\n    \\(save this — it won't be shown again\\)\n\n$")))
      << printed;
  EXPECT_EQ(h.call("POST", "/auth/login", Json{{"username", "mothership"}, {"password", m[1].str()}}.dump()).status,
            200u);
  EXPECT_EQ(h.sql("SELECT o.slug || '|' || o.name || '|' || m.role FROM organizations o JOIN org_members m ON "
                  "m.org_id = o.id"),
            "team|Team|owner");
  EXPECT_EQ(h.sql("SELECT label FROM api_tokens"), "default");
  EXPECT_EQ(h.sql("SELECT max_uses || '|' || uses FROM invite_codes WHERE code = '" + *first + "'"), "10|0");

  // Others register; a later start still invites to the team, not to one of
  // them (an index on the random ids would pick any).
  for (const char* name : {"zed", "yan", "xia", "wen", "val", "uma", "tim", "sue"}) h.reg(name);
  std::ostringstream quiet;
  auto later = zelk::host::auto_provision_if_needed(*h.state->db, 4, quiet);
  ASSERT_TRUE(later);
  // The credentials are shown on the first run only; a later start just returns a fresh invite
  // code.
  EXPECT_EQ(quiet.str(), "");
  EXPECT_EQ(h.sql("SELECT o.slug FROM invite_codes i JOIN organizations o ON o.id = i.org_id WHERE i.code = '" +
                  *later + "'"),
            "team");
  // The eight names above and the one administrator: the second run added no account.
  EXPECT_EQ(h.sql("SELECT count(*) FROM users"), "9");
}

TEST(HostProvisioning, AFirstRunThatCannotFinishLeavesNoAdministratorBehind) {
  Host h;
  // The trigger lets the administrator's insert succeed and breaks the next step, the point where
  // a half-finished first run would leave a user behind.
  h.sql("CREATE TRIGGER no_orgs BEFORE INSERT ON organizations BEGIN SELECT RAISE(FAIL, 'refused'); END");
  std::ostringstream err;
  EXPECT_FALSE(zelk::host::auto_provision_if_needed(*h.state->db, 4, err));
  EXPECT_EQ(err.str(), "");  // no credentials shown for an account that does not exist
  EXPECT_EQ(h.sql("SELECT count(*) FROM users"), "0");
  h.sql("DROP TRIGGER no_orgs");
  // The same call now completes, which it could not if the failed attempt had left a user: a
  // non-zero count takes the later-start path, and with no organisation that returns nothing.
  EXPECT_TRUE(zelk::host::auto_provision_if_needed(*h.state->db, 4, err));
  EXPECT_EQ(h.sql("SELECT count(*) FROM users"), "1");
}

}  // namespace

namespace {

TEST(HostApiRegistration, RacingRegistrationsOfOneNameMakeOneAccount) {
  Host h;
  std::atomic<int> made{0}, taken{0}, other{0};
  std::vector<std::thread> threads;
  // Five threads send "racer" and five "Racer". The names differ but share the slug "racer", so a
  // loser is stopped either by the user name or by the slug.
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&, i] {
      // Two spellings whose organisation slugs collide race as well.
      const std::string name = i % 2 ? "Racer" : "racer";
      auto r = h.call("POST", "/auth/register", Json{{"username", name}, {"password", "password1"}}.dump());
      (r.status == 200 ? made : r.status == 409 ? taken : other)++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(taken.load(), 9);
  // Both kinds of collision must surface as 409; a race that came out as a server error would be
  // counted here.
  EXPECT_EQ(other.load(), 0);
  // One user and one organisation: a loser that got as far as inserting its user must have been
  // rolled back.
  EXPECT_EQ(h.sql("SELECT count(*) FROM users") + "|" + h.sql("SELECT count(*) FROM organizations"), "1|1");
}

}  // namespace
