// zelk access end to end: the built binary against a loopback stand-in for the cloud service,
// with a temporary HOME holding the stored sign-in. The address and token precedence of the
// environment over the stored values, the grammar's refusals and the error exit.

#include <gtest/gtest.h>

#include "loopback_http.hpp"
#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

using Opt = std::optional<std::string>;

using zelk_e2e::Ran;

// zelk in `home` with the given cloud address and token (nullopt: none in the environment).
Ran zelk(const std::vector<std::string>& args, const std::filesystem::path& home, Opt url, Opt token) {
  // The first `home` is the working directory and the second is HOME, so the command runs outside
  // any prepared repository and finds its stored sign-in under the same folder.
  return zelk_e2e::run_zelk(args, home, home, {{"ZELK_CLOUD_URL", url}, {"ZELK_CLOUD_TOKEN", token}});
}

// Writes the address with a slash at its end, so a stored sign-in also checks that the joined
// request path has no doubled slash. The values go into the JSON text unescaped, so callers must
// pass strings without quotes or backslashes.
void store_sign_in(const std::filesystem::path& home, const std::string& url, const std::string& token) {
  zelk_test::write_file(home / ".zelk" / "credentials.json",
                        "{\"cloud_url\": \"" + url + "/\", \"cloud_api_token\": \"" + token + "\"}");
}

// Compared for equality with the whole of standard error, so the quotes, the final newline and the
// absence of other output are part of the expectation.
constexpr const char* kNoToken =
    "Error: \"No cloud token configured. Run `zelk cloud login` or set ZELK_CLOUD_TOKEN.\"\n";

// Runs one command per row against two live services that give the same answer. The printed report
// cannot tell which one replied, so the recorded requests decide it.
TEST(CliAccessE2E, TheEnvironmentOverridesTheStoredSignIn) {
  const std::string vocabulary = R"({"vocabulary":["repo:read"]})";
  const std::string report = "  Scopes the server enforces:\n    repo:read\n";
  struct Case {
    const char* name;
    bool env_url, env_token, stored;
    // Which service is asked with which token; none: the command stops before any request.
    Opt reached, token;
  };
  // The third row is the important one: an address from the environment without a token ends in
  // the missing-token error, although a stored token exists. A token alone does combine with the
  // stored address, as the second row shows.
  const std::vector<Case> cases = {
      {"stored only", false, false, true, "stored", "stored-tok"},
      {"env token to the stored address", false, true, true, "stored", "env-tok"},
      {"env address never gets the stored token", true, false, true, std::nullopt, std::nullopt},
      {"both from the env", true, true, true, "env", "env-tok"},
      {"nothing at all", false, false, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Created anew for each row, so credentials written for one row cannot sign in the next.
    zelk_test::TempDir home;
    zelk_test::LoopbackHttp stored(zelk_test::LoopbackHttp::Mode::Answer, vocabulary);
    zelk_test::LoopbackHttp env(zelk_test::LoopbackHttp::Mode::Answer, vocabulary);
    if (c.stored) store_sign_in(home.path(), stored.url(), "stored-tok");
    // Two extra slashes must be trimmed before the path is joined, or the exact path comparison
    // below fails.
    Opt url = c.env_url ? Opt(env.url() + "//") : std::nullopt;
    Ran r = zelk({"access", "scopes", "--org", "acme"}, home.path(), url, c.env_token ? Opt("env-tok") : Opt());
    if (c.reached) {
      EXPECT_EQ(r.status, 0) << c.name << r.err;
      EXPECT_EQ(r.out, report) << c.name;
      auto& asked = *c.reached == "env" ? env : stored;
      auto& other = *c.reached == "env" ? stored : env;
      auto req = asked.wait_request();
      ASSERT_TRUE(req) << c.name;
      EXPECT_EQ(req->method, "GET");
      EXPECT_EQ(req->path, "/api/v2/orgs/acme/scopes");
      // The appended line end lets the header match even when it is the last one, and requires the
      // token to end there, so a longer token does not pass.
      EXPECT_TRUE((req->headers + "\r\n").contains("Authorization: Bearer " + *c.token + "\r\n"))
          << c.name << req->headers;
      EXPECT_TRUE(other.requests().empty()) << c.name;
    } else {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.out, "") << c.name;
      EXPECT_EQ(r.err, kNoToken) << c.name;
      EXPECT_TRUE(stored.requests().empty() && env.requests().empty()) << c.name;
    }
  }
}

// A working sign-in is stored first, so a refusal cannot come from a missing token. Grammar
// refusals exit with 2, while errors raised by the command itself exit with 1.
TEST(CliAccessE2E, GrammarRefusalsAndTheErrorExit) {
  zelk_test::TempDir home;
  zelk_test::LoopbackHttp cloud(zelk_test::LoopbackHttp::Mode::Answer, R"({"keys":[{"id":"k1","label":"ci"}]})");
  store_sign_in(home.path(), cloud.url(), "tok");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> refused = {
      {{"access", "issue-key", "--org", "o", "--label", "l"}, 2},
      {{"access", "enforce", "--org", "o", "ON"}, 2},
      {{"access", "revoke-key", "--org", "o", "k", "--json"}, 2},
      {{"access", "revoke-grant", "k"}, 2},
      {{"access", "list-keys", "--org", "o", "-a"}, 2},
      {{"access"}, 2},
  };
  for (const Case& c : refused) {
    Ran r = zelk(c.args, home.path(), std::nullopt, std::nullopt);
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Checked after the loop, so one request from any refused command is enough to fail.
  EXPECT_TRUE(cloud.requests().empty());

  // Both expiry options parse; the command refuses them through the error exit, --json or not.
  for (bool json : {false, true}) {
    std::vector<std::string> args = {"access", "grant", "--org", "o", "--agent", "a", "--member", "m",
                                     "--scope", "s", "--expires-in", "1d", "--expires-at", "2026-12-31T00:00:00Z"};
    if (json) args.push_back("--json");
    Ran r = zelk(args, home.path(), std::nullopt, std::nullopt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: \"pass either --expires-in or --expires-at, not both\"\n");
  }
  EXPECT_TRUE(cloud.requests().empty());

  // The `--all` flag becomes `include_revoked=true` in the query, and the compact reply is printed
  // again with an indent of two.
  Ran listed = zelk({"access", "list-keys", "--org", "o", "--all", "--json"}, home.path(), std::nullopt, std::nullopt);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "{\n  \"keys\": [\n    {\n      \"id\": \"k1\",\n      \"label\": \"ci\"\n    }\n  ]\n}\n");
  auto req = cloud.wait_request();
  ASSERT_TRUE(req);
  EXPECT_EQ(req->path, "/api/v2/orgs/o/api-keys?include_revoked=true");

  // A refusal of the service is the command's error.
  zelk_test::LoopbackHttp refusing(zelk_test::LoopbackHttp::Mode::Answer, R"({"error":"admins only"})", 403);
  // The address in the environment wins over the stored one, which still points at `cloud`. The
  // token has to be given as well, because the stored one is not used with an environment address.
  Ran r = zelk({"access", "list-grants", "--org", "o"}, home.path(), refusing.url(), "t");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: \"HTTP 403 Forbidden: admins only\"\n");
}

}  // namespace
