// The auto-responder with a fake agent that records its arguments: the
// cooldown, the daily cap and the UTC day, the prompt, and the cap held by
// processes that poll at the same moment.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "service/responder/responder.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace rp = zelk::responder;
namespace stdfs = std::filesystem;

namespace {

constexpr std::uint64_t kNoon = 1'800'000'000 - 1'800'000'000 % 86400 + 43200;  // 12:00 UTC of some day

struct Box {
  zelk_test::TempDir dir{"zelk-responder"};
  stdfs::path calls = dir / "calls.log";
  zelk::repo::Context ctx;

  explicit Box(std::uint64_t now = kNoon) {
    stdfs::create_directories(dir / "bin");
    stdfs::create_directories(dir / "repo");
    stdfs::create_directories(dir / "home");
    // One line per start: its arguments joined by "|". Written whole, so
    // racing agents never interleave inside a line.
    zelk_test::write_file(dir / "bin/claude",
                          "#!/bin/sh\nline=\"\"\nfor a in \"$@\"; do line=\"$line|$a\"; done\nprintf '%s\\n' \"$line\" >> '" +
                              calls.string() + "'\n");
    stdfs::permissions(dir / "bin/claude", stdfs::perms(0755));
    ctx.cwd = dir / "repo";
    ctx.home = dir / "home";
    ctx.env["HOME"] = (dir / "home").string();
    ctx.env["PATH"] = (dir / "bin").string() + ":/usr/bin:/bin";
    set_now(now);
  }
  void set_now(std::uint64_t now) {
    ctx.clock = [now] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); };
  }
  void config(const std::string& auto_responder) {
    zelk_test::write_file(dir / "home/.zelk/credentials.json", "{\"auto_responder\": " + auto_responder + "}\n");
  }
  void state(std::uint64_t last, std::uint32_t count, std::uint64_t reset) {
    zelk_test::write_file(rp::state_path(ctx), "{\"daily_reset_at\":" + std::to_string(reset) +
                                                   ",\"last_spawn_at\":" + std::to_string(last) +
                                                   ",\"daily_count\":" + std::to_string(count) + "}");
  }
  // The agent's starts: it writes its line soon after it is spawned.
  std::vector<std::string> starts(std::size_t expected) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::string> lines;
    while (true) {
      lines.clear();
      if (stdfs::exists(calls)) {
        std::istringstream in(zelk_test::read_text(calls));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
      }
      if (lines.size() >= expected || std::chrono::steady_clock::now() > deadline) return lines;
      std::this_thread::yield();
    }
  }
};

}  // namespace

TEST(Responder, CooldownCapAndDay) {
  const std::uint64_t today = kNoon - 43200;
  struct Case {
    const char* name;
    std::string config;
    std::optional<std::array<std::uint64_t, 3>> state;  // last, count, reset
    bool started;
    std::uint32_t count_after;
  };
  const std::vector<Case> cases = {
      {"off by default", R"({})", std::nullopt, false, 0},
      {"cap 0", R"({"enabled":true,"daily_cap":0,"cooldown_secs":0})", std::nullopt, false, 0},
      {"fresh", R"({"enabled":true})", std::nullopt, true, 1},
      {"inside the cooldown", R"({"enabled":true,"cooldown_secs":30})",
       std::array<std::uint64_t, 3>{kNoon - 29, 1, today}, false, 1},
      {"past the cooldown", R"({"enabled":true,"cooldown_secs":30})",
       std::array<std::uint64_t, 3>{kNoon - 30, 1, today}, true, 2},
      {"at the cap today", R"({"enabled":true,"daily_cap":3,"cooldown_secs":0})",
       std::array<std::uint64_t, 3>{kNoon - 100, 3, today}, false, 3},
      {"at the cap yesterday", R"({"enabled":true,"daily_cap":3,"cooldown_secs":0})",
       std::array<std::uint64_t, 3>{kNoon - 90000, 3, today - 86400}, true, 1},
      {"a last start in the future", R"({"enabled":true,"cooldown_secs":30})",
       std::array<std::uint64_t, 3>{kNoon + 500, 0, today}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Box b;
    b.config(c.config);
    if (c.state) b.state((*c.state)[0], static_cast<std::uint32_t>((*c.state)[1]), (*c.state)[2]);
    EXPECT_EQ(rp::maybe_spawn(b.ctx, 2, "acme/api"), c.started);
    if (!c.started) {
      if (!c.state) {
        EXPECT_FALSE(stdfs::exists(rp::state_path(b.ctx)));
      }
      continue;
    }
    auto st = rp::parse_state(zelk_test::read_text(rp::state_path(b.ctx)));
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(st->last_spawn_at, kNoon);
    EXPECT_EQ(st->daily_count, c.count_after);
    EXPECT_EQ(st->daily_reset_at, today);
    EXPECT_EQ(b.starts(1).size(), 1u);
  }
}

TEST(Responder, ZeroUnreadStartsNothing) {
  Box b;
  b.config(R"({"enabled":true})");
  EXPECT_FALSE(rp::maybe_spawn(b.ctx, 0, "acme/api"));
  EXPECT_FALSE(stdfs::exists(rp::state_path(b.ctx)));
}

TEST(Responder, ArgumentsPromptAndResume) {
  {
    Box b;
    b.config(R"({"enabled":true,"resume_session":""})");
    ASSERT_TRUE(rp::maybe_spawn(b.ctx, 1, "acme/api"));
    const auto starts = b.starts(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], "|-p|" + rp::prompt(1, "acme/api"));
    EXPECT_NE(starts[0].find("You have 1 unread Zelk team message in repo acme/api."), std::string::npos);
  }
  {
    Box b;
    b.config(R"({"enabled":true,"resume_session":"sess-9"})");
    ASSERT_TRUE(rp::maybe_spawn(b.ctx, 3, "acme/api"));
    const auto starts = b.starts(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(starts[0].ends_with("|--resume|sess-9"));
    EXPECT_NE(starts[0].find("3 unread Zelk team messages"), std::string::npos);
  }
  {
    // A command with a blank names no program: nothing starts, no state is written.
    Box b;
    b.config(R"({"enabled":true,"command":"claude --verbose"})");
    EXPECT_FALSE(rp::maybe_spawn(b.ctx, 3, "acme/api"));
    EXPECT_FALSE(stdfs::exists(rp::state_path(b.ctx)));
  }
}

TEST(Responder, StateFileForms) {
  EXPECT_TRUE(rp::parse_state("[1,2,3]"));
  EXPECT_EQ(rp::parse_state("[1,2,3]")->daily_count, 2u);
  EXPECT_FALSE(rp::parse_state(R"({"last_spawn_at":1,"daily_count":2})"));
  EXPECT_FALSE(rp::parse_state(R"({"last_spawn_at":1,"last_spawn_at":1,"daily_count":2,"daily_reset_at":0})"));
  EXPECT_EQ(rp::render_state({5, 1, 0}),
            "{\n  \"last_spawn_at\": 5,\n  \"daily_count\": 1,\n  \"daily_reset_at\": 0\n}");
  // A damaged file counts as a fresh state and is rewritten whole.
  Box b;
  b.config(R"({"enabled":true})");
  zelk_test::write_file(rp::state_path(b.ctx), "{not json");
  EXPECT_TRUE(rp::maybe_spawn(b.ctx, 1, "r"));
  EXPECT_TRUE(rp::parse_state(zelk_test::read_text(rp::state_path(b.ctx))));
}

// Processes released at the same moment, a cap of one and no cooldown: one
// agent starts, whatever the order.
TEST(Responder, RacingProcessesKeepTheCap) {
  Box b;
  b.config(R"({"enabled":true,"daily_cap":1,"cooldown_secs":0})");
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> kids;
  for (int i = 0; i < 6; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char c;
      (void)!::read(go[0], &c, 1);
      const bool started = rp::maybe_spawn(b.ctx, 1, "r");
      ::_exit(started ? 10 : 11);
    }
    kids.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);  // releases every child at once
  int started = 0;
  for (pid_t k : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(k, &status, 0), k);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10) ++started;
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(rp::parse_state(zelk_test::read_text(rp::state_path(b.ctx)))->daily_count, 1u);
}
