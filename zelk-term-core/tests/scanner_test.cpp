/*
 * Runs byte strings through Scanner and compares the callbacks it makes, which Recorder turns into
 * lines of text, with the lines expected. Each row of the case table is scanned whole, then in two
 * pieces cut at every inner position, then one byte at a time, so a sequence must give the same
 * log wherever a read ends. Two more tests go past the scanner's limits with an overlong OSC
 * string and too many CSI parameters.
 */
#include "zelk_term_core/scanner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelk/json.hpp"

namespace zelk_term_core {
namespace {

// Writes every callback as one line of text, so runs can be compared whole.
class Recorder final : public Performer {
 public:
  void print(char32_t c) override {
    // Neighbouring characters share one line, so a then b logs "print ab"; another callback in
    // between makes the next character start a new line.
    if (!log.empty() && log.back().starts_with("print ")) {
      log.back() += encode(c);
    } else {
      log.push_back("print " + encode(c));
    }
  }
  void execute(std::uint8_t b) override { log.push_back("exec " + std::to_string(b)); }
  void csi_dispatch(std::span<const std::uint16_t> params, std::string_view inter, bool ignored, char final) override {
    // Intermediates stand before the bracket and the final byte after it: \x1b[?1049h is logged as
    // "csi ?[1049]h".
    std::string line = "csi " + std::string(inter) + "[";
    for (std::size_t i = 0; i < params.size(); ++i) line += (i ? "," : "") + std::to_string(params[i]);
    line += "]" + std::string(1, final) + (ignored ? " ignored" : "");
    log.push_back(line);
  }
  void esc_dispatch(std::string_view inter, bool, std::uint8_t final) override {
    log.push_back("esc " + std::string(inter) + static_cast<char>(final));
  }
  void osc_dispatch(std::span<const std::string_view> params, bool bell) override {
    // The terminator is logged too, so a case can tell BEL from ST.
    std::string line = bell ? "osc(bel)" : "osc(st)";
    for (auto p : params) line += " <" + std::string(p) + ">";
    log.push_back(line);
  }
  static std::string encode(char32_t c) {
    std::string out;
    zelk::json::append_utf8(out, c);
    return out;
  }
  std::vector<std::string> log;
};

std::vector<std::string> scan(std::string_view bytes) {
  Recorder r;
  Scanner s;
  s.feed(r, bytes);
  return r.log;
}

struct Case {
  std::string name;
  std::string bytes;
  std::vector<std::string> expected;
};

const std::vector<Case>& cases() {
  // Literals such as "\x1b" "7" are split because a hex escape swallows every hex digit after it.
  // The rows pin down edge cases: an empty parameter reads as 0, a huge one stops at 65535, ST
  // also logs its own "esc \" line, and a UTF-8 sequence still open at the end logs nothing.
  static const std::vector<Case> all = {
      {"text and controls", "ab\r\nc", {"print ab", "exec 13", "exec 10", "print c"}},
      {"csi with params", "\x1b[1;31mX", {"csi [1,31]m", "print X"}},
      {"csi empty params", "\x1b[;5H", {"csi [0,5]H"}},
      {"csi no params", "\x1b[K", {"csi []K"}},
      {"private csi", "\x1b[?1049h", {"csi ?[1049]h"}},
      {"csi param saturates", "\x1b[99999999A", {"csi [65535]A"}},
      {"esc dispatch", "\x1b" "7\x1b(B", {"esc 7", "esc (B"}},
      {"osc by bell", "\x1b]133;A\x07", {"osc(bel) <133> <A>"}},
      {"osc by st", "\x1b]133;D;1\x1b\\", {"osc(st) <133> <D> <1>", "esc \\"}},
      {"osc title with utf8", "\x1b]0;h\xc3\xa9\x07", {"osc(bel) <0> <h\xc3\xa9>"}},
      {"utf8 text", "\xe2\x94\x80\xf0\x9f\x98\x80", {"print \xe2\x94\x80\xf0\x9f\x98\x80"}},
      {"bad utf8 becomes replacement", "a\xff" "b\xc3", {"print a\xef\xbf\xbd" "b"}},
      {"cut utf8 before escape", "\xc3\x1b[m", {"print \xef\xbf\xbd", "csi []m"}},
      {"cancel aborts csi", "\x1b[12\x18x", {"exec 24", "print x"}},
      {"dcs skipped", "\x1bPq#0;2;0;0;0\x1b\\z", {"esc \\", "print z"}},
      {"control inside csi", "\x1b[2\nJ", {"exec 10", "csi [2]J"}},
  };
  return all;
}

TEST(Scanner, SequencesFromATableWholeAndSplitAtEveryByte) {
  for (const Case& c : cases()) {
    EXPECT_EQ(scan(c.bytes), c.expected) << c.name;
    // The same bytes in two reads, split at every position, one byte at a time.
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      // A fresh recorder and scanner for each cut, so no state leaks from one split into the next.
      Recorder r;
      Scanner s;
      s.feed(r, std::string_view(c.bytes).substr(0, cut));
      s.feed(r, std::string_view(c.bytes).substr(cut));
      EXPECT_EQ(r.log, c.expected) << c.name << " cut at " << cut;
    }
    Recorder r;
    Scanner s;
    for (char ch : c.bytes) s.advance(r, static_cast<std::uint8_t>(ch));
    EXPECT_EQ(r.log, c.expected) << c.name << " byte by byte";
  }
}

TEST(Scanner, AnOverlongOperatingSystemCommandKeepsItsFirstKilobyteAndEndsInPlace) {
  std::string body = "133;" + std::string(5000, 'x');
  auto log = scan("\x1b]" + body + "\x07" + "after");
  ASSERT_EQ(log.size(), 2u);
  // The first parameter and its separator, "133;", take four bytes of the buffer, which leaves
  // kOscBuffer - 4 for the x's.
  std::string kept = "osc(bel) <133> <" + std::string(Scanner::kOscBuffer - 4, 'x') + ">";
  EXPECT_EQ(log[0], kept);
  EXPECT_EQ(log[1], "print after");
}

TEST(Scanner, TooManyParametersMarkTheSequenceIgnored) {
  std::string many = "\x1b[";
  for (int i = 0; i < 40; ++i) many += "1;";
  many += "m";
  auto log = scan(many);
  ASSERT_EQ(log.size(), 1u);
  // Only the flag is checked, not which of the parameters were kept.
  EXPECT_TRUE(log[0].ends_with(" ignored")) << log[0];
}

}  // namespace
}  // namespace zelk_term_core
