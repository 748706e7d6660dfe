#include "terminal/terminals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "cmd_native_term/native_term.hpp"
#include "cmd_settings_prefs/cmd_settings_prefs.hpp"
#include "dispatch/dispatcher.hpp"
#include "terminal/pty_io.hpp"
#include "terminal/shell_integration.hpp"
#include "terminal_support.hpp"
#include "zelk/fs.hpp"
#include "zelk_term_core/grid.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell::terminal {
namespace {

using testing::bytes;
using testing::WaitableEvents;

// A process is gone when it no longer exists or only waits to be reaped by
// someone else (a grandchild adopted by init).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class Terminals : public ::testing::Test {
 protected:
  Terminals() {
    host->context.home = home.path();
    host->context.env["HOME"] = home.path().string();
    host->context.env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    host->context.env["LANG"] = "C.UTF-8";
    host->events = events;
    host->runtime = &runtime;
    host->client.context = host->context;
    host->log = [this](std::string_view line) {
      std::lock_guard lock(log_mutex);
      logged.emplace_back(line);
    };
  }
  ~Terminals() override {
    registry.kill_all();
    // A daemon some test started ends with it.
    if (auto pid = zelk::fs::read_file(home.path() / ".zelk/run/pty-daemon.pid"); pid && !pid->empty())
      ::kill(std::stoi(*pid), SIGKILL);
    // Each terminal's reader and forwarder thread holds the host until it has
    // told its shell's exit, and the host logs into this fixture: none may run
    // on once the fixture is gone.
    for (int i = 0; i < 2000 && host.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    runtime.join();
  }
  void route_through_daemon(bool on) {
    if (on) {
      host->context.env["ZELK_USE_PTY_DAEMON"] = "1";
      host->context.env["PATH"] = std::string(ZELK_PTY_DAEMON_DIR) + ":/usr/local/bin:/usr/bin:/bin";
    } else {
      host->context.env.erase("ZELK_USE_PTY_DAEMON");
    }
    host->client.context = host->context;
  }

  std::string open(OpenArgs args) {
    auto h = pty_open(host, registry, args);
    EXPECT_TRUE(h) << (h ? "" : h.error());
    return h ? h->id : "";
  }
  // Types a line once the line editor is ready for it (it turns bracketed
  // paste on for each prompt), so no keystroke is echoed before it draws.
  void type(const std::string& id, std::string_view text) {
    const std::size_t prompts = [&] {
      std::size_t n = 0;
      for (auto& m : marks(id))
        if (m["kind"] == "prompt_start") ++n;
      return n;
    }();
    ASSERT_TRUE(events->wait([&] {
      const std::string& out = events->output[id];
      std::size_t n = 0;
      for (std::size_t at = 0; (at = out.find("\x1b[?2004h", at)) != std::string::npos; ++at) ++n;
      return n >= prompts;
    }));
    write(id, text);
  }
  void write(const std::string& id, std::string_view text) {
    auto r = pty_write(*host, registry, id, bytes(text));
    ASSERT_TRUE(r) << r.error();
  }
  std::vector<zelk::Json> marks(const std::string& id) {
    std::lock_guard lock(events->mutex);
    return events->payloads("pty-command:" + id);
  }
  bool wait_marks(const std::string& id, std::size_t n) {
    return events->wait([&] { return events->payloads("pty-command:" + id).size() >= n; });
  }
  void use_program(std::string program, std::vector<std::string> args) {
    host->resolve_launch = [program, args](const std::string&, const std::optional<std::string>&) {
      return LaunchRecord{program, args, {}, false};
    };
  }

  zelk_test::TempDir home;
  zelk::runtime::Runtime runtime{2, 2};
  std::shared_ptr<WaitableEvents> events = std::make_shared<WaitableEvents>();
  std::shared_ptr<Host> host = std::make_shared<Host>();
  PtyRegistry registry;
  std::mutex log_mutex;
  std::vector<std::string> logged;
};

struct ShellCase {
  std::string shell;
  bool zdotdir_set;
  bool daemon;
};

// The user's own rc file runs first (it sets the prompt and a marker), then
// the hooks: a listing, a failing command, an empty line and an edited line
// each give their marks, numbered from 1, with exit codes; finished commands
// are kept; re-sourcing the rc adds no second B mark.
TEST_F(Terminals, RealShellsMarkCommandsAfterTheUsersOwnStartupFiles) {
  for (const ShellCase& c : {ShellCase{"/bin/bash", false, false}, ShellCase{"/usr/bin/zsh", false, false},
                             ShellCase{"/usr/bin/zsh", true, false}, ShellCase{"/bin/bash", false, true},
                             ShellCase{"/usr/bin/zsh", false, true}}) {
    SCOPED_TRACE(c.shell + (c.zdotdir_set ? " with ZDOTDIR" : "") + (c.daemon ? " in the daemon" : ""));
    route_through_daemon(c.daemon);
    std::filesystem::path rc_dir = home.path();
    host->context.env.erase("ZDOTDIR");
    if (c.zdotdir_set) {
      rc_dir = home.path() / "zconf";
      std::filesystem::create_directories(rc_dir);
      host->context.env["ZDOTDIR"] = rc_dir.string();
    }
    const bool bash = c.shell.ends_with("bash");
    const std::string rc = bash ? ".bashrc" : ".zshrc";
    ASSERT_TRUE(zelk::fs::write_bytes(rc_dir / rc, "export RC_MARKER=from-user-rc\nPS1='userprompt> '\n"));
    events->clear_sent();
    OpenArgs args;
    args.shell = c.shell;
    args.cwd = home.path().string();
    const std::string id = open(args);
    ASSERT_TRUE(wait_marks(id, 1));
    type(id, "ls -la\r");
    ASSERT_TRUE(wait_marks(id, 4));
    type(id, "false\r");
    ASSERT_TRUE(wait_marks(id, 7));
    type(id, "\r");
    ASSERT_TRUE(wait_marks(id, 8));
    type(id, "echo $RC_MARKXX\x7f\x7f" "ER\r");
    ASSERT_TRUE(events->wait_output(id, "from-user-rc"));
    ASSERT_TRUE(wait_marks(id, 11));
    // The generated start-up file again (it sources the user's, which sets
    // PS1 afresh): still one B mark per prompt.
    // Through the daemon the terminal id is the daemon's; the files are
    // found by the shell's own variables.
    type(id, bash ? ". \"$(ls -t $HOME/.zelk/run/shell-integration/*/zelk-bashrc | head -1)\"\r"
                  : ". $ZDOTDIR/.zshrc\r");
    ASSERT_TRUE(wait_marks(id, 14));
    type(id, "echo done-$((40+2))\r");
    ASSERT_TRUE(wait_marks(id, 17));

    auto m = marks(id);
    for (std::size_t i = 0; i < m.size(); ++i) EXPECT_EQ(m[i]["seq"], i + 1);
    auto kinds = [&](std::size_t from, std::size_t to) {
      std::vector<std::string> out;
      for (std::size_t i = from; i < to && i < m.size(); ++i) out.push_back(m[i]["kind"].get<std::string>());
      return out;
    };
    EXPECT_EQ(kinds(0, 4), (std::vector<std::string>{"prompt_start", "command_start", "command_end", "prompt_start"}));
    EXPECT_EQ(m[2]["exit_code"], 0);
    EXPECT_EQ(m[5]["exit_code"], 1);
    auto recent = registry.recent_commands_for(id);
    ASSERT_GE(recent.size(), 3u);
    EXPECT_EQ(recent[0].text, "ls -la");
    EXPECT_EQ(recent[0].exit_code, 0);
    EXPECT_EQ(recent[1].text, "false");
    EXPECT_EQ(recent[1].exit_code, 1);
    EXPECT_EQ(recent.back().text, "echo done-$((40+2))");

    // One B mark per prompt, also after re-sourcing the rc file.
    auto replay = registry.replay_bytes(id);
    std::string text(replay.begin(), replay.end());
    // The last whole prompt: from the second-last A to the last one.
    const std::size_t last_a = text.rfind("\x1b]133;A\x07");
    const std::size_t prev_a = text.rfind("\x1b]133;A\x07", last_a - 1);
    const std::string last_prompt = text.substr(prev_a, last_a - prev_a);
    std::size_t bs = 0;
    for (std::size_t at = 0; (at = last_prompt.find("133;B", at)) != std::string::npos; ++at) ++bs;
    EXPECT_EQ(bs, 1u) << last_prompt;
    EXPECT_NE(text.find("userprompt> "), std::string::npos);
    // The kept output drawn on a screen shows the user's prompt and output.
    auto screen = zelk_term_core::GridTerminal::with_size(80, 24);
    screen.apply_output(text);
    const std::string shown = screen.visible_text();
    EXPECT_NE(shown.find("userprompt> echo done-$((40+2))"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\ndone-42\n"), std::string::npos) << shown;
    pty_close(*host, registry, id);
    EXPECT_TRUE(registry.replay_bytes(id).empty());
  }
}

TEST_F(Terminals, ClosingHangsUpTheGroupAndKillsWhatIgnoresTheHangUp) {
  use_program("/bin/sh", {"-c", "trap '' HUP; sleep 600 & echo PID=$!; wait"});
  const std::string id = open({});
  ASSERT_TRUE(events->wait_output(id, "\n"));
  std::string out;
  {
    std::lock_guard lock(events->mutex);
    out = events->output[id];
  }
  const pid_t sleeper = std::stoi(out.substr(out.find("PID=") + 4));
  std::shared_ptr<zelk::pty::Child> child;
  {
    std::lock_guard lock(registry.sessions_mutex);
    child = registry.sessions.at(id).child;
  }
  const auto t0 = std::chrono::steady_clock::now();
  pty_close(*host, registry, id);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));  // returns at once
  EXPECT_TRUE(eventually([&] { return process_gone(sleeper) && child->reaped(); }));
  EXPECT_TRUE(events->wait([&] { return events->count("pty-exit:" + id) == 1; }));
  // Closing again, or an id never known, is a no-op.
  pty_close(*host, registry, id);
  pty_close(*host, registry, "nope");
  auto w = pty_write(*host, registry, id, bytes("x"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "unknown pty " + id);
  auto r = pty_resize(*host, registry, id, 80, 24);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown pty " + id);
}

TEST_F(Terminals, AnExitedProgramLeavesTheListingButStaysOpenUntilClosed) {
  use_program("/bin/sh", {"-c", "echo bye"});
  OpenArgs args;
  args.label = "short";
  args.cwd = (home.path() / "missing").string();  // not a directory: started in HOME, kept as given
  const std::string id = open(args);
  ASSERT_TRUE(events->wait([&] { return events->count("pty-exit:" + id) == 1; }));
  EXPECT_TRUE(events->wait_output(id, "bye"));
  EXPECT_TRUE(eventually([&] {
    for (const auto& s : pty_list_alive_plain(*host, registry))
      if (s.session_id == id) return false;
    return true;
  }));
  {
    std::lock_guard lock(registry.sessions_mutex);
    ASSERT_TRUE(registry.sessions.contains(id));
    EXPECT_EQ(registry.sessions.at(id).cwd, args.cwd);
  }
  EXPECT_TRUE(pty_resize(*host, registry, id, 100, 30));
  pty_close(*host, registry, id);
  std::lock_guard lock(registry.sessions_mutex);
  EXPECT_FALSE(registry.sessions.contains(id));
}

TEST_F(Terminals, FiftyTerminalsLeaveNoZombie) {
  use_program("/bin/sh", {"-c", "exit 0"});
  std::vector<std::shared_ptr<zelk::pty::Child>> children;
  for (int i = 0; i < 50; ++i) {
    const std::string id = open({});
    std::lock_guard lock(registry.sessions_mutex);
    children.push_back(registry.sessions.at(id).child);
  }
  EXPECT_TRUE(eventually([&] {
    for (auto& c : children)
      if (!c->reaped()) return false;
    return true;
  }));
  for (auto& c : children) EXPECT_TRUE(process_gone(c->pid()));
}

// A program that does not read: the first write gives "busy" after about
// 5 s and the following ones time out without writing; nothing holds a
// thread meanwhile, and input written later still arrives in order.
TEST_F(Terminals, AProgramNotReadingMakesWritesBusyWithinFiveSeconds) {
  use_program("/bin/sh", {"-c", "stty raw -echo; echo ready; exec sleep 600"});
  const std::string id = open({});
  ASSERT_TRUE(events->wait_output(id, "ready"));
  const std::string big(1024 * 1024, 'x');
  const auto t0 = std::chrono::steady_clock::now();
  auto first = pty_write(*host, registry, id, bytes(big));
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), kBusy);
  EXPECT_GE(took, std::chrono::milliseconds(4500));
  EXPECT_LT(took, std::chrono::seconds(9));

  // Several blocked writes at once each answer within their 5 s.
  std::vector<std::thread> writers;
  std::atomic<int> busy{0};
  const auto t1 = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i)
    writers.emplace_back([&] {
      auto r = pty_write(*host, registry, id, bytes("y"));
      if (!r && r.error() == kBusy) ++busy;
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(busy.load(), 4);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(9));
  pty_close(*host, registry, id);
}

// Twenty writes stuck on a program that reads nothing hold no thread of the
// pool for blocking work: a blocking command still answers at once.
TEST_F(Terminals, StuckWritesLeaveBlockingCommandsPrompt) {
  use_program("/bin/sh", {"-c", "stty raw -echo; echo ready; exec sleep 600"});
  const std::string id = open({});
  ASSERT_TRUE(events->wait_output(id, "ready"));
  {
    // Fill the terminal's input first, so every later write waits.
    auto r = pty_write(*host, registry, id, bytes(std::string(1024 * 1024, 'x')));
    ASSERT_FALSE(r);
  }
  zelk::runtime::Runtime rt{4, 4};
  auto shared = std::shared_ptr<PtyRegistry>(&registry, [](PtyRegistry*) {});
  dispatch::Services services;
  services.runtime = &rt;
  services.context = host->context;
  services.state.put(shared);
  dispatch::Dispatcher dispatcher(services);
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, dispatch::Reply>> replies;
  auto call = [&](const std::string& name, zelk::Json args) {
    dispatch::CommandRequest req{name, std::move(args), dispatch::CallingWindow{"main", true},
                                 dispatch::ReplyHandle(name, [&](const std::string& n, std::uint32_t, std::uint32_t,
                                                                 const dispatch::Reply& r) {
                                   std::lock_guard lock(m);
                                   replies.emplace_back(n, r);
                                   cv.notify_all();
                                 })};
    ASSERT_TRUE(dispatcher.dispatch(std::move(req)));
  };
  for (int i = 0; i < 20; ++i) call("pty_write", zelk::Json{{"id", id}, {"data", {120}}});
  const auto t0 = std::chrono::steady_clock::now();
  call("zelk_doctor_json", zelk::Json{{"repoRoot", (home.path() / "missing").string()}});
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] {
      for (auto& [n, r] : replies)
        if (n == "zelk_doctor_json") return true;
      return false;
    }));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return replies.size() == 21; }));
    for (auto& [n, r] : replies) {
      if (n == "pty_write") {
        EXPECT_EQ(r.value, zelk::Json(std::string(kBusy)));
      }
    }
  }
  pty_close(*host, registry, id);
  rt.join();
}

// The page's `pty_open` runs the profile it names, else the stored default:
// the profile's program with its arguments and environment, in the asked
// directory, with shell integration only when the profile wants it.
TEST_F(Terminals, PtyOpenRunsTheNamedOrDefaultProfileInABash) {
  const auto work = home.path() / "work dir";
  std::filesystem::create_directories(work);
  using zelk_shell::cmd_settings_prefs::TerminalProfile;
  const TerminalProfile plain{"plain", "Plain", "/bin/bash", {"--noprofile", "--norc"},
                              {{"ZELK_PROFILE_MARK", "plain-mark"}}, std::nullopt, false};
  const TerminalProfile other{"other", "Other", "/bin/bash", {"--noprofile", "--norc", "-o", "noglob"},
                              {{"ZELK_PROFILE_MARK", "other-mark"}}, std::nullopt, false};
  ASSERT_TRUE(zelk_shell::cmd_settings_prefs::update_app_settings(
      host->context, [&](zelk_shell::cmd_settings_prefs::AppSettings& s) -> zelk::Result<void> {
        s.terminal.profiles = {plain, other};
        s.terminal.default_profile = "other";
        return {};
      }));
  zelk::runtime::Runtime rt{2, 2};
  auto shared = std::shared_ptr<PtyRegistry>(&registry, [](PtyRegistry*) {});
  dispatch::Services services;
  services.runtime = &rt;
  services.context = host->context;
  services.events = events;
  services.state.put(shared);
  dispatch::Dispatcher dispatcher(services);
  auto call = [&](const std::string& name, zelk::Json args) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<dispatch::Reply> reply;
    dispatch::CommandRequest req{name, std::move(args), dispatch::CallingWindow{"main", true},
                                 dispatch::ReplyHandle(name, [&](const std::string&, std::uint32_t, std::uint32_t,
                                                                 const dispatch::Reply& r) {
                                   std::lock_guard lock(m);
                                   reply = r;
                                   cv.notify_all();
                                 })};
    EXPECT_TRUE(dispatcher.dispatch(std::move(req)));
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return reply.has_value(); }));
    return reply.value_or(dispatch::Reply{});
  };
  struct Case {
    zelk::Json profile;
    std::string mark;
    std::string flags;  // bash's $- shows -o noglob as "f"
  };
  const std::vector<Case> cases = {{"plain", "plain-mark", "no-f"}, {nullptr, "other-mark", "f"}, {"gone", "other-mark", "f"}};
  for (const auto& c : cases) {
    zelk::Json args{{"cwd", work.string()}, {"cols", 100}, {"rows", 20}};
    if (!c.profile.is_null()) args["profile"] = c.profile;
    auto opened = call("pty_open", args);
    ASSERT_TRUE(opened.ok) << opened.value.dump();
    const std::string id = opened.value["id"];
    ASSERT_TRUE(call("pty_write", zelk::Json{{"id", id},
                                             {"data", bytes("case $- in *f*) F=f;; *) F=no-f;; esac; "
                                                            "echo \"<$ZELK_PROFILE_MARK|$PWD|$F>\"\r")}})
                    .ok);
    const std::string want = "<" + c.mark + "|" + work.string() + "|" + c.flags + ">";
    EXPECT_TRUE(events->wait_output(id, want)) << c.profile.dump() << ": " << events->output[id];
    // No hooks were sourced: the profiles turn shell integration off.
    EXPECT_TRUE(marks(id).empty()) << c.profile.dump();
    EXPECT_TRUE(call("pty_close", zelk::Json{{"id", id}}).ok);
    // The terminal's reader posts its last output to `rt` until it tells the exit: `rt` must
    // outlive it, and the fixture waits only for the readers of terminals it opened itself.
    EXPECT_TRUE(events->wait([&] { return events->count("pty-exit:" + id) == 1; })) << c.profile.dump();
  }
  rt.join();
}

// The native terminal's commands read the page's arguments by the common
// rules; ids nobody opened answer as closed terminals do not; without a
// window to draw on an open says so.
TEST(NativeTermCommands, ArgumentsAndAnswersWithoutAWindow) {
  struct Case {
    std::string name;
    zelk::Json args;
    bool ok;
    zelk::Json value;
  };
  const std::vector<Case> cases = {
      {"native_term_open", {{"termId", "t"}, {"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}, {"scale", 1}}, false,
       "main window not found"},
      {"native_term_open", {{"termId", "t"}, {"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}, false,
       "invalid args `scale` for command `native_term_open`: command native_term_open missing required key scale"},
      {"native_term_write", {{"termId", "t"}, {"data", zelk::Json::array()}}, true, nullptr},
      {"native_term_write", {{"termId", "t"}, {"data", {256}}}, false,
       "invalid args `data` for command `native_term_write`: invalid value: integer `256`, expected u8"},
      {"native_term_scroll", {{"termId", "t"}, {"lines", -3}}, true, nullptr},
      {"native_term_scroll", {{"termId", "t"}, {"lines", 2147483648LL}}, false,
       "invalid args `lines` for command `native_term_scroll`: invalid value: integer `2147483648`, expected i32"},
      {"native_term_select", {{"termId", "t"}, {"phase", "Start"}, {"fx", 0}, {"fy", 0}}, false,
       "unknown select phase: Start"},
      {"native_term_select", {{"termId", "t"}, {"phase", "clear"}, {"fx", 0}}, false,
       "invalid args `fy` for command `native_term_select`: command native_term_select missing required key fy"},
      {"native_term_copy", {{"termId", "t"}}, true, ""},
      {"native_term_context", {{"termId", "t"}, {"maxLines", nullptr}}, true, ""},
      {"native_term_context", {{"termId", "t"}, {"maxLines", -1}}, false,
       "invalid args `maxLines` for command `native_term_context`: invalid value: integer `-1`, expected u64"},
      {"native_term_focus", {{"termId", "t"}, {"focused", true}}, true, nullptr},
      {"native_term_set_bounds", {{"termId", "t"}, {"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"scale", 0}}, true,
       nullptr},
      {"native_term_close", {{"termId", "t"}}, true, nullptr},
  };
  zelk::runtime::Runtime rt{2, 2};
  auto run = [&](dispatch::Services& services, const std::string& name, zelk::Json args) {
    dispatch::Dispatcher dispatcher(services);
    std::mutex m;
    std::condition_variable cv;
    std::optional<dispatch::Reply> reply;
    dispatch::CommandRequest req{name, std::move(args), dispatch::CallingWindow{"main", true},
                                 dispatch::ReplyHandle(name, [&](const std::string&, std::uint32_t, std::uint32_t,
                                                                 const dispatch::Reply& r) {
                                   std::lock_guard lock(m);
                                   reply = r;
                                   cv.notify_all();
                                 })};
    EXPECT_TRUE(dispatcher.dispatch(std::move(req)));
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return reply.has_value(); }));
    return reply.value_or(dispatch::Reply{});
  };
  dispatch::Services services;
  services.runtime = &rt;
  services.state.put(std::make_shared<cmd_native_term::NativeTerms>(nullptr, nullptr, zelk::repo::Context{}));
  for (const auto& c : cases) {
    auto r = run(services, c.name, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.name << " " << c.args.dump() << ": " << r.value.dump();
    EXPECT_EQ(r.value, c.value) << c.name << " " << c.args.dump();
  }
  dispatch::Services bare;
  bare.runtime = &rt;
  auto r = run(bare, "native_term_close", {{"termId", "t"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "state not managed for field `state` on command `native_term_close`");
  rt.join();
}

TEST(SharedWriter, WritesInOrderAndAnEmptyWriteIsWritten) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
  zelk::fs::UniqueFd r(p[0]), w(p[1]);
  SharedWriter writer(w.get());
  EXPECT_EQ(writer.write_bytes("").status, WriteStatus::written);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { EXPECT_EQ(writer.write_bytes(std::string(100, static_cast<char>('a' + i))).status, WriteStatus::written); });
  for (auto& t : threads) t.join();
  std::string got(800, '\0');
  ASSERT_EQ(::read(r.get(), got.data(), got.size()), 800);
  // Never interleaved: each write stands as one run of its letter.
  for (std::size_t i = 0; i < 800; i += 100) EXPECT_EQ(got.substr(i, 100), std::string(100, got[i]));
  r = zelk::fs::UniqueFd();
  // A pipe, unlike a terminal, would raise SIGPIPE for this.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  auto failed = writer.write_bytes("z");
  EXPECT_EQ(failed.status, WriteStatus::failed);
  EXPECT_FALSE(failed.error.empty());
  ::signal(SIGPIPE, old);
}

TEST(ShellIntegration, OnlyBashAndZshGetFilesAndTheirArguments) {
  zelk_test::TempDir home;
  zelk::repo::Context ctx;
  ctx.env["HOME"] = home.path().string();
  auto bash = shell_integration::prepare(ctx, "/usr/bin/bash", "a/b c!");
  ASSERT_TRUE(bash);
  const auto dir = home.path() / ".zelk/run/shell-integration/abc";
  EXPECT_EQ(bash->args, (std::vector<std::string>{"--rcfile", (dir / "zelk-bashrc").string(), "-i"}));
  EXPECT_TRUE(bash->env.empty());
  auto zsh = shell_integration::prepare(ctx, "zsh", "id1");
  ASSERT_TRUE(zsh);
  const auto zdir = (home.path() / ".zelk/run/shell-integration/id1").string();
  EXPECT_EQ(zsh->env, (std::vector<std::pair<std::string, std::string>>{
                          {"ZDOTDIR", zdir}, {"ZELK_ZDOTDIR", zdir}, {"USER_ZDOTDIR", home.path().string()}}));
  for (std::string other : {"sh", "fish", "-zsh", "zsh5", "/bin/bash/"}) EXPECT_FALSE(shell_integration::prepare(ctx, other, "x")) << other;
  zelk::repo::Context no_home;
  EXPECT_FALSE(shell_integration::prepare(no_home, "zsh", "x"));
}

}  // namespace
}  // namespace zelk_shell::terminal
