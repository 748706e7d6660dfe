/*
 * Checks how the OSC 133 marks a shell writes around its prompts and commands become events and a
 * list of finished commands. Bytes pass through a Scanner into a MarkParser, which gathers marks
 * until take_marks hands them over. The later tests feed pump_plain, whose PumpState shares its
 * replay and recent stores with a PtyRegistry, so what the pump keeps is read back through the
 * registry. Output arrives in arbitrary batches, so both levels are also tried with sequences cut
 * in two.
 */
#include "terminal/marks.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "terminal/registry.hpp"

namespace zelk_shell::terminal {
namespace {

std::vector<ParsedMark> marks_of(std::string_view bytes) {
  zelk_term_core::Scanner scanner;
  MarkParser parser;
  scanner.feed(parser, bytes);
  return parser.take_marks();
}

// Kept as strings to be joined with +, since a hex escape takes in every hex digit after it: in
// one literal, \x07 followed by "echo" would be read as \x07e.
const std::string A = "\x1b]133;A\x07", B = "\x1b]133;B\x07", C = "\x1b]133;C\x07";

TEST(MarkParser, ShellSequencesGiveMarksTextAndExitStatus) {
  struct Case {
    std::string name, bytes;
    // Each expected mark is the command text, the exit status and the kind, where {} stands for
    // none.
    std::vector<ParsedMark> expected;
  };
  using K = MarkKind;
  // The text between B and C is given at the start of the command and again at its end. A status
  // that is absent, not a number or beyond a 32-bit int (2147483648) becomes 0, while -1 is kept.
  // The text is what the line finally showed: "abcd" with the cursor moved back 3 stands on b, the
  // delete gives "acd", X overwrites c, the insert opens a gap and Y fills it, giving "aXYd".
  const std::vector<Case> cases = {
      {"a command", A + "user@host$ " + B + "ls -la" + C + "out\r\n" + "\x1b]133;D;0\x07",
       {{{}, {}, K::prompt_start}, {"ls -la", {}, K::command_start}, {"ls -la", 0, K::command_end}}},
      {"exit status 127 ended by ST", A + B + "nope" + C + "\x1b]133;D;127\x1b\\",
       {{{}, {}, K::prompt_start}, {"nope", {}, K::command_start}, {"nope", 127, K::command_end}}},
      {"no status", B + "x" + C + "\x1b]133;D\x07", {{"x", {}, K::command_start}, {"x", 0, K::command_end}}},
      {"D= form", B + "x" + C + "\x1b]133;D=3\x07", {{"x", {}, K::command_start}, {"x", 3, K::command_end}}},
      {"letters give 0", B + "x" + C + "\x1b]133;D;abc\x07", {{"x", {}, K::command_start}, {"x", 0, K::command_end}}},
      {"negative", B + "x" + C + "\x1b]133;D;-1\x07", {{"x", {}, K::command_start}, {"x", -1, K::command_end}}},
      {"out of range gives 0", B + "x" + C + "\x1b]133;D;2147483648\x07",
       {{"x", {}, K::command_start}, {"x", 0, K::command_end}}},
      {"spaces only: no text", A + B + "   " + C + "\x1b]133;D;0\x07",
       {{{}, {}, K::prompt_start}, {{}, {}, K::command_start}, {{}, 0, K::command_end}}},
      {"other OSC numbers and one-part commands are ignored", "\x1b]1337;A\x07\x1b]133\x07\x1b]133;\x07", {}},
      {"prompt text is never command text", "junk" + A + "prompt> " + B + " echo hi " + C,
       {{{}, {}, K::prompt_start}, {"echo hi", {}, K::command_start}}},
      {"line feeds and colours stay out of the text", B + "ab\x1b[31mc\r\n" + C, {{"abc", {}, K::command_start}}},
      // zsh redraws its first echoed character; bash erases with BS and EL.
      {"a redrawn first character", B + "l\x08ls -la" + C, {{"ls -la", {}, K::command_start}}},
      {"an edited line as it finally stood", B + "echo XX\x08\x1b[K\x08\x1b[KER" + C, {{"echo ER", {}, K::command_start}}},
      {"cursor moves, deletes and inserts", B + "abcd\x1b[3D\x1b[PX\x1b[@Y" + C, {{"aXYd", {}, K::command_start}}},
      {"text after D is not kept", B + "one" + C + "\x1b]133;D;0\x07" + "two" + C,
       {{"one", {}, K::command_start}, {"one", 0, K::command_end}, {{}, {}, K::command_start}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(marks_of(c.bytes), c.expected) << c.name;
    // Split at every byte into two batches of one parser.
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      // Scanner and parser both live across the cut, because either may hold a half-read sequence
      // or a half-typed command.
      zelk_term_core::Scanner scanner;
      MarkParser parser;
      scanner.feed(parser, std::string_view(c.bytes).substr(0, cut));
      // This must empty the parser's list as well as return it; otherwise marks from before the
      // cut would appear twice in got.
      auto got = parser.take_marks();
      scanner.feed(parser, std::string_view(c.bytes).substr(cut));
      auto rest = parser.take_marks();
      got.insert(got.end(), rest.begin(), rest.end());
      EXPECT_EQ(got, c.expected) << c.name << " cut at " << cut;
    }
  }
}

// Records events in the order they are sent. The test reads them right after pump_plain with no
// wait, so it relies on their being sent before that call returns.
class Events final : public zelk_agents::EventSink {
 public:
  bool emit(const std::string& event, const zelk::Json& payload) override {
    std::lock_guard lock(mutex);
    sent.emplace_back(event, payload);
    return true;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, zelk::Json>> sent;
};

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(PumpPlain, SendsOutputKeepsReplayNumbersMarksAndRecordsFinishedCommands) {
  PtyRegistry registry;
  auto events = std::make_shared<Events>();
  PumpState pump;
  pump.id = "t1";
  pump.events = events;
  pump.replay = registry.replay;
  pump.recent = registry.recent;
  pump.last_output_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t clock = 1000;
  // Captures clock by reference, so assigning to it between batches moves the pump's time.
  pump.now_ms = [&] { return clock; };

  const std::string run = A + "$ " + B + "make" + C + "\x1b]133;D;2\x07" + A + "$ " + B + "  " + C + "\x1b]133;D;0\x07";
  // The OSC that ends the first command is split across the two batches.
  const std::size_t cut = run.find("133;D;2") + 3;
  pump_plain(pump, bytes(run.substr(0, cut)));
  clock = 2000;
  pump_plain(pump, bytes(run.substr(cut)));

  // The replay holds the raw bytes, marks included, joined across the batches.
  EXPECT_EQ(registry.replay_bytes("t1"), bytes(run));
  EXPECT_EQ(pump.last_output_ms->load(), 2000u);
  std::vector<std::string> seen;
  for (auto& [name, payload] : events->sent) {
    if (name == "pty-command:t1") seen.push_back(zelk::json::dump(payload));
  }
  // Numbering runs on through both batches and counts the blank command too. The payload carries
  // no command text.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"({"kind":"prompt_start","exit_code":null,"seq":1})",
                      R"({"kind":"command_start","exit_code":null,"seq":2})",
                      R"({"kind":"command_end","exit_code":2,"seq":3})",
                      R"({"kind":"prompt_start","exit_code":null,"seq":4})",
                      R"({"kind":"command_start","exit_code":null,"seq":5})",
                      R"({"kind":"command_end","exit_code":0,"seq":6})",
                  }));
  // A batch's output is sent ahead of the marks found in it.
  ASSERT_EQ(events->sent.front().first, "pty:t1");
  EXPECT_EQ(events->sent.front().second, bytes_json(bytes(run.substr(0, cut))));
  // The empty command line is not a recent command.
  EXPECT_EQ(registry.recent_commands_for("t1"), (std::vector<RecentCommand>{{"make", 2, 2000}}));
  EXPECT_EQ(zelk::json::dump(to_json(registry.recent_commands_for("t1")[0])), R"({"text":"make","exit_code":2,"ts_ms":2000})");
}

TEST(PumpPlain, ReplayKeepsTheNewest4MiBAndRecentTheNewest50) {
  PtyRegistry registry;
  PumpState pump;
  // events, last_output_ms and now_ms stay unset here, so the pump has to work without them.
  pump.id = "t";
  pump.replay = registry.replay;
  pump.recent = registry.recent;
  std::vector<std::uint8_t> chunk(1024 * 1024);
  // Five chunks of 1 MiB, filled with a to e, overrun the 4 MiB cap by one: the a chunk drops out
  // and the replay runs from b to e.
  for (int i = 0; i < 5; ++i) {
    std::fill(chunk.begin(), chunk.end(), static_cast<std::uint8_t>('a' + i));
    pump_plain(pump, chunk);
  }
  auto replay = registry.replay_bytes("t");
  ASSERT_EQ(replay.size(), kReplayCap);
  EXPECT_EQ(replay.front(), 'b');
  EXPECT_EQ(replay.back(), 'e');
  // With 51 commands against a cap of 50, only cmd1 is pushed out.
  for (int i = 1; i <= 51; ++i) pump_plain(pump, bytes(B + "cmd" + std::to_string(i) + C + "\x1b]133;D;0\x07"));
  auto recent = registry.recent_commands_for("t");
  ASSERT_EQ(recent.size(), kRecentCap);
  EXPECT_EQ(recent.front().text, "cmd2");
  EXPECT_EQ(recent.back().text, "cmd51");
  // Forgetting drops both; the next batch starts afresh.
  registry.forget("t");
  EXPECT_TRUE(registry.replay_bytes("t").empty());
  EXPECT_TRUE(registry.recent_commands_for("t").empty());
  pump_plain(pump, bytes("x"));
  EXPECT_EQ(registry.replay_bytes("t"), bytes("x"));
  // An id that was never seen must be accepted quietly.
  registry.forget("unknown");
}

}  // namespace
}  // namespace zelk_shell::terminal
