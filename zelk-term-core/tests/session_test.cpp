/*
 * Starts real /bin/sh programs on a PtySession and checks the stream of Output, Mark and Exited
 * events they cause. A test takes the event receiver once from the session, then reads it with
 * drain or its own timed loop until the text or the exit it needs arrives. The cases cover event
 * order, input that must not block, the end of the process group when the receiver is dropped, and
 * a slow reader.
 */
#include "zelk_term_core/session.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace zelk_term_core::session {
namespace {

std::vector<std::string> base_env() { return {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8"}; }

PtySession start(std::vector<std::string> args) {
  PtyConfig c;
  c.program = "/bin/sh";
  c.args = std::move(args);
  c.working_dir = "/";
  c.base_env = base_env();
  auto s = PtySession::spawn(std::move(c));
  EXPECT_TRUE(s) << (s ? "" : s.error().message);
  return std::move(*s);
}

// Everything until the end, with a generous bound for a loaded machine.
std::vector<PtyEvent> drain(Events& events, std::string* output = nullptr) {
  // Exited ends the loop and stays as the last element. A wait of 200 ms without an event ends it
  // only when the stream is closed; otherwise it tries again until the deadline.
  std::vector<PtyEvent> all;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    auto e = events.recv_for(std::chrono::milliseconds(200));
    if (!e) {
      if (events.closed()) break;
      continue;
    }
    if (output)
      if (auto* o = std::get_if<Output>(&*e)) *output += *o->bytes;
    // The bytes were added to output above, since e is moved from here.
    all.push_back(std::move(*e));
    if (std::holds_alternative<Exited>(all.back())) break;
  }
  return all;
}

// Polls /proc for up to 500 rounds of 10 ms, about five seconds. A zombie counts as gone, because
// a killed process keeps its entry until its parent reaps it.
bool gone(int pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return true;
    // The state letter follows the name in parentheses, which may itself hold a ')', hence the
    // search from the end. In "42 (sh) Z" the last ')' is at 6 and the state at 8.
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(PtySession, AProgramThatPrintsNothingGivesOnlyExited) {
  auto s = start({"-c", "exit 0"});
  auto events = s.take_events();
  ASSERT_TRUE(events);
  // The receiver can be taken once; a second call gives nothing.
  EXPECT_FALSE(s.take_events());
  auto all = drain(*events);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Exited>(all[0]));
}

TEST(PtySession, MarksComeBeforeTheirChunkWithExitCodes) {
  // Six sequences but four marks: 1330 is another command and an empty kind is no mark, while a
  // missing or unreadable exit code still gives CommandFinished, without a value.
  auto s = start({"-c", "printf '\\033]133;A;x\\007a\\033]133;D;0\\007b\\033]133;D\\007\\033]133;D;zz\\007\\033]1330;A\\007\\033]133;\\007'"});
  auto events = s.take_events();
  std::string out;
  auto all = drain(*events, &out);
  std::vector<Osc133> marks;
  std::size_t first_output = all.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (auto* m = std::get_if<Mark>(&all[i])) marks.push_back(m->mark);
    if (std::holds_alternative<Output>(all[i]) && first_output == all.size()) first_output = i;
  }
  EXPECT_EQ(marks, (std::vector<Osc133>{PromptStart{}, CommandFinished{0}, CommandFinished{}, CommandFinished{}}));
  EXPECT_GT(first_output, 0u);  // the marks of the chunk went first
  EXPECT_NE(out.find("a"), std::string::npos);
}

TEST(PtySession, InputIsWrittenInOrderWithoutBlockingTheCaller) {
  // od -c sets each byte in a four-column field, so the digits come back as "8   9", a form that
  // an echo of the input could not produce.
  auto s = start({"-c", "stty -echo; head -c 10 | od -An -c; read -r _"});
  auto events = s.take_events();
  ASSERT_TRUE(s.write(""));
  ASSERT_TRUE(s.write("01234"));
  ASSERT_TRUE(s.write("56789\n"));
  std::string out;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (out.find("8   9") == std::string::npos && std::chrono::steady_clock::now() < until)
    if (auto e = events->recv_for(std::chrono::milliseconds(200)))
      if (auto* o = std::get_if<Output>(&*e)) out += *o->bytes;
  EXPECT_NE(out.find("0   1   2   3   4   5   6   7   8   9"), std::string::npos) << out;
  // A program that reads nothing: a large write still returns at once.
  auto stuck = start({"-c", "exec sleep 600"});
  auto stuck_events = stuck.take_events();
  const auto t0 = std::chrono::steady_clock::now();
  // sleep never reads its terminal, so a megabyte cannot all be taken by the program while write
  // runs.
  ASSERT_TRUE(stuck.write(std::string(1024 * 1024, 'x')));
  ASSERT_TRUE(stuck.write("more"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_TRUE(stuck.resize(100, 30, 800, 480));
}

// Dropping the receiver ends the terminal: its whole group is hung up and
// what ignores the hang-up is killed.
TEST(PtySession, DroppingTheEventsEndsAGroupThatIgnoresTheHangUp) {
  // An ignored signal stays ignored in child processes, so the background sleep survives the
  // hang-up as well as the shell.
  auto s = start({"-c", "trap '' HUP; sleep 600 & echo PID=$!; wait"});
  auto events = s.take_events();
  std::string out;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until)
    if (auto e = events->recv_for(std::chrono::milliseconds(200)))
      if (auto* o = std::get_if<Output>(&*e)) out += *o->bytes;
  // The loop above waited for the newline, so the number after "PID=" is complete.
  const int sleeper = std::stoi(out.substr(out.find("PID=") + 4));
  const int shell = s.pid();
  // The session s is still alive here, so it is the loss of the receiver that must end both
  // processes, not the session's destructor.
  events.reset();
  EXPECT_TRUE(gone(sleeper));
  EXPECT_TRUE(gone(shell));
}

TEST(PtySession, AReaderThatStopsTakingEventsStopsTheProgramsOutput) {
  auto s = start({"-c", "i=0; while [ $i -lt 3000 ]; do echo line$i; i=$((i+1)); done; echo END"});
  auto events = s.take_events();
  // Nothing is taken for a while: the stream holds at most its capacity.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string out;
  auto all = drain(*events, &out);
  // Output held back while nobody was reading must arrive later, not be lost.
  EXPECT_NE(out.find("END"), std::string::npos);
  EXPECT_TRUE(std::holds_alternative<Exited>(all.back()));
}

}  // namespace
}  // namespace zelk_term_core::session
