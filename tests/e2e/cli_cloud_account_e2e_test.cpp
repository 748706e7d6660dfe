// The cloud account and the cloud-side commands end to end: the built binary against a
// loopback stand-in of the cloud service, with its own HOME and a stand-in browser opener on
// PATH. What sign-in stores (and never prints), how the account commands fail, and the one
// request each cloud-side command sends.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::Env;
using zelk_e2e::Ran;
using zelk_test::StubRequest;
using zelk_test::StubResponse;

// Answers by "METHOD target"; anything else is a 404.
struct Routes {
  // Keys hold the method, a space and the full target with its query string, for example "GET
  // /api/v2/skill/stats?category=backend". A request that differs in one parameter does not match.
  std::map<std::string, StubResponse> by_target;
  StubResponse operator()(const StubRequest& r) const {
    // find leaves the map unchanged on a miss, which operator[] would not, and so the call can be
    // const.
    auto it = by_target.find(r.method + " " + r.target);
    return it != by_target.end() ? it->second : StubResponse{404, "", {}};
  }
};

// A scratch repository with its own home and a fake browser opener, plus the means to run zelk
// inside it. Tests that share one Account also share its stored credentials.
struct Account {
  zelk_test::GitRepo repo;
  stdfs::path bin() const { return repo.outside() / "bin"; }
  // Lies outside the work tree, so recording an opened address does not show up as a change in the
  // repository.
  stdfs::path opened() const { return repo.outside() / "opened.txt"; }
  stdfs::path credentials() const { return repo.home() / ".zelk/credentials.json"; }
  Account() {
    // The remote gives the repository its cloud name, acme/widgets, which the join, snapshot and
    // review tests expect back.
    repo.git({"remote", "add", "origin", "https://github.com/acme/widgets.git"});
    stdfs::create_directories(bin());
    // The script appends each argument on a line of its own, so the file shows what was opened and
    // how many times.
    zelk_test::write_text(bin() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened().string() + "'\n");
    // A newly written file is not executable, and without this bit the PATH lookup would pass over
    // the script.
    stdfs::permissions(bin() / "xdg-open", stdfs::perms::owner_all);
  }
  // Runs the binary from the repository root with the scratch home, so the developer's own
  // credentials are not used. The input, when given, becomes the command's standard input.
  Ran zelk(const std::vector<std::string>& args, const Env& extra = {},
           std::optional<std::string> input = std::nullopt) const {
    Env env = {{"PATH", bin().string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}};
    env.insert(env.end(), extra.begin(), extra.end());
    return zelk_e2e::run_zelk(args, repo.root(), repo.home(), env, std::move(input));
  }
  // Reads the file again on each call, so a check sees what the last command wrote. Unparseable
  // content makes value() throw, which gtest reports as a failure.
  zelk::Json stored() const { return zelk::json::parse(zelk_test::read_text(credentials())).value(); }
};

// Follows one account from sign-in to disconnect. Each step uses the credentials the step before
// it stored, so the order cannot change.
TEST(CliCloudAccountE2E, SignInJoinWhoamiAndDisconnect) {
  Routes routes;
  // A poll interval of 0 spares the test a wait, and the poll route approves on the first request.
  routes.by_target["POST /api/v2/auth/device/start"] = {
      200, R"({"user_code":"WXYZ-1","device_code":"dev-secret","verify_url":"https://cloud.example/device","expires_in":60,"poll_interval":0})", {}};
  routes.by_target["POST /api/v2/auth/device/poll"] = {
      200, R"({"status":"approved","token":"tok-secret","user":"alice","org_slug":"acme"})", {}};
  routes.by_target["GET /api/v2/me"] = {200, R"({"user":{"github_login":"alice"},"organizations":[{"slug":"acme"}]})", {}};
  // The command finds the repository by its full name from the origin remote, then uses the id r-1
  // to ask for the bootstrap.
  routes.by_target["GET /api/v2/orgs/acme/repos"] = {200, R"({"repos":[{"github_full_name":"acme/widgets","id":"r-1"}]})", {}};
  // The reply has one zone, an empty teammates list and no functions or intents, so the join
  // output below also shows that absent lists count as 0.
  routes.by_target["GET /api/v2/repos/r-1/bootstrap"] = {200, R"({"zones":[1],"teammates":[]})", {}};
  zelk_test::StubHttpServer cloud(routes);
  // An address from the environment steers none of the account commands.
  zelk_test::StubHttpServer elsewhere([](const StubRequest&) { return StubResponse{500, "", {}}; });
  const Env steer = {{"ZELK_CLOUD_URL", elsewhere.origin()}, {"ZELK_CLOUD_TOKEN", "env-token"}};
  Account a;

  // The trailing slash is deliberate: the stored address is compared with the bare origin below,
  // so it has to be dropped on the way.
  Ran in = a.zelk({"connect", cloud.origin() + "/"}, steer);
  ASSERT_EQ(in.status, 0) << in.out << in.err;
  EXPECT_NE(in.out.find("  ✓ Connected as @alice at acme\n"), std::string::npos) << in.out;
  EXPECT_NE(in.out.find("Daemon install skipped ("), std::string::npos);
  // Both the final token and the device code are secrets, and neither may appear on either stream.
  for (const std::string secret : {"tok-secret", "dev-secret"}) {
    EXPECT_EQ(in.out.find(secret), std::string::npos);
    EXPECT_EQ(in.err.find(secret), std::string::npos);
  }
  // An exact match means that the opener was called once, with the verification address as its
  // only argument.
  EXPECT_EQ(zelk_test::read_text(a.opened()), "https://cloud.example/device\n");
  struct stat st{};
  ASSERT_EQ(::stat(a.credentials().c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(a.stored()["cloud_url"], cloud.origin());
  EXPECT_EQ(a.stored()["cloud_api_token"], "tok-secret");
  EXPECT_EQ(a.stored()["sync_enabled"], true);

  // The environment still names the other server, which answers 500 to everything, so success here
  // means the stored address was used.
  Ran who = a.zelk({"whoami"}, steer);
  EXPECT_EQ(who.status, 0) << who.err;
  EXPECT_EQ(who.out, "Cloud: " + cloud.origin() + "\nUser:  @alice\nOrgs:  acme\n");

  Ran joined = a.zelk({"join-team", "acme"});
  EXPECT_EQ(joined.status, 0) << joined.out << joined.err;
  EXPECT_EQ(joined.out, "✓ Joined team acme (acme/widgets)\n"
                        "  ☁ Bootstrap: 0 functions, 0 intents, 1 zones, 0 teammates online\n"
                        "  → Run `zelk live watch` to see teammates in real time.\n");
  EXPECT_EQ(a.stored()["team_repos_cloud"]["acme/widgets"], "acme");
  EXPECT_TRUE(stdfs::exists(a.repo.root() / ".zelk/bootstrap.json"));

  Ran out = a.zelk({"disconnect"}, steer);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out, "✓ Disconnected. Cloud token cleared.\n");
  // Disconnecting sets the token to null but keeps the address.
  EXPECT_TRUE(a.stored()["cloud_api_token"].is_null());
  EXPECT_EQ(a.stored()["cloud_url"], cloud.origin());
  Ran gone = a.zelk({"whoami"}, steer);
  EXPECT_EQ(gone.status, 1);
  // After the token is cleared, whoami reports the missing connection on standard output and
  // leaves standard error empty.
  EXPECT_EQ(gone.out, "✗ Not connected. Run `zelk connect`.\n");
  EXPECT_EQ(gone.err, "");
  EXPECT_TRUE(elsewhere.requests().empty());
  for (const auto& r : cloud.requests()) {
    // Sign-in happens before there is a token to present. The environment does hold one during
    // connect, and this makes sure it is not attached.
    if (r.target.starts_with("/api/v2/auth/")) {
      EXPECT_FALSE(r.headers.contains("authorization")) << r.target;
    }
  }
}

// A table of commands, each checked for its output, its single request and the token it carries,
// followed by the one command that must send no token.
TEST(CliCloudAccountE2E, EachCloudSideCommandSendsItsOneRequest) {
  // One row of the table. An empty body means that the request body is not checked.
  struct Case {
    std::vector<std::string> args;
    std::string route;  // what the stand-in answers
    std::string reply;
    std::string out;
    std::optional<std::string> input;
    std::string body;  // the request body sent, when there is one to check
  };
  // The rows also pin input handling. The task id "../t-1" is requested as t-1, the slash in
  // acme/web is encoded as %2F, and a webhook URL of "-" is read from standard input without its
  // newline.
  const std::vector<Case> cases = {
      {{"a2a-task", "get", "../t-1"}, "GET /api/v2/a2a/tasks/t-1", R"({"id":"t-1","status":"working"})",
       "Task t-1\n  status:     working\n  agent_kind: -\n  context_id: -\n  created_at: ?\n  updated_at: ?\n"
       "  input:      -\n\n", std::nullopt, ""},
      {{"webhooks", "create", "--webhook-type", "slack", "--webhook-url", "-", "--json"}, "POST /api/v1/webhooks",
       R"({"id":"w-1"})", "{\n  \"id\": \"w-1\"\n}\n", "https://hooks.example/T/secret\n",
       R"({"webhook_type":"slack","webhook_url":"https://hooks.example/T/secret","events":["impact_alert"]})"},
      {{"handover-cloud", "push", "--session-id", "s-1", "--agent-name", "claude", "--summary", "half done"},
       "POST /api/v2/handovers", R"({"status":"queued","id":"h-1"})", "✓ handover-cloud push queued id=h-1\n",
       std::nullopt, R"({"session_id":"s-1","agent_name":"claude","summary":"half done"})"},
      {{"pr", "commit-review", "list", "--repo", "acme/web", "--platform", "github", "--pr-number", "4"},
       "GET /api/v2/pr/commit-reviews?repo=acme%2Fweb&platform=github&pr_number=4", R"({"commits":[]})",
       "PR commit reviews — ? / ? #0 — total=0 returned=0 max_risk=-\n  (no commits)\n\n", std::nullopt, ""},
      {{"skill", "suggest", "--category", "backend", "--json"}, "GET /api/v2/skill/stats?category=backend",
       R"({"rows":[{"provider_id":"p1","n":20,"q":1.0}]})", "{\"provider_id\":\"p1\",\"score\":1.0,\"sample_count\":20}\n",
       std::nullopt, ""},
  };
  Account a;
  // A new server for each row keeps the request count per command, while the account is shared
  // because the address and token come from the environment.
  for (const Case& c : cases) {
    Routes routes;
    routes.by_target[c.route] = {200, c.reply, {}};
    zelk_test::StubHttpServer cloud(routes);
    // The address again ends in a slash, and the exact route match below fails if that slash is
    // doubled in the target.
    Ran r = a.zelk(c.args, {{"ZELK_CLOUD_URL", cloud.origin() + "/"}, {"ZELK_CLOUD_TOKEN", "tok-9"}}, c.input);
    EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
    const auto seen = cloud.requests();
    // Asserted before seen[0] is read. It also catches a command that retries or makes an extra
    // call.
    ASSERT_EQ(seen.size(), 1u) << c.args[0];
    EXPECT_EQ(seen[0].method + " " + seen[0].target, c.route);
    EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer tok-9");
    if (!c.body.empty()) {
      EXPECT_EQ(seen[0].body, c.body) << c.args[0];
    }
  }
  // The card is fetched without a token; a refusal is the "✗" line on standard error.
  Routes card;
  // The error line joins the status, its standard phrase and the message from the JSON body, so
  // all three parts of the reply handling are covered.
  card.by_target["GET /.well-known/agent-card.json"] = {503, R"({"error":"warming up"})", {}};
  zelk_test::StubHttpServer cloud(card);
  Ran r = a.zelk({"agent-card", "--cloud", cloud.origin()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "✗ HTTP 503 Service Unavailable: warming up\n");
  // at(0) throws if no request arrived, so the check cannot pass merely because nothing was sent.
  EXPECT_FALSE(cloud.requests().at(0).headers.contains("authorization"));
}

// Scripts tell failures apart by status: 3 for a workspace that is not found, 1 for a wait that
// runs out, 2 for missing credentials.
TEST(CliCloudAccountE2E, WorkspaceVerbsExitByTheKindOfFailure) {
  Account a;
  // A redirect to another port is not followed: the bearer key never goes there.
  zelk_test::StubHttpServer other([](const StubRequest&) { return StubResponse{200, "[]", {}}; });
  Routes routes;
  routes.by_target["GET /api/v2/public/workspaces/w9"] = {404, R"({"error":"no such workspace"})", {}};
  // The only message comes from the user, so it is printed but does not count as a reply, and the
  // wait still times out.
  routes.by_target["GET /api/v2/public/workspaces/w1/messages"] = {200, R"([{"created_at":"c1","role":"user","body":"hi"}])", {}};
  // The same host on another port is another origin, which is enough to make the redirect
  // unacceptable for a request with a key.
  routes.by_target["GET /api/v2/public/workspaces"] = {302, "", {{"Location", other.origin() + "/api/v2/public/workspaces"}}};
  zelk_test::StubHttpServer cloud(routes);
  const Env key = {{"ZELK_CLOUD_URL", cloud.origin()}, {"ZELK_API_KEY", "key-1"}};
  Ran missing = a.zelk({"workspace", "get", "w9"}, key);
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "  ✗ no such workspace\n");
  // A wait of 0 seconds still fetches and prints the messages once before giving up, so the test
  // needs no sleep.
  Ran waited = a.zelk({"workspace", "messages", "w1", "--wait", "0"}, key);
  EXPECT_EQ(waited.status, 1);
  EXPECT_EQ(waited.out, "  [c1] user      hi\n");
  EXPECT_EQ(waited.err, "  timed out after 0s with no reply\n");
  Ran moved = a.zelk({"workspace", "list"}, key);
  // Only a failure is required here; the check that matters is that the other server saw no
  // request.
  EXPECT_NE(moved.status, 0);
  EXPECT_TRUE(other.requests().empty()) << "a redirect carried the key to another address";
  // A stored token is never sent to an address that only the environment gave.
  zelk_test::write_text(a.credentials(), R"({"cloud_api_token":"stored-tok"})");
  // The API key is left out on purpose. The stored token is then the only credential, and the file
  // names no address it belongs to, so the command refuses with status 2.
  Ran stored = a.zelk({"workspace", "whoami"}, {{"ZELK_CLOUD_URL", cloud.origin()}});
  EXPECT_EQ(stored.status, 2);
  EXPECT_EQ(stored.err, "  ✗ no credentials — set ZELK_API_KEY to an Zelk API key, or run `zelk connect`\n");
  // The count test guards at(), which throws for a request without the header.
  for (const auto& r : cloud.requests()) EXPECT_NE(r.headers.count("authorization") ? r.headers.at("authorization") : "", "Bearer stored-tok");
}

// Takes the same snapshot with sync on and then off, and reads the announcement byte for byte.
TEST(CliCloudAccountE2E, ASnapshotIsAnnouncedWithItsDigestNotItsContent) {
  Account a;
  // Accepts any request with 201, so the counts below include calls to unexpected addresses too.
  zelk_test::StubHttpServer cloud([](const StubRequest&) { return StubResponse{201, "", {}}; });
  // Written directly instead of signing in. The address, the token and the sync switch are all
  // present here; the second half of the test omits just the switch.
  zelk_test::write_text(a.credentials(), R"({"cloud_url":")" + cloud.origin() +
                                             R"(","cloud_api_token":"tok-5","sync_enabled":true})");
  a.repo.write("notes.txt", "secret plans\n");
  Ran r = a.zelk({"snapshot-file", "notes.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto seen = cloud.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/v2/snapshots");
  EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer tok-5");
  // Comparing the whole body fixes the key order and leaves no room for the content itself. The
  // size is 13: twelve characters of text and the newline.
  EXPECT_EQ(seen[0].body, R"({"file_path":"notes.txt","content_sha256":")" + zelk::crypto::sha256_hex("secret plans\n") +
                              R"(","size_bytes":13,"trigger":"manual","agent_id":"zelk-cli","repo_full_name":"acme/widgets"})");
  // Sync switched off: the copy is kept and nothing is announced.
  zelk_test::write_text(a.credentials(), R"({"cloud_url":")" + cloud.origin() + R"(","cloud_api_token":"tok-5"})");
  EXPECT_EQ(a.zelk({"snapshot-file", "notes.txt"}).status, 0);
  // The count still includes the first announcement, so 1 means that the second run sent nothing.
  EXPECT_EQ(cloud.requests().size(), 1u);
}

// Puts a local path where a handover is likely to pick it up, then searches the uploaded body for
// it.
TEST(CliCloudAccountE2E, AHandoverIsCopiedToTheCloudWithLocalPathsRedacted) {
  Account a;
  zelk_test::StubHttpServer cloud([](const StubRequest&) { return StubResponse{201, "", {}}; });
  a.repo.write("a.txt", "a\n");
  a.repo.git({"add", "."});
  // The commit message carries the repository's absolute path, giving the redaction something real
  // to remove from the summary.
  a.repo.git({"commit", "-qm", "work in " + a.repo.root().string()});
  zelk_test::write_text(a.credentials(), R"({"cloud_url":")" + cloud.origin() +
                                             R"(","cloud_api_token":"tok-7","sync_enabled":true})");
  Ran r = a.zelk({"handover", "cursor"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto seen = cloud.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/v2/handovers");
  auto body = zelk::json::parse(seen[0].body);
  ASSERT_TRUE(body) << seen[0].body;
  std::vector<std::string> keys;
  for (const auto& [k, _] : body->items()) keys.push_back(k);
  // A closed list in a fixed order: any further field sent to the cloud fails here and has to be
  // allowed deliberately.
  EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "agent_name", "summary", "token_count"}));
  EXPECT_EQ((*body)["agent_name"], "cursor");
  // Searches the raw body, not just the summary, so a path in any field is caught.
  EXPECT_EQ(seen[0].body.find(a.repo.outside().string()), std::string::npos) << "a local path left the machine";
  EXPECT_GT((*body)["token_count"].get<std::int64_t>(), 0);
  // Sync off: nothing leaves.
  zelk_test::write_text(a.credentials(), R"({"cloud_url":")" + cloud.origin() + R"(","cloud_api_token":"tok-7"})");
  EXPECT_EQ(a.zelk({"handover", "cursor"}).status, 0);
  EXPECT_EQ(cloud.requests().size(), 1u);
}

// Two commits, one on main and one on feature, are reviewed against main with JSON output while
// the sync runs.
TEST(CliCloudAccountE2E, AReviewMirrorsTheNewestCommitsAndKeepsItsJsonDocument) {
  Account a;
  zelk_test::StubHttpServer cloud([](const StubRequest&) { return StubResponse{200, R"({"synced":2})", {}}; });
  a.repo.write("svc.py", "\n");
  a.repo.git({"add", "-A"});
  a.repo.git({"commit", "-qm", "base"});
  a.repo.git({"checkout", "-qb", "feature"});
  a.repo.write("svc.py", "def login(user):\n    return user\n");
  a.repo.git({"add", "-A"});
  a.repo.git({"commit", "-qm", "feature"});
  zelk_test::write_text(a.credentials(), R"({"cloud_url":")" + cloud.origin() +
                                             R"(","cloud_api_token":"tok-8","sync_enabled":true})");
  Ran r = a.zelk({"pr-review", "--base", "main", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A script parses standard output as one document, so the progress line about mirroring has to
  // go to standard error, as the next check confirms.
  EXPECT_TRUE(zelk::json::parse(r.out)) << "the sync's lines stay off the JSON document: " << r.out;
  EXPECT_NE(r.err.find("Mirroring 2 commits to Zelk Cloud"), std::string::npos) << r.err;
  const auto seen = cloud.requests();
  ASSERT_FALSE(seen.empty());
  // Only the final request is examined, which leaves the review free to make other calls before
  // it.
  const auto& last = seen.back();
  EXPECT_EQ(last.target, "/api/v1/sync/checkpoints");
  auto body = zelk::json::parse(last.body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["repo_full_name"], "acme/widgets");
  // Both commits are sent, the base one included, although only one lies beyond main: the mirror
  // takes the newest commits, not just the reviewed range.
  ASSERT_EQ((*body)["checkpoints"].size(), 2u);
  // The list runs newest first, so index 0 is HEAD, labelled with the branch that is checked out.
  EXPECT_EQ((*body)["checkpoints"][0]["commit_id"], a.repo.git({"rev-parse", "HEAD"}));
  EXPECT_EQ((*body)["checkpoints"][0]["branch"], "feature");
}

}  // namespace
