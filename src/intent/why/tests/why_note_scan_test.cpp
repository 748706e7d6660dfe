// The vector check of a note against the one that reads a byte at a time:
// for every input, from every point a piece may start at, both must give the
// same piece. The inputs put each kind of byte (quotes, backslashes, escapes,
// characters past ASCII, control characters, brackets, numbers) at every
// offset of a 64-byte block and across the edge between two.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "intent/why/note_scan.hpp"

namespace zelk::why::note_scan {
namespace {

constexpr Piece::Start kStarts[] = {Piece::Start::document, Piece::Start::after_comma, Piece::Start::after_brace,
                                    Piece::Start::after_bracket};

std::string describe(const Piece& p) {
  if (!p.sound) return "not sound";
  std::string s = "sound";
  s += p.ends_after_value ? " after-value" : "";
  s += " deepest=" + std::to_string(p.deepest) + " open=" + std::string(p.open.begin(), p.open.end()) + " demands=";
  for (const Piece::Demand& d : p.demands) s += std::string(d.pop ? "pop" : "in") + d.kind + " ";
  s += "members=";
  for (const Piece::Member& m : p.members) {
    s += std::to_string(m.which) + "@" + std::to_string(m.depth);
    if (m.text) s += ":" + std::to_string(m.text->first) + "+" + std::to_string(m.text->second);
    s += " ";
  }
  return s;
}

// Whether the vector check gave what the byte check gives, over `text` from
// each start; the first start where they differ is reported.
::testing::AssertionResult same_pieces(const std::string& text) {
  for (const Piece::Start start : kStarts) {
    const Piece bytes = scan_bytes(text.data(), text.data() + text.size(), start);
    const auto vector = scan_vector(text.data(), text.data() + text.size(), start);
    if (!vector) return ::testing::AssertionSuccess();
    const std::string want = describe(bytes), got = describe(*vector);
    if (want != got) {
      return ::testing::AssertionFailure() << "start " << static_cast<int>(start) << " of " << ::testing::PrintToString(text)
                                           << ": bytes " << want << ", vector " << got;
    }
  }
  return ::testing::AssertionSuccess();
}

std::string repeated(const std::string& part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

bool has_vector() { return scan_vector("", "", Piece::Start::document).has_value(); }

TEST(WhyNoteScan, SmallTextsGiveTheSamePiece) {
  if (!has_vector()) GTEST_SKIP() << "no vector instructions here";
  const std::vector<std::string> texts = {
      "",
      "  \n\t\r ",
      "{}",
      "{\"id\": \"a\"}",
      "{\"checkpoint_id\": \"c\", \"id\": \"a\", \"id\": \"b\"}",
      "{\"id\": 5}",
      "{\"checkpoint_id\": null, \"id\": [1, {\"id\": \"in\"}]}",
      "{\"id\": {\"id\": \"x\"}}",
      "{\"id\": \"a\\\"b\"}",
      "{\"i\\u0064\": \"a\"}",
      "{\"k\": \"a\\\\\", \"id\": \"z\"}",
      "{\"k\": \"\\\\\\\"\\\\\"}",
      "{\"k\": \"\\u00e9\\ud800\"}",
      "{\"k\": \"\\uD83D\\uDE00\"}",
      "{\"k\": \"\\uzzzz\"}",
      "{\"k\": \"\\u12\"}",
      "{\"k\": \"\\x\"}",
      "{\"k\": \"\\",
      "{\"k\": \"\\\"",
      "{\"k\": \"open",
      "{\"k\": \"a\nb\"}",
      "{\"k\": \"a\tb\"}",
      "{\"k\": \"\x7f\"}",
      std::string("{\"k\": \"a\0b\"}", 12),
      std::string("{\"k\": 1\0}", 9),
      "{\"k\": \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}",
      "{\"k\": \"\xc3\"}",
      "{\"k\": \"\xed\xa0\x80\"}",
      "{\"k\": \"\xc0\xaf\"}",
      "{\"k\": \"\xf4\x90\x80\x80\"}",
      "{\"k\": \xc3\xa9}",
      "{\"k\": 1e5}",
      "{\"k\": 1E5}",
      "{\"k\": -0.5, \"l\": 012}",
      "{\"k\": -, \"l\": 1.}",
      "{\"k\": 1.5.5}",
      "{\"k\": tru}",
      "{\"k\": truex}",
      "{\"k\": true1}",
      "{\"k\": nul}",
      "{\"k\": fals}",
      "{\"k\": falsee}",
      "{\"k\": [false",
      "{\"k\": [true",
      "{\"k\": false , \"l\": null}",
      "{\"k\": 1\"x\"}",
      "{\"k\":\"a\"\"b\"}",
      "{\"k\" \"a\"}",
      "{\"k\"::1}",
      "{,}",
      "{\"a\":1,}",
      "[1]",
      "{\"a\":[1,2,]}",
      "{\"a\":[1 2]}",
      "{\"a\":[}",
      "{\"a\":{]}",
      "{\"a\":1}}",
      "{\"a\":1} {",
      "{\"a\":1} x",
      "{\"a\":1}\\",
      "\"a\": 1}, \"b\": [",
      "\"a\", 1], \"id\": \"q\"}",
      "1, 2]}, \"id\": \"late\"}",
      "\"id\": \"x\", \"k\": {\"id\": \"y\"}\n}",
      "], \"id\": 3}",
      "\"s\"",
      "\"s\":",
      "\"s\\\"\": 1}",
      "\"s\\n\", 2]",
      "\"s\"\\",
      "x",
      "\xef\xbb\xbf{}",
      std::string(70, '[') + std::string(70, ']'),
      "{\"a\":" + std::string(63, '[') + std::string(63, ']') + "}",
      "{\"a\":" + std::string(64, '[') + std::string(64, ']') + "}",
      "{\"n\": 1" + std::string(299, '0') + "}",
      "{\"n\": 1" + std::string(300, '0') + "}",
      "{\"n\": 1" + std::string(301, '0') + "}",
      // Past the 4096 bytes classified at a time, and strings, escapes and
      // characters past ASCII standing across that edge.
      "{\"k\": [" + repeated("1,", 3000) + "1]}",
      "{\"k\": [" + repeated("1,", 2041) + "\"a\\\"b\\u00e9\xc3\xa9" "c\"]}",
      "{\"k\": [" + repeated("1,", 2043) + "\"a\\\"b\\u00e9\xc3\xa9" "c\"]}",
      "{\"k\": [" + repeated("1,", 2045) + "\"a\x01" "b\"]}",
  };
  for (const std::string& text : texts) {
    EXPECT_TRUE(same_pieces(text));
  }
  // The table holds pieces both checks take, with what each found.
  const std::string sound = "{\"checkpoint_id\": \"c\", \"id\": \"a\", \"id\": \"b\"}";
  const Piece p = scan_vector(sound.data(), sound.data() + sound.size(), Piece::Start::document).value();
  ASSERT_TRUE(p.sound);
  EXPECT_EQ(p.members.size(), 3u);
}

// Each fragment put at every offset across two blocks, after a prefix that
// opens an object, and followed by the rest of a sound note.
TEST(WhyNoteScan, EachKindOfByteAtEveryOffsetGivesTheSamePiece) {
  if (!has_vector()) GTEST_SKIP() << "no vector instructions here";
  const std::vector<std::string> fragments = {
      "\"id\": \"a\"",
      "\"checkpoint_id\": \"c\"",
      "\"k\": \"a\\\"b\"",
      "\"k\": \"\\\\\"",
      "\"k\": \"\\\\\\\\\\\"\"",
      "\"k\": \"\\u0041\\n\\/\"",
      "\"k\": \"\\ud800\"",
      "\"k\": \"\\q\"",
      "\"k\": \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
      "\"k\": \"\xe2\x82\"",
      "\"k\": \"\x80\"",
      "\"k\": \"a\x01\"",
      "\"k\": \"a\x1f\"",
      "\"k\": \"\t\"",
      "\"k\": 12.5",
      "\"k\": 1e3",
      "\"k\": true",
      "\"k\": [null, false, {}]",
      "\"k\": \"\"",
      "\"k\":\"\"\"\"",
      "\"\\\"\": 1",
      "\"k\": 1\\",
  };
  const std::string rest = ",\n  \"tail\": [1, \"x\"]\n}\n";
  for (const std::string& fragment : fragments) {
    for (std::size_t offset = 0; offset < 140; ++offset) {
      const std::string indent = offset < 2 ? std::string() : std::string(offset - 2, ' ');
      const std::string text = offset < 2 ? std::string(offset == 0 ? "{" : "{ ") + fragment + rest
                                          : "{\n" + indent + fragment + rest;
      ASSERT_TRUE(same_pieces(text)) << "fragment " << ::testing::PrintToString(fragment) << " at " << offset;
      // And cut short at each end through the fragment.
      if (offset == 61 || offset == 63) {
        for (std::size_t cut = 1; cut < text.size(); ++cut) {
          ASSERT_TRUE(same_pieces(text.substr(0, cut)));
        }
      }
    }
  }
}

// Every byte past ASCII as the first of a character, followed by each edge of
// the ranges a second byte may take, then continuations, placed so that the
// character straddles the edge between two blocks at each of its bytes.
TEST(WhyNoteScan, EveryLeadByteBeforeEachRangeOfTheNextGivesTheSamePiece) {
  if (!has_vector()) GTEST_SKIP() << "no vector instructions here";
  const unsigned char seconds[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  const unsigned char lasts[] = {0x80, 0xBF, 0x41};
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    for (const unsigned char second : seconds) {
      for (const unsigned char last : lasts) {
        const std::string character{static_cast<char>(lead), static_cast<char>(second), static_cast<char>(last),
                                    static_cast<char>(last)};
        for (std::size_t before = 55; before <= 63; ++before) {
          const std::string text = "{\"k\": \"" + std::string(before - 7, 'a') + character + "\"}";
          ASSERT_TRUE(same_pieces(text)) << "lead " << lead << " second " << unsigned(second);
        }
      }
    }
  }
}

// Sound notes with bytes changed at random, from a fixed seed: most changes
// make them unsound in one way or another, which both checks must tell alike.
TEST(WhyNoteScan, ChangedNotesGiveTheSamePiece) {
  if (!has_vector()) GTEST_SKIP() << "no vector instructions here";
  std::string note = "{\n  \"id\": \"cf53\",\n  \"nodes\": [\n";
  for (int i = 0; i < 6; ++i) {
    note += std::string("    {\n      \"name\": \"n\\\"") + char('a' + i) +
            "\xc3\xa9\",\n      \"line\": " + std::to_string(i * 37) +
            ",\n      \"ratio\": -1.25,\n      \"flags\": [true, false, null],\n      \"checkpoint_id\": \"x\"\n    }" +
            (i < 5 ? ",\n" : "\n");
  }
  note += "  ],\n  \"checkpoint_id\": \"last\"\n}\n";
  ASSERT_TRUE(scan_bytes(note.data(), note.data() + note.size(), Piece::Start::document).sound);
  const std::string alphabet = std::string("\"\\{}[],: \n\t\rx0e-.u/\x7f\xc3\xa9\x80\xff", 24) + std::string(1, '\0');
  std::mt19937 random(20261229);
  for (int round = 0; round < 4000; ++round) {
    std::string text = note;
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int k = 0; k < changes; ++k) {
      const std::size_t at = random() % text.size();
      const char byte = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0: text[at] = byte; break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
        default: text.erase(at, 1); break;
      }
    }
    ASSERT_TRUE(same_pieces(text)) << "round " << round;
    // A piece from a line feed on, as a note is cut.
    const std::size_t lf = text.find('\n', random() % text.size());
    if (lf != std::string::npos) {
      ASSERT_TRUE(same_pieces(text.substr(lf + 1))) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace zelk::why::note_scan
