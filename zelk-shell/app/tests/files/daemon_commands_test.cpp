/*
 * Runs the daemon commands against a stub daemon in a child process, with a temporary folder
 * standing in for the home directory, so that the socket, key and connection cache are real. A
 * shared fixture writes the key file, starts and kills the stub, and holds the handle in which
 * commands keep their connection. Tests move through states by adding or removing the key and
 * socket files and by stopping the stub, so the order of their steps matters. The last two tests
 * need no daemon: they check JSON block parsing, and the error text built from a spawned program's
 * exit.
 */
#include "cmd_daemon/cmd_daemon.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "zelk/proc_spawn.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell_lib::cmd_daemon {
namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

// The home folder is declared first and so destroyed last, after the handle and the child that use
// paths inside it.
class DaemonCommands : public ::testing::Test {
 protected:
  DaemonCommands() { stdfs::create_directories(zelk()); }
  // A fatal assertion ends a test early, so the stub is stopped here too and does not outlive its
  // temporary home.
  ~DaemonCommands() override { stop(); }
  stdfs::path zelk() const { return home.path() / ".zelk"; }
  std::optional<std::string> home_var() const { return home.path().string(); }
  // The content does not matter to these tests, but the length does: 32 bytes is accepted and 10
  // is refused.
  void key(std::size_t n) { zelk_test::write_text(zelk() / "daemon.key", std::string(n, 'k')); }
  // Returns once the stub has printed its ready line. The assertions are fatal to this function
  // alone: after a failure here the calling test still runs on.
  void start(const std::string& mode) {
    const char* src = std::getenv("ZELK_SOURCE_DIR");
    ASSERT_NE(src, nullptr) << "run through ctest, which names the source folder";
    const stdfs::path root(src);
    zelk::proc::Command cmd;
    cmd.program = "node";
    cmd.args = {(root / "zelk-daemon-client/tests/stub_daemon.cjs").string(),
                (root / "third_party/npm-tools/node_modules/cbor").string(), (zelk() / "daemon.sock").string(),
                (zelk() / "daemon.key").string(), (home.path() / "log.jsonl").string(), mode};
    auto c = zelk::proc::spawn(cmd);
    ASSERT_TRUE(c) << c.error().message;
    // Taken before the child is moved into the member, and kept in a member so that the read end
    // of the pipe stays open while the stub runs.
    out = c->take_stdout();
    child.emplace(std::move(*c));
    char ch = 0;
    // Reading byte by byte stops exactly at the newline. End of file also ends the loop, so a stub
    // that dies early leaves a short line and fails the check below.
    std::string line;
    while (::read(out.get(), &ch, 1) == 1 && ch != '\n') line += ch;
    ASSERT_EQ(line, "ready");
  }
  // Does nothing without a child, so a test may call it before the destructor does. SIGKILL gives
  // the stub no chance to clean up, which leaves its socket file on disk.
  void stop() {
    if (!child) return;
    ::kill(child->pid(), SIGKILL);
    (void)child->wait();
    child.reset();
  }
  zelk_test::TempDir home;
  DaemonHandle handle;
  std::optional<zelk::proc::Child> child;
  zelk::fs::UniqueFd out;
};

TEST_F(DaemonCommands, StatusTellsWhatIsMissing) {
  auto status = [&] { return daemon_status(handle, home_var()); };
  // Neither file exists yet, and the missing socket is the one reported: it is checked before the
  // key.
  EXPECT_EQ(status()["message"], "socket missing \u2014 daemon not running");
  key(32);
  Json s = status();
  EXPECT_EQ(s.dump(), Json({{"connected", false},
                            {"socket_path", (zelk() / "daemon.sock").string()},
                            {"socket_exists", false},
                            {"keyfile_exists", true},
                            {"protocol_version", 0},
                            {"daemon_build", ""},
                            {"message", "socket missing \u2014 daemon not running"}})
                          .dump());
  stdfs::remove(zelk() / "daemon.key");
  // A socket nobody listens on.
  start("normal");
  // The killed stub leaves a socket file without a listener, the state that the next checks depend
  // on.
  stop();
  EXPECT_EQ(status()["message"], "keyfile missing \u2014 daemon never initialized");
  key(32);
  EXPECT_EQ(status()["message"], "connect failed: Io: Connection refused (os error 111)");
  // Nobody listens, yet the answer is about the key length and not a refused connection, so the
  // key is checked before connecting.
  key(10);
  EXPECT_EQ(status()["message"], "connect failed: Handshake: daemon.key must be exactly 32 bytes (got 10)");
  EXPECT_EQ(daemon_status(handle, std::nullopt)["message"],
            "path resolution failed: Unavailable: HOME environment variable is not set");
  EXPECT_EQ(list_sessions(handle, home_var()).error().message, "Handshake: daemon.key must be exactly 32 bytes (got 10)");
  key(32);
  EXPECT_EQ(list_sessions(handle, home_var()).error().message, "Io: Connection refused (os error 111)");
  stdfs::remove(zelk() / "daemon.sock");
  EXPECT_EQ(list_sessions(handle, home_var()).error().message, "daemon socket not present");
  // None of the failed attempts above may leave a connection in the handle.
  EXPECT_FALSE(handle.cached());
}

TEST_F(DaemonCommands, RequestsShareOneConnectionUntilOneFails) {
  key(32);
  start("normal");
  Json s = daemon_status(handle, home_var());
  EXPECT_EQ(s["message"], "connected (protocol v1)");
  EXPECT_EQ(s["daemon_build"], "stub 1.0");
  // Later comparisons with this value show that commands reuse the connection that the status call
  // opened.
  auto first = handle.cached();
  ASSERT_TRUE(first);
  auto sessions = list_sessions(handle, home_var());
  ASSERT_TRUE(sessions);
  EXPECT_EQ((*sessions)[0].dump(), R"({"id":"01234567-89ab-cdef-0123-456789abcdef"})");
  EXPECT_EQ(*open_session(handle, home_var(), "/w", std::nullopt), "01234567-89ab-cdef-0123-456789abcdef");
  // A malformed id fails without costing the shared connection, unlike the failed requests further
  // down.
  auto bad = close_session(handle, home_var(), "not-a-uuid");
  ASSERT_FALSE(bad);
  EXPECT_EQ(handle.cached(), first);  // kept
  // Braces and upper-case digits are accepted as another spelling of the same id.
  EXPECT_TRUE(close_session(handle, home_var(), "{01234567-89AB-CDEF-0123-456789ABCDEF}"));
  EXPECT_EQ(*claim_zone(handle, home_var(), "src"), "src");
  EXPECT_EQ(handle.cached(), first);
  // The daemon goes away: status still reports the cached connection until
  // a request fails on it; then the next command connects afresh.
  stop();
  EXPECT_EQ(daemon_status(handle, home_var())["connected"], true);
  EXPECT_FALSE(handover(handle, home_var(), "a"));
  EXPECT_FALSE(handle.cached());
  start("error");
  // The stub answers with an error here, which proves that a new connection was made. Even such an
  // answered error empties the cache.
  auto refused = send_message(handle, home_var(), "t", "b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "NotFound: no such session");
  EXPECT_FALSE(handle.cached());
}

TEST(DaemonBlocks, TheLimitAndMissingMembers) {
  // With a limit of 2 the first two entries are kept. The second has a number as its id, which
  // becomes an empty string just like the members it lacks.
  const std::string five = R"([{"id":"a","kind":"k","state":"s","intent":{"summary":"x"}},{"id":7},3,{},{}])";
  EXPECT_EQ(blocks_from(five, 2)->dump(),
            R"([{"id":"a","kind":"k","state":"s","summary":"x"},{"id":"","kind":"","state":"","summary":""}])");
  EXPECT_EQ(blocks_from(five, 0)->size(), 0u);
  // A limit beyond the end returns what there is, and the bare 3 counts as an entry too.
  EXPECT_EQ(blocks_from(five, 99)->size(), 5u);
  EXPECT_EQ(blocks_from("{}", 1).error().message, "expected JSON array");
  EXPECT_FALSE(blocks_from("[", 1));
}

TEST(DaemonSpawn, ReportsTheProgramsExit) {
  zelk_test::TempDir dir;
  const stdfs::path prog = dir / "zelk";
  // The script fails just for the arguments "daemon start", so exit code 3 also proves what was
  // passed.
  zelk_test::write_text(prog, "#!/bin/sh\nif [ \"$1 $2\" = \"daemon start\" ]; then echo oops >&2; exit 3; fi\nexit 0\n");
  stdfs::permissions(prog, stdfs::perms(0755));
  EXPECT_EQ(daemon_spawn(prog.string(), dir.path()).error().message, "daemon start exited 3: oops\n");
  // The shell kills itself, so there is no exit code and -1 is reported. Nothing went to stderr,
  // hence the empty end of the message.
  zelk_test::write_text(prog, "#!/bin/sh\nkill -9 $$\n");
  EXPECT_EQ(daemon_spawn(prog.string(), dir.path()).error().message, "daemon start exited -1: ");
  zelk_test::write_text(prog, "#!/bin/sh\necho started\n");
  EXPECT_EQ(*daemon_spawn(prog.string(), dir.path()), "started\n");
  EXPECT_EQ(daemon_spawn((dir / "none").string(), dir.path()).error().message,
            "failed to spawn zelk daemon: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zelk_shell_lib::cmd_daemon
