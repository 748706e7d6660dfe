// The built program as a host: `zelk host start|status|stop` in a temporary
// HOME, judged by curl, openssl, sqlite3 and the program's own `join`.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "zelk/proc_spawn.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_test::TempDir;

struct Home {
  TempDir dir{"zelk-host-home"};
  stdfs::path state() const { return dir / ".zelk"; }
  std::vector<std::pair<std::string, std::optional<std::string>>> env() const {
    return {{"HOME", dir.path().string()},       {"ZELK_NONINTERACTIVE", "1"},
            {"NO_COLOR", "1"},                    {"CLICOLOR_FORCE", std::nullopt},
            {"ZELK_HOME_DIR", std::nullopt},      {"ZELK_TELEMETRY_OPTOUT", "1"},
            {"ZELK_UPDATE_URL", "http://127.0.0.1:9/"}, {"ZELK_TELEMETRY_URL", "http://127.0.0.1:9"},
            {"ZELK_CLOUD_URL", std::nullopt},     {"ZELK_CLOUD_TOKEN", std::nullopt}};
  }
  zelk::proc::Output zelk(std::vector<std::string> args) const {
    zelk::proc::Command c;
    c.program = ZELK_BIN;
    c.args = std::move(args);
    c.cwd = dir.path();
    c.env = env();
    c.timeout = std::chrono::seconds(60);
    auto r = zelk::proc::run(c);
    EXPECT_TRUE(r);
    return r ? *r : zelk::proc::Output{};
  }
};

// A foreground host, read until its banner has shown the port.
struct Foreground {
  std::optional<zelk::proc::Child> child;
  zelk::fs::UniqueFd out;
  std::string banner;
  std::uint16_t port = 0;

  Foreground(const Home& home, std::vector<std::string> extra) {
    zelk::proc::Command c;
    c.program = ZELK_BIN;
    c.args = {"host", "start", "--foreground", "--port", "0"};
    c.args.insert(c.args.end(), extra.begin(), extra.end());
    c.cwd = home.dir.path();
    c.env = home.env();
    auto spawned = zelk::proc::spawn(c);
    EXPECT_TRUE(spawned);
    if (!spawned) return;
    child.emplace(std::move(*spawned));
    out = child->take_stdout();
    const std::regex listening("Listening on 0\\.0\\.0\\.0:([0-9]+)\n");
    // The banner ends with the join line (or the hint) and a blank line.
    const std::regex end("(    zelk join [A-Za-z0-9_-]+|Generate a join token: zelk host invite)\n\n");
    std::smatch m;
    char buf[4096];
    while (!std::regex_search(banner, end)) {
      const ssize_t n = ::read(out.get(), buf, sizeof buf);
      if (n <= 0) break;
      banner.append(buf, static_cast<std::size_t>(n));
    }
    if (std::regex_search(banner, m, listening)) port = static_cast<std::uint16_t>(std::stoi(m[1]));
  }
  ~Foreground() { stop(); }
  int stop() {
    if (!child) return 0;
    ::kill(child->pid(), SIGTERM);
    auto r = child->wait();
    child.reset();
    return r ? *r : -2;
  }
  std::string join_token() const {
    std::smatch m;
    static const std::regex line("    zelk join ([A-Za-z0-9_-]+)\n");
    return std::regex_search(banner, m, line) ? std::string(m[1]) : std::string();
  }
};

struct Curl {
  long status = 0;
  std::string headers, body;
};
Curl curl(const std::string& url, std::vector<std::string> extra = {}) {
  TempDir tmp("zelk-curl");
  std::vector<std::string> args = {"-sS", "-k", "--path-as-is", "-D", (tmp / "h").string(), "-o", (tmp / "b").string(),
                                   "-w", "%{http_code}", "--max-time", "30"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  auto r = zelk_test::run("curl", args);
  Curl c;
  c.status = std::atol(r.out.c_str());
  if (stdfs::exists(tmp / "h")) c.headers = zelk_test::read_text(tmp / "h");
  if (stdfs::exists(tmp / "b")) c.body = zelk_test::read_text(tmp / "b");
  return c;
}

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

  auto health = curl(base + "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "Zelk Mothership is online.");

  // The fingerprint route, the banner and openssl agree on the certificate.
  auto x509 = zelk_test::run("openssl", {"x509", "-in", (home.state() / "mothership_cert.pem").string(), "-noout",
                                         "-fingerprint", "-sha256"});
  const std::string fp = zelk_test::chomp(x509.out.substr(x509.out.find('=') + 1));
  EXPECT_EQ(curl(base + "/fingerprint").body, "{\"fingerprint\":\"" + fp + "\"}");
  EXPECT_NE(host.banner.find("  Fingerprint: " + fp + "\n"), std::string::npos);

  // Beast speaks HTTP/1.1 alone, so that is all ALPN may choose.
  zelk::proc::Command s_client;
  s_client.program = "openssl";
  s_client.args = {"s_client", "-connect", "127.0.0.1:" + std::to_string(host.port), "-alpn", "h2,http/1.1"};
  s_client.stdin_data = "";
  s_client.timeout = std::chrono::seconds(30);
  auto alpn = zelk::proc::run(s_client);
  ASSERT_TRUE(alpn);
  EXPECT_NE(alpn->out.find("ALPN protocol: http/1.1"), std::string::npos) << alpn->out;

  // Files: key and secret owner-only, database in WAL with its schema.
  EXPECT_EQ(mode_of(home.state() / "mothership_key.pem"), 0600u);
  EXPECT_EQ(mode_of(home.state() / "mothership_secret"), 0600u);
  EXPECT_EQ(mode_of(home.state()), 0700u);
  const std::string db = (home.state() / "mothership.db").string();
  EXPECT_EQ(zelk_test::chomp(zelk_test::run("sqlite3", {db, "PRAGMA journal_mode"}).out), "wal");
  EXPECT_EQ(zelk_test::chomp(zelk_test::run("sqlite3", {db, "SELECT u.username || '|' || m.role || '|' || o.slug FROM "
                                                            "users u JOIN org_members m ON m.user_id = u.id JOIN "
                                                            "organizations o ON o.id = m.org_id"})
                                 .out),
            "mothership|owner|team");

  // A body over 2 MiB is refused whole.
  TempDir tmp("zelk-big");
  zelk_test::write_text(tmp / "big.json", std::string(2 * 1024 * 1024 + 1, ' '));
  auto big = curl(base + "/auth/login",
                  {"-H", "Content-Type: application/json", "--data-binary", "@" + (tmp / "big.json").string()});
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(zelk_test::chomp(big.body), "Failed to buffer the request body: length limit exceeded");

  // The program's own join redeems the banner's token against this host.
  const std::string token = host.join_token();
  ASSERT_FALSE(token.empty()) << host.banner;
  auto joined = home.zelk({"join", token, "--username", "peer-one", "--password", "password1"});
  EXPECT_EQ(zelk_test::chomp(zelk_test::run("sqlite3", {db, "SELECT count(*) FROM users WHERE username = 'peer-one'"}).out),
            "1")
      << joined.out << joined.err;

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
  EXPECT_NE(status.out.find("Registered users: 2"), std::string::npos) << status.out;
  auto stop = home.zelk({"host", "stop"});
  EXPECT_NE(stop.out.find("Mothership stopped (PID " + std::to_string(host.child->pid()) + ")"), std::string::npos);
  auto ended = host.child->wait();
  host.child.reset();
  ASSERT_TRUE(ended);
  EXPECT_NE(home.zelk({"host", "status"}).out.find("Mothership is not running"), std::string::npos);
}

TEST(HostServer, AStalePidFileNamingALiveProcessIsNeverSignalled) {
  Home home;
  stdfs::create_directories(home.state());
  zelk::proc::Command sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"300"};
  auto sleep = zelk::proc::spawn(sleeper);
  ASSERT_TRUE(sleep);
  zelk_test::write_text(home.state() / "mothership.pid", std::to_string(sleep->pid()));

  EXPECT_NE(home.zelk({"host", "status"}).out.find("Mothership is not running"), std::string::npos);
  EXPECT_NE(home.zelk({"host", "stop"}).out.find("No running mothership found"), std::string::npos);
  {
    Foreground host(home, {"--no-tls"});
    ASSERT_NE(host.port, 0) << host.banner;
    EXPECT_NE(host.banner.find("WARNING: No encryption."), std::string::npos);
    EXPECT_EQ(zelk_test::read_text(home.state() / "mothership.pid"), std::to_string(host.child->pid()));
    EXPECT_NE(home.zelk({"host", "stop"}).out.find("Mothership stopped (PID " + std::to_string(host.child->pid())),
              std::string::npos);
    auto ended = host.child->wait();
    host.child.reset();
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, -1);  // ended by the signal
  }
  EXPECT_NE(home.zelk({"host", "stop"}).out.find("No running mothership found"), std::string::npos);
  EXPECT_EQ(::kill(sleep->pid(), 0), 0) << "the sleeping process was signalled";
  int st = 0;
  EXPECT_EQ(::waitpid(sleep->pid(), &st, WNOHANG), 0);
  ::kill(sleep->pid(), SIGKILL);
  static_cast<void>(sleep->wait());
}

TEST(HostServer, BackgroundHostLogsOwnerOnlyAndIsStoppedByItsLock) {
  Home home;
  auto started = home.zelk({"host", "start", "--no-tls", "--port", "0"});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(started.out, m, std::regex("Mothership daemon started \\(PID ([0-9]+)\\)")))
      << started.out;
  const pid_t pid = std::stoi(m[1]);
  EXPECT_EQ(mode_of(home.state() / "mothership.log"), 0600u);
  auto again = home.zelk({"host", "start", "--no-tls", "--port", "0"});
  EXPECT_NE(again.err.find("Mothership is already running (PID " + std::to_string(pid) + ")"), std::string::npos);
  auto status = home.zelk({"host", "status"});
  EXPECT_NE(status.out.find("running (PID " + std::to_string(pid) + ")"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Recent log:"), std::string::npos) << status.out;
  EXPECT_NE(zelk_test::read_text(home.state() / "mothership.log").find("    Username: mothership"), std::string::npos);
  auto stop = home.zelk({"host", "stop"});
  EXPECT_NE(stop.out.find("Mothership stopped (PID " + std::to_string(pid) + ")"), std::string::npos);
  EXPECT_NE(home.zelk({"host", "status"}).out.find("Mothership is not running"), std::string::npos);
}

}  // namespace
