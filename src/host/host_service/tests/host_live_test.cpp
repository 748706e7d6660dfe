// The host's live routes through its router: the request readers' refusals,
// impact alerts drawn from other members' events, heartbeat and presence,
// team messages, and which caller may see or change which row.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "host/host_service/host.hpp"
#include "host/host_service/live_records.hpp"
#include "host/host_service/live_routes.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using zelk::httpd::Request;
using zelk::httpd::Response;
using zelk_test::TempDir;

// Drives the live routes in process: a test builds a Host, which opens a fresh database and a
// router, and hands it requests made by hand, with no socket between. Accounts are made through
// the same router, so tests can act as members of one organisation or as outsiders. Answers are
// compared as JSON or exact text, and stored rows are read back from the database file with
// sqlite3. Time moves only when a test adds to `now`, which makes age limits and newest-first
// orders exact.
const std::string kSecret = "feedfacefeedfacefeedfacefeedfacefeedfacefeedfacefeedfacefeedface";

// Members are destroyed in reverse order, so the router and the state with its database go before
// `dir` removes the directory they live in. The clock callbacks capture `this`, so a Host has to
// stay where it was built.
struct Host {
  TempDir dir{"zelk-host-live"};
  std::atomic<std::int64_t> now{1'800'000'000};
  std::shared_ptr<zelk::host::MothershipState> state = std::make_shared<zelk::host::MothershipState>();
  zelk::httpd::Router app;

  // The database and the state each get a clock, and both read `now`. If one of them used real
  // time, stored timestamps and the ages computed from them would drift apart.
  Host() {
    auto db = zelk::host_db::init_db(dir / "mothership.db", [this] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(now.load()));
    });
    EXPECT_TRUE(db);
    state->db = std::move(*db);
    state->jwt_secret = kSecret;
    state->paths = zelk::host::Paths{dir.path()};
    state->now_seconds = [this] { return now.load(); };
    // The lowest cost bcrypt accepts; tests register several accounts each, and every step up
    // would double the hashing time.
    state->bcrypt_cost = 4;
    // Built last, from a state that already has its database, secret and clock. The second
    // argument is what puts the live routes on the router.
    app = zelk::host::build_app(state, zelk::host::add_live_routes);
  }

  // Makes a request the way the server would after parsing. An absent body and an empty one
  // differ: the empty one is sent with a Content-Type and reaches the JSON reader. An empty `type`
  // leaves the header out. `auth` is the whole header value, scheme included.
  Response call(const std::string& method, const std::string& path, const std::optional<std::string>& body = {},
                const std::optional<std::string>& auth = {}, const std::string& type = "application/json") const {
    Request r;
    r.method = method;
    r.target = path;
    // Splits by hand what an HTTP parser would split: "/x?a=1&b" gives path "/x" and query
    // "a=1&b", still percent-encoded. Without a '?', q is npos and substr takes the whole string
    // as the path.
    const auto q = path.find('?');
    r.path = path.substr(0, q);
    if (q != std::string::npos) r.query = path.substr(q + 1);
    if (body) {
      r.body = *body;
      if (!type.empty()) r.headers.emplace_back("Content-Type", type);
    }
    if (auth) r.headers.emplace_back("Authorization", *auth);
    return app.dispatch(r);
  }
  // For calls that must succeed. A refusal is reported with path and body, and a null Json comes
  // back so that parsing an error text can't crash the test. Cases that expect a refusal use
  // `call`.
  Json post(const std::string& path, const Json& body, const std::string& auth) const {
    auto r = call("POST", path, body.dump(), auth);
    EXPECT_EQ(r.status, 200u) << path << " " << r.body;
    return r.status == 200 ? *zelk::json::parse(r.body) : Json();
  }
  Json get(const std::string& path, const std::string& auth) const {
    auto r = call("GET", path, {}, auth);
    EXPECT_EQ(r.status, 200u) << path << " " << r.body;
    return r.status == 200 ? *zelk::json::parse(r.body) : Json();
  }
  // Reads the file through a separate sqlite3 process, so it sees what the host has committed, not
  // what a route merely claims. Columns come back joined by '|' and the final newline is cut,
  // hence comparisons such as "1|dev|[]".
  std::string sql(const std::string& statement) const {
    return zelk_test::chomp(zelk_test::run("sqlite3", {(dir / "mothership.db").string(), statement}).out);
  }

  // `token` holds the full header value, "Bearer " included. Code that needs the bare token skips
  // those 7 characters.
  struct Account {
    std::string id, name, token;
  };
  // A user with an API token for the organisation `org_owner` owns (their own by default).
  Account reg(const std::string& name) const {
    auto r = call("POST", "/auth/register", Json{{"username", name}, {"password", "password1"}}.dump());
    EXPECT_EQ(r.status, 200u) << name;
    Json j = *zelk::json::parse(r.body);
    return {j["user_id"], name, "Bearer " + j["api_token"].get<std::string>()};
  }
  // Adds `who` to the organisation of `owner` and gives them a token for it.
  Account join(const Account& owner, const std::string& name) const {
    // The token from registration belongs to the member's own organisation and is dropped here.
    // From then on the Account acts in the owner's organisation, whose slug is the owner's name.
    Account a = reg(name);
    post("/api/v1/orgs/" + owner.name + "/members", Json{{"username", name}}, owner.token);
    Json t = post("/api/v1/auth/token", Json{{"org_slug", owner.name}}, a.token);
    a.token = "Bearer " + t["token"].get<std::string>();
    return a;
  }
  // Events and heartbeats answer 404 for a repository the organisation lacks, so tests of those
  // call this first. Messages and sync pushes register it themselves.
  void repo(const Account& owner, const std::string& name) const {
    post("/api/v1/orgs/" + owner.name + "/repos", Json{{"repo_name", name}}, owner.token);
  }
};

// With no `deps`, the request carries "dependencies":null rather than leaving the key out; the
// reader takes that as no dependencies.
Json change(const std::string& name, const std::string& type, const Json& deps = nullptr) {
  return Json{{"name", name}, {"kind", "function"}, {"change_type", type}, {"dependencies", deps}};
}
// Wraps all the changes in a single event with a fixed file path and no event_id, so tests vary
// just the repository, branch and changes.
Json events(const std::string& repo, const std::string& branch, const Json& changes) {
  return Json{{"repo_full_name", repo},
              {"events", Json::array({Json{{"branch", branch}, {"file_path", "src/a.rs"}, {"changes", changes}}})}};
}

TEST(HostLiveReaders, RefusalsCarryStatusPathAndPlace) {
  Host h;
  auto ann = h.reg("ann");
  h.repo(ann, "ann/app");
  // Columns count from 1 and point at the character where reading failed. `["ann/app"]` is found
  // too short at its closing bracket, column 11; an event without branch fails at its closing
  // brace, column 68; the surplus 3 in `["ann/app",[],3]` is column 15. Malformed text and surplus
  // array values give 400, well-formed JSON of the wrong shape 422, and a wrong content type 415
  // even when the body would be fine.
  const struct {
    std::string path;
    std::string body;
    std::string type;
    unsigned status;
    std::string text;
  } cases[] = {
      {"/api/v1/live/events", "", "application/json", 400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {"/api/v1/live/events", R"({"repo_full_name":"ann/app","events":[]})", "text/plain", 415,
       "Expected request with `Content-Type: application/json`"},
      {"/api/v1/live/events",
       R"({"repo_full_name":"ann/app","events":[{"branch":"b","file_path":"f","changes":[)"
       R"({"name":"a","kind":"k","change_type":"added"},{"name":"b","kind":"k","change_type":"added"},)"
       R"({"name":"c","kind":7,"change_type":"added"}]}]})",
       "application/json", 422,
       "Failed to deserialize the JSON body into the target type: events[0].changes[2].kind: invalid type: "
       "integer `7`, expected a string at line 1 column 191"},
      {"/api/v1/live/events", R"({"repo_full_name":"ann/app","events":[{"file_path":"f","changes":[]}]})",
       "application/json", 422,
       "Failed to deserialize the JSON body into the target type: events[0]: missing field `branch` at line 1 "
       "column 68"},
      {"/api/v1/live/events", R"(["ann/app"])", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: invalid length 1, expected struct "
       "LiveEventsRequest with 2 elements at line 1 column 11"},
      {"/api/v1/live/events", R"(["ann/app",[],3])", "application/json+x", 415,
       "Expected request with `Content-Type: application/json`"},
      {"/api/v1/live/events", R"(["ann/app",[],3])", "application/vnd.x+json; charset=utf-8", 400,
       "Failed to parse the request body as JSON: trailing characters at line 1 column 15"},
      {"/api/v1/live/heartbeat",
       R"({"repo_full_name":"ann/app","branch":"main","active_functions":[{"name":"f","kind":"k"}]})",
       "application/json", 422,
       "Failed to deserialize the JSON body into the target type: active_functions[0]: missing field "
       "`file_path` at line 1 column 87"},
      {"/api/v1/live/messages", R"({"repo_full_name":"ann/app","branch":"main","message":null})", "application/json",
       422,
       "Failed to deserialize the JSON body into the target type: message: invalid type: null, expected a "
       "string at line 1 column 58"},
      {"/api/v1/live/impacts/resolve", R"({"alert_id":"a","alert_id":"b"})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `alert_id` at line 1 column 28"},
  };
  for (const auto& c : cases) {
    // The token is valid, so what is tested is the refusal of the body and not of the caller.
    auto r = h.call("POST", c.path, c.body, ann.token, c.type);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.text) << c.body;
  }
  // 127 levels of nesting under an unknown key read; the 128th does not.
  const auto nested = [](int depth) {
    // The outer object is itself one level, hence depth - 1 brackets: nested(127) holds 126 of
    // them. The key `x` is unknown, yet the depth of its value still counts.
    return R"({"repo_full_name":"ann/app","events":[],"x":)" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
  };
  EXPECT_EQ(h.call("POST", "/api/v1/live/events", nested(127), ann.token).status, 200u);
  // One level more is refused as unreadable, with 400, not as a wrong type.
  auto deep = h.call("POST", "/api/v1/live/events", nested(128), ann.token);
  EXPECT_EQ(deep.status, 400u);
  EXPECT_NE(deep.body.find("recursion limit exceeded"), std::string::npos) << deep.body;
  // An array form with every value reads like the object.
  EXPECT_EQ(h.call("POST", "/api/v1/live/events", R"(["ann/app",[[null,"b","f",[]]]])", ann.token).status, 200u);
  // This query yields a single row because the earlier requests stored none: they were refused or
  // had an empty events list. In the array form the leading null stands for the event_id, followed
  // by branch "b", file "f" and no changes.
  EXPECT_EQ(h.sql("SELECT branch || ' ' || changes FROM live_events"), "b []");
}

TEST(HostLiveReaders, QueryStrings) {
  Host h;
  auto ann = h.reg("ann");
  // A raw '+' in a query means a space, so `limit=+5` fails on its first character, while `%2B5`
  // decodes to "+5" and is read as 5. The two large numbers lie one beyond each end of the 64-bit
  // range. A repeated known key is refused; the repeated unknown `other`, the empty pair in `&&`
  // and a key without a value are let through.
  const struct {
    std::string query;
    unsigned status;
    std::string text;
  } cases[] = {
      {"limit=x", 400, "Failed to deserialize query string: limit: invalid digit found in string"},
      {"limit=", 400, "Failed to deserialize query string: limit: cannot parse integer from empty string"},
      {"limit=9223372036854775808", 400,
       "Failed to deserialize query string: limit: number too large to fit in target type"},
      {"limit=-9223372036854775809", 400,
       "Failed to deserialize query string: limit: number too small to fit in target type"},
      {"repo=a&repo=b", 400, "Failed to deserialize query string: duplicate field `repo`"},
      {"limit=-9223372036854775808&other=1&other=2", 200, ""},
      {"limit=+5", 400, "Failed to deserialize query string: limit: invalid digit found in string"},
      {"limit=%2B5&&repo", 200, ""},
  };
  for (const auto& c : cases) {
    auto r = h.call("GET", "/api/v1/live/messages?" + c.query, {}, ann.token);
    EXPECT_EQ(r.status, c.status) << c.query;
    // The text is compared for refusals only; a served request answers with a message list that
    // the table doesn't describe.
    if (c.status != 200) {
      EXPECT_EQ(r.body, c.text) << c.query;
    }
  }
  // The parser on its own takes both ends of the range and a leading plus. A sign without digits
  // gives no value.
  EXPECT_EQ(*zelk::host::parse_query_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(*zelk::host::parse_query_i64("+9223372036854775807"), INT64_MAX);
  EXPECT_FALSE(zelk::host::parse_query_i64("-"));
}

TEST(HostLiveRecords, StoredFormsKeepEveryKeyInOrder) {
  using namespace zelk::host;
  std::vector<FunctionChangeData> changes{{"f", "function", "modified", std::nullopt, "h2", std::vector<std::string>{"g"}}};
  // The comparison is of text, so key order matters, and an absent value must be written as null
  // instead of being left out.
  EXPECT_EQ(write_changes(changes),
            R"([{"name":"f","kind":"function","change_type":"modified","old_hash":null,"new_hash":"h2",)"
            R"("dependencies":["g"]}])");
  EXPECT_EQ(write_active_functions({{"f", "k", "a.rs", std::nullopt}}),
            R"([{"name":"f","kind":"k","file_path":"a.rs","change_type":null}])");
  EXPECT_EQ(write_active_functions({}), "[]");
  // What was written must read back; the dependencies matter most, as impact alerts are drawn from
  // them.
  auto back = read_stored_changes(write_changes(changes));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].dependencies, std::vector<std::string>{"g"});
  // Stored text that isn't JSON, or an element lacking required keys, reads as an empty list, not
  // as an error, so one bad row can't fail a request that scans many.
  EXPECT_TRUE(read_stored_changes("not json").empty());
  EXPECT_TRUE(read_stored_changes(R"([{"name":"f"}])").empty());
}

// Posting a modified or deleted function looks through other members' events of the last day, on
// other branches, for changes that depend on it, and raises an alert for the member concerned. The
// test lays down one dependant for each reason to be left out, plus Bob's, which counts. It then
// follows that alert from creation through resolution to a new one.
TEST(HostLiveImpacts, AnotherBranchWithinADayAlertsOnceUntilResolved) {
  Host h;
  auto ann = h.reg("ann");
  auto bob = h.join(ann, "bob");
  auto cat = h.join(ann, "cat");
  h.repo(ann, "ann/app");
  // Cat, on branch c, 25 hours before Ann's change: "old" depends on f.
  // Bob, on branch b, 3 hours before: g depends on f (named twice); c only
  // on names that differ in case or merely begin with f.
  h.post("/api/v1/live/events", events("ann/app", "c", Json::array({change("old", "added", Json::array({"f"}))})),
         cat.token);
  // 22 hours here and 3 more below put Cat's event 25 hours and Bob's 3 hours before Ann's change,
  // one on each side of the one-day limit.
  h.now += 22 * 3600;
  h.post("/api/v1/live/events",
         events("ann/app", "b",
                Json::array({change("g", "added", Json::array({"f", "f"})), change("n", "added"),
                             change("c", "added", Json::array({"F", "ff"}))})),
         bob.token);
  h.now += 3 * 3600;
  // Ann's own earlier work on f never alerts Ann.
  h.post("/api/v1/live/events", events("ann/app", "a", Json::array({change("z", "added", Json::array({"f"}))})),
         ann.token);

  // Other letter case or another word starts no search.
  for (const char* type : {"Modified", "renamed"})
    EXPECT_EQ(h.post("/api/v1/live/events", events("ann/app", "a", Json::array({change("f", type)})), ann.token)
                  ["impact_alerts"],
              0);
  // Of the stored dependants only Bob's g is left: Cat's is too old and z is Ann's own. That gives
  // one alert for one ingested event.
  auto first = h.post("/api/v1/live/events", events("ann/app", "a", Json::array({change("f", "modified")})), ann.token);
  EXPECT_EQ(first, Json({{"status", "ok"}, {"ingested", 1}, {"impact_alerts", 1}}));
  // The same change again, or twice in one request: still one open alert.
  Json twice = events("ann/app", "a", Json::array({change("f", "modified")}));
  // The request now holds the same event twice. Bob's alert is still open, so neither copy adds
  // another.
  twice["events"].push_back(twice["events"][0]);
  EXPECT_EQ(h.post("/api/v1/live/events", twice, ann.token)["impact_alerts"], 0);

  // Ann made the change, so the alert isn't hers; it is listed for Bob, whose function is
  // affected.
  EXPECT_EQ(h.get("/api/v1/live/impacts", ann.token)["total"], 0);
  Json alerts = h.get("/api/v1/live/impacts", bob.token);
  ASSERT_EQ(alerts["total"], 1);
  const Json& alert = alerts["alerts"][0];
  EXPECT_EQ(alert["source_user"], "ann");
  EXPECT_EQ(alert["source_branch"], "a");
  EXPECT_EQ(alert["source_function"], "f");
  EXPECT_EQ(alert["impact_type"], "modified");
  // g named f twice but is listed once. c is missing because names must match whole and in the
  // same case: "F" and "ff" are not "f".
  EXPECT_EQ(alert["affected_functions"], Json::parse(R"([{"name":"g","kind":"function","depends_on":"f"}])"));
  EXPECT_EQ(alert["suggestion"], "Function 'f' was modified on branch 'a'. Your function(s) [g] depend on it.");
  EXPECT_EQ(h.sql("SELECT affected_branch FROM impact_alerts"), "b");
  // Filtering by a repository name that isn't registered gives an empty list here, not a 404.
  EXPECT_EQ(h.get("/api/v1/live/impacts?repo=ann/other", bob.token)["total"], 0);
  EXPECT_EQ(h.post("/api/v1/live/heartbeat", Json{{"repo_full_name", "ann/app"}, {"branch", "b"}}, bob.token)
                ["pending_impacts"],
            1);

  // Only the addressee resolves it; then the next change alerts anew, a deletion as such.
  const std::string id = alert["id"];
  // Ann caused the alert but isn't its addressee. She gets the same 404 as for an id that doesn't
  // exist, so the answer doesn't tell the two apart.
  EXPECT_EQ(h.call("POST", "/api/v1/live/impacts/resolve", Json{{"alert_id", id}}.dump(), ann.token).status, 404u);
  EXPECT_EQ(h.call("POST", "/api/v1/live/impacts/resolve", Json{{"alert_id", "nope"}}.dump(), bob.token).status,
            404u);
  EXPECT_EQ(h.post("/api/v1/live/impacts/resolve", Json{{"alert_id", id}}, bob.token),
            Json({{"status", "ok"}, {"resolved", id}}));
  EXPECT_EQ(h.get("/api/v1/live/impacts", bob.token)["total"], 0);
  // The resolved alert no longer stands in the way, so a new change raises a fresh one. A deletion
  // gets its own wording in the suggestion.
  EXPECT_EQ(h.post("/api/v1/live/events", events("ann/app", "a", Json::array({change("f", "deleted")})), ann.token)
                ["impact_alerts"],
            1);
  EXPECT_EQ(h.get("/api/v1/live/impacts", bob.token)["alerts"][0]["suggestion"],
            "Function 'f' was DELETED on branch 'a'. Your function(s) [g] depend on it.");

  EXPECT_EQ(h.get("/api/v1/live/impacts", cat.token)["total"], 0) << "an event 25 hours old";

  // A dependant on the same branch as the change is not alerted; on another it is.
  h.post("/api/v1/live/events", events("ann/app", "a", Json::array({change("y", "added", Json::array({"q"}))})),
         ann.token);
  // Ann's y depends on q on branch a. Bob changes q on that same branch, so no alert; the same
  // change on branch b, one second later, gives Ann one.
  EXPECT_EQ(h.post("/api/v1/live/events", events("ann/app", "a", Json::array({change("q", "modified")})), bob.token)
                ["impact_alerts"],
            0);
  // The extra second makes the next event the newest by itself, so the activity check below can
  // rely on it being first.
  h.now += 1;
  EXPECT_EQ(h.post("/api/v1/live/events", events("ann/app", "b", Json::array({change("q", "modified")})), bob.token)
                ["impact_alerts"],
            1);
  // An organisation without the repository gets 404 and stores nothing.
  auto eve = h.reg("eve");
  // The events list is empty, so the 404 comes from looking up the repository in Eve's
  // organisation and not from anything in the events.
  EXPECT_EQ(h.call("POST", "/api/v1/live/events", events("ann/app", "a", Json::array()).dump(), eve.token).status,
            404u);
  EXPECT_EQ(h.call("POST", "/api/v1/live/impacts/resolve", Json{{"alert_id", id}}.dump(), eve.token).status, 404u);
  EXPECT_EQ(h.get("/api/v1/live/activity", eve.token)["total"], 0);
  Json activity = h.get("/api/v1/live/activity", ann.token);
  // `total` is the number of events returned, not a separate count of stored ones.
  EXPECT_EQ(activity["total"], activity["events"].size());
  EXPECT_EQ(activity["events"][0]["user"], "bob");
  EXPECT_EQ(activity["events"][0]["changes"][0]["name"], "q");
}

TEST(HostLivePresence, HeartbeatKeepsOneSessionAndPresenceShowsTheFresh) {
  Host h;
  auto ann = h.reg("ann");
  auto bob = h.join(ann, "bob");
  h.repo(ann, "ann/app");
  h.repo(ann, "ann/lib");
  EXPECT_EQ(h.call("POST", "/api/v1/live/heartbeat",
                   Json{{"repo_full_name", "ann/none"}, {"branch", "main"}}.dump(), ann.token)
                .status,
            404u)
      << "a heartbeat never registers a repository";
  Json beat = h.post("/api/v1/live/heartbeat",
                     Json{{"repo_full_name", "ann/app"},
                          {"branch", "main"},
                          {"active_functions", Json::array({Json{{"name", "f"}, {"kind", "fn"}, {"file_path", "a.rs"}}})}},
                     ann.token);
  EXPECT_EQ(beat, Json({{"status", "ok"}, {"pending_impacts", 0}, {"unread_messages", 0}, {"sync_pending", 0}}));
  // The request left out change_type; the stored form spells it as null.
  EXPECT_EQ(h.sql("SELECT active_functions FROM live_sessions"),
            R"([{"name":"f","kind":"fn","file_path":"a.rs","change_type":null}])");
  // Remembers the session's id and start. The next beat, 30 seconds later with another branch,
  // must change the row in place and leave both as they were.
  const std::string started = h.sql("SELECT id || started_at FROM live_sessions");
  h.now += 30;
  h.post("/api/v1/live/heartbeat", Json{{"repo_full_name", "ann/app"}, {"branch", "dev"}}, ann.token);
  // One row still, now on dev. The second beat named no active functions, so the list was emptied
  // rather than kept from the first.
  EXPECT_EQ(h.sql("SELECT count(*), branch, active_functions FROM live_sessions"), "1|dev|[]");
  EXPECT_EQ(h.sql("SELECT id || started_at FROM live_sessions"), started);
  h.now += 100;
  h.post("/api/v1/live/heartbeat", Json{{"repo_full_name", "ann/lib"}, {"branch", "main"}}, bob.token);

  Json all = h.get("/api/v1/live/presence", ann.token);
  // Ann's last beat is 100 seconds old at this point and still counts as present; 30 seconds
  // later, at 130, it no longer does.
  ASSERT_EQ(all["total_active"], 2);
  EXPECT_EQ(all["developers"][0]["username"], "bob") << "newest heartbeat first";
  EXPECT_EQ(all["developers"][1]["active_functions"], Json::array());
  // The filter looks at the repository of the latest beat: Ann is in ann/app, which leaves Bob
  // alone in ann/lib.
  EXPECT_EQ(h.get("/api/v1/live/presence?repo=ann/lib", ann.token)["total_active"], 1);
  // Two minutes on, Ann's session (130 s old) is gone, Bob's (30 s) stays.
  h.now += 30;
  Json fresh = h.get("/api/v1/live/presence", bob.token);
  ASSERT_EQ(fresh["total_active"], 1);
  EXPECT_EQ(fresh["developers"][0]["repo"], "ann/lib");
  // Another organisation sees none of it.
  auto eve = h.reg("eve");
  EXPECT_EQ(h.get("/api/v1/live/presence", eve.token)["total_active"], 0);
}

TEST(HostLiveMessages, DirectMessagesReadMarksAndUnreadCounts) {
  Host h;
  auto ann = h.reg("ann");
  auto bob = h.join(ann, "bob");
  auto cat = h.join(ann, "cat");
  auto eve = h.reg("eve");
  h.repo(ann, "ann/app");
  // Returns the raw response, as some of the sends below are meant to be refused.
  const auto send = [&](const Host::Account& from, const Json& body) {
    return h.call("POST", "/api/v1/live/messages", body.dump(), from.token);
  };
  const Json base{{"repo_full_name", "ann/app"}, {"branch", "main"}, {"message", "hello all"}};
  ASSERT_EQ(send(ann, base).status, 200u);
  // Sends are a second apart so that newest-first has one possible order.
  h.now += 1;
  Json direct = base;
  direct["message"] = "just bob";
  direct["to"] = "bob";
  ASSERT_EQ(send(ann, direct).status, 200u);
  // A name nobody has, or someone outside the organisation, is refused and nothing is stored.
  for (const char* to : {"bobb", "eve"}) {
    // "bobb" exists nowhere and eve has an account but is in another organisation; both give the
    // same 404. The row count below stays at the two good sends.
    Json wrong = base;
    wrong["to"] = to;
    EXPECT_EQ(send(ann, wrong).status, 404u) << to;
  }
  EXPECT_EQ(h.sql("SELECT count(*) FROM team_messages"), "2");

  // A message to an unregistered repository registers it.
  Json other = base;
  other["repo_full_name"] = "ann/new";
  h.now += 1;
  ASSERT_EQ(send(bob, other).status, 200u);
  EXPECT_EQ(h.sql("SELECT count(*) FROM repos WHERE github_full_name = 'ann/new'"), "1");

  // Reads the count from a heartbeat for ann/app, so messages in other repositories don't enter
  // it. Asking this way doesn't mark anything as read.
  const auto unread = [&](const Host::Account& who) {
    return h.post("/api/v1/live/heartbeat", Json{{"repo_full_name", "ann/app"}, {"branch", "main"}}, who.token)
        ["unread_messages"];
  };
  // Bob has the message to all and the one addressed to him; Cat has only the first.
  EXPECT_EQ(unread(bob), 2);
  EXPECT_EQ(unread(cat), 1);
  EXPECT_EQ(unread(ann), 0) << "one's own messages are never unread";

  // Listing is what marks messages as read. Cat sees one message, since the one to Bob isn't shown
  // to her.
  Json cats = h.get("/api/v1/live/messages?repo=ann/app", cat.token);
  ASSERT_EQ(cats["total"], 1);
  EXPECT_EQ(cats["messages"][0]["message"], "hello all");
  Json bobs = h.get("/api/v1/live/messages", bob.token);
  // Bob's three are his own in ann/new, the direct one and the one to all. One's own messages are
  // listed although they don't count as unread.
  ASSERT_EQ(bobs["total"], 3);
  EXPECT_EQ(bobs["messages"][0]["message"], "hello all") << "newest first: bob's own in ann/new";
  EXPECT_EQ(bobs["messages"][1]["message"], "just bob");
  EXPECT_EQ(bobs["messages"][1]["from"], "ann");
  EXPECT_EQ(bobs["messages"][1]["is_agent"], false);
  // Reads a second time so that the check of read_by shows Bob entered once. The ids stand in the
  // order of reading, Cat before Bob.
  h.get("/api/v1/live/messages", bob.token);
  EXPECT_EQ(unread(bob), 0);
  EXPECT_EQ(h.sql("SELECT read_by FROM team_messages WHERE message = 'hello all' AND repo_id = (SELECT id FROM "
                  "repos WHERE github_full_name = 'ann/app')"),
            "[\"" + cat.id + "\",\"" + bob.id + "\"]");
  // 0 is a real limit and gives nothing, while -1 means no limit and gives all three, Ann's direct
  // message to Bob among them. An empty `repo` is looked up as a name and matches nothing, unlike
  // a missing one, which means every repository.
  EXPECT_EQ(h.get("/api/v1/live/messages?limit=0", ann.token)["total"], 0);
  EXPECT_EQ(h.get("/api/v1/live/messages?limit=-1", ann.token)["total"], 3);
  EXPECT_EQ(h.get("/api/v1/live/messages?repo=", ann.token)["total"], 0);
  EXPECT_EQ(h.get("/api/v1/live/messages", eve.token)["total"], 0);

  // A day later a message no longer counts as unread, though it is listed.
  h.now += 23 * 3600;
  ASSERT_EQ(send(ann, base).status, 200u);
  h.now += 2 * 3600;
  // Dan joined after the message was sent, yet it counts as unread for him. His list holds three:
  // both to all in ann/app and Bob's in ann/new, but not the direct one.
  auto dan = h.join(ann, "dan");
  EXPECT_EQ(unread(dan), 1) << "the message of two hours ago only";
  EXPECT_EQ(h.get("/api/v1/live/messages", dan.token)["total"], 3);
}

TEST(HostLiveSync, BodiesPushedByOneReachAnotherOnceOverFullPages) {
  Host h;
  auto ann = h.reg("ann");
  auto bob = h.join(ann, "bob");
  Json functions = Json::array();
  // 250 bodies exceed the 200 that one pull returns, so a reader needs a second page.
  for (int i = 0; i < 250; ++i)
    functions.push_back(Json{{"file_path", "src/a.rs"},
                             {"function_name", "f" + std::to_string(i)},
                             {"function_kind", "function"},
                             {"content_hash", "h" + std::to_string(i)},
                             {"body", "fn f() {}"}});
  // The clock stands still: every body is pushed in the same second.
  const Json push{{"repo_full_name", "ann/app"}, {"branch", "main"}, {"functions", functions}};
  // With a single timestamp for every row, a reader's position kept as a time alone would either
  // repeat the first 200 or skip the last 50. The pulls below show that neither happens.
  EXPECT_EQ(h.post("/api/v1/live/sync/push", push, bob.token), Json({{"status", "ok"}, {"pushed", 250}}));
  EXPECT_EQ(h.sql("SELECT count(*) FROM repos WHERE github_full_name = 'ann/app'"), "1") << "a push registers";
  // Ann has pulled nothing yet, so the heartbeat reports every body as waiting for her.
  EXPECT_EQ(h.post("/api/v1/live/heartbeat", Json{{"repo_full_name", "ann/app"}, {"branch", "main"}}, ann.token)
                ["sync_pending"],
            250);
  Json status = h.get("/api/v1/live/sync/status?repo=ann/app", ann.token);
  EXPECT_EQ(status["pending_changes"], 250);
  EXPECT_EQ(status["total_synced_functions"], 250);
  EXPECT_EQ(status["active_pushers"], 1);
  EXPECT_EQ(h.get("/api/v1/live/sync/pull?repo=ann/app", bob.token)["total"], 0) << "one's own pushes stay";

  std::set<std::string> seen;
  std::size_t received = 0;
  // Each pull moves Ann's position on: 200, then the remaining 50, then none. `received` would
  // exceed 250 if a body came twice, and `seen` would fall short if one were skipped.
  for (int pull = 0; pull < 3; ++pull) {
    Json page = h.get("/api/v1/live/sync/pull?repo=ann/app", ann.token);
    EXPECT_EQ(page["total"], page["functions"].size());
    for (const Json& f : page["functions"]) {
      seen.insert(f["function_name"].get<std::string>());
      ++received;
      EXPECT_EQ(f["pushed_by"], "bob");
    }
    EXPECT_EQ(page["total"], pull == 0 ? 200 : pull == 1 ? 50 : 0) << pull;
  }
  EXPECT_EQ(received, 250u);
  EXPECT_EQ(seen.size(), 250u);
  EXPECT_EQ(h.get("/api/v1/live/sync/status?repo=ann/app", ann.token)["pending_changes"], 0);

  // A second push of one body replaces it and is pulled again; history keeps both.
  Json again = push;
  // Pushes f7 again with a new body under its old content_hash, still in the same second. It must
  // be offered to Ann again although neither hash nor time has changed.
  again["functions"] = Json::array({functions[7]});
  again["functions"][0]["body"] = "fn f() { 1 }";
  h.post("/api/v1/live/sync/push", again, bob.token);
  Json next = h.get("/api/v1/live/sync/pull?repo=ann/app", ann.token);
  ASSERT_EQ(next["total"], 1);
  EXPECT_EQ(next["functions"][0]["body"], "fn f() { 1 }");
  // History gains a row for each push, so f7 has two, whereas the table of current bodies keeps
  // one per function and stays at 250.
  EXPECT_EQ(h.sql("SELECT count(*) FROM function_body_history WHERE function_name = 'f7'"), "2");
  EXPECT_EQ(h.sql("SELECT count(*) FROM function_bodies"), "250");

  // A pull needs a repository, and leaving it out is a 404. An empty branch is taken as a branch
  // name and matches nothing.
  EXPECT_EQ(h.call("GET", "/api/v1/live/sync/pull", {}, ann.token).status, 404u);
  EXPECT_EQ(h.get("/api/v1/live/sync/pull?repo=ann/app&branch=", ann.token)["total"], 0);
  // An explicit `since` overrides Ann's position: she has already received everything, yet gets a
  // full first page of 200. The plus of the zone offset is sent as %2B because a bare one would
  // turn into a space.
  EXPECT_EQ(h.get("/api/v1/live/sync/pull?repo=ann/app&since=1970-01-01T00:00:00%2B00:00", ann.token)["total"], 200);
  auto eve = h.reg("eve");
  EXPECT_EQ(h.call("GET", "/api/v1/live/sync/pull?repo=ann/app", {}, eve.token).status, 404u);
  // In the array form all five values are required. The inner array ends after four, and the
  // column, 65, is that of its closing bracket.
  auto bad = h.call("POST", "/api/v1/live/sync/push",
                    R"({"repo_full_name":"r","branch":"b","functions":[["p","n","k","h"]]})", bob.token);
  EXPECT_EQ(bad.status, 422u);
  EXPECT_EQ(bad.body,
            "Failed to deserialize the JSON body into the target type: functions[0]: invalid length 4, expected "
            "struct SyncFunctionBody with 5 elements at line 1 column 65");
}

TEST(HostLiveSync, HistoryAndTraceFollowPushesNewestFirst) {
  Host h;
  auto ann = h.reg("ann");
  auto eve = h.reg("eve");
  // Uses the body as its own content_hash, so "v1" to "v3" identify a version in either field. The
  // second added after each push fixes the newest-first order.
  const auto push = [&](const std::string& branch, const std::string& file, const std::string& body) {
    h.post("/api/v1/live/sync/push",
           Json{{"repo_full_name", "ann/app"},
                {"branch", branch},
                {"functions", Json::array({Json{{"file_path", file},
                                                {"function_name", "run"},
                                                {"function_kind", "function"},
                                                {"content_hash", body},
                                                {"body", body}}})}},
           ann.token);
    h.now += 1;
  };
  push("main", "a.rs", "v1");
  push("dev", "a.rs", "v2");
  push("main", "b.rs", "v3");
  // Without filters the history covers all branches and files: v2 was pushed to dev and is among
  // the three.
  Json all = h.get("/api/v1/live/history?repo=ann/app", ann.token);
  ASSERT_EQ(all["total"], 3);
  EXPECT_EQ(all["entries"][0]["content_hash"], "v3");
  EXPECT_EQ(all["entries"][0]["intent"], nullptr);
  // Bodies are left out unless body=true asks for them; the next request does.
  EXPECT_FALSE(all["entries"][0].contains("body"));
  Json file = h.get("/api/v1/live/history?repo=ann/app&file=a.rs&body=true", ann.token);
  ASSERT_EQ(file["total"], 2);
  EXPECT_EQ(file["entries"][0]["body"], "v2");
  // Limits and empty names work as for messages: 0 gives nothing, -1 everything, and an empty file
  // matches no row.
  EXPECT_EQ(h.get("/api/v1/live/history?repo=ann/app&limit=0", ann.token)["total"], 0);
  EXPECT_EQ(h.get("/api/v1/live/history?repo=ann/app&limit=-1", ann.token)["total"], 3);
  EXPECT_EQ(h.get("/api/v1/live/history?repo=ann/app&file=", ann.token)["total"], 0);
  // The trace follows a function by name across files and branches, so it finds `run` in a.rs and
  // b.rs. Without a name there is nothing to follow, and the answer is empty rather than a
  // refusal.
  EXPECT_EQ(h.get("/api/v1/live/trace?repo=ann/app&function=run", ann.token)["total"], 3);
  EXPECT_EQ(h.get("/api/v1/live/trace?repo=ann/app", ann.token)["total"], 0);
  auto bad = h.call("GET", "/api/v1/live/history?repo=ann/app&body=yes", {}, ann.token);
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.body, "Failed to deserialize query string: body: provided string was not `true` or `false`");
  EXPECT_EQ(h.call("GET", "/api/v1/live/history?repo=ann/app", {}, eve.token).status, 404u)
      << "another organisation never reads the history";
}

TEST(HostLiveScaffolds, TheLastPushWinsAndOnlyOthersPushesArePulled) {
  Host h;
  auto ann = h.reg("ann");
  auto bob = h.join(ann, "bob");
  h.repo(ann, "ann/app");
  const auto scaffold = [](const std::string& path, const std::string& content) {
    return Json{{"file_path", path}, {"content_hash", "h"}, {"content", content}, {"file_type", "code"}};
  };
  const auto push = [&](const Host::Account& who, const std::string& branch, const Json& list) {
    return h.post("/api/v1/live/scaffolds/push",
                  Json{{"repo_full_name", "ann/app"}, {"branch", branch}, {"scaffolds", list}}, who.token);
  };
  EXPECT_EQ(push(bob, "main", Json::array({scaffold("a.rs", "one"), scaffold("b.rs", "b")}))["pushed"], 2);
  h.now += 1;
  // A second push of the same path on the same branch replaces the content, so b.rs and the new
  // a.rs are what Ann finds on main.
  EXPECT_EQ(push(bob, "main", Json::array({scaffold("a.rs", "two")}))["pushed"], 1);
  push(bob, "dev", Json::array({scaffold("c.rs", "c")}));
  Json pulled = h.get("/api/v1/live/scaffolds/pull?repo=ann/app", ann.token);
  // c.rs is on dev and absent here: without a branch the pull reads main.
  ASSERT_EQ(pulled["total"], 2);
  // pushed_at is copied from the answer itself, so the comparison fixes every other value and the
  // set of keys but leaves the time format open.
  EXPECT_EQ(pulled["scaffolds"][0], Json({{"file_path", "a.rs"},
                                          {"content_hash", "h"},
                                          {"content", "two"},
                                          {"file_type", "code"},
                                          {"pushed_by", "bob"},
                                          {"pushed_at", pulled["scaffolds"][0]["pushed_at"]}}));
  EXPECT_EQ(h.get("/api/v1/live/scaffolds/pull?repo=ann/app&branch=dev", ann.token)["total"], 1);
  EXPECT_EQ(h.get("/api/v1/live/scaffolds/pull?repo=ann/app&branch=", ann.token)["total"], 0);
  // Ann pushes a.rs last: it is hers now, and no longer pulled by her.
  h.now += 1;
  push(ann, "main", Json::array({scaffold("a.rs", "three")}));
  // a.rs was last pushed by Ann and drops out of her pull, leaving Bob's b.rs. The table still has
  // three rows, as her push took over Bob's row instead of adding one.
  EXPECT_EQ(h.get("/api/v1/live/scaffolds/pull?repo=ann/app", ann.token)["total"], 1);
  EXPECT_EQ(h.sql("SELECT count(*) FROM file_scaffolds"), "3");
  // A bad element refuses the whole push; an unknown repository is 404.
  auto bad = h.call("POST", "/api/v1/live/scaffolds/push",
                    R"({"repo_full_name":"ann/app","branch":"main","scaffolds":[{"file_path":"z","content_hash":"h",)"
                    R"("content":"c","file_type":"code"},{"file_path":"y","content_hash":"h","content":"c"}]})",
                    bob.token);
  EXPECT_EQ(bad.status, 422u);
  EXPECT_NE(bad.body.find("scaffolds[1]: missing field `file_type`"), std::string::npos) << bad.body;
  // The first element, z, was complete, so three rows here show that nothing is stored until the
  // whole list has been read.
  EXPECT_EQ(h.sql("SELECT count(*) FROM file_scaffolds"), "3");
  auto eve = h.reg("eve");
  EXPECT_EQ(h.call("POST", "/api/v1/live/scaffolds/push",
                   Json{{"repo_full_name", "ann/app"}, {"branch", "main"}, {"scaffolds", Json::array()}}.dump(),
                   eve.token)
                .status,
            404u);
  EXPECT_EQ(h.call("GET", "/api/v1/live/scaffolds/pull", {}, ann.token).status, 404u);

  // The merge view shows the whole branch, everyone's, by path.
  h.post("/api/v1/live/sync/push",
         Json{{"repo_full_name", "ann/app"},
              {"branch", "main"},
              {"functions", Json::array({Json{{"file_path", "b.rs"},
                                              {"function_name", "g"},
                                              {"function_kind", "function"},
                                              {"content_hash", "h"},
                                              {"body", "fn g() {}"}}})}},
         bob.token);
  // Unlike a pull, the merge view includes the caller's own pushes: Ann sees her a.rs beside Bob's
  // b.rs. It takes the branch from source_branch, and without one it finds nothing.
  Json merge = h.get("/api/v1/live/merge?repo=ann/app&source_branch=main", ann.token);
  EXPECT_EQ(merge["source_branch"], "main");
  EXPECT_EQ(merge["total"], 1);
  EXPECT_EQ(merge["functions"][0]["pushed_by"], "bob");
  ASSERT_EQ(merge["scaffold_count"], 2);
  EXPECT_EQ(merge["scaffolds"][0]["file_path"], "a.rs");
  EXPECT_EQ(merge["scaffolds"][0]["pushed_by"], "ann");
  EXPECT_EQ(h.get("/api/v1/live/merge?repo=ann/app", ann.token)["scaffold_count"], 0);
  EXPECT_EQ(h.call("GET", "/api/v1/live/merge?repo=ann/app&source_branch=main", {}, eve.token).status, 404u);
}

TEST(HostLiveKnowledge, StoreSearchAndUpvoteWithinTheOrganisation) {
  Host h;
  auto ann = h.reg("ann");
  auto bob = h.join(ann, "bob");
  auto eve = h.reg("eve");
  h.repo(ann, "ann/app");
  // Takes the body as text, since the cases include array forms and wrong types as well as plain
  // objects.
  const auto store = [&](const Host::Account& who, const std::string& body) {
    return h.call("POST", "/api/v1/live/knowledge", body, who.token);
  };
  // Gives the two required values only; the checks below show what fills the rest: category
  // "general", source "agent", no tags and no repository.
  ASSERT_EQ(store(ann, R"({"question":"How to build?","answer":"ninja"})").status, 200u);
  h.now += 1;
  ASSERT_EQ(store(bob, R"(["ann/app","","Where are logs?","in .zelk",null,["Ops","x"]])").status, 422u)
      << "a null source is a wrong type";
  // The same array with a proper source is accepted. Its empty category is a given value and is
  // kept as "", not replaced by the default.
  ASSERT_EQ(store(bob, R"(["ann/app","","Where are logs?","in .zelk","human",["ops"]])").status, 200u);
  h.now += 1;
  ASSERT_EQ(store(bob, R"({"repo_full_name":"ann/none","question":"q3","answer":"50% off_x"})").status, 200u);
  const struct {
    std::string body;
    std::string text;
  } refusals[] = {
      {R"({"question":"q","answer":"a","tags":"t"})",
       "tags: invalid type: string \"t\", expected a sequence at line 1 column 39"},
      {R"(["r","c","q"])", "invalid length 3, expected struct StoreKnowledgeRequest with 6 elements at line 1 column 13"},
  };
  for (const auto& r : refusals) {
    auto reply = store(ann, r.body);
    EXPECT_EQ(reply.status, 422u) << r.body;
    EXPECT_EQ(reply.body, "Failed to deserialize the JSON body into the target type: " + r.text);
  }

  Json all = h.get("/api/v1/live/knowledge", ann.token);
  ASSERT_EQ(all["total"], 3);
  // With no upvotes yet the list runs newest first, so the first entry stored is the last of
  // three.
  const Json& first = all["results"][2];
  EXPECT_EQ(first["category"], "general");
  EXPECT_EQ(first["source"], "agent");
  EXPECT_EQ(first["tags"], Json::array());
  EXPECT_EQ(first["repo_id"], nullptr);
  EXPECT_EQ(all["results"][1]["category"], "");
  EXPECT_EQ(all["results"][1]["tags"], Json::array({"ops"}));
  EXPECT_EQ(all["results"][0]["repo_id"], nullptr) << "an unknown repository files it for the organisation";

  // The search ignores case and covers tags: "OPS" finds the entry tagged "ops".
  EXPECT_EQ(h.get("/api/v1/live/knowledge?search=OPS", ann.token)["total"], 1);
  // An empty search matches everything, but an empty category on the next line is an exact filter
  // and finds just the entry stored with "".
  EXPECT_EQ(h.get("/api/v1/live/knowledge?search=", ann.token)["total"], 3);
  EXPECT_EQ(h.get("/api/v1/live/knowledge?category=", ann.token)["total"], 1);
  // Only one entry was filed under ann/app, so two results show that the repository filter also
  // lets through entries that belong to the whole organisation.
  EXPECT_EQ(h.get("/api/v1/live/knowledge?repo=ann/app&limit=2", ann.token)["total"], 2);
  EXPECT_EQ(h.get("/api/v1/live/knowledge?limit=0", ann.token)["total"], 0);
  // Decodes to `' OR 1=1 --`. It has to be searched for as plain text; were it pasted into the
  // SQL, it could match every entry.
  EXPECT_EQ(h.get("/api/v1/live/knowledge?search=%27%20OR%201%3D1%20--", ann.token)["total"], 0);
  EXPECT_EQ(h.get("/api/v1/live/knowledge", eve.token)["total"], 0);

  const std::string id = first["id"];
  // The route answers 200 either way and tells by `upvoted` whether an entry was changed.
  EXPECT_EQ(h.post("/api/v1/live/knowledge/" + id + "/upvote", Json::object(), eve.token)["upvoted"], false)
      << "another organisation's entry is not touched";
  EXPECT_EQ(h.post("/api/v1/live/knowledge/" + id + "/upvote", Json::object(), bob.token)["upvoted"], true);
  // A single upvote moves the oldest entry to the front, ahead of the newer ones with none.
  EXPECT_EQ(h.get("/api/v1/live/knowledge", ann.token)["results"][0]["id"], id) << "most upvoted first";
  EXPECT_EQ(h.sql("SELECT upvotes FROM team_knowledge WHERE id = '" + id + "'"), "1");
}

TEST(HostLiveZones, ChecksListOthersZonesThatCoverThePathOnlyBlockBlocks) {
  Host h;
  auto ann = h.reg("ann");
  auto bob = h.join(ann, "bob");
  auto carl = h.join(ann, "carl");
  auto eve = h.reg("eve");
  h.repo(ann, "ann/app");
  // Adds a second after each zone so that lists and conflicts come back in order of creation,
  // which the comparisons below rely on.
  const auto create = [&](const Host::Account& who, const Json& body) {
    Json r = h.post("/api/v1/live/zones", body, who.token);
    h.now += 1;
    return r.value("zone_id", std::string());
  };
  const std::string ann_src = create(ann, Json{{"repo_full_name", "ann/app"}, {"patterns", {"src/**"}}});
  const std::string bob_rs = create(bob, Json{{"repo_full_name", "ann/app"},
                                              {"patterns", {"docs/*", "src/**/*.rs"}},
                                              {"mode", "block"},
                                              {"label", "parser work"}});
  // "Block" here and "BLOCK" below are stored as given, but just the exact word "block" blocks.
  // The checks below list these zones as conflicts with `blocked` false.
  const std::string ann_all = create(ann, Json{{"repo_full_name", "ann/app"}, {"patterns", {"**"}}, {"mode", "Block"}});
  const std::string bob_caps = create(bob, Json::parse(R"(["ann/app",["lib/*"],"BLOCK",null])"));
  // A zone without patterns is valid and is listed, but it covers no path.
  const std::string carl_none = create(carl, Json{{"repo_full_name", "ann/app"}, {"patterns", Json::array()}});
  ASSERT_FALSE(carl_none.empty());

  EXPECT_EQ(h.sql("SELECT patterns || '|' || mode || '|' || coalesce(label, 'NULL') FROM sentinel_zones WHERE id = '" +
                  bob_rs + "'"),
            R"(["docs/*","src/**/*.rs"]|block|parser work)");
  EXPECT_EQ(h.sql("SELECT mode || '|' || coalesce(label, 'NULL') FROM sentinel_zones WHERE id = '" + ann_src + "'"),
            "warn|NULL");

  // Keeps the order of the answer, so comparing ids checks the order as well as the members.
  const auto ids = [](const Json& zones) {
    std::vector<std::string> out;
    for (const Json& z : zones) out.push_back(z["id"]);
    return out;
  };
  const struct {
    const Host::Account* who;
    std::string query;
    std::vector<std::string> conflicts;
    bool blocked;
  } checks[] = {
      {&carl, "repo=ann/app&file_path=src/a/main.rs", {ann_src, bob_rs, ann_all}, true},
      {&ann, "repo=ann/app&file_path=src/a/main.rs", {bob_rs}, true},
      {&bob, "repo=ann/app&file_path=src/a/main.rs", {ann_src, ann_all}, false},
      {&ann, "repo=ann/app&file_path=src/main.rs", {}, false},
      {&carl, "repo=ann/app&file_path=lib/x.c", {ann_all, bob_caps}, false},
      {&bob, "repo=ann/app", {ann_all}, false},
      {&carl, "repo=ann/app&file_path=docs%2Fguide.md", {bob_rs, ann_all}, true},
      {&bob, "repo=ann/app&file_path=" + std::string(5000, 'a'), {ann_all}, false},
  };
  for (const auto& c : checks) {
    Json r = h.get("/api/v1/live/zones/check?" + c.query, c.who->token);
    EXPECT_EQ(ids(r["conflicts"]), c.conflicts) << c.who->name << " " << c.query.substr(0, 60);
    EXPECT_EQ(r["blocked"], c.blocked) << c.who->name << " " << c.query.substr(0, 60);
  }

  Json listed = h.get("/api/v1/live/zones?repo=ann/app", ann.token);
  ASSERT_EQ(ids(listed["zones"]), (std::vector<std::string>{ann_src, bob_rs, ann_all, bob_caps, carl_none}));
  const Json& row = listed["zones"][1];
  std::vector<std::string> keys;
  // Collects the keys as they come, so the comparison also fixes their order in the answer.
  for (const auto& [k, v] : row.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "org_id", "repo_id", "user_id", "username", "patterns", "mode",
                                            "label", "created_at"}));
  EXPECT_EQ(row["username"], "bob");
  EXPECT_EQ(row["patterns"], Json::array({"docs/*", "src/**/*.rs"}));
  EXPECT_EQ(listed["zones"][0]["label"], nullptr);

  // A pattern of a user's own, backtracking-hostile, is matched while the
  // lock is held: it answers at once and matches nothing here.
  h.repo(eve, "ann/app");
  const std::string evil = create(bob, Json{{"repo_full_name", "ann/app"}, {"patterns", {"(a+)+b"}}});
  EXPECT_EQ(ids(h.get("/api/v1/live/zones/check?repo=ann/app&file_path=" + std::string(5000, 'a'), carl.token)
                    ["conflicts"]),
            (std::vector<std::string>{ann_all}));

  // Another organisation's repository of the same name holds none of these.
  EXPECT_EQ(h.get("/api/v1/live/zones?repo=ann/app", eve.token)["zones"], Json::array());
  EXPECT_EQ(h.get("/api/v1/live/zones/check?repo=ann/app&file_path=src/a.rs", eve.token)["conflicts"], Json::array());
  // A missing, empty or unknown repository is a 404 for both the list and the check, not an empty
  // answer.
  for (const std::string& path : {std::string("/api/v1/live/zones"), std::string("/api/v1/live/zones?repo="),
                                  std::string("/api/v1/live/zones/check?file_path=x"),
                                  std::string("/api/v1/live/zones?repo=bob/none")})
    EXPECT_EQ(h.call("GET", path, {}, ann.token).status, 404u) << path;
  EXPECT_EQ(h.call("GET", "/api/v1/live/zones?repo=a&repo=b", {}, ann.token).body,
            "Failed to deserialize query string: duplicate field `repo`");

  // Only the owner deletes, once.
  const auto del = [&](const Host::Account& who, const std::string& id) {
    // Deleting answers 200 even when nothing was deleted; the `deleted` flag carries the result.
    auto r = h.call("DELETE", "/api/v1/live/zones/" + id, {}, who.token);
    EXPECT_EQ(r.status, 200u) << r.body;
    return zelk::json::parse(r.body).value_or(Json())["deleted"];
  };
  // Bob belongs to the organisation, but the zone is Ann's. He gets the same false as Eve from
  // outside and as an id that doesn't exist.
  EXPECT_EQ(del(bob, ann_src), false);
  EXPECT_EQ(del(eve, ann_src), false);
  EXPECT_EQ(del(ann, "no-such-zone"), false);
  EXPECT_EQ(h.sql("SELECT count(*) FROM sentinel_zones WHERE id = '" + ann_src + "'"), "1");
  EXPECT_EQ(del(ann, ann_src), true);
  EXPECT_EQ(del(ann, ann_src), false);
  EXPECT_EQ(del(bob, evil), true);
  // Six zones were made and two deleted, ann_src and evil, which leaves four.
  EXPECT_EQ(h.sql("SELECT count(*) FROM sentinel_zones"), "4");
}

TEST(HostLiveZones, CreateRefusalsStoreNothing) {
  Host h;
  auto ann = h.reg("ann");
  h.repo(ann, "ann/app");
  // `text` is just the tail of the message; the loop puts the opening for 400 or 422 before it. As
  // an object, a zone may leave out mode and label, but as an array it needs all four values.
  // Arrays with two and with three values both report length 3. A fifth value is refused as
  // trailing text at its own column, 27.
  const struct {
    std::string body;
    unsigned status;
    std::string text;
  } cases[] = {
      {R"({"repo_full_name":"ann/app","patterns":"src"})", 422,
       "patterns: invalid type: string \"src\", expected a sequence at line 1 column 44"},
      {R"({"repo_full_name":"ann/app","patterns":[],"mode":null})", 422,
       "mode: invalid type: null, expected a string at line 1 column 53"},
      {R"({"repo_full_name":"ann/app"})", 422, "missing field `patterns` at line 1 column 28"},
      {R"({"patterns":[]})", 422, "missing field `repo_full_name` at line 1 column 15"},
      {R"(["ann/app",[]])", 422, "invalid length 3, expected struct CreateZoneRequest with 4 elements at line 1 column 14"},
      {R"(["ann/app",[],"warn"])", 422,
       "invalid length 3, expected struct CreateZoneRequest with 4 elements at line 1 column 21"},
      {R"(["ann/app"])", 422, "invalid length 1, expected struct CreateZoneRequest with 4 elements at line 1 column 11"},
      {R"([])", 422, "invalid length 0, expected struct CreateZoneRequest with 4 elements at line 1 column 2"},
      {R"(["ann/app",[],"warn",null,1])", 400, "trailing characters at line 1 column 27"},
      {R"({"repo_full_name":"ann/app","patterns":[1]})", 422,
       "patterns[0]: invalid type: integer `1`, expected a string at line 1 column 41"},
  };
  for (const auto& c : cases) {
    auto r = h.call("POST", "/api/v1/live/zones", c.body, ann.token);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, (c.status == 400 ? "Failed to parse the request body as JSON: "
                                       : "Failed to deserialize the JSON body into the target type: ") +
                          c.text)
        << c.body;
  }
  // The body is well formed, so this refusal comes from looking up the repository. It too stores
  // nothing.
  EXPECT_EQ(h.call("POST", "/api/v1/live/zones", R"({"repo_full_name":"ann/x","patterns":[]})", ann.token).status,
            404u);
  EXPECT_EQ(h.sql("SELECT count(*) FROM sentinel_zones"), "0");
  // A null label is accepted and stored as NULL, whereas a null mode was refused above. The mode
  // left out here becomes "warn".
  Json made = h.post("/api/v1/live/zones", Json::parse(R"({"repo_full_name":"ann/app","patterns":["a"],"label":null})"),
                     ann.token);
  EXPECT_EQ(h.sql("SELECT mode || '|' || coalesce(label, 'NULL') FROM sentinel_zones"), "warn|NULL");
  std::vector<std::string> keys;
  for (const auto& [k, v] : made.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "zone_id"}));
}

TEST(HostLiveAuth, EveryLiveRouteRefusesAMissingOrWrongToken) {
  Host h;
  auto ann = h.reg("ann");
  h.repo(ann, "ann/app");
  const std::pair<const char*, const char*> routes[] = {
      {"POST", "/api/v1/live/events"},   {"GET", "/api/v1/live/impacts"},   {"POST", "/api/v1/live/impacts/resolve"},
      {"GET", "/api/v1/live/activity"},  {"POST", "/api/v1/live/heartbeat"}, {"GET", "/api/v1/live/presence"},
      {"POST", "/api/v1/live/messages"}, {"GET", "/api/v1/live/messages"},
      {"POST", "/api/v1/live/sync/push"}, {"GET", "/api/v1/live/sync/pull"}, {"GET", "/api/v1/live/sync/status"},
      {"POST", "/api/v1/live/scaffolds/push"}, {"GET", "/api/v1/live/scaffolds/pull"},
      {"POST", "/api/v1/live/knowledge"}, {"GET", "/api/v1/live/knowledge"},
      {"POST", "/api/v1/live/knowledge/x/upvote"}, {"GET", "/api/v1/live/history"}, {"GET", "/api/v1/live/trace"},
      {"GET", "/api/v1/live/merge"},
  };
  for (const auto& [method, path] : routes) {
    // No credential, an unknown API token, a token signed with the right secret but made 40 days
    // ago, and a fresh one signed with another secret.
    for (const std::optional<std::string>& auth :
         {std::optional<std::string>{}, std::optional<std::string>{"Bearer zelk_0000"},
          std::optional<std::string>{"Bearer " + zelk::host::create_jwt(kSecret, ann.id, "ann", h.now - 40 * 86400)},
          std::optional<std::string>{"Bearer " + zelk::host::create_jwt("another-secret-another-secret-xx", ann.id,
                                                                        "ann", h.now)}}) {
      // Each route gets the same body, though it fits just the events route. An answer of 401
      // everywhere shows that the credential is judged before the body; otherwise the heartbeat,
      // for one, would complain of a missing branch.
      auto r = h.call(method, path, std::string(R"({"repo_full_name":"ann/app","events":[]})"), auth);
      EXPECT_EQ(r.status, 401u) << method << " " << path;
    }
  }
}

// Every live route by every kind of credential: the missing, malformed,
// expired and foreign-signed ones are refused alike; a valid token of
// another organisation (also one held by a member of both) is served but
// reads and changes no row of this one; the right token is served.
TEST(HostLiveAuth, EveryRouteByEveryCredentialGrantsOnlyTheRightOrganisation) {
  Host h;
  auto ann = h.reg("ann");
  auto bob = h.join(ann, "bob");
  auto eve = h.reg("eve");
  // Bob's token of his own organisation: he is a member of ann's too.
  auto bob_home = h.reg("bobby");
  // Bobby becomes a member of ann's organisation, but the token in bob_home remains that of his
  // own. Membership alone must not widen what an existing token reaches.
  h.post("/api/v1/orgs/ann/members", Json{{"username", "bobby"}}, ann.token);
  h.repo(ann, "ann/app");
  h.repo(eve, "eve/app");
  // Bobby's own organisation has a repository of the same name, so his calls find one and are
  // served. A lookup by name without the organisation would land in Ann's rows.
  h.repo(bob_home, "ann/app");

  // Rows of ann's organisation that the foreign callers aim at.
  h.post("/api/v1/live/events",
         events("ann/app", "a", Json::array({change("caller", "added", Json::array({"callee"}))})), ann.token);
  // Bobby's work in ann's organisation, through his token for it.
  const std::string bobby_in_ann =
      "Bearer " + h.post("/api/v1/auth/token", Json{{"org_slug", "ann"}}, bob_home.token).value("token", "");
  h.post("/api/v1/live/events",
         events("ann/app", "c", Json::array({change("helper", "added", Json::array({"callee"}))})), bobby_in_ann);
  h.now += 1;
  // Bob changes callee on branch b; Ann's caller on a and Bobby's helper on c depend on it, so
  // each of the two gets an alert.
  ASSERT_EQ(h.post("/api/v1/live/events", events("ann/app", "b", Json::array({change("callee", "modified")})),
                   bob.token)["impact_alerts"],
            2);
  const std::string alert = h.get("/api/v1/live/impacts?repo=ann/app", ann.token)["alerts"][0]["id"];
  const std::string bobby_alert = h.get("/api/v1/live/impacts", bobby_in_ann)["alerts"][0]["id"];
  h.post("/api/v1/live/sync/push",
         Json{{"repo_full_name", "ann/app"},
              {"branch", "main"},
              {"functions", Json::array({Json{{"file_path", "s.rs"},
                                              {"function_name", "secret_fn"},
                                              {"function_kind", "function"},
                                              {"content_hash", "h1"},
                                              {"body", "fn secret_fn() {}"}}})}},
         bob.token);
  h.post("/api/v1/live/messages", Json{{"repo_full_name", "ann/app"}, {"branch", "main"}, {"message", "secret-msg"}},
         bob.token);
  const std::string knowledge =
      h.post("/api/v1/live/knowledge", Json{{"repo_full_name", "ann/app"}, {"question", "secret-q"}, {"answer", "a"}},
             ann.token)["id"];
  const std::string zone =
      h.post("/api/v1/live/zones", Json{{"repo_full_name", "ann/app"}, {"patterns", {"**"}}}, ann.token)["zone_id"];
  const std::string scaffold = R"({"repo_full_name":"ann/app","branch":"main","scaffolds":[{"file_path":"secret.toml",)"
                               R"("content_hash":"c","content":"secret-file","file_type":"config"}]})";
  ASSERT_EQ(h.call("POST", "/api/v1/live/scaffolds/push", scaffold, bob.token).status, 200u);

  const std::string beat = R"({"repo_full_name":"ann/app","branch":"main"})";
  // Every route with a body it accepts, aimed at the rows made above, so a refusal below is due to
  // the credential and not to the request. The order matters for the last pass, where Ann's token
  // really carries them out: the zone is deleted at the end, after the routes that list and check
  // zones.
  const struct {
    std::string method, path;
    std::optional<std::string> body;
  } routes[] = {
      {"POST", "/api/v1/live/events", R"({"repo_full_name":"ann/app","events":[]})"},
      {"GET", "/api/v1/live/impacts?repo=ann/app", {}},
      {"POST", "/api/v1/live/impacts/resolve", R"({"alert_id":")" + alert + R"("})"},
      {"GET", "/api/v1/live/activity", {}},
      {"POST", "/api/v1/live/heartbeat", beat},
      {"GET", "/api/v1/live/presence?repo=ann/app", {}},
      {"POST", "/api/v1/live/messages", R"({"repo_full_name":"ann/app","branch":"main","message":"m"})"},
      {"GET", "/api/v1/live/messages?repo=ann/app", {}},
      {"POST", "/api/v1/live/sync/push", R"({"repo_full_name":"ann/app","branch":"x","functions":[]})"},
      {"GET", "/api/v1/live/sync/pull?repo=ann/app&branch=main", {}},
      {"GET", "/api/v1/live/sync/status?repo=ann/app&branch=main", {}},
      {"GET", "/api/v1/live/history?repo=ann/app&body=true", {}},
      {"GET", "/api/v1/live/trace?repo=ann/app&function=secret_fn&body=true", {}},
      {"POST", "/api/v1/live/scaffolds/push", R"({"repo_full_name":"ann/app","branch":"x","scaffolds":[]})"},
      {"GET", "/api/v1/live/scaffolds/pull?repo=ann/app&branch=main", {}},
      {"GET", "/api/v1/live/merge?repo=ann/app&source_branch=main", {}},
      {"POST", "/api/v1/live/knowledge", R"({"question":"q","answer":"a"})"},
      {"GET", "/api/v1/live/knowledge?repo=ann/app", {}},
      {"POST", "/api/v1/live/knowledge/" + knowledge + "/upvote", "{}"},
      {"POST", "/api/v1/live/zones", R"({"repo_full_name":"ann/app","patterns":["x"]})"},
      {"GET", "/api/v1/live/zones?repo=ann/app", {}},
      {"GET", "/api/v1/live/zones/check?repo=ann/app&file_path=a", {}},
      {"DELETE", "/api/v1/live/zones/" + zone, {}},
  };
  // In order: none, an unknown token, Ann's own token without its last character, her token under
  // a lower-case scheme, an expired one and one signed with another secret. For the third, 7 skips
  // "Bearer " and size - 8 stops one short: from an 11-character "Bearer abcd" it takes "abc".
  const std::optional<std::string> refused[] = {
      std::nullopt,
      "Bearer zelk_" + std::string(48, '0'),
      "Bearer " + ann.token.substr(7, ann.token.size() - 8),
      "bearer " + ann.token.substr(7),
      "Bearer " + zelk::host::create_jwt(kSecret, ann.id, "ann", h.now - 40 * 86400),
      "Bearer " + zelk::host::create_jwt("another-secret-another-secret-xx", ann.id, "ann", h.now),
  };
  // What ann's organisation holds, which no foreign call may change.
  const std::string repo_id = h.sql(
      "SELECT r.id FROM repos r JOIN organizations o ON o.id = r.org_id WHERE o.slug = 'ann' AND "
      "r.github_full_name = 'ann/app'");
  ASSERT_FALSE(repo_id.empty());
  std::string rows_of_ann;
  for (const char* part : {"SELECT group_concat(id || last_heartbeat || active_functions) FROM live_sessions",
                           "SELECT count(*) FROM live_events", "SELECT group_concat(id || resolved) FROM impact_alerts",
                           "SELECT group_concat(id || read_by) FROM team_messages",
                           "SELECT group_concat(id || content_hash) FROM function_bodies",
                           "SELECT count(*) FROM function_body_history", "SELECT group_concat(id) FROM sentinel_zones",
                           "SELECT group_concat(id || last_pulled_at) FROM sync_cursors",
                           "SELECT group_concat(file_path || content_hash) FROM file_scaffolds"})
    rows_of_ann += std::string(rows_of_ann.empty() ? "" : " || '|' || ") + "(" + part + " WHERE repo_id = '" +
                   repo_id + "')";
  rows_of_ann = "SELECT " + rows_of_ann + " || '|' || (SELECT upvotes FROM team_knowledge WHERE id = '" + knowledge +
                "')";
  const std::string before = h.sql(rows_of_ann);
  // Values that occur in the data of ann's organisation and that a foreign caller's own data
  // doesn't hold. The name ann/app isn't among them, as bobby's organisation has a repository
  // called that too.
  const std::string secrets[] = {ann.id, "secret_fn", "secret-msg", "secret-q", "secret-file", alert, bobby_alert, zone};
  for (const auto& route : routes) {
    for (const auto& auth : refused) {
      auto r = h.call(route.method, route.path, route.body, auth);
      EXPECT_EQ(r.status, 401u) << route.method << " " << route.path << " with " << auth.value_or("(none)");
      // The refusal has no body, so all six kinds of bad credential look the same from outside.
      EXPECT_EQ(r.body, "");
    }
    for (const Host::Account* foreign : {&eve, &bob_home}) {
      auto r = h.call(route.method, route.path, route.body, foreign->token);
      // Both answers are right for an outsider: 404 where the row or repository isn't in the
      // caller's organisation, 200 where the route can work on the caller's own. What counts is
      // that the body shows none of Ann's values.
      EXPECT_TRUE(r.status == 200u || r.status == 404u)
          << route.method << " " << route.path << " by " << foreign->name << ": " << r.status << " " << r.body;
      for (const std::string& secret : secrets)
        EXPECT_EQ(r.body.find(secret), std::string::npos)
            << route.method << " " << route.path << " by " << foreign->name << " shows " << secret;
    }
  }
  EXPECT_EQ(h.sql(rows_of_ann), before) << "a foreign call changed a row of ann's organisation";
  // Both foreign callers tried to resolve this alert and to upvote this entry, so the two values
  // must still be 0.
  EXPECT_EQ(h.sql("SELECT resolved FROM impact_alerts WHERE id = '" + alert + "'"), "0");
  EXPECT_EQ(h.sql("SELECT upvotes FROM team_knowledge WHERE id = '" + knowledge + "'"), "0");
  // An alert of ann's organisation is bobby's own, yet his token of another
  // organisation neither counts, shows nor resolves it.
  EXPECT_EQ(h.post("/api/v1/live/heartbeat", Json{{"repo_full_name", "ann/app"}, {"branch", "z"}}, bob_home.token)
                ["pending_impacts"],
            0);
  EXPECT_EQ(h.call("POST", "/api/v1/live/impacts/resolve", Json{{"alert_id", bobby_alert}}.dump(), bob_home.token)
                .status,
            404u);
  EXPECT_EQ(h.sql("SELECT resolved FROM impact_alerts WHERE id = '" + bobby_alert + "'"), "0");
  // The same person and the same request as before, now with his token for ann's organisation: the
  // alert is counted, and he can resolve it.
  EXPECT_EQ(h.post("/api/v1/live/heartbeat", Json{{"repo_full_name", "ann/app"}, {"branch", "z"}}, bobby_in_ann)
                ["pending_impacts"],
            1);
  EXPECT_EQ(h.post("/api/v1/live/impacts/resolve", Json{{"alert_id", bobby_alert}}, bobby_in_ann)["resolved"],
            bobby_alert);

  // The right token is served on every route, and its changes land.
  for (const auto& route : routes) {
    // This pass has to come after the foreign ones, since it changes the very rows they aimed at:
    // it resolves the alert, upvotes the entry and deletes the zone.
    auto r = h.call(route.method, route.path, route.body, ann.token);
    EXPECT_EQ(r.status, 200u) << route.method << " " << route.path << " " << r.body;
  }
  // These three reads show that the earlier refusals weren't due to dead requests: the same paths
  // and bodies take effect under the right token.
  EXPECT_EQ(h.sql("SELECT resolved FROM impact_alerts WHERE id = '" + alert + "'"), "1");
  EXPECT_EQ(h.sql("SELECT upvotes FROM team_knowledge WHERE id = '" + knowledge + "'"), "1");
  EXPECT_EQ(h.sql("SELECT count(*) FROM sentinel_zones WHERE id = '" + zone + "'"), "0");
}

}  // namespace
