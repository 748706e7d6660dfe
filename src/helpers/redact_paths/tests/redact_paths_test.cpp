// Redaction of home and temporary directories.
#include <gtest/gtest.h>

#include "helpers/redact_paths/redact_paths.hpp"

namespace {

using zelk::redact_paths::redact_local_paths;

// Several rows guard one boundary each. "/home/anabel" is not the home "/home/ana", yet still
// becomes "~" through the general rule for user directories. "/tmpfile" and a "/tmp" followed by a
// space stay, while "/tmp" at the very end of the text is replaced.
TEST(RedactPaths, Table) {
  struct Case {
    // Homes of "/" and "" must act like an unknown home, and a trailing slash must make no
    // difference.
    std::optional<std::string> home;
    std::string text, want;
  } cases[] = {
      {"/home/ana", "/home/ana/src/x.py", "~/src/x.py"},
      {"/home/ana", "/home/anabel/x", "~/x"},
      {"/home/ana", "see /home/ana", "see ~"},
      {"/home/ana/", "/home/ana/src", "~/src"},
      {"/", "/home/ana/x", "~/x"},
      {"", "/home/ana/x", "~/x"},
      {"/srv/me", "x/srv/me/y /srv/mex", "x~/y /srv/mex"},
      {std::nullopt, "/tmp/build.log", "<temp>/build.log"},
      {std::nullopt, "/tmpfile /tmp x", "/tmpfile /tmp x"},
      {std::nullopt, "in /tmp", "in <temp>"},
      {std::nullopt, "/var/folders/ab/xyz123/T/tmp.1/f", "<temp>/tmp.1/f"},
      {std::nullopt, "/var/folders/ab/xyz123/Cleanup/f", "<temp>/Cleanup/f"},
      {std::nullopt, "/var/folders/ab", "<temp>"},
      {std::nullopt, "/private/var/folders/a b/c/T", "<temp>"},
      {std::nullopt, "C:\\Users\\ana\\AppData\\Local\\Temp\\x.txt", "<temp>\\x.txt"},
      {std::nullopt, "C:\\Users\\ana\\Documents", "~\\Documents"},
      {std::nullopt, "C:/Users/ana/AppData/Local/Temp/y", "<temp>/y"},
      {std::nullopt, "/Users//x", "/Users//x"},
      {std::nullopt, "/Users/Ana Maria/doc é", "~/doc é"},
      {"C:\\Users\\ana", "C:\\Users\\ana\\AppData\\Local\\Temp", "<temp>"},
      {std::nullopt, "", ""},
  };
  // The input is printed on failure, since the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(redact_local_paths(c.text, c.home), c.want) << c.text;
}

}  // namespace
