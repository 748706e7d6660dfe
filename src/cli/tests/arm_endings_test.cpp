// The endings the arms share: a body's result turned into the arm's exit, and the
// reader errors of a command with subcommands.

#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "cli/app.hpp"

using namespace zelk;
using app::Exit;

namespace {

// Holds the exit a test expects; expect() checks path, code and message separately, so one
// mismatch still lets the other two be reported.
struct Want {
  Exit::Path path;
  int code;
  std::string message;
};

void expect(const Exit& e, const Want& w) {
  EXPECT_EQ(e.path(), w.path);
  EXPECT_EQ(e.code(), w.code);
  EXPECT_EQ(e.message(), w.message);
}

}  // namespace

TEST(ArmEndings, BodyResultsBecomeTheirExit) {
  const Result<void> ok;
  const Result<void> failed = fail("no repository here");
  const Result<std::size_t> counted = 7;
  // Builds the error straight from a std::string instead of through fail(), so the last check of
  // this test covers that form of failure too.
  const Result<void> text_failed = std::unexpected(std::string("no signing key"));

  expect(Exit::error_or_success(ok), {Exit::Path::Success, 0, ""});
  // The 7 is dropped: a counted success still exits with code 0, unlike error_or_status, where the
  // int becomes the exit code, as 3 does below.
  expect(Exit::error_or_success(counted), {Exit::Path::Success, 0, ""});
  expect(Exit::error_or_success(failed), {Exit::Path::ErrorExit, 1, "no repository here"});

  // The path stays StatusIfNonZero even for 0; only the code tells the two statuses apart.
  expect(Exit::error_or_status(Result<int>(0)), {Exit::Path::StatusIfNonZero, 0, ""});
  expect(Exit::error_or_status(Result<int>(3)), {Exit::Path::StatusIfNonZero, 3, ""});
  expect(Exit::error_or_status(Result<int>(fail("bad seal"))), {Exit::Path::ErrorExit, 1, "bad seal"});

  expect(Exit::cross_stdout_or_success(ok), {Exit::Path::Success, 0, ""});
  expect(Exit::cross_stdout_or_success(failed), {Exit::Path::CrossStdout, 1, "no repository here"});
  expect(Exit::cross_stdout_or_success(Result<void>{}), {Exit::Path::Success, 0, ""});
  expect(Exit::cross_stdout_or_success(text_failed), {Exit::Path::CrossStdout, 1, "no signing key"});
}

TEST(ArmEndings, SubcommandReaderErrorsKeepTheParsersWords) {
  EXPECT_EQ(app::no_subcommand().error().message, "a subcommand is required but one was not provided");
  EXPECT_EQ(app::unrecognized_subcommand("frob").error().message, "the subcommand 'frob' wasn't recognized");
}

TEST(ArmEndings, StyledWrapsOnlyWhenColourIsAllowed) {
  EXPECT_EQ(app::styled(false, "\x1b[36m", "zelk"), "zelk");
  // With colour on, the reset sequence follows the text, so the style does not run on into later
  // output.
  EXPECT_EQ(app::styled(true, "\x1b[36m", "zelk"), "\x1b[36mzelk\x1b[0m");
  EXPECT_EQ(app::cross_line("gone", true), "\x1b[1m\x1b[31m✗\x1b[0m gone\n");
}
