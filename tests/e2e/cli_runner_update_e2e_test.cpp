// zelk update and zelk runner serve as built: a signed release installed over
// a link to the program, answered on a pseudo-terminal, and an interrupt that
// lands while the runner's iteration is under way.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk/proc_spawn.hpp"
#include "zelk/pty.hpp"
#include "zelk_run.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

// Reads the terminal until `want` shows up, the output ends or the deadline passes.
std::string read_until(int master, const std::string& want, std::string& seen) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[4096];
  // The caller's text is kept between calls and searched as a whole, so a phrase split over two
  // reads is found, and one already seen returns at once.
  while (seen.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    // The one-second limit brings the loop back to its deadline even when the terminal stays
    // silent. A timeout or an interrupted poll simply tries again.
    if (::poll(&p, 1, 1000) <= 0) continue;
    const ssize_t n = ::read(master, buf, sizeof buf);
    // On Linux, reading the master after the last holder of the other side has closed it gives an
    // error and not 0, so both count as the end of the output.
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return seen;
}

}  // namespace

TEST(UpdateE2E, ASignedReleaseReplacesTheProgramAfterAYesOnTheTerminal) {
  // A second name for the built program on its own file system: the update
  // renames over that name and leaves the build's own file alone.
  const stdfs::path bin_dir = stdfs::path(ZELK_BIN).parent_path();
  std::string tmpl = (bin_dir / "update-e2e-XXXXXX").string();
  // mkdtemp replaces the X characters in place, which is why it gets a writable string; tmpl holds
  // the real name from here on.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const stdfs::path dir = tmpl;
  // Runs on every way out of the test, including a failed ASSERT and the skip below. The error
  // code keeps remove_all from throwing out of a destructor.
  struct Cleanup {
    stdfs::path p;
    ~Cleanup() {
      std::error_code ec;
      stdfs::remove_all(p, ec);
    }
  } cleanup{dir};
  stdfs::create_directories(dir / "bin");
  stdfs::create_directories(dir / "home");
  const stdfs::path copy = dir / "bin" / "zelk";
  std::error_code ec;
  stdfs::create_hard_link(ZELK_BIN, copy, ec);
  if (ec) GTEST_SKIP() << "no second name for the program here: " << ec.message();

  const stdfs::path key = dir / "release.pem";
  ASSERT_EQ(zelk_test::run("openssl", {"genpkey", "-algorithm", "ed25519", "-out", key.string()}).exit_code, 0);
  ASSERT_EQ(zelk_test::run("openssl", {"pkey", "-in", key.string(), "-pubout", "-outform", "DER", "-out",
                                       (dir / "pub.der").string()})
                .exit_code,
            0);
  const std::string der = zelk_test::read_text(dir / "pub.der");
  // The DER form of an Ed25519 public key is a short header followed by the raw key, so the last
  // 32 bytes are the key itself.
  const std::string release_key = zelk::crypto::hex_encode(der.substr(der.size() - 32));
  const std::string asset = "#!/bin/sh\necho zelk-new 0.20.0\n";
  // The signature covers this text and not the asset directly. It binds version, asset name and
  // digest together, so none of them can be exchanged without breaking the signature.
  zelk_test::write_file(dir / "signed.txt", "zelk release v0.20.0\nasset zelk-linux-amd64\nsha256 " +
                                                zelk::crypto::sha256_hex(asset) + "\n");
  // Ed25519 signs the message itself and not a digest made beforehand, hence -rawin.
  ASSERT_EQ(zelk_test::run("openssl", {"pkeyutl", "-sign", "-rawin", "-inkey", key.string(), "-in",
                                       (dir / "signed.txt").string(), "-out", (dir / "sig").string()})
                .exit_code,
            0);
  const std::string sig = zelk_test::read_text(dir / "sig");

  zelk_test::StubHttpServer releases([&](const zelk_test::StubRequest& r) -> zelk_test::StubResponse {
    if (r.target == "/latest") return {200, R"({"tag_name":"v0.20.0"})", {}};
    if (r.target == "/dl/v0.20.0/zelk-linux-amd64") return {200, asset, {}};
    if (r.target == "/dl/v0.20.0/zelk-linux-amd64.sig") return {200, sig, {}};
    return {404, "", {}};
  });
  const zelk_e2e::Env env = zelk_e2e::joined(
      zelk_e2e::quiet_env(dir / "home"), {{"ZELK_UPDATE_URL", releases.origin() + "/latest"},
                                          {"ZELK_RELEASE_DOWNLOAD_URL", releases.origin() + "/dl"},
                                          {"ZELK_RELEASE_KEY", release_key}});
  auto pair = zelk::pty::open(24, 100);
  ASSERT_TRUE(pair);
  zelk::pty::Launch launch{copy.string(), {"update"}, zelk_e2e::environment_block(env), (dir / "home").string()};
  auto child = zelk::pty::spawn(launch, pair->slave.get());
  ASSERT_TRUE(child) << child.error().message;
  // This process must drop its own copy of the terminal's slave side. While it stays open, the
  // master would not report the end of output after the program exits.
  pair->slave.reset();
  std::string seen;
  // Waits for the question before answering; what is written to the master then arrives as typed
  // input.
  read_until(pair->master.get(), "(y/n)", seen);
  ASSERT_NE(seen.find("Update available: 0.19.55 -> 0.20.0"), std::string::npos) << seen;
  ASSERT_TRUE(zelk::fs::write_all(pair->master.get(), "y\n"));
  read_until(pair->master.get(), "Zelk updated successfully to v0.20.0!", seen);
  EXPECT_NE(seen.find("Zelk updated successfully to v0.20.0!"), std::string::npos) << seen;
  (*child)->reap_when_exited();

  // The same path now runs the shell script from the release, which shows that the file was
  // replaced and is executable.
  auto after = zelk_test::run(copy.string(), {});
  EXPECT_EQ(after.out, "zelk-new 0.20.0\n");
  EXPECT_FALSE(stdfs::exists(dir / "bin" / "zelk.tmp"));
  EXPECT_GT(stdfs::file_size(ZELK_BIN), asset.size());  // the build's own file is untouched
}

TEST(UpdateE2E, WithoutATerminalTheQuestionFails) {
  zelk_test::TempDir home;
  zelk_test::StubHttpServer releases([](const zelk_test::StubRequest& r) -> zelk_test::StubResponse {
    if (r.target == "/latest") return {200, R"({"tag_name":"v0.20.0"})", {}};
    return {404, "", {}};
  });
  auto r = zelk_e2e::run_zelk({"update"}, home.path(), home.path(),
                              {{"ZELK_UPDATE_URL", releases.origin() + "/latest"},
                               {"ZELK_RELEASE_DOWNLOAD_URL", releases.origin() + "/dl"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("not a terminal"), std::string::npos) << r.err;
  // Nothing but the version was requested, so the download does not start before the question has
  // been answered.
  for (const auto& q : releases.requests()) EXPECT_EQ(q.target, "/latest");
}

TEST(RunnerE2E, AnInterruptMidIterationFinishesItAndSendsOffline) {
  zelk_test::TempDir dir;
  const stdfs::path co = dir / "co";
  stdfs::create_directories(co);
  zelk_test::init_repo_with_commit(co);
  // The mutex guards the two flags and the list of states, which the server's handler and the test
  // both use.
  std::mutex m;
  std::condition_variable cv;
  bool busy_seen = false, interrupted = false;
  std::vector<std::string> states;
  zelk_test::StubHttpServer cloud([&](const zelk_test::StubRequest& r) -> zelk_test::StubResponse {
    if (r.target == "/api/v2/runners/self") return {200, R"({"id":"r1","name":"box"})", {}};
    if (r.target.ends_with("/heartbeat")) {
      const std::string state = zelk::Json::parse(r.body)["status"].get<std::string>();
      std::unique_lock lock(m);
      states.push_back(state);
      if (state == "busy") {
        busy_seen = true;
        cv.notify_all();
        // The iteration stays under way until the interrupt has been sent.
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return interrupted; });
      }
      return {200, "{}", {}};
    }
    return {401, "", {}};
  });
  zelk::proc::Command c;
  c.program = ZELK_BIN;
  c.args = {"runner", "serve", "--poll-secs", "1"};
  c.cwd = co;
  c.env = zelk_e2e::joined(zelk_e2e::quiet_env(dir / "home"),
                           {{"ZELK_RUNNER_TOKEN", "tok"}, {"ZELK_CLOUD_URL", cloud.origin()}});
  auto child = zelk::proc::spawn(c);
  ASSERT_TRUE(child) << child.error().message;
  {
    std::unique_lock lock(m);
    // The busy heartbeat proves that an iteration has begun; an interrupt sent earlier might
    // arrive before there was anything to finish.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return busy_seen; }));
  }
  // The signal goes out before interrupted is set. In the other order the held heartbeat could be
  // answered, and the iteration could end, before the signal was sent.
  ASSERT_EQ(::kill(child->pid(), SIGINT), 0);
  {
    std::lock_guard lock(m);
    interrupted = true;
  }
  cv.notify_all();
  auto err_fd = child->take_stderr();
  auto out_fd = child->take_stdout();
  std::string err;
  char buf[4096];
  // Reads to the end before waiting. A child that filled the pipe would block on its next write
  // and not exit, and wait would then not return.
  for (ssize_t n; (n = ::read(err_fd.get(), buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << err;
  std::lock_guard lock(m);
  // One busy and one idle show that the iteration was completed and that no second one began,
  // although the poll interval is just a second; offline comes last.
  EXPECT_EQ(states, (std::vector<std::string>{"busy", "idle", "offline"}));
  EXPECT_NE(err.find("shutdown requested — finishing current cycle…"), std::string::npos) << err;
  EXPECT_NE(err.find("zelk crew cloud-sync --push"), std::string::npos) << err;  // the iteration ran to its end
}
