#pragma once
// What the tests of the built program's host share: a home of its own for
// the host, and `zelk host start --foreground` run in it until its banner
// has shown the port.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "zelk/fs.hpp"
#include "zelk/proc_spawn.hpp"
#include "zelk_test/support.hpp"

namespace zelk_test {

struct LiveHome {
  explicit LiveHome(const std::string& prefix) : dir(prefix) {}
  TempDir dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> env() const {
    return {{"HOME", dir.path().string()},       {"ZELK_NONINTERACTIVE", "1"},
            {"NO_COLOR", "1"},                    {"CLICOLOR_FORCE", std::nullopt},
            {"ZELK_HOME_DIR", std::nullopt},      {"ZELK_TELEMETRY_OPTOUT", "1"},
            {"ZELK_UPDATE_URL", "http://127.0.0.1:9/"}, {"ZELK_TELEMETRY_URL", "http://127.0.0.1:9"},
            {"ZELK_CLOUD_URL", std::nullopt},     {"ZELK_CLOUD_TOKEN", std::nullopt}};
  }
  std::string sql(const std::string& statement) const {
    return chomp(run("sqlite3", {(dir / ".zelk" / "mothership.db").string(), statement}).out);
  }
};

// `zelk host start --foreground --port 0` and the further arguments given,
// in the home, read until its banner has shown the port (0 when it did not).
struct LiveHost {
  std::optional<zelk::proc::Child> child;
  zelk::fs::UniqueFd out;
  std::string banner;
  std::uint16_t port = 0;

  LiveHost(const LiveHome& home, const std::vector<std::string>& more) {
    zelk::proc::Command c;
    c.program = ZELK_BIN;
    c.args = {"host", "start", "--foreground", "--port", "0"};
    c.args.insert(c.args.end(), more.begin(), more.end());
    c.cwd = home.dir.path();
    c.env = home.env();
    auto spawned = zelk::proc::spawn(c);
    EXPECT_TRUE(spawned);
    if (!spawned) return;
    child.emplace(std::move(*spawned));
    out = child->take_stdout();
    const std::regex end("(    zelk join [A-Za-z0-9_-]+|Generate a join token: zelk host invite)\n\n");
    char buf[4096];
    while (!std::regex_search(banner, end)) {
      const ssize_t n = ::read(out.get(), buf, sizeof buf);
      if (n <= 0) break;
      banner.append(buf, static_cast<std::size_t>(n));
    }
    std::smatch m;
    if (std::regex_search(banner, m, std::regex("Listening on 0\\.0\\.0\\.0:([0-9]+)\n")))
      port = static_cast<std::uint16_t>(std::stoi(m[1]));
  }
  LiveHost(const LiveHost&) = delete;
  LiveHost& operator=(const LiveHost&) = delete;
  ~LiveHost() { stop(); }
  // Signals the host and waits for it: its wait status, 0 when none runs,
  // -2 when the wait failed.
  int stop(int signal = SIGTERM) {
    if (!child) return 0;
    ::kill(child->pid(), signal);
    auto r = child->wait();
    child.reset();
    return r ? *r : -2;
  }
  // The join token the banner showed, empty when none.
  std::string join_token() const {
    std::smatch m;
    static const std::regex line("    zelk join ([A-Za-z0-9_-]+)\n");
    return std::regex_search(banner, m, line) ? std::string(m[1]) : std::string();
  }
};

}  // namespace zelk_test
