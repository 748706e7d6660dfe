/*
 * Checks the colour decision, the style functions and line reading against a pseudo-terminal,
 * /dev/null and pipes. Two scope objects do the setup: StdoutSwap changes where standard output
 * leads and ColourEnv sets the variables, and both undo it on leaving. The decision depends on the
 * process's own stdout and environment, so these tests change state that the whole process shares.
 */
#include "zelk/term.hpp"
#include "zelk_test/support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace zt = zelk::term;

namespace {

// Sets the three colour variables for one scope and restores them afterwards.
class ColourEnv {
 public:
  ColourEnv(const char* clicolor, const char* force, const char* no_color)
      : clicolor_("CLICOLOR", value(clicolor)),
        force_("CLICOLOR_FORCE", value(force)),
        no_color_("NO_COLOR", value(no_color)) {}

 private:
  // nullptr and "" must stay distinct: nullopt stands for a variable that is unset, an empty
  // string for one set to nothing.
  static std::optional<std::string> value(const char* v) {
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  }
  zelk_test::ScopedEnv clicolor_, force_, no_color_;
};

// Points standard output at a pseudo-terminal (or at /dev/null) for one scope.
class StdoutSwap {
 public:
  explicit StdoutSwap(bool terminal) {
    // Text still buffered belongs to the old stdout, so it is flushed before the descriptor
    // changes; the destructor flushes for the same reason before changing back.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    if (terminal) {
      // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal. The master
      // stays open for the whole scope, as closing it would hang up the side that stdout uses.
      master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
        target_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
      }
    } else {
      target_ = ::open("/dev/null", O_WRONLY);
    }
    // When no target opened, stdout stays as it was and ok() tells the test to skip.
    if (target_ >= 0) ::dup2(target_, STDOUT_FILENO);
  }
  ~StdoutSwap() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    if (target_ >= 0) ::close(target_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return target_ >= 0; }

 private:
  int saved_ = -1, master_ = -1, target_ = -1;
};

}  // namespace

class TermColour : public ::testing::TestWithParam<bool> {};

TEST_P(TermColour, DecisionTable) {
  const bool tty = GetParam();
  struct Case {
    const char* clicolor;
    const char* force;
    const char* no_color;
    bool expected;
  };
  // An expected value of tty marks rows where the variables decide nothing. With
  // CLICOLOR_FORCE="0" alone, the force check does not match, neither other variable is set, and
  // the answer is whether stdout is a terminal.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, tty},
      {nullptr, "1", nullptr, true},
      {nullptr, "yes", nullptr, true},
      {nullptr, "", nullptr, true},  // set to anything but "0"
      {nullptr, "0", nullptr, tty},
      {"0", "1", nullptr, true},
      {nullptr, "1", "1", true},  // forcing wins over NO_COLOR
      {nullptr, nullptr, "1", false},
      {nullptr, nullptr, "", false},  // NO_COLOR counts when set at all
      {nullptr, "0", "1", false},
      {"0", nullptr, nullptr, false},
      {"1", nullptr, nullptr, tty},
  };
  // Decisions are taken while stdout is swapped and checked once it is back,
  // so failure messages stay visible.
  bool swapped = false, saw_terminal = false;
  std::vector<bool> got;
  {
    StdoutSwap swap(tty);
    swapped = swap.ok();
    saw_terminal = zt::stdout_is_terminal();
    for (const Case& c : cases) {
      ColourEnv env(c.clicolor, c.force, c.no_color);
      got.push_back(zt::colour_enabled());
    }
  }
  if (!swapped) GTEST_SKIP() << "no pseudo-terminal available";
  ASSERT_EQ(saw_terminal, tty);
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(got[i], c.expected)
        << "CLICOLOR=" << (c.clicolor ? c.clicolor : "(unset)") << " CLICOLOR_FORCE=" << (c.force ? c.force : "(unset)")
        << " NO_COLOR=" << (c.no_color ? c.no_color : "(unset)") << " terminal=" << tty;
  }
}

INSTANTIATE_TEST_SUITE_P(Term, TermColour, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Terminal" : "NotTerminal"; });

TEST(Term, StylesWrapOnlyWhenEnabled) {
  using Style = std::string (*)(std::string_view);
  const std::pair<Style, const char*> styles[] = {
      {zt::bold, "1"},   {zt::dim, "2"},   {zt::red, "31"},  {zt::green, "32"},
      {zt::yellow, "33"}, {zt::blue, "34"}, {zt::magenta, "35"}, {zt::cyan, "36"},
  };
  {
    // Forced on, so the result does not depend on where the test's output goes.
    ColourEnv env(nullptr, "1", nullptr);
    for (auto [style, code] : styles) {
      EXPECT_EQ(style("hi"), std::string("\x1b[") + code + "mhi\x1b[0m");
    }
  }
  {
    ColourEnv env(nullptr, nullptr, "1");
    for (auto [style, code] : styles) EXPECT_EQ(style("hi"), "hi") << code;
  }
}

// A line read from a pipe: up to the line feed, its carriage return dropped,
// what passes the cap counted but not kept, and the end of input said.
TEST(TermReadLine, LinesFromAPipe) {
  struct Case {
    std::string input;
    std::size_t cap;
    std::string text;
    bool ended, overlong;
  };
  const Case cases[] = {
      {"yes\nrest", 64, "yes", false, false},
      {"crlf\r\n", 64, "crlf", false, false},
      {"no line feed", 64, "no line feed", true, false},
      {"", 64, "", true, false},
      {"abcdef\n", 3, "abc", false, true},
  };
  for (const Case& c : cases) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // Each input fits the pipe's buffer, so writing before anyone reads does not block. Closing
    // the write end then lets the reader see the end of input.
    ASSERT_EQ(::write(p[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
    ::close(p[1]);
    // hidden is true, yet tcgetattr fails on a pipe, so no echo is changed and no line feed is
    // written. For "abcdef" with a cap of 3, abc is kept, and d, e and f only set overlong.
    const zelk::term::TypedLine got = zelk::term::read_line(p[0], true, c.cap);
    ::close(p[0]);
    EXPECT_EQ(got.text, c.text) << c.input;
    EXPECT_EQ(got.ended, c.ended) << c.input;
    EXPECT_EQ(got.overlong, c.overlong) << c.input;
  }
}
