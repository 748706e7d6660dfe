/*
 * Checks the lookup of a command-line tool by name on PATH and the reading of its version from
 * what it prints. The fixture fills one folder with small scripts and makes it the whole PATH of
 * the context, so tools installed on the machine do not affect the result.
 */
#include "cmd_zelk_fs/cli_detect.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "history/history_support.hpp"

namespace zelk_shell {
namespace {

class CliDetect : public HistoryCommands {
 protected:
  CliDetect() {
    bin = dir.path() / "bin";
    // The version is the first line that is not blank, with its outer blanks cut.
    tool("gizmo", "#!/bin/sh\nprintf '\\n  gizmo 1.2.3  \\nmore\\n'\n");
    tool("broken", "#!/bin/sh\necho broken 1\nexit 2\n");
    tool("stuck", "#!/bin/sh\nsleep 600 & wait\n");
    spit(bin / "plain", "not executable");
    services.context.env["PATH"] = bin.string();
  }
  void tool(const std::string& name, const std::string& script) {
    spit(bin / name, script);
    ::chmod((bin / name).c_str(), 0755);
  }
  Json detect(const std::string& name) { return ok("cli_detect", {{"name", name}}); }
  stdfs::path bin;
};

TEST_F(CliDetect, FindsTheProgramAndItsFirstVersionLine) {
  EXPECT_EQ(detect("gizmo"), Json({{"installed", true}, {"path", (bin / "gizmo").string()}, {"version", "gizmo 1.2.3"}}));
  // Exit code 2 discards the printed text, but the program still counts as installed.
  EXPECT_EQ(detect("broken"), Json({{"installed", true}, {"path", (bin / "broken").string()}, {"version", nullptr}}));
  const Json absent = Json({{"installed", false}, {"path", nullptr}, {"version", nullptr}});
  EXPECT_EQ(detect("nothing-here"), absent);
  EXPECT_EQ(detect("plain"), absent);
  auto stuck = cli_detect::detect(services.context, "stuck", std::chrono::milliseconds(300));
  EXPECT_TRUE(stuck.installed);
  EXPECT_FALSE(stuck.version);
}

// Names that are paths or options are never run.
TEST_F(CliDetect, OnlyBareNamesAreLookedUp) {
  // The script leaves a file named ran beside the bin folder, which shows whether it was started.
  tool("marker", "#!/bin/sh\ntouch \"$(dirname \"$0\")/../ran\"\necho m\n");
  const Json absent = Json({{"installed", false}, {"path", nullptr}, {"version", nullptr}});
  for (const std::string& name : std::vector<std::string>{(bin / "marker").string(), "./bin/marker", "-marker", "", "../bin/marker"})
    EXPECT_EQ(detect(name), absent) << name;
  EXPECT_FALSE(stdfs::exists(dir.path() / "ran"));
  // The bare name does start it, so the missing file above was real evidence.
  EXPECT_EQ(detect("marker")["version"], "m");
  EXPECT_TRUE(stdfs::exists(dir.path() / "ran"));
}

}  // namespace
}  // namespace zelk_shell
