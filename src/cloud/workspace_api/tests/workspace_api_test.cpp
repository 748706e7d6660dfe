// The workspace API client, the verbs of `zelk workspace` and their output,
// against a stand-in of the cloud service and a clock that only moves when
// a wait pauses.

#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <string>

#include "cloud/workspace_api/client.hpp"
#include "cloud/workspace_api/cmd.hpp"
#include "cloud/workspace_api/output.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

// The argument records are filled by their leading fields; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace zelk;
using namespace zelk::workspace_api;
using zelk_test::StubRequest;
using zelk_test::StubResponse;

// A cloud whose answers are taken in turn (the last one again when they run out).
struct Cloud {
  // The order of the members matters: `stub` is built from the handler of `answers`, so `answers`
  // must come first, and it is destroyed after the server that uses it.
  zelk_test::AnswersInTurn answers;
  zelk_test::StubHttpServer stub{answers.handler()};
  zelk_test::TempDir dir;
  repo::Context ctx;
  // The address ends in extra slashes and the key is padded with blanks, so each test that uses
  // this setup also relies on both being trimmed. Working directory and home are the same
  // temporary directory, which keeps the credentials of the real home out of the tests.
  Cloud() {
    ctx.cwd = dir.path();
    ctx.home = dir.path();
    ctx.env["ZELK_CLOUD_URL"] = stub.origin() + "///";
    ctx.env["ZELK_API_KEY"] = " key-1 ";
  }
  void answer(std::deque<StubResponse> a) { answers.set(std::move(a)); }
  // Made anew from `ctx` at each call, so a change to the environment counts for the next client.
  // It needs a credential in `ctx`, since the result is unwrapped unchecked.
  client::Client client() const { return client::Client::from_env(ctx).value(); }
  // Method and target of each request in the order they came, so one comparison checks paths,
  // queries and the number of calls.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : stub.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

// Walks down the sources of a credential in order of precedence by taking away the higher one each
// time: the API key, the cloud token, then the stored token.
TEST(WorkspaceClient, TheCredentialAndTheAddress) {
  Cloud c;
  auto made = client::Client::from_env(c.ctx);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->origin, c.stub.origin());
  EXPECT_EQ(made->token, "key-1");
  EXPECT_EQ(made->token_source, client::TokenSource::ApiKeyEnv);

  // A key of blanks counts as none, so the next variable is used although ZELK_API_KEY is still
  // set.
  c.ctx.env["ZELK_API_KEY"] = "   ";
  c.ctx.env["ZELK_CLOUD_TOKEN"] = "tok-2";
  EXPECT_EQ(client::Client::from_env(c.ctx)->token_source, client::TokenSource::CloudTokenEnv);

  // A stored token never goes to an address that only the environment gave.
  zelk_test::write_text(c.dir.path() / ".zelk/credentials.json",
                        R"({"cloud_url":")" + c.stub.origin() + R"(/","cloud_api_token":" stored "})");
  c.ctx.env.erase("ZELK_API_KEY");
  c.ctx.env.erase("ZELK_CLOUD_TOKEN");
  // ZELK_CLOUD_URL is still set here. The stored token is refused even though the file names the
  // same server, because the address in use comes from the environment.
  auto refused = client::Client::from_env(c.ctx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, client::ApiError::Kind::NoCredentials);
  EXPECT_EQ(refused.error().message(), "no credentials — set ZELK_API_KEY to an Zelk API key, or run `zelk connect`");
  // With the environment empty, address and token both come from the file; its trailing slash and
  // the blanks around the token are dropped.
  c.ctx.env.clear();
  auto stored = client::Client::from_env(c.ctx);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->token, "stored");
  EXPECT_EQ(stored->origin, c.stub.origin());
  EXPECT_EQ(client::label(stored->token_source), "signed-in token (zelk connect)");
}

// Makes one call or more per endpoint and then checks what the server received. The results are
// dropped, as only the requests matter here.
TEST(WorkspaceClient, PathsQueriesAndBodies) {
  Cloud c;
  const client::Client k = c.client();
  client::CreateRequest create;
  // The padded repo arrives trimmed and the blank branch is left out of the body, as the first
  // body below shows.
  create.repo = " acme/web ";
  create.branch = "  ";
  create.objective = "Title";
  (void)k.create(create);
  (void)k.prompt("a b/c", "  hi  ", std::string(" "));
  (void)k.list(std::string("  running "));
  (void)k.list(std::string(" "));
  (void)k.messages("w1", std::nullopt, 5u);
  (void)k.messages("w1", std::string(" 2026-01-01T00:00:00Z "), 7u);
  (void)k.messages("w1", std::nullopt, std::nullopt);
  (void)k.sleep("w1");
  (void)k.archive("w1");
  (void)k.models();
  (void)k.whoami();
  // The blank and the slash of an id are encoded, so "a b/c" stays one path segment. A blank
  // status gives no query at all, and `since` comes before `limit`.
  EXPECT_EQ(c.targets(), (std::vector<std::string>{
                             "POST /api/v2/public/workspaces",
                             "POST /api/v2/public/workspaces/a%20b%2Fc/prompt",
                             "GET /api/v2/public/workspaces?status=running",
                             "GET /api/v2/public/workspaces",
                             "GET /api/v2/public/workspaces/w1/messages?limit=5",
                             "GET /api/v2/public/workspaces/w1/messages?since=2026-01-01T00%3A00%3A00Z&limit=7",
                             "GET /api/v2/public/workspaces/w1/messages",
                             "POST /api/v2/public/workspaces/w1/sleep",
                             "POST /api/v2/public/workspaces/w1/archive",
                             "GET /api/v2/public/models",
                             "GET /api/v2/public/whoami",
                         }));
  const auto seen = c.stub.requests();
  EXPECT_EQ(seen[0].body, R"({"repo":"acme/web","objective":"Title"})");
  // The message text keeps its outer blanks, unlike the other fields, while the blank model is
  // left out.
  EXPECT_EQ(seen[1].body, R"({"text":"  hi  "})");
  // Request 7 is the sleep call, a POST with an empty body; the index follows the order of the
  // calls above, so a call added among them shifts it.
  EXPECT_EQ(seen[7].body, "");
  for (const auto& r : seen) {
    EXPECT_EQ(r.headers.at("authorization"), "Bearer key-1");
    EXPECT_EQ(r.headers.at("accept"), "application/json");
  }
}

// Maps each kind of HTTP answer to an error kind and the start of its message. Both 401 and 403
// are Unauthorized, and an "error" member of the body replaces the default text.
TEST(WorkspaceClient, AnswersAndTheirMessages) {
  struct Case {
    StubResponse answer;
    std::optional<client::ApiError::Kind> kind;  // none: success
    std::string message;
  };
  // A 404 shows the service's text without a status in front, while the other HTTP errors keep
  // "HTTP <status>". A 200 with a blank body is a success that holds null, but one with text that
  // is not JSON is a Decode error.
  const Case cases[] = {
      {{403, R"({"error":"key revoked"})", {}}, client::ApiError::Kind::Unauthorized, "HTTP 403: key revoked"},
      {{401, "", {}}, client::ApiError::Kind::Unauthorized, "HTTP 401: the server refused this key"},
      {{404, "", {}}, client::ApiError::Kind::NotFound, "not found"},
      {{404, R"({"error":"no such workspace"})", {}}, client::ApiError::Kind::NotFound, "no such workspace"},
      {{500, "  boom  \n", {}}, client::ApiError::Kind::Http, "HTTP 500: boom"},
      {{502, "", {}}, client::ApiError::Kind::Http, "HTTP 502"},
      {{200, "not json", {}}, client::ApiError::Kind::Decode, "unexpected response: "},
      {{200, "  ", {}}, std::nullopt, "null"},
  };
  for (const Case& k : cases) {
    // A fresh server for each case, so no answer is left over from the case before.
    Cloud c;
    c.answer({k.answer});
    auto r = c.client().get("w1");
    if (!k.kind) {
      ASSERT_TRUE(r) << k.message;
      EXPECT_TRUE(r->is_null());
      continue;
    }
    ASSERT_FALSE(r) << k.message;
    EXPECT_EQ(r.error().kind, *k.kind);
    // Only the start is compared, since a decoding message goes on with details that the table
    // does not fix. Anything after the expected text goes unnoticed in the other rows too.
    EXPECT_TRUE(r.error().message().starts_with(k.message)) << r.error().message();
  }
  // The element without `created_at` is passed over and does not end the search.
  EXPECT_EQ(client::latest_cursor(json::parse(
                R"([{"created_at":"2026-01-01T00:00:01Z"},{"role":"x"},{"created_at":"2026-01-01T00:00:09Z"}])").value()),
            "2026-01-01T00:00:09Z");
  // An answer that is not an array has no cursor, even when it has a `created_at` of its own.
  EXPECT_EQ(client::latest_cursor(json::parse(R"({"created_at":"x"})").value()), std::nullopt);
}

// A clock that moves only when the wait pauses.
struct FakeTime {
  // Starts at the clock's epoch; the wait can only depend on differences, so the starting point
  // does not matter.
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::steady_clock::duration> pauses;
  // Both functions hold `this`, so the FakeTime must outlive the Waiter and stay where it is.
  cmd::Waiter waiter() {
    return {[this] { return now; },
            [this](std::chrono::steady_clock::duration d) {
              // Records the pause and moves the clock by exactly that much, so requests take no
              // time and the pauses can be compared exactly. Returning true means the wait was not
              // cancelled.
              pauses.push_back(d);
              now += d;
              return true;
            }};
  }
};

// Covers three waits: one that ends with a reply, one with a limit of zero and one that runs out.
TEST(WorkspaceCmd, TheWaitPollsFromTheNewestCursorUntilAReply) {
  Cloud c;
  // The first poll, at 0 s, brings a user message, which is no reply but sets the cursor. The
  // second, at 2 s, brings an object instead of a page: it adds nothing and keeps the cursor. The
  // third, at 4 s, brings the assistant's message and ends the wait, with 2 messages collected and
  // 2 pauses made.
  c.answer({{200, R"([{"created_at":"2026-01-01T00:00:01Z","role":"user","body":"go"}])", {}},
            {200, R"({"not":"a page"})", {}},
            {200, R"([{"created_at":"2026-01-01T00:00:05Z","role":"assistant","body":"done"}])", {}}});
  FakeTime t;
  auto waited = cmd::wait_for_reply(c.client(), "w1", std::nullopt, std::nullopt, std::chrono::seconds(30), t.waiter());
  ASSERT_TRUE(waited);
  EXPECT_TRUE(waited->replied);
  EXPECT_EQ(waited->messages.size(), 2u);
  // The first request has no `since`; the second and third carry the same one, because the odd
  // answer between them moved nothing.
  EXPECT_EQ(c.targets(), (std::vector<std::string>{
                             "GET /api/v2/public/workspaces/w1/messages",
                             "GET /api/v2/public/workspaces/w1/messages?since=2026-01-01T00%3A00%3A01Z",
                             "GET /api/v2/public/workspaces/w1/messages?since=2026-01-01T00%3A00%3A01Z",
                         }));
  EXPECT_EQ(t.pauses, (std::vector<std::chrono::steady_clock::duration>(2, std::chrono::seconds(2))));

  Cloud once;
  // The message has no `created_at` and comes from the user, so it neither gives a cursor nor
  // counts as a reply.
  once.answer({{200, R"([{"role":"user"}])", {}}});
  FakeTime t0;
  auto quick = cmd::wait_for_reply(once.client(), "w1", std::nullopt, std::nullopt, std::chrono::seconds(0), t0.waiter());
  ASSERT_TRUE(quick);
  EXPECT_FALSE(quick->replied);
  EXPECT_EQ(once.stub.requests().size(), 1u) << "a limit of 0 polls exactly once";

  Cloud lapse;
  // A single empty page is enough, as the last answer is given again for every further poll.
  lapse.answer({{200, "[]", {}}});
  FakeTime t5;
  (void)cmd::wait_for_reply(lapse.client(), "w1", std::nullopt, std::nullopt, std::chrono::seconds(5), t5.waiter());
  // Polls fall at 0, 2, 4 and 5 s: the last pause is cut from 2 s to the 1 s that is left, so the
  // wait ends on its limit and not past it.
  EXPECT_EQ(t5.pauses, (std::vector<std::chrono::steady_clock::duration>{
                           std::chrono::seconds(2), std::chrono::seconds(2), std::chrono::seconds(1)}));
  EXPECT_EQ(lapse.stub.requests().size(), 4u) << "the last poll falls at the limit";
}

// Runs whole verbs and checks the exit status and both streams together, so a text on the wrong
// stream fails as well.
TEST(WorkspaceCmd, StatusesAndWhatIsPrinted) {
  struct Case {
    cmd::WorkspaceCmd command;
    StubResponse answer;
    int status;
    std::string out;
    std::string err;
  };
  // The record for messages waits 0 s: what was collected is still printed on `out`, and only the
  // timeout goes to `err`, with status 1. The empty status of the prompt leaves out the
  // parentheses, and the null status of the created workspace leaves out its row.
  const Case cases[] = {
      {cmd::Get{"w9"}, {404, "", {}}, 3, "", "  ✗ not found\n"},
      {cmd::Get{"w9"}, {401, "", {}}, 2, "", "  ✗ HTTP 401: the server refused this key\n"},
      {cmd::Get{"w9"}, {500, "oops", {}}, 1, "", "  ✗ HTTP 500: oops\n"},
      {cmd::Messages{"w1", std::nullopt, 0u}, {200, R"([{"role":"user","created_at":"c","body":"hi"}])", {}}, 1,
       "  [c] user      hi\n", "  timed out after 0s with no reply\n"},
      {cmd::Prompt{"w1", "hi"}, {200, R"({"id":"m1","status":""})", {}}, 0, "  queued  m1\n", ""},
      {cmd::Create{"acme/web"}, {201, R"({"id":"w1","status":null,"objective":"T","intent":"why"})", {}}, 0,
       "  id         w1\n  title      T\n  intent     why\n", ""},
  };
  for (const Case& k : cases) {
    // Each case has its own server, clock and streams, so neither requests nor output add up
    // across cases.
    Cloud c;
    c.answer({k.answer});
    FakeTime t;
    std::ostringstream out, err;
    EXPECT_EQ(cmd::run(c.ctx, k.command, out, err, t.waiter()), k.status) << k.err;
    EXPECT_EQ(out.str(), k.out);
    EXPECT_EQ(err.str(), k.err);
  }
  Cloud c;
  // The service sends an "origin" of its own to show that the client's real one takes its place.
  c.answer({{200, R"({"user":{"login":"ann","id":7},"origin":"spoofed"})", {}}});
  std::ostringstream out, err;
  FakeTime t;
  EXPECT_EQ(cmd::run(c.ctx, cmd::Whoami{true}, out, err, t.waiter()), 0);
  auto shown = json::parse(out.str());
  ASSERT_TRUE(shown) << out.str();
  std::vector<std::string> keys;
  for (const auto& [key, _] : shown->items()) keys.push_back(key);
  // The replaced "origin" stays at its position and "token_source" is added at the end. The order
  // is not alphabetical, so this also fixes that members keep the order they were put in.
  EXPECT_EQ(keys, (std::vector<std::string>{"user", "origin", "token_source"}));
  EXPECT_EQ((*shown)["origin"], c.stub.origin());
  EXPECT_EQ((*shown)["token_source"], "ZELK_API_KEY");
  // Without a key there is no client to make: the status is 2 and `out` stays empty. The new
  // streams keep the earlier answer out of the comparison.
  c.ctx.env.erase("ZELK_API_KEY");
  std::ostringstream none_out, none_err;
  EXPECT_EQ(cmd::run(c.ctx, cmd::List{}, none_out, none_err, t.waiter()), 2);
  EXPECT_EQ(none_out.str(), "");
}

// Feeds the renderers JSON directly, without a server, to fix the exact columns and what they show
// for missing or odd fields.
TEST(WorkspaceOutput, Renderers) {
  auto j = [](const char* text) { return json::parse(text).value(); };
  // Null is not an object, so each field is absent; only the id row remains, and its padding is
  // trimmed away.
  EXPECT_EQ(output::render_workspace(Json(nullptr)), "  id");
  // The empty intent falls back to the objective. The second id has 40 characters and the column
  // 36: it is shown whole, and the rest of its row moves right.
  EXPECT_EQ(output::render_workspace_list(j(R"([{"id":"w1","status":"running","intent":"","objective":"Obj"},)"
                                            R"({"id":"0123456789012345678901234567890123456789","status":"archived"}])")),
            "  w1                                    running    Obj\n"
            "  0123456789012345678901234567890123456789  archived   (untitled)");
  EXPECT_EQ(output::render_workspace_list(j("[]")), "  no workspaces");
  EXPECT_EQ(output::render_prompt_ack(j(R"({"id":"m1","status":"queued"})")), "  queued  m1  (queued)");
  // The "\r\n" counts as one line end and the last "\n" adds no row. The second message has no
  // body, so the padding after its role is trimmed.
  EXPECT_EQ(output::render_messages(j(R"([{"created_at":"2026-01-01T00:00:00.000Z","role":"assistant","body":"one\r\ntwo\n"},)"
                                      R"({"created_at":"x","role":"user"}])")),
            "  [2026-01-01T00:00:00.000Z] assistant one\n" + std::string(39, ' ') + "two\n  [x] user");
  EXPECT_EQ(output::render_messages(j("[]")), "  no messages");
  // The second model has no provider, tier or availability: the first two columns stay blank at
  // full width and the last reads "no key".
  EXPECT_EQ(output::render_models(j(R"({"models":[{"id":"m","provider":"p","tier":"t","available":true},{"id":"n"}],)"
                                    R"("default_provider":"p","catalog_url":"https://c"})")),
            "  m                                p          t        key configured\n"
            "  n                                                    no key\n"
            "  default provider: p\n  full catalog: https://c");
  // With no models the default provider is not shown either.
  EXPECT_EQ(output::render_models(j(R"({"models":[],"default_provider":"p"})")), "  no models");
  // The key lists the scope "a" but is unrestricted, so the list does not appear.
  EXPECT_EQ(output::render_whoami(j(R"({"user":{"login":"ann","id":"u1"},"org":{"slug":"acme","name":"Acme"},)"
                                    R"("key":{"kind":"api","unrestricted":true,"scopes":["a"],"agent":"bot"},)"
                                    R"("token_source":"ZELK_API_KEY","origin":"https://o"})")),
            "  user       ann (u1)\n  org        acme (Acme)\n  key        api\n"
            "  scopes     unrestricted (a person's token)\n  agent      bot\n  token      ZELK_API_KEY\n"
            "  origin     https://o");
  // Without user and org their rows still appear, with empty values. The number among the scopes
  // is skipped, and the label follows the kind in quotes.
  EXPECT_EQ(output::render_whoami(j(R"({"key":{"kind":"api","label":"ci","scopes":[1,"read"]}})")),
            "  user       \n  org         ()\n  key        api \"ci\"\n  scopes     read");
}

}  // namespace
