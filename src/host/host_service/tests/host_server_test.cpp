// The built program as a host: `zelk host start|status|stop` in a temporary
// HOME, judged by curl, openssl, sqlite3 and the program's own `join`.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "host/host_service/host.hpp"
#include "host/host_service/tests/live_host.hpp"
#include "zelk/json.hpp"
#include "zelk/proc_spawn.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_test::TempDir;

// Besides the directory it offers the program itself: `zelk` runs one command to its end with this
// home's environment, so the commands of a test share the state that the running host uses.
struct Home : zelk_test::LiveHome {
  Home() : LiveHome("zelk-host-home") {}
  stdfs::path state() const { return dir / ".zelk"; }
  // The method has the name of the namespace, yet `zelk::proc` inside it still works: before `::`
  // the language looks for namespaces and types and passes over functions.
  zelk::proc::Output zelk(std::vector<std::string> args) const {
    zelk::proc::Command c;
    c.program = ZELK_BIN;
    c.args = std::move(args);
    c.cwd = dir.path();
    c.env = env();
    // Bounds a command that hangs. A long-running host is therefore started through Foreground, or
    // as a daemon whose start command returns.
    c.timeout = std::chrono::seconds(60);
    auto r = zelk::proc::run(c);
    EXPECT_TRUE(r);
    // A command that could not be run yields an empty Output after the failed check, so the
    // searches in its text fail as well and the test goes on.
    return r ? *r : zelk::proc::Output{};
  }
};

// A foreground host, read until its banner has shown the port.
using Foreground = zelk_test::LiveHost;

struct Curl {
  long status = 0;
  std::string headers, body;
};
// Each call has its own directory, so the client thread of the kill test does not share files with
// calls made elsewhere. `extra` goes before the URL and can add headers or a body. Without an
// answer curl prints 000, which gives status 0.
Curl curl(const std::string& url, std::vector<std::string> extra = {}) {
  TempDir tmp("zelk-curl");
  // `--path-as-is` keeps curl from folding `/../` and `/./` in the URL before sending it. `-k`
  // accepts the host's self-made certificate.
  std::vector<std::string> args = {"-sS", "-k", "--path-as-is", "-D", (tmp / "h").string(), "-o", (tmp / "b").string(),
                                   "-w", "%{http_code}", "--max-time", "30"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  auto r = zelk_test::run("curl", args);
  Curl c;
  c.status = std::atol(r.out.c_str());
  // curl may not create these files when nothing arrived, so an absent one leaves its text empty.
  if (stdfs::exists(tmp / "h")) c.headers = zelk_test::read_text(tmp / "h");
  if (stdfs::exists(tmp / "b")) c.body = zelk_test::read_text(tmp / "b");
  return c;
}

// Gives the permission bits without the file type, so 0100600 becomes 0600. A missing file gives 0
// and therefore fails the comparisons with 0600 and 0700.
mode_t mode_of(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(HostServer, TlsHostIsJudgedByCurlOpensslSqliteAndJoin) {
  Home home;
  Foreground host(home, {});
  ASSERT_NE(host.port, 0) << host.banner;
  const std::string base = "https://127.0.0.1:" + std::to_string(host.port);
  EXPECT_NE(host.banner.find("Zelk Mothership v0.10.0 online (TLS encrypted)"), std::string::npos) << host.banner;

  // No token is sent here, so the health route has to answer anybody.
  auto health = curl(base + "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "Zelk Mothership is online.");

  // The fingerprint route, the banner and openssl agree on the certificate.
  auto x509 = zelk_test::run("openssl", {"x509", "-in", (home.state() / "mothership_cert.pem").string(), "-noout",
                                         "-fingerprint", "-sha256"});
  // openssl prints a label, an equals sign and the digest, and the part after the sign is kept.
  // Without such a sign `npos + 1` is 0 and the whole output stays, which the comparisons below
  // then refuse.
  const std::string fp = zelk_test::chomp(x509.out.substr(x509.out.find('=') + 1));
  EXPECT_EQ(curl(base + "/fingerprint").body, "{\"fingerprint\":\"" + fp + "\"}");
  EXPECT_NE(host.banner.find("  Fingerprint: " + fp + "\n"), std::string::npos);

  // Beast speaks HTTP/1.1 alone, so that is all ALPN may choose.
  zelk::proc::Command s_client;
  s_client.program = "openssl";
  s_client.args = {"s_client", "-connect", "127.0.0.1:" + std::to_string(host.port), "-alpn", "h2,http/1.1"};
  // s_client goes on until its input ends, so it gets an empty input, and the timeout below bounds
  // the run in case it lingers.
  s_client.stdin_data = "";
  s_client.timeout = std::chrono::seconds(30);
  auto alpn = zelk::proc::run(s_client);
  ASSERT_TRUE(alpn);
  // The client offers h2 first, so finding http/1.1 shows that the host made the choice and did
  // not take the first offer.
  EXPECT_NE(alpn->out.find("ALPN protocol: http/1.1"), std::string::npos) << alpn->out;

  // Files: key and secret owner-only, database in WAL with its schema.
  EXPECT_EQ(mode_of(home.state() / "mothership_key.pem"), 0600u);
  EXPECT_EQ(mode_of(home.state() / "mothership_secret"), 0600u);
  EXPECT_EQ(mode_of(home.state()), 0700u);
  const std::string db = (home.state() / "mothership.db").string();
  // WAL mode is stored in the database file, so a separate sqlite3 process sees what the host has
  // set.
  EXPECT_EQ(zelk_test::chomp(zelk_test::run("sqlite3", {db, "PRAGMA journal_mode"}).out), "wal");
  // The whole output is compared, so a fresh database must hold exactly this one membership and no
  // second row.
  EXPECT_EQ(zelk_test::chomp(zelk_test::run("sqlite3", {db, "SELECT u.username || '|' || m.role || '|' || o.slug FROM "
                                                            "users u JOIN org_members m ON m.user_id = u.id JOIN "
                                                            "organizations o ON o.id = m.org_id"})
                                 .out),
            "mothership|owner|team");

  // A body over 2 MiB is refused whole.
  TempDir tmp("zelk-big");
  // This makes 2097153 bytes, one over the limit. The login route needs no token, so the refusal
  // rests on the size alone.
  zelk_test::write_text(tmp / "big.json", std::string(2 * 1024 * 1024 + 1, ' '));
  auto big = curl(base + "/auth/login",
                  {"-H", "Content-Type: application/json", "--data-binary", "@" + (tmp / "big.json").string()});
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(zelk_test::chomp(big.body), "Failed to buffer the request body: length limit exceeded");

  // The program's own join redeems the banner's token against this host.
  const std::string token = host.join_token();
  ASSERT_FALSE(token.empty()) << host.banner;
  // The outcome is judged by the row in the database; the command's own output is shown when the
  // check fails.
  auto joined = home.zelk({"join", token, "--username", "peer-one", "--password", "password1"});
  EXPECT_EQ(zelk_test::chomp(zelk_test::run("sqlite3", {db, "SELECT count(*) FROM users WHERE username = 'peer-one'"}).out),
            "1")
      << joined.out << joined.err;

  // So does `connect` with an invite code and the pinned fingerprint.
  auto decoded = zelk::host::JoinToken::decode(token);
  // The join token carries the invite code. The same code is used again after peer-one's join, so
  // it must serve for more than one account.
  ASSERT_TRUE(decoded);
  auto connected = home.zelk({"connect", base, "--code", decoded->code, "--username", "peer-two", "--password",
                              "password1", "--fingerprint", fp});
  EXPECT_EQ(zelk_test::chomp(zelk_test::run("sqlite3", {db, "SELECT count(*) FROM users WHERE username = 'peer-two'"}).out),
            "1")
      << connected.out << connected.err;
  // A fingerprint that is not this host's is refused before any account is sent.
  auto wrong = home.zelk({"connect", base, "--code", decoded->code, "--username", "peer-three", "--password",
                          "password1", "--fingerprint", std::string(fp).replace(0, 2, fp.starts_with("00") ? "11" : "00")});
  EXPECT_EQ(zelk_test::chomp(zelk_test::run("sqlite3", {db, "SELECT count(*) FROM users WHERE username = 'peer-three'"}).out),
            "0")
      << wrong.out;

  // A second host beside it is refused; the first keeps serving.
  auto second = home.zelk({"host", "start", "--foreground", "--port", "0", "--no-tls"});
  EXPECT_NE(second.err.find("Mothership is already running (PID " + std::to_string(host.child->pid()) + ")"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(curl(base + "/health").status, 200);

  auto status = home.zelk({"host", "status"});
  EXPECT_NE(status.out.find("Mothership daemon is running (PID " + std::to_string(host.child->pid()) + ")"),
            std::string::npos)
      << status.out;
  // The three are mothership, peer-one and peer-two. The refused peer-three must not be among
  // them.
  EXPECT_NE(status.out.find("Registered users: 3"), std::string::npos) << status.out;
  auto stop = home.zelk({"host", "stop"});
  EXPECT_NE(stop.out.find("Mothership stopped (PID " + std::to_string(host.child->pid()) + ")"), std::string::npos);
  // The host is a child of the test and stays as a zombie until it is waited for. The handle is
  // dropped before the assertion, so an early return does not leave `host` holding a process that
  // has already ended.
  auto ended = host.child->wait();
  host.child.reset();
  ASSERT_TRUE(ended);
  EXPECT_NE(home.zelk({"host", "status"}).out.find("Mothership is not running"), std::string::npos);
}

TEST(HostServer, AStalePidFileNamingALiveProcessIsNeverSignalled) {
  Home home;
  stdfs::create_directories(home.state());
  // A process that has nothing to do with the host but whose number is real and alive. Checking
  // that the number exists would therefore not be enough to tell that a host is running.
  zelk::proc::Command sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"300"};
  auto sleep = zelk::proc::spawn(sleeper);
  ASSERT_TRUE(sleep);
  zelk_test::write_text(home.state() / "mothership.pid", std::to_string(sleep->pid()));

  // No host has run in this home yet, so there is no database either. Both commands must find
  // nothing although the file names a live process.
  auto before = home.zelk({"host", "status"});
  EXPECT_NE(before.out.find("Mothership is not running"), std::string::npos);
  EXPECT_NE(before.out.find("Database not found. Run: zelk host start"), std::string::npos) << before.out;
  EXPECT_NE(home.zelk({"host", "stop"}).out.find("No running mothership found"), std::string::npos);
  {
    // The host has its own scope, so it is gone before the closing checks. It must start in spite
    // of the stale file.
    Foreground host(home, {"--no-tls"});
    ASSERT_NE(host.port, 0) << host.banner;
    EXPECT_NE(host.banner.find("WARNING: No encryption."), std::string::npos);
    // The new host replaces the stale number with its own. The comparison is exact, so the file
    // holds the digits and no newline.
    EXPECT_EQ(zelk_test::read_text(home.state() / "mothership.pid"), std::to_string(host.child->pid()));
    EXPECT_NE(home.zelk({"host", "stop"}).out.find("Mothership stopped (PID " + std::to_string(host.child->pid())),
              std::string::npos);
    auto ended = host.child->wait();
    host.child.reset();
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, -1);  // ended by the signal
  }
  EXPECT_NE(home.zelk({"host", "stop"}).out.find("No running mothership found"), std::string::npos);
  // Signal 0 delivers nothing and reports whether the process exists. That is also true of a
  // zombie, so this check alone would not show that the sleeper is still running.
  EXPECT_EQ(::kill(sleep->pid(), 0), 0) << "the sleeping process was signalled";
  int st = 0;
  // With WNOHANG a result of 0 means that the child has not ended. Had a signal killed it, waitpid
  // would return its number instead.
  EXPECT_EQ(::waitpid(sleep->pid(), &st, WNOHANG), 0);
  ::kill(sleep->pid(), SIGKILL);
  // Collects the killed sleeper, so no zombie is left behind for the tests that follow.
  static_cast<void>(sleep->wait());
}

TEST(HostServer, BackgroundHostLogsOwnerOnlyAndIsStoppedByItsLock) {
  Home home;
  // The command returns while the daemon goes on. The test has no handle on the daemon, so its
  // number is taken from the printed text and used in the later checks.
  auto started = home.zelk({"host", "start", "--no-tls", "--port", "0"});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  std::smatch m;
  // The match refers into `started.out`, so that string must stay alive and unchanged until the
  // number has been read from it below.
  ASSERT_TRUE(std::regex_search(started.out, m, std::regex("Mothership daemon started \\(PID ([0-9]+)\\)")))
      << started.out;
  const pid_t pid = std::stoi(m[1]);
  EXPECT_EQ(mode_of(home.state() / "mothership.log"), 0600u);
  // This runs before the banner is awaited: the refusal must already work, and name the first
  // daemon, as soon as the start command has returned.
  auto again = home.zelk({"host", "start", "--no-tls", "--port", "0"});
  EXPECT_NE(again.err.find("Mothership is already running (PID " + std::to_string(pid) + ")"), std::string::npos);
  // The daemon holds its lock before its banner reaches the log: the banner is awaited, within bounds.
  const auto log = home.state() / "mothership.log";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Reads the log every 20 ms and gives up after 30 s. The loop can end for either reason, so the
  // check after it reads the log once more and decides.
  while (zelk_test::read_text(log).find("    Username: mothership") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(zelk_test::read_text(log).find("    Username: mothership"), std::string::npos);
  auto status = home.zelk({"host", "status"});
  EXPECT_NE(status.out.find("running (PID " + std::to_string(pid) + ")"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Recent log:"), std::string::npos) << status.out;
  // The daemon is not a child of the test and cannot be waited for. The stop message and the
  // status command after it are the evidence that it has ended.
  auto stop = home.zelk({"host", "stop"});
  EXPECT_NE(stop.out.find("Mothership stopped (PID " + std::to_string(pid) + ")"), std::string::npos);
  EXPECT_NE(home.zelk({"host", "status"}).out.find("Mothership is not running"), std::string::npos);
}

}  // namespace

namespace {

// Reads the database in a process of its own, so it works beside a running host and also after the
// last one has been killed.
std::string sql(const Home& home, const std::string& statement) {
  return zelk_test::chomp(zelk_test::run("sqlite3", {(home.state() / "mothership.db").string(), statement}).out);
}

// Returns the body of a 200 reply and an empty string for anything else, a dead connection
// included; the write loop below takes that as its sign to stop. The body is passed as an
// argument, so it must not begin with `@`, which curl would read as a file name.
std::string post(const std::string& url, const std::string& body, const std::string& auth = "") {
  std::vector<std::string> args = {"-H", "Content-Type: application/json", "--data-binary", body};
  if (!auth.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + auth});
  auto r = curl(url, args);
  return r.status == 200 ? r.body : std::string();
}

// Takes the first `"key":"value"` at whatever depth, so `member({"jwt":"abc"}, "jwt")` gives
// `abc`. It suits compact JSON with plain strings: a space after the colon or a value that is no
// string gives an empty result, and an escaped quote ends the value early.
std::string member(const std::string& json, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + key + "\":\"([^\"]*)\""))) return {};
  return m[1];
}

TEST(HostServer, TheProgramsClientCommandsWorkAgainstItAndKickEndsAccessAtOnce) {
  Home home;
  Foreground host(home, {"--no-tls"});
  ASSERT_NE(host.port, 0) << host.banner;
  const std::string base = "http://127.0.0.1:" + std::to_string(host.port);
  auto reg = home.zelk({"server", "register", "--url", base, "--username", "casey", "--password", "password1"});
  EXPECT_EQ(reg.exit_code, 0) << reg.out << reg.err;
  // No address or token is passed here, so the command depends on what `register` left in this
  // home.
  auto add = home.zelk({"server", "add-repo", "acme/web"});
  EXPECT_EQ(add.exit_code, 0) << add.out << add.err;
  EXPECT_EQ(sql(home, "SELECT o.slug || '|' || r.github_full_name FROM repos r JOIN organizations o ON o.id = r.org_id"),
            "casey|acme/web");

  const std::string reply = post(base + "/auth/register", R"({"username":"dana","password":"password1"})");
  // Dana gets two kinds of credential, and both are tried again after she has been removed.
  const std::string jwt = member(reply, "jwt"), api = member(reply, "api_token");
  ASSERT_FALSE(jwt.empty()) << reply;
  // Shows that the token works before the kick; otherwise the 401 afterwards would prove nothing.
  EXPECT_EQ(curl(base + "/api/v1/orgs", {"-H", "Authorization: Bearer " + jwt}).status, 200);
  // The three are mothership, casey and dana.
  auto users = home.zelk({"host", "users"});
  EXPECT_NE(users.out.find("Registered users (3)"), std::string::npos) << users.out;
  auto kicked = home.zelk({"host", "kick", "dana"});
  EXPECT_NE(kicked.out.find("User 'dana' removed from mothership"), std::string::npos) << kicked.out;
  // A JWT carries its own signature and claims and stays well formed after the kick, so a 401 for
  // it shows that the host looks at more than the token itself.
  for (const auto& token : {jwt, api})
    EXPECT_EQ(curl(base + "/api/v1/orgs", {"-H", "Authorization: Bearer " + token}).status, 401);
  EXPECT_NE(home.zelk({"host", "kick", "dana"}).out.find("User 'dana' not found"), std::string::npos);

  // The command writes the invite while the host is running. The row is then read back to show
  // that the limit was stored and not merely printed.
  auto invite = home.zelk({"host", "invite", "--for-user", "erin", "--max-uses", "2"});
  EXPECT_NE(invite.out.find("Locked to: erin"), std::string::npos) << invite.out << invite.err;
  EXPECT_NE(invite.out.find("Uses: 0/2"), std::string::npos);
  EXPECT_EQ(sql(home, "SELECT max_uses FROM invite_codes WHERE for_username = 'erin'"), "2");
}

// Killed at random points of its write loops, the host loses no write it
// answered, and never leaves a user without an organisation.
TEST(HostServer, SigkillDuringWriteLoopsLosesNoAnsweredWrite) {
  Home home;
  // These hold what the host has confirmed with a 200. A write that was in flight at the kill is
  // absent here and may or may not be in the database, so the checks go one way: answered means
  // stored.
  std::vector<std::string> answered_users, answered_repos, answered_tokens, answered_joins;
  // The ten rounds share one home, so each later host opens the database that the previous one
  // left when it was killed.
  for (int round = 0; round < 10; ++round) {
    Foreground host(home, {"--no-tls"});
    ASSERT_NE(host.port, 0) << host.banner;
    const std::string base = "http://127.0.0.1:" + std::to_string(host.port);
    auto code = zelk::host::JoinToken::decode(host.join_token());
    ASSERT_TRUE(code) << host.banner;
    std::atomic<bool> stop{false};
    int done = 0;
    bool finished = false;
    std::mutex mu;
    std::condition_variable progressed;
    // The fatal checks of a round stand before this line. A return while the thread is still
    // joinable would end the whole program, so the code between here and `join` uses none.
    std::thread client([&] {
      for (int i = 0; !stop; ++i) {
        // Round and pass make the name unique over the whole test: round 3, pass 1 is `u3-1`. It
        // serves as user name and, through registration, as the organisation's slug.
        const std::string name = "u" + std::to_string(round) + "-" + std::to_string(i);
        const std::string reply =
            post(base + "/auth/register", "{\"username\":\"" + name + "\",\"password\":\"password1\"}");
        // An empty reply usually means the host has been killed. Leaving the loop before the name
        // is recorded keeps unanswered writes out of the lists.
        if (reply.empty()) break;
        const std::string jwt = member(reply, "jwt");
        {
          // Recorded straight after the answer and before the next request, so a kill during that
          // request cannot lose the record. The braces free the mutex before the slow network
          // call.
          std::lock_guard lock(mu);
          answered_users.push_back(name);
        }
        if (post(base + "/api/v1/orgs/" + name + "/repos", "{\"repo_name\":\"r/" + name + "\"}", jwt).empty()) break;
        {
          std::lock_guard lock(mu);
          answered_repos.push_back("r/" + name);
        }
        const std::string token = member(post(base + "/api/v1/auth/token", "{\"org_slug\":\"" + name + "\"}", jwt), "token");
        if (token.empty()) break;
        {
          std::lock_guard lock(mu);
          // The table is searched by `token_hash`, so the digest is recorded in place of the
          // token.
          answered_tokens.push_back(zelk::host::hash_api_token(token));
        }
        // Joins are sent in the first nine passes of a round, i from 0 to 8; later passes leave
        // them out. Each round takes a new code from its own host's banner.
        if (i < 9) {
          const std::string joined = post(base + "/auth/join", "{\"code\":\"" + code->code + "\",\"username\":\"j" +
                                                                   name + "\",\"password\":\"password1\"}");
          if (joined.empty()) break;
          // This lock ends with the `if` block. The mutex is not recursive, so holding it on to
          // the lock below would block the thread for good.
          std::lock_guard lock(mu);
          answered_joins.push_back("j" + name);
        }
        std::lock_guard lock(mu);
        // Counts a pass whose requests were all answered, so two counted passes mean at least two
        // users in the list.
        ++done;
        progressed.notify_all();
      }
      std::lock_guard lock(mu);
      // Set on each way out of the loop. Without it the wait below would hang if the client gave
      // up before two passes were done.
      finished = true;
      progressed.notify_all();
    });
    // Killed once it has answered a few rounds, with the next request in flight.
    {
      std::unique_lock lock(mu);
      progressed.wait(lock, [&] { return done >= 2 || finished; });
    }
    ::kill(host.child->pid(), SIGKILL);
    // Set after the kill, so the loop normally ends through a failed request; the flag covers a
    // kill that falls between two requests.
    stop = true;
    client.join();
    // The dead host is reaped before the next round starts one in the same home, where a host
    // still running would make the new one refuse.
    static_cast<void>(host.child->wait());
    host.child.reset();
  }
  // The last host was killed too, so sqlite3 may find a leftover write-ahead log, which it takes
  // in when it opens the file. The lists are read without the mutex from here on, since the
  // threads have been joined.
  EXPECT_EQ(sql(home, "PRAGMA integrity_check"), "ok");
  // The count must be exactly 1: 0 would be a lost write, 2 a doubled one. The join also demands
  // the user's own organisation and the membership in it.
  for (const auto& name : answered_users)
    EXPECT_EQ(sql(home, "SELECT count(*) FROM users u JOIN org_members m ON m.user_id = u.id JOIN organizations o ON "
                        "o.id = m.org_id WHERE u.username = '" + name + "' AND o.slug = '" + name + "'"),
              "1")
        << name;
  for (const auto& digest : answered_tokens)
    EXPECT_EQ(sql(home, "SELECT count(*) FROM api_tokens WHERE token_hash = '" + digest + "'"), "1");
  // Those who came by code belong to the host's `team` with the role `member`, unlike registered
  // users, who are looked up in an organisation of their own name.
  for (const auto& name : answered_joins)
    EXPECT_EQ(sql(home, "SELECT m.role FROM users u JOIN org_members m ON m.user_id = u.id JOIN organizations o ON "
                        "o.id = m.org_id WHERE u.username = '" + name + "' AND o.slug = 'team'"),
              "member")
        << name;
  for (const auto& repo : answered_repos)
    EXPECT_EQ(sql(home, "SELECT count(*) FROM repos WHERE github_full_name = '" + repo + "'"), "1") << repo;
  // This looks at the whole table and so also at registrations cut off by a kill: user and
  // membership must arrive together or not at all.
  EXPECT_EQ(sql(home, "SELECT count(*) FROM users u WHERE NOT EXISTS (SELECT 1 FROM org_members m WHERE m.user_id = "
                      "u.id)"),
            "0");
  // Ten rounds with at least two finished passes give 20 users. Fewer means that a client gave up
  // early, and then the checks above would have had too little to judge.
  EXPECT_GE(answered_users.size(), 20u);
}

}  // namespace

namespace {

// Load and slow peers: 200 keep-alive TLS clients and 50 peers that trickle
// their headers, beside 20 logins; Python's ssl is the client.
constexpr const char* kLoadScript = R"PY(
import http.client, json, socket, ssl, sys, threading, time
port, pid, token = int(sys.argv[1]), sys.argv[2], sys.argv[3]
ctx = ssl.create_default_context(); ctx.check_hostname = False; ctx.verify_mode = ssl.CERT_NONE
def rss():
    for line in open('/proc/%s/status' % pid):
        if line.startswith('VmRSS:'): return int(line.split()[1])
out = {'rss_before': rss(), 'failures': 0, 'trickle_closed_after': [], 'slow_gets': 0, 'logins': 0}
lock = threading.Lock()
def trickle():
    s = ctx.wrap_socket(socket.create_connection(('127.0.0.1', port)))
    start = time.monotonic()
    try:
        s.sendall(b'GET /health HTTP/1.1\r\nHost: x\r\n')
        while time.monotonic() - start < 60:
            s.sendall(b'X'); time.sleep(1)
    except OSError:
        pass
    with lock: out['trickle_closed_after'].append(time.monotonic() - start)
def client():
    try:
        c = http.client.HTTPSConnection('127.0.0.1', port, context=ctx, timeout=60)
        for _ in range(10):
            c.request('GET', '/health'); r = c.getresponse(); body = r.read()
            if r.status != 200 or body != b'Zelk Mothership is online.': raise Exception('bad reply')
    except Exception:
        with lock: out['failures'] += 1
def login():
    c = http.client.HTTPSConnection('127.0.0.1', port, context=ctx, timeout=60)
    c.request('POST', '/auth/login', body=json.dumps({'username': 'loader', 'password': 'password1'}),
              headers={'Content-Type': 'application/json'})
    if c.getresponse().status == 200:
        with lock: out['logins'] += 1
def timed_gets():
    # An authenticated read, which needs the database lock: bcrypt must not hold it.
    c = http.client.HTTPSConnection('127.0.0.1', port, context=ctx, timeout=60)
    auth = {'Authorization': 'Bearer ' + token}
    c.request('GET', '/api/v1/orgs', headers=auth); c.getresponse().read()
    for _ in range(20):
        t = time.monotonic(); c.request('GET', '/api/v1/orgs', headers=auth); r = c.getresponse(); r.read()
        if r.status != 200 or time.monotonic() - t > 1.0:
            with lock: out['slow_gets'] += 1
tricklers = [threading.Thread(target=trickle) for _ in range(50)]
for t in tricklers: t.start()
clients = [threading.Thread(target=client) for _ in range(200)]
for t in clients: t.start()
for t in clients: t.join()
logins = [threading.Thread(target=login) for _ in range(20)] + [threading.Thread(target=timed_gets)]
for t in logins: t.start()
for t in logins: t.join()
out['rss_peak'] = rss()
for t in tricklers: t.join()
out['rss_after'] = rss()
print(json.dumps(out))
)PY";

TEST(HostServer, KeepAliveCrowdAndTricklingPeersAreServedWithinBounds) {
  Home home;
  Foreground host(home, {});
  ASSERT_NE(host.port, 0) << host.banner;
  const std::string base = "https://127.0.0.1:" + std::to_string(host.port);
  // The script's login threads use this same name and password, and its timed reads use this
  // token, so the account must exist before the script starts.
  const std::string token =
      member(post(base + "/auth/register", R"({"username":"loader","password":"password1"})"), "api_token");
  ASSERT_FALSE(token.empty());
  zelk::proc::Command c;
  c.program = "/usr/bin/python3";
  // With `-c` Python puts these at argv[1] to argv[3]. The process number lets the script read the
  // host's VmRSS from /proc, which is given in kB; the limit of 400 * 1024 further down is thus
  // 400 MiB.
  c.args = {"-c", kLoadScript, std::to_string(host.port), std::to_string(host.child->pid()), token};
  // Leaves room for the crowd, the logins and the tricklers, which are joined last and may each
  // send for up to 60 s.
  c.timeout = std::chrono::seconds(240);
  auto r = zelk::proc::run(c);
  ASSERT_TRUE(r);
  // Must hold before the output is parsed, because the next line takes the parsed value without
  // asking whether there is one.
  ASSERT_EQ(r->exit_code, 0) << r->err;
  auto j = *zelk::json::parse(zelk_test::chomp(r->out));
  // A client makes ten requests over one connection and counts as a single failure at its first
  // bad reply, so 0 stands for 2000 good replies.
  EXPECT_EQ(j["failures"], 0) << r->out;
  EXPECT_EQ(j["logins"], 20);
  // Twenty reads run beside the logins, and one that takes over a second counts as slow. The
  // script makes one read before the clock starts, so the TLS handshake is not measured.
  EXPECT_EQ(j["slow_gets"], 0) << r->out;
  // Every trickler is closed at the 30 s request deadline, none much later.
  ASSERT_EQ(j["trickle_closed_after"].size(), 50u);
  for (const auto& t : j["trickle_closed_after"]) {
    EXPECT_GE(t.get<double>(), 29.0);
    // A trickler notices the closing when a later write fails, and it writes once a second, so the
    // times lie somewhat past the deadline. One that was not closed would stop by itself at about
    // 60 s and fail here.
    EXPECT_LE(t.get<double>(), 45.0);
  }
  // Memory stays bounded: the crowd costs tens of megabytes, not hundreds.
  EXPECT_LT(j["rss_peak"].get<long>() - j["rss_before"].get<long>(), 400 * 1024) << r->out;
  // A new connection after the load must still be answered, so the crowd has not left the host
  // stuck.
  EXPECT_EQ(curl(base + "/health").status, 200);
}

}  // namespace
