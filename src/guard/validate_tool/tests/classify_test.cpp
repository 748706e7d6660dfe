/*
 * Pins down what classify answers for one tool call: a tool name and a JSON payload go in, and the
 * resulting Action is compared whole, with its paths, symbol names, flag and message text. The
 * answer depends on what is on disk, so the fixture first writes a small work tree into a
 * temporary directory and passes it as the root. The broad cases are table rows, so a new case is
 * usually a new row. Further tests take a path that cannot be read as text, the parser chosen by
 * language, and the helpers for labels, truncation and extensions.
 */
#include "guard/validate_tool/classify.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "code/parser/semantic_parser.hpp"
#include "guard/validate_tool/tests/gate_test_support.hpp"

namespace zelk::validate_tool {
namespace {

using gate_test::TempDir;
using gate_test::write_text;

// Writing kPythonKeepOnly over kPython loses exactly `scale`, which is why the removal cases
// expect the list {"scale"}.
const char* kPython = "def keep(a):\n    return a\n\n\ndef scale(b):\n    return b * 2\n";
const char* kPythonKeepOnly = "def keep(a):\n    return a\n";
// The Go case appends a third function to this text, so both existing names survive and the write
// counts as removing nothing.
const char* kGo = "package m\n\nfunc One() int { return 1 }\n\nfunc Two() int { return 2 }\n";

// Leaving out cwd models a payload that names no directory; the relative-path rows pass one to
// show where "a.py" is then looked up.
ToolInvocation call(std::string tool, Json input, std::optional<std::string> cwd = std::nullopt) {
  ToolInvocation inv;
  inv.tool_name = std::move(tool);
  inv.tool_input = std::move(input);
  inv.cwd = std::move(cwd);
  return inv;
}

// GoogleTest builds a new fixture object for each test, so the tree is written again before the
// test body runs.
class GateClassify : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file lies one level down on purpose: "a.py" exists seen from src but not from the root,
    // so the two relative-path rows get different answers.
    write_text(dir / "src" / "a.py", kPython);
    write_text(dir / "m.go", kGo);
    write_text(dir / "README.md", "# readme\n");
    // A write that keeps `shown` and drops `__hidden` must come out as Safe, so the leading
    // underscores matter here.
    write_text(dir / "dunder.py", "def __hidden():\n    pass\n\n\ndef shown():\n    pass\n");
  }
  std::string path(const char* rel) const { return (dir / rel).string(); }
  TempDir dir;
};

// The last field of FileWrite is true for a Write and false for the edit tools. An edit whose old
// text is absent changes nothing and is Safe, while a Write with that same payload is still an
// overwrite. A Write to a file with no grammar, such as the README, cannot be compared by symbol
// and gives an empty list with the flag set.
TEST_F(GateClassify, FileWritesAndEdits) {
  const std::string py = path("src/a.py");
  struct Case {
    const char* name;
    ToolInvocation inv;
    Action want;
  } cases[] = {
      {"write new file", call("Write", Json{{"file_path", path("new.py")}, {"content", "x = 1\n"}}),
       Safe{"creating new file `new.py`"}},
      {"write keeps every Go function",
       call("Write",
            Json{{"file_path", path("m.go")}, {"content", std::string(kGo) + "\nfunc Three() int { return 3 }\n"}}),
       Safe{"editing `m.go` without removing any symbol"}},
      {"write drops a Python function", call("Write", Json{{"file_path", py}, {"content", kPythonKeepOnly}}),
       FileWrite{py, {"scale"}, true}},
      {"edit removes a function",
       call("Edit", Json{{"file_path", py}, {"old_string", "def scale(b):\n    return b * 2\n"}, {"new_string", ""}}),
       FileWrite{py, {"scale"}, false}},
      {"edit whose old text is absent",
       call("Edit", Json{{"file_path", py}, {"old_string", "nowhere"}, {"new_string", ""}}),
       Safe{"scoped edit of `a.py`"}},
      {"the same as a write is a wholesale overwrite",
       call("Write", Json{{"file_path", py}, {"old_string", "nowhere"}, {"new_string", ""}}), FileWrite{py, {}, true}},
      {"markdown overwrite", call("Write", Json{{"file_path", path("README.md")}, {"content", "new"}}),
       FileWrite{path("README.md"), {}, true}},
      {"old_string wins over old_str",
       call("Edit",
            Json{{"file_path", py}, {"old_string", "nowhere"}, {"old_str", "def scale(b):\n    return b * 2\n"}}),
       Safe{"scoped edit of `a.py`"}},
      {"non-string old_string is not replaced by old_str",
       call("Edit", Json{{"file_path", py}, {"old_string", 5}, {"old_str", "def scale(b):\n    return b * 2\n"}}),
       Safe{"scoped edit of `a.py`"}},
      {"old_str and new_str of another editor",
       call("str_replace_editor",
            Json{{"path", py}, {"old_str", "def scale(b):\n    return b * 2\n"}, {"new_str", ""}}),
       FileWrite{py, {"scale"}, false}},
      {"only the second of the edits applies",
       call("MultiEdit", Json{{"file_path", py},
                              {"edits", Json::array({Json{{"old_string", "absent"}, {"new_string", "x"}},
                                                     Json{{"old_string", "def scale(b):\n    return b * 2\n"},
                                                          {"new_string", ""}}})}}),
       FileWrite{py, {"scale"}, false}},
      {"no edit applies",
       call("MultiEdit", Json{{"file_path", py}, {"edits", Json::array({Json{{"old_string", "absent"}}})}}),
       Safe{"scoped edit of `a.py`"}},
      {"dunder names are not reported",
       call("Write", Json{{"file_path", path("dunder.py")}, {"content", "def shown():\n    pass\n"}}),
       Safe{"editing `dunder.py` without removing any symbol"}},
      {"write without a path", call("Write", Json{{"content", "x"}}), Safe{"Write carried no target path"}},
      {"relative path under the payload's directory",
       call("Write", Json{{"file_path", "a.py"}, {"content", kPythonKeepOnly}}, path("src")),
       FileWrite{"a.py", {"scale"}, true}},
      {"relative path under the root when the directory is outside",
       call("Write", Json{{"file_path", "a.py"}, {"content", kPythonKeepOnly}}, "/"), Safe{"creating new file `a.py`"}},
      {"camel-case filePath", call("Write", Json{{"filePath", py}, {"content", kPythonKeepOnly}}),
       FileWrite{py, {"scale"}, true}},
  };
  // EXPECT lets the remaining rows run after a failure, and the name tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(classify(c.inv, dir.path()), c.want) << c.name;
}

// A tool with an unfamiliar name is Safe unless something about it suggests writing: `frob` gives
// no signal, `UploadArtifact` gives two, and both are listed in order. A patch that deletes two
// files is reported by the first one.
TEST_F(GateClassify, OtherKinds) {
  // The command has 5 + 95 = 100 characters. The row pads it with spaces, and the expected text is
  // the first 80 characters of the unpadded command, so trimming comes before the cut.
  const std::string long_cmd = "echo " + std::string(95, 'a');
  const std::string two_deletes = "*** Begin Patch\n*** Delete File: one.rs\n*** Delete File: two.rs\n*** End Patch\n";
  struct Case {
    const char* name;
    ToolInvocation inv;
    Action want;
  } cases[] = {
      {"read", call("Read", Json{{"file_path", "x"}}), Safe{"Read is a non-destructive operation"}},
      {"unknown", call("frob", Json::object()), Safe{"frob is a non-destructive operation"}},
      {"unknown with signals", call("UploadArtifact", Json{{"path", "a"}, {"content", "x"}}),
       UnknownWriteTool{"UploadArtifact", {"name contains \"upload\"", "payload has path + `content`"}}},
      {"delete", call("delete_file", Json{{"path", "gone.txt"}}), DeleteFile{"gone.txt"}},
      {"delete without a path", call("delete_file", Json::object()),
       UnknownWriteTool{"delete_file", {"delete tool without a target path"}}},
      {"patch deleting two files", call("apply_patch", Json{{"input", two_deletes}}), DeleteFile{"one.rs"}},
      {"patch adding files",
       call("apply_patch", Json{{"patch", "*** Begin Patch\n*** Add File: a\n*** Update File: b\n"}}),
       Safe{"patch updates `a`, `b` without deleting any file"}},
      {"patch that does not parse", call("apply_patch", Json{{"input", "garbage"}}),
       UnknownWriteTool{"apply_patch", {"apply_patch payload did not parse"}}},
      {"shell without command", call("Bash", Json::object()), Safe{"empty command"}},
      {"shell of separators only", call("Bash", Json{{"command", " ; ; "}}), Safe{"empty command"}},
      {"long harmless command", call("Bash", Json{{"command", "  " + long_cmd + "  "}}),
       Safe{"command `" + long_cmd.substr(0, 80) + "\u2026` is not on the destructive list"}},
      {"shell", call("Bash", Json{{"command", "git reset --hard HEAD"}}),
       Shell{"git reset --hard HEAD", "git reset --hard HEAD", "Hard git reset (discards changes)",
             ShellOp::GitResetHard}},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.inv, dir.path()), c.want) << c.name;
}

TEST_F(GateClassify, SpecialFilesAreNotRead) {
  // A FIFO would block a reader forever; the call is judged without its text.
  ASSERT_EQ(::mkfifo((dir / "pipe.py").c_str(), 0600), 0);
  const std::string pipe = path("pipe.py");
  // The path exists, so this is an overwrite and not a new file; with no old text to compare, the
  // symbol list stays empty.
  EXPECT_EQ(classify(call("Write", Json{{"file_path", pipe}, {"content", "x = 1\n"}}), dir.path()),
            Action(FileWrite{pipe, {}, true}));
  EXPECT_EQ(classify(call("Edit", Json{{"file_path", pipe}, {"old_string", "x"}, {"new_string", "y"}}), dir.path()),
            Action(Safe{"scoped edit of `pipe.py`"}));
  // The action keeps its answer, and what could not be read is said, so the
  // hook asks instead of passing the edit.
  auto place = path_judge::place_of(dir.path(), std::nullopt);
  // The place is dereferenced below, so a failure has to end the test here.
  ASSERT_TRUE(place);
  const auto c = classify_call(call("Edit", Json{{"file_path", pipe}, {"old_string", "x"}, {"new_string", "y"}}),
                               *place);
  ASSERT_EQ(c.unreadable.size(), 1u);
  EXPECT_NE(c.unreadable[0].find("not a regular file"), std::string::npos);
  // The edit still counts as a write of one file although its action is Safe.
  EXPECT_EQ(c.writes.size(), 1u);
}

TEST(GateClassifyText, OneParserForTheEditedLanguage) {
  // The gate asks for the grammar of the file under edit only; parsers are
  // made on first use, so no other grammar is set up.
  auto py = parser::SemanticParser::create_for("py");
  ASSERT_TRUE(py);
  EXPECT_TRUE(py->parse_file("def f():\n    pass\n", "py"));
  // No parser for Markdown agrees with the README row above, where an overwrite is reported
  // without symbols.
  EXPECT_FALSE(parser::SemanticParser::create_for("md"));
}

// A label is normally the last path component. Where that is no file name, as in "a/..", "/" or
// ".", the path comes back as written.
TEST(GateClassifyText, LabelsTruncationAndExtensions) {
  EXPECT_EQ(file_label("src/main.rs"), "main.rs");
  EXPECT_EQ(file_label("main.rs"), "main.rs");
  EXPECT_EQ(file_label("a/.."), "a/..");
  EXPECT_EQ(file_label("/"), "/");
  EXPECT_EQ(file_label("dir/sub/"), "sub");
  EXPECT_EQ(file_label("src/main.rs/."), "main.rs");  // a trailing "." component names no file
  EXPECT_EQ(file_label("/."), "/.");
  EXPECT_EQ(file_label("."), ".");

  // The limit counts the characters kept and the ellipsis is added on top: "abcd" with limit 3
  // keeps "abc", while a text of exactly 3 stays whole.
  EXPECT_EQ(truncate("abc", 3), "abc");
  EXPECT_EQ(truncate("abcd", 3), "abc\u2026");
  // In UTF-8 this letter takes two bytes, so a cut after three bytes would split the second one.
  EXPECT_EQ(truncate("\u00e9\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9\u2026");  // characters, not bytes

  // The extension is lower-cased, and a name such as README.md gives none even though it has one.
  EXPECT_EQ(ext_of("a/B.PY"), "py");
  EXPECT_EQ(ext_of("x.tsx"), "tsx");
  EXPECT_EQ(ext_of("README.md"), std::nullopt);
  EXPECT_EQ(ext_of("Makefile"), std::nullopt);
  EXPECT_EQ(ext_of(".rs"), std::nullopt);  // a hidden file's name, not an extension
}

}  // namespace
}  // namespace zelk::validate_tool
