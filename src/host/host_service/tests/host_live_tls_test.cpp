// The built program's host answers the live routes over TLS: one table of
// requests per route group, run in order by three members of two
// organisations, with the exact status and reply of each; and the request
// readers' refusals reach the client with their status, text and place.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host_service/tests/live_host.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc_spawn.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::Json;
using zelk_test::TempDir;

// The fixture builds this home before the host and drops it after, so the directory outlives the
// program running in it. Its `sql` lets a test fetch ids and count rows that the replies do not
// show.
struct Home : zelk_test::LiveHome {
  Home() : LiveHome("zelk-live-tls") {}
};

// `zelk host start --foreground --port 0`, with TLS.
struct TlsHost : zelk_test::LiveHost {
  // The empty list adds no options of its own. That the host then speaks TLS is checked in SetUp
  // by the words in its banner.
  explicit TlsHost(const Home& home) : LiveHost(home, {}) {}
};

// Status stays 0 and both texts stay empty when curl gets no answer, so a failed call cannot pass
// for a status that a table expects.
struct Reply {
  long status = 0;
  std::string type;
  std::string body;
};

// One request through curl over TLS. The host's certificate is its own, so
// curl is told to take it; the identity checks live with the core's tests.
struct Client {
  // Scheme, address and port without a closing slash, because the paths bring their own. SetUp
  // fills it in once the host's port is known.
  std::string base;
  // Holds one request file and one reply file under fixed names, so calls on the same Client must
  // follow one another and not overlap.
  TempDir tmp{"zelk-live-tls-curl"};
  // Builds a curl command line, takes status and type from what curl prints and the body from the
  // file `b`. An absent body sends neither data nor a Content-Type, whereas an empty string is
  // sent as a body of zero bytes. curl's exit code is not looked at here: a connection that fails
  // shows up as status 0.
  Reply call(const std::string& method, const std::string& path, const std::optional<std::string>& body,
             const std::string& token, const std::string& type = "application/json") const {
    std::vector<std::string> args = {"-sS",     "-k",   "-X", method, "-o", (tmp / "b").string(), "-w",
                                     "%{http_code} %{content_type}", "--max-time", "60"};
    if (body) {
      zelk_test::write_text(tmp / "req", *body);
      // With an empty type no header is added, and curl then names
      // application/x-www-form-urlencoded by itself for `--data-binary`. The refusal table uses
      // this for its case without a JSON type.
      if (!type.empty()) args.insert(args.end(), {"-H", "Content-Type: " + type});
      args.insert(args.end(), {"--data-binary", "@" + (tmp / "req").string()});
    }
    if (!token.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + token});
    args.push_back(base + path);
    // curl may leave no file when a reply has no body. Without this removal the previous reply
    // would then be read as the current one.
    stdfs::remove(tmp / "b");
    auto r = zelk_test::run("curl", args);
    Reply out;
    // For `200 application/json` the conversion stops at the space and gives 200. curl prints 000
    // when no reply came, which gives 0.
    out.status = std::atol(r.out.c_str());
    // The first space is the separator. Later ones belong to the type, so `400 text/plain;
    // charset=utf-8` gives `text/plain; charset=utf-8`, and a reply without a type gives an empty
    // string.
    const auto space = r.out.find(' ');
    if (space != std::string::npos) out.type = r.out.substr(space + 1);
    if (stdfs::exists(tmp / "b")) out.body = zelk_test::read_text(tmp / "b");
    return out;
  }
  // The shortcut for set-up calls that have to succeed. A status other than 200 marks the test as
  // failed but does not stop it, and a body that does not parse comes back as a null value.
  Json json(const std::string& method, const std::string& path, const Json& body, const std::string& token) const {
    auto r = call(method, path, body.dump(), token);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return zelk::json::parse(r.body).value_or(Json());
  }
};

// The reply holds every member of `want` with that value, lists element by
// element (a string "*" stands for any value present).
::testing::AssertionResult holds(const Json& got, const Json& want) {
  // Lists of equal length are compared by position. Lists of different length fall through to the
  // equality test below and fail there, so a wanted `[]` matches nothing but an empty list.
  if (want.is_array() && got.is_array() && want.size() == got.size()) {
    for (std::size_t i = 0; i < want.size(); ++i)
      if (auto r = holds(got[i], want[i]); !r) return r << " at [" << i << "]";
    return ::testing::AssertionSuccess();
  }
  // Numbers, strings, booleans and null must be equal. A wanted null therefore needs the key to be
  // present with the value null; a missing key is refused further down.
  if (!want.is_object()) {
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got.dump() << " is not " << want.dump();
  }
  if (!got.is_object()) return ::testing::AssertionFailure() << got.dump() << " is no object";
  // The walk follows the wanted members, so extra members in the reply are ignored: `{"total":2}`
  // holds for `{"total":2,"entries":[]}`.
  for (const auto& [key, value] : want.items()) {
    if (!got.contains(key)) return ::testing::AssertionFailure() << "no `" << key << "` in " << got.dump();
    // The star is honoured here, as the value of a member. As an element of a list it would be
    // compared like an ordinary string.
    if (value == "*") continue;
    // Each level adds its own place on the way out, so the path in a failure reads from the inside
    // outwards, as in "at `mode` at [0] at `conflicts`".
    if (auto r = holds(got[key], value); !r) return r << " at `" << key << "`";
  }
  return ::testing::AssertionSuccess();
}

struct Case {
  std::string who;  // "ann", "bob" (ann's organisation), "eve" (her own)
  std::string method, path;
  // std::nullopt sends no body and no Content-Type, as the GET and DELETE rows do.
  std::optional<std::string> body;
  long status;
  // A string is compared with the whole body, so `""` demands an empty reply. An object names the
  // members that must be there, as `holds` reads it.
  Json want;  // a JSON reply's members, or the text of a plain one
};

// GoogleTest builds a new fixture for each test, with its own home, host and accounts. That is why
// the tables can expect exact totals that start from nothing.
class HostLiveTls : public ::testing::Test {
 protected:
  // The order of these members matters: the host is constructed from the home, and destruction
  // runs backwards, so the host goes first.
  Home home;
  TlsHost host{home};
  Client client;
  std::map<std::string, std::string> tokens;

  // A fatal failure here makes GoogleTest skip the test body, so no table runs against a host that
  // did not come up or that came up without TLS.
  void SetUp() override {
    ASSERT_NE(host.port, 0) << host.banner;
    ASSERT_NE(host.banner.find("(TLS encrypted)"), std::string::npos) << host.banner;
    client.base = "https://127.0.0.1:" + std::to_string(host.port);
    // Registering also gives each user an organisation whose slug is the user name, which the
    // `/orgs/ann/` paths below rely on. A missing `api_token` becomes an empty string, while a
    // reply that is no JSON object makes `value` throw.
    for (const char* name : {"ann", "bob", "eve"})
      tokens[name] = client.json("POST", "/auth/register", Json{{"username", name}, {"password", "password1"}}, "")
                         .value("api_token", std::string());
    client.json("POST", "/api/v1/orgs/ann/members", Json{{"username", "bob"}}, tokens["ann"]);
    // Bob swaps his own token for one that acts in ann's organisation. This must come after ann
    // has added him as a member, and from here on his rows see ann's repository.
    tokens["bob"] =
        client.json("POST", "/api/v1/auth/token", Json{{"org_slug", "ann"}}, tokens["bob"]).value("token", "");
    client.json("POST", "/api/v1/orgs/ann/repos", Json{{"repo_name", "ann/app"}}, tokens["ann"]);
  }

  // Sends the rows in order on one host, and later rows count on what earlier ones stored. The
  // checks are non-fatal, so a wrong row is reported and the remaining ones still run; one early
  // mistake can make several later rows fail too.
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // `at` throws for a name without a token, so a misspelt `who` does not turn quietly into a
      // request with no token.
      auto r = client.call(c.method, c.path, c.body, tokens.at(c.who));
      const std::string what = c.who + " " + c.method + " " + c.path;
      EXPECT_EQ(r.status, c.status) << what << ": " << r.body;
      if (c.want.is_string()) {
        EXPECT_EQ(r.body, c.want.get<std::string>()) << what;
        // The type is checked when there is text to describe. The bare 404 replies have an empty
        // body and are let through without a type check.
        if (!r.body.empty()) {
          EXPECT_EQ(r.type, "text/plain; charset=utf-8") << what;
        }
      } else {
        EXPECT_EQ(r.type, "application/json") << what;
        // A body that does not parse becomes null, which `holds` refuses as no object.
        EXPECT_TRUE(holds(zelk::json::parse(r.body).value_or(Json()), c.want)) << what;
      }
    }
  }
};

// The prefix goes with the status in these tables: JSON of the wrong shape is 422 with the first
// text, a body that is not valid JSON is 400 with the second, and a bad query string is 400 with
// the third.
const std::string kDeser = "Failed to deserialize the JSON body into the target type: ";
const std::string kParse = "Failed to parse the request body as JSON: ";
const std::string kQuery = "Failed to deserialize query string: ";

// Without `deps` the key is still sent, with the value null. Passing `{"parse"}` makes a list
// holding that one name.
Json change(const std::string& name, const std::string& type, const Json& deps = nullptr) {
  return Json{{"name", name}, {"kind", "function"}, {"change_type", type}, {"dependencies", deps}};
}
// Wraps the changes in a single event on one branch and one fixed file, so an accepted post counts
// as one ingested event however many changes it carries.
std::string events(const std::string& branch, const Json& changes) {
  return Json{{"repo_full_name", "ann/app"},
              {"events", Json::array({Json{{"branch", branch}, {"file_path", "src/a.rs"}, {"changes", changes}}})}}
      .dump();
}

TEST_F(HostLiveTls, EventsImpactsAndActivity) {
  // Bob's `caller` on `feat` depends on `parse`, so ann's change of `parse` raises one alert, for
  // bob. Her deletion right after raises none, and bob still sees the one marked `modified`.
  // Activity counts the three accepted posts; eve's post and the one without a branch come later
  // and are refused. Column 68 is the closing brace of the event that lacks its `branch`.
  run({
      {"bob", "POST", "/api/v1/live/events", events("feat", Json::array({change("caller", "added", {"parse"})})), 200,
       Json{{"status", "ok"}, {"ingested", 1}, {"impact_alerts", 0}}},
      {"ann", "POST", "/api/v1/live/events", events("main", Json::array({change("parse", "modified")})), 200,
       Json{{"ingested", 1}, {"impact_alerts", 1}}},
      {"ann", "POST", "/api/v1/live/events", events("main", Json::array({change("parse", "deleted")})), 200,
       Json{{"impact_alerts", 0}}},
      {"bob", "GET", "/api/v1/live/impacts?repo=ann/app", std::nullopt, 200,
       Json{{"total", 1}, {"alerts", Json::array({Json{{"source_user", "ann"}, {"source_function", "parse"},
                                                       {"impact_type", "modified"}}})}}},
      {"ann", "GET", "/api/v1/live/impacts", std::nullopt, 200, Json{{"total", 0}}},
      {"eve", "GET", "/api/v1/live/activity", std::nullopt, 200, Json{{"total", 0}}},
      {"ann", "GET", "/api/v1/live/activity", std::nullopt, 200, Json{{"total", 3}}},
      {"eve", "POST", "/api/v1/live/events", events("main", Json::array()), 404, ""},
      {"ann", "POST", "/api/v1/live/impacts/resolve", R"({"alert_id":"none"})", 404, ""},
      {"ann", "POST", "/api/v1/live/events", R"({"repo_full_name":"ann/app","events":[{"file_path":"f","changes":[]}]})",
       422, kDeser + "events[0]: missing field `branch` at line 1 column 68"},
  });
  // The id is made by the host, so it is read from the database. The first table leaves a single
  // alert, so the query needs no filter.
  const std::string alert = home.sql("SELECT id FROM impact_alerts");
  // Ann tries first, while the alert is still open, so her 404 shows that an alert belongs to the
  // user it was raised for. Bob then resolves it and his list is empty.
  run({
      {"ann", "POST", "/api/v1/live/impacts/resolve", R"({"alert_id":")" + alert + R"("})", 404, ""},
      {"bob", "POST", "/api/v1/live/impacts/resolve", R"({"alert_id":")" + alert + R"("})", 200,
       Json{{"status", "ok"}, {"resolved", alert}}},
      {"bob", "GET", "/api/v1/live/impacts?repo=ann/app", std::nullopt, 200, Json{{"total", 0}}},
  });
}

TEST_F(HostLiveTls, HeartbeatPresenceAndMessages) {
  // Ann's heartbeat gives its fields by position in an array, bob's by name. Bob's count of 2 is
  // one message to everybody plus one addressed to him; listing them marks them read, so his last
  // heartbeat says 0. Eve is outside the organisation: writing to her gets the same 404 as writing
  // to a name that does not exist. Column 58 is the last letter of `null`.
  run({
      {"ann", "POST", "/api/v1/live/heartbeat",
       R"(["ann/app","main",[{"name":"f","kind":"function","file_path":"a.rs"}]])", 200,
       Json{{"status", "ok"}, {"pending_impacts", 0}, {"unread_messages", 0}, {"sync_pending", 0}}},
      {"bob", "POST", "/api/v1/live/heartbeat", R"({"repo_full_name":"ann/app","branch":"dev"})", 200,
       Json{{"status", "ok"}}},
      {"eve", "POST", "/api/v1/live/heartbeat", R"({"repo_full_name":"ann/app","branch":"dev"})", 404, ""},
      {"bob", "GET", "/api/v1/live/presence?repo=ann%2Fapp", std::nullopt, 200, Json{{"total_active", 2}}},
      {"eve", "GET", "/api/v1/live/presence", std::nullopt, 200, Json{{"total_active", 0}}},
      {"ann", "GET", "/api/v1/live/presence?repo=a&repo=b", std::nullopt, 400, kQuery + "duplicate field `repo`"},
      {"ann", "POST", "/api/v1/live/messages", R"({"repo_full_name":"ann/app","branch":"main","message":"hi"})", 200,
       Json{{"status", "ok"}, {"id", "*"}}},
      {"ann", "POST", "/api/v1/live/messages",
       R"({"repo_full_name":"ann/app","branch":"main","message":"psst","to":"bob"})", 200, Json{{"status", "ok"}}},
      {"ann", "POST", "/api/v1/live/messages",
       R"({"repo_full_name":"ann/app","branch":"main","message":"x","to":"nobody"})", 404, ""},
      {"ann", "POST", "/api/v1/live/messages", R"({"repo_full_name":"ann/app","branch":"main","message":"x","to":"eve"})",
       404, ""},
      {"bob", "POST", "/api/v1/live/heartbeat", R"({"repo_full_name":"ann/app","branch":"dev"})", 200,
       Json{{"unread_messages", 2}}},
      {"bob", "GET", "/api/v1/live/messages?repo=ann/app&limit=x", std::nullopt, 400,
       kQuery + "limit: invalid digit found in string"},
      {"bob", "GET", "/api/v1/live/messages?repo=ann/app", std::nullopt, 200, Json{{"total", 2}}},
      {"eve", "GET", "/api/v1/live/messages?repo=ann/app", std::nullopt, 200, Json{{"total", 0}}},
      {"bob", "POST", "/api/v1/live/heartbeat", R"({"repo_full_name":"ann/app","branch":"dev"})", 200,
       Json{{"unread_messages", 0}}},
      {"ann", "POST", "/api/v1/live/messages", R"({"repo_full_name":"ann/app","branch":"main","message":null})", 422,
       kDeser + "message: invalid type: null, expected a string at line 1 column 58"},
  });
  // Two messages were accepted and three refused, for an unknown name, for eve and for the null
  // text. The refused ones must leave no row.
  EXPECT_EQ(home.sql("SELECT count(*) FROM team_messages"), "2");
}

TEST_F(HostLiveTls, SyncHistoryTraceMergeAndScaffolds) {
  const auto body = [](const std::string& name, const std::string& hash) {
    return Json{{"file_path", "src/a.rs"}, {"function_name", name}, {"function_kind", "function"},
                {"content_hash", hash}, {"body", "fn " + name + "() {}"}};
  };
  const std::string push =
      Json{{"repo_full_name", "ann/app"}, {"branch", "main"}, {"functions", {body("f", "h1"), body("g", "h2")}}}.dump();
  // The same function `f` with a new hash: this adds a second history entry but no third function,
  // so the synced total stays at 2 while `history` lists h3 before h1.
  const std::string again =
      Json{{"repo_full_name", "ann/app"}, {"branch", "main"}, {"functions", {body("f", "h3")}}}.dump();
  // A pull hands over what the caller has not yet had: bob gets 2, then 0, and ann gets 0 because
  // the functions are her own. The status row has to come before the pulls, since it expects 2
  // pending. `merge` likewise comes before the scaffold push and so counts 0 scaffolds. Column 182
  // is the closing brace of the second function, where the missing `function_kind` is noticed.
  run({
      {"ann", "POST", "/api/v1/live/sync/push", push, 200, Json{{"status", "ok"}, {"pushed", 2}}},
      {"ann", "POST", "/api/v1/live/sync/push", again, 200, Json{{"pushed", 1}}},
      {"ann", "POST", "/api/v1/live/sync/push",
       R"({"repo_full_name":"ann/app","branch":"main","functions":[{"file_path":"a","function_name":"b",)"
       R"("function_kind":"c","content_hash":"d","body":"e"},{"file_path":"a","function_name":"b"}]})",
       422, kDeser + "functions[1]: missing field `function_kind` at line 1 column 182"},
      {"bob", "GET", "/api/v1/live/sync/status?repo=ann/app", std::nullopt, 200,
       Json{{"pending_changes", 2}, {"total_synced_functions", 2}, {"active_pushers", 1}}},
      {"bob", "GET", "/api/v1/live/sync/pull?repo=ann/app&branch=main", std::nullopt, 200, Json{{"total", 2}}},
      {"bob", "GET", "/api/v1/live/sync/pull?repo=ann/app&branch=main", std::nullopt, 200, Json{{"total", 0}}},
      {"ann", "GET", "/api/v1/live/sync/pull?repo=ann/app&branch=main", std::nullopt, 200, Json{{"total", 0}}},
      {"eve", "GET", "/api/v1/live/sync/pull?repo=ann/app&branch=main", std::nullopt, 404, ""},
      {"bob", "GET", "/api/v1/live/history?repo=ann/app&function=f", std::nullopt, 200,
       Json{{"total", 2}, {"entries", Json::array({Json{{"content_hash", "h3"}}, Json{{"content_hash", "h1"}}})}}},
      {"bob", "GET", "/api/v1/live/history?repo=ann/app&body=yes", std::nullopt, 400,
       kQuery + "body: provided string was not `true` or `false`"},
      {"bob", "GET", "/api/v1/live/trace?repo=ann/app&function=g&body=true", std::nullopt, 200,
       Json{{"total", 1}, {"entries", Json::array({Json{{"body", "fn g() {}"}, {"username", "ann"}}})}}},
      {"eve", "GET", "/api/v1/live/history?repo=ann/app", std::nullopt, 404, ""},
      {"bob", "GET", "/api/v1/live/merge?repo=ann/app&source_branch=main", std::nullopt, 200,
       Json{{"source_branch", "main"}, {"total", 2}, {"scaffold_count", 0}}},
      {"eve", "GET", "/api/v1/live/merge?repo=ann/app&source_branch=main", std::nullopt, 404, ""},
      {"ann", "POST", "/api/v1/live/scaffolds/push",
       R"({"repo_full_name":"ann/app","branch":"main","scaffolds":[{"file_path":"Cargo.toml","content_hash":"c1",)"
       R"("content":"[package]","file_type":"config"}]})",
       200, Json{{"status", "ok"}, {"pushed", 1}}},
      {"bob", "GET", "/api/v1/live/scaffolds/pull?repo=ann/app&branch=main", std::nullopt, 200,
       Json{{"total", 1}, {"scaffolds", Json::array({Json{{"file_path", "Cargo.toml"}, {"pushed_by", "ann"}}})}}},
      {"ann", "GET", "/api/v1/live/scaffolds/pull?repo=ann/app&branch=main", std::nullopt, 200, Json{{"total", 0}}},
      {"eve", "POST", "/api/v1/live/scaffolds/push", R"({"repo_full_name":"ann/app","branch":"main","scaffolds":[]})",
       404, ""},
  });
}

TEST_F(HostLiveTls, ZonesAndKnowledge) {
  run({
      {"ann", "POST", "/api/v1/live/zones", R"({"repo_full_name":"ann/app","patterns":["src/**/*.rs"],"mode":"block"})",
       200, Json{{"status", "ok"}, {"zone_id", "*"}}},
      {"bob", "POST", "/api/v1/live/zones", R"({"repo_full_name":"ann/app","patterns":["(a+)+b","*.md"]})", 200,
       Json{{"status", "ok"}}},
      {"bob", "GET", "/api/v1/live/zones/check?repo=ann/app&file_path=src/x/main.rs", std::nullopt, 200,
       Json{{"blocked", true}, {"conflicts", Json::array({Json{{"username", "ann"}, {"mode", "block"}}})}}},
      {"bob", "GET", "/api/v1/live/zones/check?repo=ann/app&file_path=src/main.rs", std::nullopt, 200,
       Json{{"blocked", false}, {"conflicts", Json::array()}}},
      {"ann", "GET", "/api/v1/live/zones/check?repo=ann/app&file_path=" + std::string(5000, 'a'), std::nullopt, 200,
       Json{{"blocked", false}, {"conflicts", Json::array()}}},
      {"ann", "GET", "/api/v1/live/zones/check?repo=ann/app&file_path=README.md", std::nullopt, 200,
       Json{{"conflicts", Json::array({Json{{"username", "bob"}, {"label", nullptr}}})}}},
      {"eve", "GET", "/api/v1/live/zones?repo=ann/app", std::nullopt, 404, ""},
      {"ann", "GET", "/api/v1/live/zones", std::nullopt, 404, ""},
      {"ann", "POST", "/api/v1/live/zones", R"(["ann/app",["x"]])", 422,
       kDeser + "invalid length 3, expected struct CreateZoneRequest with 4 elements at line 1 column 17"},
      {"ann", "POST", "/api/v1/live/knowledge", R"({"question":"How to build?","answer":"ninja","tags":["build"]})",
       200, Json{{"status", "ok"}, {"id", "*"}}},
      {"bob", "GET", "/api/v1/live/knowledge?search=build", std::nullopt, 200,
       Json{{"total", 1}, {"results", Json::array({Json{{"username", "ann"}, {"source", "agent"}}})}}},
      {"eve", "GET", "/api/v1/live/knowledge?search=build", std::nullopt, 200, Json{{"total", 0}}},
      {"ann", "GET", "/api/v1/live/knowledge?limit=99999999999999999999", std::nullopt, 400,
       kQuery + "limit: number too large to fit in target type"},
  });
  // Two zones exist by now, ann's and bob's, so the owner's name picks the right one.
  const std::string zone = home.sql("SELECT z.id FROM sentinel_zones z JOIN users u ON u.id = z.user_id WHERE "
                                    "u.username = 'ann'");
  const std::string entry = home.sql("SELECT id FROM team_knowledge");
  // Eve and bob try to delete while the zone still exists; after ann's deletion their `false`
  // would prove nothing. Having no right and having nothing left to delete give the same 200 with
  // `deleted` false.
  run({
      {"eve", "DELETE", "/api/v1/live/zones/" + zone, std::nullopt, 200, Json{{"deleted", false}}},
      {"bob", "DELETE", "/api/v1/live/zones/" + zone, std::nullopt, 200, Json{{"deleted", false}}},
      {"ann", "DELETE", "/api/v1/live/zones/" + zone, std::nullopt, 200, Json{{"status", "ok"}, {"deleted", true}}},
      {"ann", "DELETE", "/api/v1/live/zones/" + zone, std::nullopt, 200, Json{{"deleted", false}}},
      {"eve", "POST", "/api/v1/live/knowledge/" + entry + "/upvote", "{}", 200, Json{{"upvoted", false}}},
      {"bob", "POST", "/api/v1/live/knowledge/" + entry + "/upvote", "{}", 200, Json{{"upvoted", true}}},
  });
  // Eve's refused vote must not be counted, so bob's is the single one.
  EXPECT_EQ(home.sql("SELECT upvotes FROM team_knowledge"), "1");
  EXPECT_EQ(home.sql("SELECT count(*) FROM sentinel_zones"), "1");
}

// The readers' refusals as the client sees them: status, plain text, the
// failing key's path and the place in the body.
TEST_F(HostLiveTls, RefusalsReachTheClientWithStatusTextAndPlace) {
  // A valid body with no events. The cases reuse it where the Content-Type alone decides, and the
  // one accepted request therefore stores no row.
  const std::string ok_events = R"({"repo_full_name":"ann/app","events":[]})";
  const struct {
    std::string body, type;
    long status;
    std::string text;
  } cases[] = {
      {"", "application/json", 400, kParse + "EOF while parsing a value at line 1 column 0"},
      {ok_events, "text/plain", 415, "Expected request with `Content-Type: application/json`"},
      {ok_events, "", 415, "Expected request with `Content-Type: application/json`"},
      {ok_events, "application/merge-patch+json; charset=utf-8", 200, ""},
      {R"({"repo_full_name":"ann/app","events":[{"branch":"b","file_path":"f","changes":[)"
       R"({"name":"a","kind":"k","change_type":"added"},{"name":"b","kind":"k","change_type":"added"},)"
       R"({"name":"c","kind":7,"change_type":"added"}]}]})",
       "application/json", 422,
       kDeser + "events[0].changes[2].kind: invalid type: integer `7`, expected a string at line 1 column 191"},
      {"{\n  \"repo_full_name\": \"ann/app\",\n  \"events\": [\n    {\"branch\": \"b\", \"file_path\": 1}\n  ]\n}",
       "application/json", 422,
       kDeser + "events[0].file_path: invalid type: integer `1`, expected a string at line 4 column 34"},
      {R"(["ann/app"])", "application/json", 422,
       kDeser + "invalid length 1, expected struct LiveEventsRequest with 2 elements at line 1 column 11"},
      {R"(["ann/app",[],3])", "application/json", 400, kParse + "trailing characters at line 1 column 15"},
      {R"({"repo_full_name":"ann/app","events":[]} x)", "application/json", 400,
       kParse + "trailing characters at line 1 column 42"},
      {R"("events")", "application/json", 422,
       kDeser + "invalid type: string \"events\", expected struct LiveEventsRequest at line 1 column 8"},
      {R"({"repo_full_name":"ann/app","repo_full_name":"x","events":[]})", "application/json", 422,
       kDeser + "duplicate field `repo_full_name` at line 1 column 46"},
  };
  for (const auto& c : cases) {
    auto r = client.call("POST", "/api/v1/live/events", c.body, tokens["ann"], c.type);
    EXPECT_EQ(r.status, c.status) << c.body;
    // The accepted case has no refusal text, so its body and type are not compared.
    if (c.status != 200) {
      EXPECT_EQ(r.body, c.text) << c.body;
      EXPECT_EQ(r.type, "text/plain; charset=utf-8") << c.body;
    }
  }
  // Nesting: the 128th level is refused, even under a key nobody reads.
  const std::string deep = R"({"repo_full_name":"ann/app","events":[],"x":)" + std::string(127, '[') +
                           std::string(127, ']') + "}";
  // The outer object is the first level and the 127 brackets add the rest, which makes 128.
  auto r = client.call("POST", "/api/v1/live/events", deep, tokens["ann"]);
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(r.body.starts_with(kParse + "recursion limit exceeded at line 1 column ")) << r.body;
  // A body past 2 MiB is refused whole, before it is read.
  r = client.call("POST", "/api/v1/live/sync/push", std::string(2 * 1024 * 1024 + 1, ' '), tokens["ann"]);
  // The body is 2097153 bytes, one over the limit. It is nothing but spaces, which would otherwise
  // be a parse failure with 400, so 413 shows that the size was judged first.
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(zelk_test::chomp(r.body), "Failed to buffer the request body: length limit exceeded");
  // No token: 401 before any decoding.
  r = client.call("POST", "/api/v1/live/events", "", "");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, "");
  // Each refused body must leave nothing behind, including those whose first events or changes
  // were well formed.
  EXPECT_EQ(home.sql("SELECT count(*) FROM live_events"), "0");
}

}  // namespace
