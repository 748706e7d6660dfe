// A file's outline: the program's lines when it gives some, else the scan of
// the file, and never a file outside the repository.

#include "cmd_zelk_fs/outline.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "history/history_support.hpp"
#include "zelk_cli/zelk_program.hpp"

namespace zelk_shell {
namespace {

// Puts a shell script in the place of the zelk program and asks for outlines of files in a small
// repository folder. Each test chooses the script's output and exit status, which decides whether
// its lines or the scan of the file supply the answer. The script also records its arguments, so a
// test can tell what it was given or that it never ran.
class Outline : public HistoryCommands {
 protected:
  Outline() {
    stub = dir.path() / "bin" / "zelk";
    answer("", 1);
    services.context.env["ZELK_BIN"] = stub.string();
    // Drops any program path found earlier, so that the one just set is looked up. The destructor
    // does the same, or a later test could be left with a path into this test's folder.
    zelk_cli::forget_resolved_zelk();
    stdfs::create_directories(repo());
  }
  ~Outline() override { zelk_cli::forget_resolved_zelk(); }
  void answer(const std::string& out, int status) {
    // The output is used as a printf format within single quotes, so callers write "\\n" for a
    // line break and must avoid percent signs and quotes.
    spit(stub, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\nprintf '" + out + "'\nexit " +
                   std::to_string(status) + "\n");
    ::chmod(stub.c_str(), 0755);
  }
  stdfs::path repo() const { return dir.path() / "repo"; }
  Json outline(const std::string& file) {
    return ok("zelk_semantic_outline", {{"repoRoot", repo().string()}, {"file", file}});
  }
  stdfs::path stub;
};

TEST_F(Outline, TheProgramsLinesComeFirstAndThePathFollowsTheMarker) {
  spit(repo() / "a.rs", "fn scanned() {}\n");
  // Spaces around the parts are trimmed, a line number that does not parse becomes 0, and a line
  // without colons is dropped.
  answer("fn : main : 3\\nclass:Widget:x:y\\nno colons\\nconst:N: 12 \\n", 0);
  EXPECT_EQ(outline("a.rs").dump(),
            R"([{"kind":"fn","name":"main","line":3},{"kind":"class","name":"Widget","line":0},)"
            R"({"kind":"const","name":"N","line":12}])");
  // The "--" before the path keeps a file name that starts with a dash from being taken for an
  // option.
  EXPECT_EQ(slurp(stub.parent_path() / "args"), "semantic\noutline\n--\na.rs\n");
  // A program that fails, or names nothing, leaves the scan.
  for (auto [out, status] : {std::pair{"fn:a:1\\n", 2}, std::pair{"nothing here\\n", 0}}) {
    answer(out, status);
    EXPECT_EQ(outline("a.rs").dump(), R"([{"kind":"fn","name":"scanned","line":1}])") << out;
  }
}

TEST_F(Outline, TheScanKnowsItsDeclaringWords) {
  struct Case {
    std::string line;
    std::string kind, name;  // empty: no node
  };
  const Case cases[] = {
      {"pub fn parse_all(x: u8) {", "fn", "parse_all"},
      {"    fn inner() {}", "fn", "inner"},
      {"function $jq_1() {", "fn", "$jq_1"},
      {"def run(self):", "fn", "run"},
      {"  async fn fetch() {}", "fn", "fetch"},
      {"pub struct Point {", "class", "Point"},
      {"class Größe:", "class", "Größe"},
      {"interface Shape {", "class", "Shape"},
      {"pub type Id = u64;", "type", "Id"},
      {"type Alias = string", "type", "Alias"},
      {"pub const MAX: u32 = 3;", "const", "MAX"},
      {"const limit = 3", "const", "limit"},
      {"let answer = 42", "const", "answer"},
      {"  const nested = 1", "", ""},  // constants only at the top level
      {"    let local = 2", "", ""},
      {"fn (x)", "", ""},
      {"functional()", "", ""},
      {"// fn commented", "", ""},
  };
  for (const Case& c : cases) {
    // The leading newline puts the case on the second line, so the expected 2 also checks that
    // lines count from 1.
    const auto nodes = outline::scan_outline("\n" + c.line + "\n");
    if (c.kind.empty()) {
      EXPECT_TRUE(nodes.empty()) << c.line;
    } else {
      ASSERT_EQ(nodes.size(), 1u) << c.line;
      EXPECT_EQ(nodes[0], (outline::OutlineNode{c.kind, c.name, 2})) << c.line;
    }
  }
}

TEST_F(Outline, APathOutsideTheRepositoryIsRefusedBeforeAnythingRuns) {
  zelk_test::TempDir outside;
  spit(outside / "secret.rs", "fn secret() {}\n");
  stdfs::create_symlink(outside / "secret.rs", repo() / "link.rs");
  stdfs::create_directory_symlink(outside.path(), repo() / "out");
  // The script would succeed here, so a missing check would show up as a leaked node.
  answer("fn:leaked:1\\n", 0);
  for (const std::string& file : {(outside / "secret.rs").string(), std::string("../secret.rs"), std::string("link.rs"),
                                  std::string("out/secret.rs")}) {
    std::error_code ec;
    // Clears the record of an earlier run; the error code is ignored because there may be none.
    stdfs::remove(stub.parent_path() / "args", ec);
    EXPECT_EQ(err("zelk_semantic_outline", {{"repoRoot", repo().string()}, {"file", file}}),
              "path leaves the repository: " + file);
    EXPECT_FALSE(stdfs::exists(stub.parent_path() / "args")) << file;  // nothing ran
  }
  // An absolute path inside is fine; a FIFO or a missing file has no outline.
  answer("", 1);
  // The script now fails without output, so this outline must come from scanning the file.
  spit(repo() / "in.py", "def inside():\n");
  EXPECT_EQ(outline((repo() / "in.py").string()).dump(), R"([{"kind":"fn","name":"inside","line":1}])");
  ASSERT_EQ(::mkfifo((repo() / "pipe.rs").c_str(), 0600), 0);
  EXPECT_EQ(outline("pipe.rs"), Json::array());
  EXPECT_EQ(outline("missing.rs"), Json::array());
}

}  // namespace
}  // namespace zelk_shell
