// The exact lines of the radar's two terminal views, colour off.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "awareness/radar_cmd/radar_cmd.hpp"

namespace {

using zelk::radar::Collision;
using zelk::radar::Event;
using zelk::radar::Kind;
using zelk::radar::Severity;
namespace rc = zelk::radar_cmd;

// A fixed clock keeps every expected age exact. It is also larger than the oldest age tested,
// 86'400'000 * 1000 ms or 1000 days, so `kNow - c.age` stays above zero in unsigned arithmetic.
constexpr std::uint64_t kNow = 200'000'000'000;
const rc::ViewHeader kHead{"acme/shop", "main"};

// The dash takes several bytes in UTF-8, so it is appended as a string 58 times; a
// `std::string(58, ch)` fill could not hold it.
std::string rule() {
  std::string s = "  ";
  for (int i = 0; i < 58; ++i) s += "─";
  return s + "\n";
}

// The braces fill only the two streams of `Io`, which leaves both colour flags at their false
// default. Text written to `err` is not part of the answer.
std::string feed(const std::vector<Event>& events, const std::optional<std::string>& focus, std::size_t n) {
  std::ostringstream out, err;
  rc::print_feed(events, focus, n, kHead, kNow, {out, err});
  return out.str();
}

std::string conflicts(const std::vector<Collision>& list) {
  std::ostringstream out, err;
  rc::print_conflicts(list, kHead, kNow, {out, err});
  return out.str();
}

TEST(RadarRender, AgeAndPadFollowTheirBoundaries) {
  struct Case {
    std::uint64_t age;
    const char* text;
  };
  // The ages sit in pairs on both sides of a unit change and show that ages are cut, not rounded:
  // 59'999 ms is still 59s and 60'000 ms is 1m. Days are the largest unit, so 1000 days stay
  // 1000d.
  for (const Case c : {Case{0, "0s"}, Case{59'999, "59s"}, Case{60'000, "1m"}, Case{3'599'999, "59m"},
                       Case{3'600'000, "1h"}, Case{86'399'999, "23h"}, Case{86'400'000, "1d"},
                       Case{86'400'000ULL * 1000, "1000d"}})
    EXPECT_EQ(rc::age_text(kNow, kNow - c.age), c.text) << c.age;
  // A plain unsigned subtraction would wrap to a huge age here, so a time ahead of the clock has
  // to be caught first.
  EXPECT_EQ(rc::age_text(kNow, kNow + 5000), "0s");
  // This is 9 characters but 11 bytes: counting characters adds three spaces, counting bytes would
  // add one.
  EXPECT_EQ(rc::pad("▶ started", 12), "▶ started   ");  // characters, not bytes
  EXPECT_EQ(rc::pad("✕ abandoned", 12), "✕ abandoned ");
  EXPECT_EQ(rc::pad("1000d", 4), "1000d");
}

TEST(RadarRender, EmptyFeedHasNoCollisionFooter) {
  // Three collisions are passed in, yet the empty feed prints only its hint and no footer.
  EXPECT_EQ(feed({}, std::nullopt, 3),
            "\n  📡 Team Radar   acme/shop @main\n" + rule() + "  no awareness events yet — try `zelk radar emit`\n\n");
}

TEST(RadarRender, FeedRowsAndFooter) {
  Event a;
  a.actor = "claude";
  a.is_agent = true;
  a.kind = Kind::Started;
  a.ts = kNow - 60'000;
  a.symbol = "login";
  a.file = "src/auth.rs";
  a.intent = "tighten checks";
  a.impact = "affects auth";
  a.sig = "c2ln";
  a.key_id = "k1";
  Event b;
  b.actor = "ann";
  b.kind = Kind::Committed;
  // 59'900 ms lies just short of a minute and must print as 59s.
  b.ts = kNow - 59'900;
  b.file = "README.md";
  b.sig = "c2ln";  // a signature without a key id prints no line
  Event c;
  c.actor = "bob";
  c.kind = Kind::Editing;
  c.ts = kNow + 1000;
  c.symbol = "main";
  c.key_id = "k2";  // nor a key id without a signature
  // The focus line belongs between the header and the rule, and appears only when a focus is
  // given.
  const std::string head = "\n  📡 Team Radar   acme/shop @main\n  focus src/auth\n" + rule();
  EXPECT_EQ(feed({a, b, c}, std::string("src/auth"), 1),
            head +
                "  1m    ▶ started     agent  claude\n"
                "        login  src/auth.rs\n"
                "        ↳ tighten checks\n"
                "        ⚡ affects auth\n"
                "        🔏 k1\n"
                "  59s   ✔ committed   human  ann\n"
                "        README.md\n"
                "  0s    ✎ editing     human  bob\n"
                "        main\n"
                "\n  ⚠ 1 collision touching your work — zelk radar conflicts\n\n");
  // A count of two switches the footer to the plural noun; without a focus the header goes
  // straight to the rule.
  const std::string two = feed({b}, std::nullopt, 2);
  EXPECT_EQ(two, "\n  📡 Team Radar   acme/shop @main\n" + rule() +
                     "  59s   ✔ committed   human  ann\n        README.md\n"
                     "\n  ⚠ 2 collisions touching your work — zelk radar conflicts\n\n");
  EXPECT_EQ(feed({b}, std::nullopt, 0).find("collision"), std::string::npos);
}

TEST(RadarRender, ConflictRows) {
  EXPECT_EQ(conflicts({}), "\n  🛰  Collisions   acme/shop @main\n" + rule() +
                               "  ✓  clear — no one is working where you are\n"
                               "  (judged against your dirty files + announced symbols)\n\n");
  Collision d;
  d.severity = Severity::Direct;
  d.peer = "claude";
  d.peer_is_agent = true;
  d.reason = "both editing login";
  d.their_intent = "tighten checks";
  d.their_branch = "main";
  // With this flag set the row says "same branch" in place of the branch name; the second
  // collision leaves it unset and prints "on feat/x".
  d.same_branch = true;
  d.age_ms = 120'000;
  Collision p;
  p.severity = Severity::Possible;
  p.peer = "ann";
  p.reason = "calls into auth";
  p.their_branch = "feat/x";
  // The age comes ready-made in the collision, so 5'000 prints as 5s whatever `kNow` is. With no
  // intent set, the "why" line is left out.
  p.age_ms = 5'000;
  EXPECT_EQ(conflicts({d, p}), "\n  🛰  Collisions   acme/shop @main\n" + rule() +
                                   "  ● direct    2m    agent  claude\n"
                                   "        ↳ both editing login\n"
                                   "          why tighten checks\n"
                                   "          same branch\n"
                                   "  ● possible  5s    human  ann\n"
                                   "        ↳ calls into auth\n"
                                   "          on feat/x\n"
                                   "\n");
}

TEST(RadarRender, ColourWrapsPiecesButKeepsTheLayout) {
  Collision l;
  l.severity = Severity::Likely;
  l.peer = "ann";
  l.reason = "r";
  l.their_branch = "b";
  std::ostringstream out, err;
  rc::print_conflicts({l}, kHead, kNow, {out, err, true});
  const std::string s = out.str();
  // The padding to 8 columns sits inside the bold codes, so it is counted on the visible word:
  // "likely" plus two spaces, as wide as "possible".
  EXPECT_NE(s.find("\x1b[33m●\x1b[0m \x1b[1mlikely  \x1b[0m"), std::string::npos) << s;
  EXPECT_NE(s.find("\x1b[34mhuman\x1b[0m  \x1b[1;36mann\x1b[0m"), std::string::npos) << s;
}

}  // namespace
