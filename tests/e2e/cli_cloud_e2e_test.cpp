// The team server and team host commands end to end: the built binary against loopback stubs
// of a self-hosted server, plain HTTP and HTTPS with self-signed certificates made by openssl
// at test time, with a temporary HOME. What each command sends, prints and stores; that a
// failure ends with 1 and writes nothing; that the certificate a join verified is the one
// later requests trust.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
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

// A self-hosted server: each route answers with its response; anything else 404.
struct Routes {
  // Keys are the method, one space and the target, matched exactly, so a command that asks for a
  // target differing by one character gets the 404 below instead of a reply.
  std::map<std::string, StubResponse> by_target;  // "POST /auth/join"
  // Only reads the map, so a route gives the same answer however often it is asked. Tests whose
  // reply must change between runs pass a lambda to the stub instead.
  StubResponse operator()(const StubRequest& r) const {
    auto it = by_target.find(r.method + " " + r.target);
    if (it != by_target.end()) return it->second;
    // The body is deliberately not JSON: a command that took members from a reply without looking
    // at its status finds none here.
    return {404, "<html>not here</html>", {}};
  }
};

// One user's machine for a test: a home and a working directory side by side in a temporary
// directory, kept across runs. Successive zelk() calls on one Home therefore see what earlier ones
// stored, and a new Home starts without a session.
struct Home {
  zelk_test::TempDir dir{"zelk-cloud-e2e"};
  stdfs::path home() const { return dir.path() / "home"; }
  stdfs::path work() const { return dir.path() / "work"; }
  // Shares its file name with config() but lies in another directory. The place under .config
  // holds only while XDG_CONFIG_HOME is unset, which zelk() arranges.
  stdfs::path session() const { return home() / ".config" / "zelk" / "credentials.json"; }
  stdfs::path config() const { return home() / ".zelk" / "credentials.json"; }
  // The configuration starts with today's update check done, so no run rewrites it unasked.
  Home() {
    // Only these two directories are made. The .zelk directory comes with the first write_text in
    // set_config, and the session's directory is left for the command to create.
    stdfs::create_directories(home());
    stdfs::create_directories(work());
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    set_config("last_update_check", now);
  }
  // Runs the built binary with work() as its working directory and home() as its home, and returns
  // its status, output and error text. An input of "" is a standard input that ends at once, which
  // differs from the default of giving none.
  Ran zelk(const std::vector<std::string>& args, const Env& extra = {},
           std::optional<std::string> input = std::nullopt) const {
    // An entry with nullopt takes the variable away rather than setting it to nothing. Without
    // that, a XDG_CONFIG_HOME from the developer's own shell could move the session out of the
    // temporary home.
    Env env = {{"XDG_CONFIG_HOME", std::nullopt}, {"ZELK_NONINTERACTIVE", "1"}};
    // A test's own entries follow the defaults, so a name given twice, such as XDG_CONFIG_HOME,
    // has the test's value last.
    env.insert(env.end(), extra.begin(), extra.end());
    return zelk_e2e::run_zelk(args, work(), home(), env, std::move(input));
  }
  zelk::Json config_json() const { return zelk::Json::parse(zelk_test::read_text(config())); }
  // Changes one key by reading the whole file, setting the member and writing everything back, so
  // keys stored by an earlier run survive. It is const because it alters the file and not the Home
  // object.
  void set_config(const std::string& key, const zelk::Json& value) const {
    // The empty object serves the constructor's call, when there is no file to parse yet.
    zelk::Json c = stdfs::exists(config()) ? config_json() : zelk::Json::object();
    c[key] = value;
    zelk_test::write_text(config(), c.dump(2));
  }
  // Both files as they stand, to compare before and after a run.
  std::string files() const { return zelk_test::read_text(session()) + "\n--\n" + zelk_test::read_text(config()); }
};

// The permission bits alone: a regular file's mode 0100600 gives 0600. A path that cannot be read
// gives 0, so a missing file fails a comparison with 0600 instead of passing by accident.
unsigned mode_of(const stdfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

StubResponse json_reply(int status, const std::string& body) {
  return {status, body, {{"Content-Type", "application/json"}}};
}

// The expected texts also spell this number out as the CLI's own version, so a new version has to
// be entered here and in those texts together.
const std::string kVersion = "0.19.55";

// Returns a fresh table by value, so a test may add, replace or erase routes without touching
// another test's. With the default card version the host and the CLI agree, and the build line
// carries no remark.
Routes server_routes(const std::string& card_version = kVersion) {
  Routes r;
  r.by_target["POST /auth/register"] = json_reply(201, R"({"jwt":"jwt-1","api_token":"tok-1","org_slug":"acme"})");
  // The reply holds a jwt and nothing else, which is what lets a test see that login keeps the
  // stored API token and organisation.
  r.by_target["POST /auth/login"] = json_reply(200, R"({"jwt":"jwt-2"})");
  r.by_target["POST /api/v1/orgs/acme/repos"] = json_reply(201, "{}");
  r.by_target["GET /health"] = json_reply(200, R"({"ok":true})");
  // The two raw strings close around the version: with 0.20.0 the body is {"version":"0.20.0"}.
  // The text goes in unescaped, so it must contain no quote or backslash.
  r.by_target["GET /.well-known/agent-card.json"] = json_reply(200, R"({"version":")" + card_version + R"("})");
  return r;
}

// Four commands share one Home and one stub, and their order matters: login, add-repo and status
// work from the session that register stored, and the last request is read after each run.
TEST(CliCloudE2E, ServerRegisterLoginAddRepoAndStatus) {
  Home h;
  zelk_test::StubHttpServer server(server_routes());
  const std::string url = server.origin();

  Ran reg = h.zelk({"server", "register", "--url", url, "--username", "alice", "--password", "pw"});
  EXPECT_EQ(reg.status, 0) << reg.err << reg.out;
  EXPECT_EQ(reg.out, "🔐 Registering on " + url + "...\n✓ Registered as alice on " + url +
                         "\n  • Org: acme\n  • API token stored — all zelk commands will use this server\n");
  // ASSERT rather than EXPECT, because the next line indexes the list and must not run on an empty
  // one.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, R"({"username":"alice","password":"pw"})");
  // Compared as raw text, so the order of the members, the indentation of two and the absence of a
  // final newline are all part of what is checked.
  EXPECT_EQ(zelk_test::read_text(h.session()), "{\n  \"cloud_url\": \"" + url +
                                                   "\",\n  \"jwt\": \"jwt-1\",\n  \"api_token\": \"tok-1\",\n"
                                                   "  \"org_slug\": \"acme\",\n  \"username\": \"alice\"\n}");
  EXPECT_EQ(mode_of(h.session()), 0600u);
  // The address and the token are stored twice, in the session and in the configuration. Later
  // commands may take them from the configuration, as the status tests do that set nothing else.
  EXPECT_EQ(h.config_json()["cloud_url"], url);
  EXPECT_EQ(h.config_json()["cloud_api_token"], "tok-1");

  // login keeps the API token and organisation of the registration, replaces the rest.
  Ran login = h.zelk({"server", "login", "--url", url, "--username", "bob", "--password", "pw2"});
  EXPECT_EQ(login.status, 0) << login.out;
  EXPECT_EQ(login.out, "🔐 Logging in to " + url + "...\n✓ Logged in as bob on " + url + "\n");
  EXPECT_EQ(zelk_test::read_text(h.session()), "{\n  \"cloud_url\": \"" + url +
                                                   "\",\n  \"jwt\": \"jwt-2\",\n  \"api_token\": \"tok-1\",\n"
                                                   "  \"org_slug\": \"acme\",\n  \"username\": \"bob\"\n}");
  EXPECT_EQ(mode_of(h.session()), 0600u);

  Ran add = h.zelk({"server", "add-repo", "acme/widgets"});
  EXPECT_EQ(add.status, 0) << add.out;
  EXPECT_EQ(add.out, "✓ Repository 'acme/widgets' registered on server\n");
  const StubRequest repo = server.requests().back();
  EXPECT_EQ(repo.target, "/api/v1/orgs/acme/repos");
  // The bearer is the API token from the registration, not jwt-2 from the login just before. The
  // stub's header names are looked up in lower case.
  EXPECT_EQ(repo.headers.at("authorization"), "Bearer tok-1");
  EXPECT_EQ(repo.body, R"({"repo_name":"acme/widgets"})");

  Ran status = h.zelk({"server", "status"});
  EXPECT_EQ(status.status, 0) << status.out;
  EXPECT_EQ(status.out, "🔍 Checking connection to " + url + "...\n✓ Server is online\n  • URL: " + url +
                            "\n  • Build: 0.19.55\n  • User: bob\n  • Org: acme\n");
  const StubRequest card = server.requests().back();
  // Being the last request, the card is asked for after the health check.
  EXPECT_EQ(card.target, "/.well-known/agent-card.json");
  EXPECT_EQ(card.headers.count("authorization"), 0u) << "the card is asked for without a token";
}

// Each case gives one failing route and the line the command must end with. The session and
// configuration are compared as text before and after, so a partial write or a reordered file also
// fails.
TEST(CliCloudE2E, ServerFailuresEndWithOneAndWriteNothing) {
  // The first of args is the verb and the rest its options; the address is missing because the
  // stub's port is known only once it runs. last_line leaves out the newline.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string route;
    StubResponse reply;
    std::string last_line;
  };
  const std::vector<Case> cases = {
      {"register conflict", {"register", "--username", "alice", "--password", "pw"}, "POST /auth/register",
       json_reply(409, "{}"), "✗ Username 'alice' already exists on this server"},
      {"register error", {"register", "--username", "alice", "--password", "pw"}, "POST /auth/register",
       json_reply(500, "{}"), "✗ Registration failed (500 Internal Server Error)"},
      {"login refused", {"login", "--username", "alice", "--password", "pw"}, "POST /auth/login",
       json_reply(401, "{}"), "✗ Invalid username or password"},
      {"login error", {"login", "--username", "alice", "--password", "pw"}, "POST /auth/login",
       json_reply(503, "{}"), "✗ Login failed (503 Service Unavailable)"},
  };
  // A new Home and a new stub for each case, so nothing stored or requested by one can hide a
  // fault in the next.
  for (const Case& c : cases) {
    Home h;
    Routes routes;
    routes.by_target[c.route] = c.reply;
    zelk_test::StubHttpServer server(routes);
    // Taken before the run and after the constructor's write, with no session file present yet, so
    // a session created by the failing command shows up as a difference.
    const std::string before = h.files();
    std::vector<std::string> args = {"server", c.args[0], "--url", server.origin()};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    Ran r = h.zelk(args);
    EXPECT_EQ(r.status, 1) << c.name << r.out;
    // Only the end is compared, since progress lines may come before it.
    EXPECT_TRUE(r.out.ends_with(c.last_line + "\n")) << c.name << ": " << r.out;
    EXPECT_EQ(h.files(), before) << c.name;
  }
  // Unreachable: the transport's own text after the URL.
  Home h;
  // The test counts on nothing listening on this loopback port, so the connection fails without a
  // stub and without leaving the machine.
  Ran r = h.zelk({"server", "register", "--url", "http://127.0.0.1:9", "--username", "a", "--password", "p"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("✗ Could not connect to http://127.0.0.1:9: error sending request"), std::string::npos)
      << r.out;
  EXPECT_FALSE(stdfs::exists(h.session()));
}

TEST(CliCloudE2E, PasswordFromStandardInputNeverShowsInTheProcessList) {
  // While the request is in flight the stub looks through every process's command line.
  const std::string secret = "s3cret-Pa55";
  // Guards the list while handlers add to it. The checks at the end read it without the lock,
  // which is sound because both commands have returned by then and so both replies were made.
  std::mutex m;
  std::vector<bool> seen;
  zelk_test::StubHttpServer server([&](const StubRequest&) {
    bool found = false;
    // With the error code, a /proc that cannot be opened gives an empty loop instead of an
    // exception. Nothing is then found, and the second run's expectation fails rather than the
    // test passing unseen.
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator("/proc", ec)) {
      // The kernel separates arguments with NUL bytes, but the password is one argument, so it
      // stands unbroken in the text. Entries of /proc that are no process have no such file and
      // add nothing.
      std::string cmdline = zelk_test::read_text(e.path() / "cmdline");
      if (cmdline.find(secret) != std::string::npos) found = true;
    }
    std::lock_guard lock(m);
    seen.push_back(found);
    // The scan happens before this reply is returned, so the client is still waiting and its
    // command line can still be read.
    return json_reply(201, R"({"jwt":"j","api_token":"t","org_slug":"o"})");
  });
  Home piped;
  // A password of "-" asks for it on standard input. The newline sent after it must not reach the
  // server, as the first request's body shows further down.
  Ran r = piped.zelk({"server", "register", "--url", server.origin(), "--username", "alice", "--password", "-"}, {},
                     secret + "\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // As an argument the same scan finds it: the check can see what it looks for.
  Home argued;
  Ran shown = argued.zelk({"server", "register", "--url", server.origin(), "--username", "alice", "--password", secret});
  EXPECT_EQ(shown.status, 0);
  // One request for each run, in order: index 0 is the piped password and index 1 the one given as
  // an argument. The size is asserted before either is read.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0]);
  EXPECT_TRUE(seen[1]);
  EXPECT_EQ(server.requests()[0].body, R"({"username":"alice","password":")" + secret + R"("})");

  // Standard input that ends at once is an error before anything is sent.
  Home empty;
  // The empty input is passed explicitly, to make standard input end at once rather than leave it
  // unspecified.
  Ran none = empty.zelk({"server", "login", "--url", server.origin(), "--username", "a", "--password", "-"}, {}, "");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "Error: \"no password on standard input\"\n");
  // Still the two registrations from before: the failed login added no request.
  EXPECT_EQ(server.requests().size(), 2u);
}

// HOME and USERPROFILE are both taken away while XDG_CONFIG_HOME names a usable directory, which
// shows that a configuration directory alone does not replace the home. Both verbs must refuse
// before they contact the server.
TEST(CliCloudE2E, WithoutAHomeNothingIsSentOrWritten) {
  Home h;
  zelk_test::StubHttpServer server(server_routes());
  for (const std::string verb : {"register", "login"}) {
    Ran r = h.zelk({"server", verb, "--url", server.origin(), "--username", "a", "--password", "p"},
                   {{"HOME", std::nullopt}, {"USERPROFILE", std::nullopt}, {"XDG_CONFIG_HOME", "/tmp"}});
    EXPECT_EQ(r.status, 1) << verb << r.out;
    EXPECT_TRUE(r.out.ends_with("✗ Cannot keep the server session: no home directory (set HOME)\n")) << r.out;
  }
  EXPECT_TRUE(server.requests().empty());
  // Without a home, a path built from an empty prefix would be relative and land in the directory
  // the command runs in. This is where such a file would appear.
  EXPECT_TRUE(stdfs::is_empty(h.work())) << "nothing under the working directory";
}

TEST(CliCloudE2E, AFailedWriteNamesTheFileAndPrintsNoSuccessLine) {
  Home h;
  zelk_test::StubHttpServer server(server_routes());
  // A file where the configuration directory should be.
  zelk_test::write_file(h.home() / ".config" / "zelk", "in the way");
  // The session's parent path is now a regular file, so credentials.json cannot be created beneath
  // it, whatever user runs the test. The stub itself would accept the registration.
  Ran r = h.zelk({"server", "register", "--url", server.origin(), "--username", "a", "--password", "p"});
  EXPECT_EQ(r.status, 1) << r.out;
  // The text after the colon is the reason for the failure and is left open, because its wording
  // is not this test's concern.
  EXPECT_NE(r.out.find("✗ Could not write " + h.session().string() + ": "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Registered as"), std::string::npos);
  // Passes when the key is absent and when it holds something other than text; only a stored token
  // string fails it.
  EXPECT_FALSE(h.config_json().contains("cloud_api_token") && h.config_json()["cloud_api_token"].is_string());
}

// What the card says decides the build line alone. A missing, malformed or blank version drops the
// line, and the command still ends with 0.
TEST(CliCloudE2E, StatusBuildLineFollowsTheVersionContract) {
  struct Case {
    std::string card;  // the card's body; "" for a host without one
    std::string line;  // "" for no build line
  };
  // Blanks around a version are cut before it is shown. Equal versions stand bare, an older or
  // newer one gets a remark saying which side is behind, and a pre-release such as 0.20.0-rc1 is
  // compared too. With a leading "v" the text is shown as it came, without a remark.
  const std::vector<Case> cases = {
      {R"({"version":"0.19.55"})", "  • Build: 0.19.55\n"},
      {R"({"version":" 0.19.54 "})",
       "  • Build: 0.19.54 (server is running 0.19.54, this CLI is 0.19.55 — the deployed build is older than this "
       "one)\n"},
      {R"({"version":"0.20.0-rc1"})",
       "  • Build: 0.20.0-rc1 (server is running 0.20.0-rc1, this CLI is 0.19.55 — this CLI is the older of the "
       "two)\n"},
      {R"({"version":"v0.20.0"})", "  • Build: v0.20.0\n"},
      {R"({"version":"   "})", ""},
      {R"({"name":"host"})", ""},
      {"not json", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    Home h;
    Routes routes = server_routes();
    if (c.card.empty()) {
      // Erasing the route makes the stub answer 404 for the card, while the health check still
      // succeeds.
      routes.by_target.erase("GET /.well-known/agent-card.json");
    } else {
      routes.by_target["GET /.well-known/agent-card.json"] = json_reply(200, c.card);
    }
    zelk_test::StubHttpServer server(routes);
    // The address is put into the configuration directly, with no registration, which is why the
    // expected output has no user or organisation line.
    h.set_config("cloud_url", server.origin());
    Ran r = h.zelk({"server", "status"});
    EXPECT_EQ(r.status, 0) << c.card;
    EXPECT_EQ(r.out, "🔍 Checking connection to " + server.origin() + "...\n✓ Server is online\n  • URL: " +
                         server.origin() + "\n" + c.line)
        << c.card;
  }
  // The health check failing is the command's failure.
  Home h;
  Routes routes;
  // No card route is given: the command has to end on the failed health check.
  routes.by_target["GET /health"] = json_reply(502, "{}");
  zelk_test::StubHttpServer down(routes);
  h.set_config("cloud_url", down.origin());
  Ran r = h.zelk({"server", "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with("✗ Server responded with status 502 Bad Gateway\n")) << r.out;
  // Not connected is a hint, not a failure.
  Home none;
  Ran hint = none.zelk({"server", "status"});
  EXPECT_EQ(hint.status, 0);
  EXPECT_EQ(hint.out, "ℹ️ Not connected to any server. Run zelk server register first.\n");
  // add-repo follows the same rule as status: without a server it says so and ends with 0,
  // although its line opens with the cross.
  Ran add = none.zelk({"server", "add-repo", "a/b"});
  EXPECT_EQ(add.status, 0);
  EXPECT_EQ(add.out, "✗ Not connected to a server. Run zelk server register first.\n");
}

// A team host over HTTPS with its own self-signed certificate.
struct TlsHost {
  // The order of these members matters. The directory must exist before the constructor makes the
  // certificate in it, and because members are destroyed in reverse, the server stops before its
  // certificate files are removed.
  zelk_test::TempDir certs{"zelk-certs"};
  zelk_test::TlsIdentity id;
  // A pointer because the server can be built only in the constructor's body, after the
  // certificate exists and its fingerprint has been put into the routes.
  std::unique_ptr<zelk_test::StubHttpServer> server;
  explicit TlsHost(const std::string& name) : id(zelk_test::make_self_signed(certs.path().string(), name)) {
    Routes routes = server_routes();
    // The host reports the fingerprint of the certificate it really presents, so the handshake and
    // this answer agree.
    routes.by_target["GET /fingerprint"] = json_reply(200, R"({"fingerprint":")" + id.fingerprint + R"("})");
    routes.by_target["POST /auth/join"] = json_reply(200, R"({"jwt":"jwt-j","api_token":"tok-j","org_slug":"team"})");
    server = std::make_unique<zelk_test::StubHttpServer>(routes, id);
  }
  std::string url() const { return server->origin(); }
  // Adds up comparisons, each counting 1 for a join and 0 for another target. Tests use it to show
  // that a refused certificate kept the invite code and password from being sent.
  std::size_t joins() const {
    std::size_t n = 0;
    for (const auto& r : server->requests()) n += r.target == "/auth/join";
    return n;
  }
};

std::string join_token(const std::string& url, const std::string& code, const std::string& fp) {
  return zelk::crypto::base64url_encode(R"({"url":")" + url + R"(","code":")" + code + R"(","fp":")" + fp + R"("})");
}

// The URL-safe form with "=" padding: the body with as many trailing blanks as make padding needed.
std::string padded(const std::string& body) {
  // Blanks after a JSON value are allowed, so the padding stays the only thing wrong with the
  // token. One blank at most is needed: 3 bytes encode to 4 characters and need no padding, while
  // 4 bytes encode to 6 and get "==". The loop relies on base64url_encode leaving padding out;
  // otherwise it would not end.
  for (std::string b = body;; b += " ") {
    std::string t = zelk::crypto::base64url_encode(b);
    if (t.size() % 4 == 0) continue;
    while (t.size() % 4) t += "=";
    return t;
  }
}

// A complete connect command except for how to trust the certificate; each test appends
// --fingerprint or --accept-self-signed, or leaves both out.
std::vector<std::string> connect_args(const std::string& url) {
  return {"connect", url, "--code", "INV", "--username", "carol", "--password", "pw"};
}

// Two hosts with different certificates are needed: the second provides first a wrong fingerprint,
// then an address whose certificate does not match the stored pin.
TEST(CliCloudE2E, MothershipConnectPinsTheVerifiedCertificate) {
  TlsHost host("host-a");
  TlsHost other("host-b");

  // The wrong fingerprint: the handshake itself is refused; nothing is written.
  {
    Home h;
    const std::string before = h.files();
    auto args = connect_args(host.url());
    args.insert(args.end(), {"--fingerprint", other.id.fingerprint});
    Ran r = h.zelk(args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(r.out.ends_with("✗ Could not verify fingerprint — connection failed\n")) << r.out;
    EXPECT_EQ(h.files(), before);
    // The refusal comes before the join, so the password did not reach a host that failed
    // verification.
    EXPECT_EQ(host.joins(), 0u);
  }

  // The right one connects and stores it; the host is then trusted by that certificate only.
  Home h;
  auto args = connect_args(host.url());
  args.insert(args.end(), {"--fingerprint", host.id.fingerprint});
  Ran r = h.zelk(args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "🔗 Joining mothership at " + host.url() +
                       "...\n  🔒 Verifying TLS fingerprint...\n  ✓ Fingerprint verified\n✓ Connected to mothership!\n"
                       "  • URL: " + host.url() + "\n  • User: carol\n  • Org: team\n\n"
                       "  All zelk live and zelk msg commands now go through this mothership.\n");
  EXPECT_EQ(host.joins(), 1u);
  // The join is the last request, so the fingerprint is settled before the code and the password
  // go out.
  EXPECT_EQ(host.server->requests().back().body, R"({"code":"INV","username":"carol","password":"pw"})");
  // Parsed and dumped again to compare members and their order without the file's indentation. The
  // fingerprint is the one member that a session made by register lacks.
  const zelk::Json session = zelk::Json::parse(zelk_test::read_text(h.session()));
  EXPECT_EQ(session.dump(), R"({"cloud_url":")" + host.url() +
                                R"(","jwt":"jwt-j","api_token":"tok-j","org_slug":"team","username":"carol",)"
                                R"("tls_fingerprint":")" + host.id.fingerprint + R"("})");
  EXPECT_EQ(mode_of(h.session()), 0600u);
  EXPECT_EQ(h.config_json()["cloud_url"], host.url());
  EXPECT_EQ(h.config_json()["cloud_api_token"], "tok-j");
  // The flag is kept in the configuration and the fingerprint in the session, so a later command
  // needs both files to reach this host.
  EXPECT_EQ(h.config_json()["accept_self_signed"], true);

  Ran status = h.zelk({"server", "status"});
  EXPECT_EQ(status.status, 0) << status.out;
  EXPECT_NE(status.out.find("✓ Server is online"), std::string::npos);
  // Another self-signed certificate at the configured address is refused.
  h.set_config("cloud_url", other.url());
  // Only the address has changed: the flag accepting self-signed certificates is still on and the
  // session still holds host-a's fingerprint. The refusal therefore shows that the pin outweighs
  // the flag.
  Ran refused = h.zelk({"server", "status"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("✗ Cannot reach server: "), std::string::npos) << refused.out;
  // No HTTP request arrived, so the stored token was not sent to the host with the wrong
  // certificate.
  EXPECT_TRUE(other.server->requests().empty());
  // A login to another server keeps the account's keys but not the pin of the host it left.
  zelk_test::StubHttpServer plain(server_routes());
  Ran login = h.zelk({"server", "login", "--url", plain.origin(), "--username", "carol", "--password", "pw"});
  EXPECT_EQ(login.status, 0) << login.out;
  const zelk::Json after = zelk::Json::parse(zelk_test::read_text(h.session()));
  EXPECT_FALSE(after.contains("tls_fingerprint")) << after.dump();
  // The login reply brings no API token, so this one can only have been carried over from the
  // earlier session.
  EXPECT_EQ(after["api_token"], "tok-j");
}

// Goes through the ways to connect other than a matching fingerprint, then the refusals, from the
// transport through the server's answers to the command line itself. Each block has its own Home,
// so no pin carries over.
TEST(CliCloudE2E, MothershipConnectModesAndRefusals) {
  TlsHost host("host-a");
  // --accept-self-signed alone shows the certificate presented and pins it.
  {
    Home h;
    auto args = connect_args(host.url());
    args.push_back("--accept-self-signed");
    Ran r = h.zelk(args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  🔒 Certificate presented: " + host.id.fingerprint + "\n"), std::string::npos) << r.out;
    const zelk::Json session = zelk::Json::parse(zelk_test::read_text(h.session()));
    EXPECT_EQ(session["tls_fingerprint"], host.id.fingerprint);
    // Run without the flag: what the connect stored is enough for later commands.
    Ran status = h.zelk({"server", "status"});
    EXPECT_EQ(status.status, 0) << status.out;
  }
  // Neither: the warning, then the system's roots refuse the certificate.
  {
    Home h;
    Ran r = h.zelk(connect_args(host.url()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("  ⚠ Self-signed cert detected. Use --fingerprint <fp> or --accept-self-signed to connect "
                         "securely.\n"),
              std::string::npos);
    // The address is checked but not the reason after it, which comes from the transport.
    EXPECT_NE(r.out.find("✗ Could not connect to " + host.url() + ": "), std::string::npos) << r.out;
    EXPECT_FALSE(stdfs::exists(h.session()));
  }
  // A host over plain HTTP that reports another fingerprint: the mismatch lines.
  {
    Routes routes = server_routes();
    // Plain HTTP has no certificate to compare, so the expected fingerprint is held against what
    // this route reports: CC:DD wanted, AA:BB received.
    routes.by_target["GET /fingerprint"] = json_reply(200, R"({"fingerprint":"AA:BB"})");
    zelk_test::StubHttpServer plain(routes);
    Home h;
    auto args = connect_args(plain.origin());
    args.insert(args.end(), {"--fingerprint", "CC:DD"});
    Ran r = h.zelk(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with("✗ TLS fingerprint MISMATCH!\n  Expected: CC:DD\n  Got:      AA:BB\n\n"
                                "  This could indicate a man-in-the-middle attack.\n"
                                "  Verify the fingerprint with the mothership operator.\n"))
        << r.out;
    EXPECT_FALSE(stdfs::exists(h.session()));
  }
  // Join answers the host refuses with.
  struct Case {
    int status;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{{401, "✗ Wrong password for existing user 'carol'"},
                                         {404, "✗ Invalid or expired invite code"},
                                         {500, "✗ Join failed (500 Internal Server Error)"}}) {
    // Only the join route exists. The connect uses plain HTTP and no fingerprint, so it needs
    // nothing else from the host.
    Routes routes;
    routes.by_target["POST /auth/join"] = json_reply(c.status, "{}");
    zelk_test::StubHttpServer plain(routes);
    Home h;
    // An earlier address makes the comparison stronger: a refused join that had already replaced
    // it would change the snapshot.
    h.set_config("cloud_url", "http://before");
    const std::string before = h.files();
    Ran r = h.zelk(connect_args(plain.origin()));
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_TRUE(r.out.ends_with(c.line + "\n")) << r.out;
    EXPECT_EQ(h.files(), before);
  }
  // Arguments are checked in order, on standard error, before anything is sent.
  Home h;
  struct Missing {
    std::vector<std::string> args;
    std::string err;
  };
  for (const Missing& m : std::vector<Missing>{
           {{"connect", "--code", "C"}, "--code requires a mothership URL\n"},
           {{"connect", "http://h", "--username", "u"}, "mothership connect requires --code\n"},
           {{"connect", "http://h", "--code", "C"}, "mothership connect requires --username\n"},
           {{"connect", "http://h", "--code", "C", "--username", "u"}, "mothership connect requires --password\n"}}) {
    Ran r = h.zelk(m.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, m.err);
  }
  // Without code, account or password it is the cloud sign-in; its failure line is on stdout.
  zelk_test::StubHttpServer cloud_stub([](const StubRequest&) { return json_reply(500, "{}"); });
  // A fingerprint by itself does not make this a mothership join, so the address is taken as the
  // cloud to sign in to.
  Ran cloud = h.zelk({"connect", cloud_stub.origin(), "--fingerprint", "X"});
  EXPECT_EQ(cloud.status, 1);
  EXPECT_EQ(cloud.out, "✗ HTTP 500 Internal Server Error\n");
  EXPECT_EQ(cloud.err, "");
  // Exactly one request: the sign-in does not repeat its start after a 500.
  ASSERT_EQ(cloud_stub.requests().size(), 1u);
  EXPECT_EQ(cloud_stub.requests()[0].target, "/api/v2/auth/device/start");
}

TEST(CliCloudE2E, JoinVerifiesTheHostAndPinsItsCertificate) {
  TlsHost host("host-a");
  TlsHost other("host-b");
  // A token whose fingerprint is another certificate's: refused at the handshake.
  {
    Home h;
    // Written explicitly so that the snapshot contains the flag; a join that turned it on before
    // verifying the host would then be noticed.
    h.set_config("accept_self_signed", false);
    const std::string before = h.files();
    Ran r = h.zelk({"join", join_token(host.url(), "INV", other.id.fingerprint), "--username", "dave", "--password",
                    "pw"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(r.out.ends_with("✗ Could not reach mothership at " + host.url() + "\n")) << r.out;
    EXPECT_EQ(h.files(), before);
    EXPECT_EQ(host.joins(), 0u);
  }
  Home h;
  // Here the password comes from standard input, and the body checked below shows it arriving
  // without its newline.
  Ran r = h.zelk({"join", join_token(host.url(), "INV", host.id.fingerprint), "--username", "dave", "--password",
                  "-"},
                 {}, "pw\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "🔗 Joining mothership at " + host.url() + "...\n  ✓ TLS fingerprint verified\n\n"
                       "  ✓ Joined mothership!\n  • User: dave\n  • Team: team\n  • URL:  " + host.url() +
                       "\n\n  All zelk live and zelk msg commands now sync through this mothership.\n\n");
  EXPECT_EQ(host.server->requests().back().body, R"({"code":"INV","username":"dave","password":"pw"})");
  const zelk::Json session = zelk::Json::parse(zelk_test::read_text(h.session()));
  EXPECT_EQ(session["tls_fingerprint"], host.id.fingerprint);
  EXPECT_EQ(mode_of(h.session()), 0600u);
  // Joining an HTTPS host with a fingerprint turns the flag on by itself; no option for it was
  // given.
  EXPECT_EQ(h.config_json()["accept_self_signed"], true);
  EXPECT_EQ(h.config_json()["cloud_api_token"], "tok-j");
  // Afterwards the host answers through the pinned certificate...
  Ran ping = h.zelk({"ping"});
  EXPECT_EQ(ping.status, 0) << ping.out;
  EXPECT_NE(ping.out.find("  • Mode:    TLS\n"), std::string::npos) << ping.out;
  // ...and a host presenting another self-signed certificate does not.
  h.set_config("cloud_url", other.url());
  // As with connect, only the address was changed, so the pin in the session is what refuses the
  // other host, and its request list stays empty.
  Ran refused = h.zelk({"ping"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("Mothership unreachable"), std::string::npos) << refused.out;
  EXPECT_TRUE(other.server->requests().empty());
  // The host's own record of its certificate is never written by a join.
  EXPECT_FALSE(stdfs::exists(h.home() / ".zelk" / "mothership_fingerprint"));
}

// All cases share one stub, so each compares the number of requests with the count taken just
// before its own run instead of with a fixed number.
TEST(CliCloudE2E, JoinTokensAndRefusals) {
  Routes routes = server_routes();
  routes.by_target["POST /auth/join"] = json_reply(200, R"({"jwt":"j","api_token":"t","org_slug":"o"})");
  zelk_test::StubHttpServer plain(routes);
  // Three question marks make the two alphabets differ wherever they fall. Base64 takes bytes in
  // threes, and one of three neighbouring bytes is the third of its group; the low six bits of "?"
  // (0x3F) are 63, written "/" in one alphabet and "_" in the other. The position shifts with the
  // length of the stub's port.
  const std::string body = R"({"url":")" + plain.origin() + R"(","code":"???","fp":""})";
  std::string standard = zelk::crypto::base64_encode_unpadded(body);
  std::string url_safe = zelk::crypto::base64url_encode(body);
  ASSERT_NE(standard, url_safe) << "the code makes the two alphabets differ";
  struct Case {
    std::string name, token;
    bool valid;
  };
  // An empty fp is accepted but a missing one is not, as the first and last rows show. The "not
  // JSON" row contains the member names as plain words, so looking for them in the text would not
  // be enough to reject it.
  const std::vector<Case> cases = {
      {"valid", url_safe, true},
      {"padded", padded(body), false},
      {"standard alphabet", standard, false},
      {"not JSON", zelk::crypto::base64url_encode("url code fp"), false},
      {"a member missing", zelk::crypto::base64url_encode(R"({"url":")" + plain.origin() + R"(","code":"c"})"), false},
  };
  for (const Case& c : cases) {
    Home h;
    const std::string before = h.files();
    const std::size_t asked = plain.requests().size();
    Ran r = h.zelk({"join", c.token, "--username", "eve", "--password", "pw"});
    if (c.valid) {
      EXPECT_EQ(r.status, 0) << c.name << r.out;
      EXPECT_EQ(plain.requests().back().target, "/auth/join") << "no fingerprint request without a fingerprint";
      EXPECT_EQ(plain.requests().size(), asked + 1);
      EXPECT_EQ(h.config_json()["accept_self_signed"], false) << "an http host leaves the flag alone";
      // Skips the checks for refused tokens, which expect the opposite of everything above.
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.name;
    // The message goes to standard error and nothing to standard output, not even the line that
    // announces the join.
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "✗ Invalid join token. Get a new one from the mothership operator.\n") << c.name;
    EXPECT_EQ(h.files(), before) << c.name;
    EXPECT_EQ(plain.requests().size(), asked) << c.name;
  }
  // Without a password and without a terminal nothing is sent.
  Home h;
  const std::size_t asked = plain.requests().size();
  // The token is the valid one, so the missing password is the only reason to stop.
  Ran r = h.zelk({"join", url_safe});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("✗ A password is needed"), std::string::npos) << r.out;
  EXPECT_EQ(plain.requests().size(), asked);
  EXPECT_FALSE(stdfs::exists(h.session()));
  // Without a user name the account is "peer".
  Ran peer = h.zelk({"join", url_safe, "--password", "pw"});
  EXPECT_EQ(peer.status, 0) << peer.out;
  EXPECT_EQ(plain.requests().back().body, R"({"code":"???","username":"peer","password":"pw"})");
}

// First the ways a ping fails, then a host that answers everything, then an address from the
// environment. The last two parts share a Home, because the stored token has to be present for its
// absence from the requests to mean anything.
TEST(CliCloudE2E, PingReportsTheHost) {
  // Unconfigured, unreachable, an error status: all 1.
  {
    Home h;
    Ran none = h.zelk({"ping"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "✗ Not connected to any mothership or server.\n"
                        "  Run zelk join <token> to join a team, or zelk host start to start hosting.\n");
    h.set_config("cloud_url", "");
    // An address that is present but empty ends with 1 just like a missing one.
    EXPECT_EQ(h.zelk({"ping"}).status, 1);
    // The variable supplies the address here, since the configured one is empty.
    Ran down = h.zelk({"ping"}, {{"ZELK_CLOUD_URL", "http://127.0.0.1:9"}});
    EXPECT_EQ(down.status, 1);
    EXPECT_TRUE(down.out.starts_with("\n  ✗ Mothership unreachable (")) << down.out;
    EXPECT_NE(down.out.find("  • URL: http://127.0.0.1:9\n  • Error: error sending request"), std::string::npos);
    Routes routes;
    routes.by_target["GET /health"] = json_reply(500, "{}");
    zelk_test::StubHttpServer failing(routes);
    h.set_config("cloud_url", failing.origin());
    Ran error = h.zelk({"ping"});
    EXPECT_EQ(error.status, 1);
    // A host that answers with an error is told apart from one that cannot be reached: the status
    // is shown in place of a transport error.
    EXPECT_EQ(error.out, "✗ Mothership responded with 500 Internal Server Error\n  • URL: " + failing.origin() + "\n");
  }
  // Reachable, with card, presence and heartbeat.
  Routes routes = server_routes("0.20.0");
  // The second developer has a number for a name and no branch or repository. The listing must
  // survive it and print "? on ? (?)".
  routes.by_target["GET /api/v1/live/presence"] = json_reply(
      200, R"({"total_active":2,"developers":[{"username":"ann","branch":"main","repo":"acme/w"},{"username":7}]})");
  // Of the three counts only the positive one may print: 3 gives the impact line, while 0 and -2
  // give none.
  routes.by_target["POST /api/v1/live/heartbeat"] =
      json_reply(200, R"({"pending_impacts":3,"unread_messages":0,"sync_pending":-2})");
  zelk_test::StubHttpServer host(routes);
  Home h;
  zelk_test::git_init(h.work());
  zelk_test::git(h.work(), {"checkout", "-q", "-b", "feature"});
  // The heartbeat names the repository from this remote: the host and the .git ending are dropped,
  // leaving acme/widgets.
  zelk_test::git(h.work(), {"remote", "add", "origin", "https://github.com/acme/widgets.git"});
  // The trailing slash is there on purpose; the URL line must show the address without it.
  h.set_config("cloud_url", host.origin() + "/");
  h.set_config("cloud_api_token", "stored-tok");
  Ran r = h.zelk({"ping"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string latency = "  • Latency: ";
  auto at = r.out.find(latency);
  ASSERT_NE(at, std::string::npos);
  // The latency differs from run to run, so the output is cut in two around the number. The 3
  // added below skips "ms" and its newline, and both halves are then compared exactly.
  auto end = r.out.find("ms\n", at);
  const std::string before_latency = r.out.substr(0, at);
  const std::string after_latency = r.out.substr(end + 3);
  EXPECT_EQ(before_latency, "\n  ✓ Mothership is reachable\n  • URL:     " + host.origin() + "\n");
  EXPECT_EQ(after_latency,
            "  • Mode:    HTTP\n"
            "  • Build:   0.20.0 (server is running 0.20.0, this CLI is 0.19.55 — this CLI is the older of the two)\n"
            "  • Online:  2 peer(s)\n    ↳ ann on main (acme/w)\n    ↳ ? on ? (?)\n"
            "\n  📬 Pending:\n    ↳ 3 impact alert(s)\n\n");
  const auto reqs = host.requests();
  // Four requests in all. The live calls are the last two, and the heartbeat, which reports the
  // repository and branch, closes the run.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[2].headers.at("authorization"), "Bearer stored-tok");
  EXPECT_EQ(reqs[3].target, "/api/v1/live/heartbeat");
  EXPECT_EQ(reqs[3].body, R"({"repo_full_name":"acme/widgets","branch":"feature"})");

  // An address from ZELK_CLOUD_URL never gets the stored token: no presence, no heartbeat.
  zelk_test::StubHttpServer env_host(server_routes());
  Ran env = h.zelk({"ping"}, {{"ZELK_CLOUD_URL", env_host.origin()}});
  EXPECT_EQ(env.status, 0) << env.out;
  for (const StubRequest& q : env_host.requests()) {
    EXPECT_EQ(q.headers.count("authorization"), 0u) << q.target;
    EXPECT_EQ(q.target.find("/api/v1/live/"), std::string::npos) << q.target;
  }
  // Two requests instead of four, with the configured host's count unchanged: the variable
  // replaced the stored address for this run.
  EXPECT_EQ(env_host.requests().size(), 2u);
  EXPECT_EQ(host.requests().size(), 4u);
}

}  // namespace

namespace {

// The queue mixes entries in unusual but readable forms with things that only look like entries.
// Listing may remove the unreadable file and nothing else; flushing may send and remove the three
// real entries. The steps build on each other and must stay in this order.
TEST(CliCloudE2E, OutboxCountsAHostileQueueAndDeletesNothingThatReads) {
  Home h;
  const stdfs::path box = h.work() / ".zelk" / "outbox";
  auto put = [&](const std::string& name, const std::string& text) { zelk_test::write_file(box / name, text); };
  put("1-intent-a.json", R"({"kind":"intent","body":{},"created_ms":1})");
  // The created time is 2^64 + 5, so a 64-bit integer would wrap it to 5 and a double would round
  // it. The last attempt is 2^128 - 1. Its four attempts are the source of the most-retried line.
  put("18446744073709551621-event-b.json",
      R"({"kind":"event","body":{"x":1},"created_ms":18446744073709551621,"attempts":4,)"
      R"("last_attempt_ms":340282366920938463463374607431768211455})");
  // An entry written as an array instead of an object; it counts as the second event.
  put("3-event-c.json", R"(["event",{},3,1])");
  put("4-garbage.json", "this is not an entry");
  // The content is a valid entry, so only the name can keep it out of the count.
  put(".tmp-5-event-d.json", R"({"kind":"event","body":{},"created_ms":5})");
  zelk_test::TempDir outside;
  zelk_test::write_file(outside / "target.json", R"({"kind":"event","body":{},"created_ms":6})");
  // The target is a valid entry as well: following the link would raise the events from 2 to 3,
  // and removing or rewriting through it would reach a file outside the outbox.
  stdfs::create_symlink(outside / "target.json", box / "6-event-link.json");
  stdfs::create_directories(box / "7-event-dir.json");
  std::map<std::string, std::string> kept;
  // Records the text of the five files that must survive a listing: the three entries, the
  // temporary and the link, which is read through to its target. The garbage file and the
  // directory are left out.
  for (const auto& e : stdfs::directory_iterator(box)) {
    if (e.path().filename() != "4-garbage.json" && !e.is_directory()) kept[e.path().filename()] = zelk_test::read_text(e.path());
  }

  Ran r = h.zelk({"outbox"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "📤 Zelk Outbox\n\n  • 3 entries pending\n    ↳ event × 2\n    ↳ intent × 1\n"
                   "  • most-retried entry: 4 attempts\n\n  💡 Run zelk outbox --flush to retry them against the cloud now\n");
  for (const auto& [name, text] : kept) {
    // exists follows a link and so would be false for a dangling one; the second test accepts the
    // link itself. Its target is checked separately below.
    EXPECT_TRUE(stdfs::exists(box / name) || stdfs::is_symlink(box / name)) << name;
    EXPECT_EQ(zelk_test::read_text(box / name), text) << name;
  }
  EXPECT_TRUE(stdfs::is_symlink(box / "6-event-link.json"));
  EXPECT_EQ(zelk_test::read_text(outside / "target.json"), R"({"kind":"event","body":{},"created_ms":6})");
  EXPECT_TRUE(stdfs::is_directory(box / "7-event-dir.json"));
  EXPECT_FALSE(stdfs::exists(box / "4-garbage.json")) << "a file that is no entry can never be sent";

  // --flush: without a token it stops before any request.
  Ran no_token = h.zelk({"outbox", "--flush"});
  // Entries are waiting, so the missing token is what ends the flush.
  EXPECT_EQ(no_token.status, 1);
  EXPECT_TRUE(no_token.out.ends_with("  ✗ No cloud token configured — cannot flush. Run zelk connect first.\n"))
      << no_token.out;
  Ran env_url = h.zelk({"outbox", "--flush"}, {{"ZELK_CLOUD_URL", "http://127.0.0.1:9"}});
  EXPECT_EQ(env_url.status, 1);
  h.set_config("cloud_api_token", "tok");
  // The same command as just before, now with a token stored; the answer has to stay the same.
  EXPECT_NE(h.zelk({"outbox", "--flush"}, {{"ZELK_CLOUD_URL", "http://127.0.0.1:9"}}).out.find("No cloud token"),
            std::string::npos)
      << "an address from the environment never gets the stored token";
  // A service that fails every post: all three entries stay, each with one more attempt; then one
  // that takes them all. The link, its target and the temporary are never touched.
  std::atomic<int> status{503};
  // The handler reads the status through a reference while the test changes it, hence the atomic,
  // which is declared before the server so that it outlives it.
  zelk_test::StubHttpServer cloud([&](const zelk_test::StubRequest&) {
    zelk_test::StubResponse out;
    out.status = status.load();
    return out;
  });
  h.set_config("cloud_url", cloud.origin() + "/");
  Ran failing = h.zelk({"outbox", "--flush"});
  EXPECT_EQ(failing.status, 1) << failing.err;
  EXPECT_TRUE(failing.out.ends_with("\n  ↳ Flushing against " + cloud.origin() +
                                    "...\n  ✗ accepted: 0  dropped (4xx): 0  still failing: 3\n"
                                    "  ⚠ 3 entries remain queued — the daemon keeps retrying with backoff\n"))
      << failing.out;
  // One post for each entry: a failed one is not tried again within the same flush.
  EXPECT_EQ(cloud.requests().size(), 3u);
  for (const auto& r : cloud.requests()) EXPECT_EQ(r.headers.at("authorization"), "Bearer tok");
  // The entry had no attempts member, so the first failure creates it with 1. The blank after the
  // colon shows that the file was written anew.
  EXPECT_NE(zelk_test::read_text(box / "1-intent-a.json").find("\"attempts\": 1"), std::string::npos);
  // The rewrite must give back every digit; a number passed through a double would end
  // differently.
  EXPECT_NE(zelk_test::read_text(box / "18446744073709551621-event-b.json").find("\"created_ms\": 18446744073709551621"),
            std::string::npos);
  status = 200;
  // Run straight after the failures, so an explicit flush does not wait for an entry's backoff to
  // pass.
  Ran flushed = h.zelk({"outbox", "--flush"});
  EXPECT_EQ(flushed.status, 0) << flushed.out;
  EXPECT_TRUE(flushed.out.ends_with("  ✓ accepted: 3  dropped (4xx): 0  still failing: 0\n")) << flushed.out;
  EXPECT_FALSE(stdfs::exists(box / "1-intent-a.json"));
  EXPECT_FALSE(stdfs::exists(box / "3-event-c.json"));
  // Guards the setup: had the snapshot missed a file, the comparisons made from it would have
  // checked less than intended.
  EXPECT_EQ(kept.size(), 5u);
  for (const std::string name : {".tmp-5-event-d.json", "6-event-link.json"}) {
    EXPECT_EQ(zelk_test::read_text(box / name), kept[name]) << name;
  }
  EXPECT_TRUE(stdfs::is_symlink(box / "6-event-link.json"));
  EXPECT_EQ(zelk_test::read_text(outside / "target.json"), R"({"kind":"event","body":{},"created_ms":6})");

  // One entry never retried: the singular, no most-retried line. An empty or missing outbox.
  Home one;
  zelk_test::write_file(one.work() / ".zelk" / "outbox" / "1-event-a.json", R"({"kind":"event","body":{},"created_ms":1})");
  EXPECT_EQ(one.zelk({"outbox"}).out, "📤 Zelk Outbox\n\n  • 1 entry pending\n    ↳ event × 1\n\n"
                                      "  💡 Run zelk outbox --flush to retry them against the cloud now\n");
  Home none;
  Ran empty = none.zelk({"outbox", "--flush"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "📤 Zelk Outbox\n\n  ✓ Outbox empty — nothing waiting on the cloud\n");
  // This Home had no outbox, so the directory was created by the command itself.
  EXPECT_TRUE(stdfs::is_directory(none.work() / ".zelk" / "outbox"));
}

// Fills the outbox with 10000 small entries and checks both the totals and the time, which
// includes starting the binary.
TEST(CliCloudE2E, OutboxListsAFullQueueQuickly) {
  Home h;
  const stdfs::path box = h.work() / ".zelk" / "outbox";
  stdfs::create_directories(box);
  for (int i = 0; i < 10000; ++i) {
    // The stream is a temporary, closed at the end of the statement, so files do not stay open as
    // the loop goes on. Multiples of 3 become intents: 0 to 9999 holds 3334 of them and 6666
    // others.
    std::ofstream(box / (std::to_string(i) + "-event-x.json"))
        << R"({"kind":")" << (i % 3 ? "event" : "intent") << R"(","body":{"n":)" << i << R"(},"created_ms":)" << i
        << "}";
  }
  // A steady clock, so an adjustment of the system time during the run cannot distort the
  // measurement.
  const auto start = std::chrono::steady_clock::now();
  Ran r = h.zelk({"outbox"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("  • 10000 entries pending\n    ↳ event × 6666\n    ↳ intent × 3334\n"), std::string::npos)
      << r.out;
  // Generous for a sanitized build on a shared machine; a quadratic listing takes far longer.
  EXPECT_LT(took, std::chrono::seconds(30));
  std::cout << "outbox listing of 10000 entries: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

}  // namespace

namespace {

// Four marker files show four treatments: surrounding blanks are ignored, a count of 1 takes the
// singular, 0 prints nothing, and text that is no number prints nothing and does not fail the
// check.
TEST(CliCloudE2E, LiveCheckReadsLocalMarkers) {
  Home h;
  zelk_test::git_init(h.work());
  const stdfs::path live = h.work() / ".zelk" / "live";
  zelk_test::write_file(live / "unread_messages", " 1\n");
  zelk_test::write_file(live / "sync_pending", "0");
  zelk_test::write_file(live / "impacts_pending", "4");
  zelk_test::write_file(h.work() / ".zelk" / "sentinel" / "collisions_pending", "not a number");
  const std::string notices = "[zelk] TEAM: 1 unread message. Run: zelk msg list\n"
                              "[zelk] IMPACT: 4 cross-branch conflicts. Run: zelk live impacts\n";
  Ran check = h.zelk({"live", "check"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, notices);
  // The zone question goes to the live service; without its client the answer adds nothing, and a
  // hook's check still ends with 0.
  Ran zone = h.zelk({"live", "check", "--file", "src/a.rs"});
  EXPECT_EQ(zone.status, 0);
  EXPECT_EQ(zone.out, notices);

  // The nested sets want a verb; a negative limit is refused by the grammar.
  EXPECT_EQ(h.zelk({"live", "sync"}).status, 2);
  // Status 2 marks a command line the parser refuses, unlike the 1 of a command that ran and
  // failed. The equals sign ties -3 to the option, so it cannot be taken for an option of its own.
  EXPECT_EQ(h.zelk({"live", "sync", "commits", "--limit=-3"}).status, 2);
}

}  // namespace

namespace {

// The runs share one Home on purpose: the weekly cap saved by the second run must still be there
// when the third sets the daily one.
TEST(CliCloudE2E, UsageSetsBudgetsAndStopsAtTheAbsentReports) {
  Home h;
  // Reads the file again at each call, so it shows what the latest run left behind. Without a
  // stored budget it yields null.
  auto budget = [&] { return h.config_json()["budget"]; };
  // The push runs alone: no budget is changed.
  Ran push = h.zelk({"usage", "--push", "--budget-daily", "5"});
  EXPECT_EQ(push.status, 1);
  EXPECT_EQ(push.out, "");
  // rfind with position 0 can match only at the start, so this tests how the text begins and
  // leaves the reason after it open.
  EXPECT_EQ(push.err.rfind("  ✗ Could not report usage: ", 0), 0u) << push.err;
  EXPECT_TRUE(budget().is_null());
  // An unknown period: the caps given are saved first, then the period is refused.
  Ran bogus = h.zelk({"usage", "bogus", "--budget-weekly", "25"});
  EXPECT_EQ(bogus.status, 1);
  EXPECT_EQ(bogus.out, "  ✓ Budget updated:\n    ↳ Weekly cap:  $25.00\n\n");
  EXPECT_EQ(bogus.err, "✗ Unknown period 'bogus'. Use: today, week, month, all\n");
  // Giving one cap stores the whole budget: the other two caps become 0.0 and the warning level
  // 0.8.
  EXPECT_EQ(budget(), zelk::Json::parse(
                          R"({"daily_cap_usd":0.0,"weekly_cap_usd":25.0,"session_cap_usd":0.0,"warn_at_pct":0.8})"));
  // A cap of 0 is stored and shows no line; a known period reaches the report.
  Ran zero = h.zelk({"usage", "day", "--budget-daily", "0"});
  EXPECT_EQ(zero.status, 0) << zero.err;
  // The summary lists the caps that are above zero, not those just given, so the weekly 25 from
  // the run before appears and the daily 0 does not. "day" is accepted as a period although the
  // refusal above does not list it.
  EXPECT_EQ(zero.out.rfind("  ✓ Budget updated:\n    ↳ Weekly cap:  $25.00\n\n\n💰 Zelk Usage Report (day)\n", 0), 0u)
      << zero.out;
  EXPECT_EQ(zero.err, "");
  // Without Claude Code's projects folder there is no plan report and nothing to export.
  Ran plan = h.zelk({"usage", "--plan", "--export", "plan.csv"});
  // Having nothing to report is no failure: the status is 0, and the file named for the export is
  // not created, not even empty.
  EXPECT_EQ(plan.status, 0) << plan.err;
  EXPECT_EQ(plan.err, "");
  EXPECT_FALSE(stdfs::exists(h.work() / "plan.csv"));
}

}  // namespace
