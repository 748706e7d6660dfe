/*
 * Pins down how tool calls are turned into canonical operations, from splitting a command line to
 * naming the kind of a tool. Most tests walk a table of inputs and expected results, and print the
 * input when a case fails. The splitter, the command lookup and the signal search are also called
 * directly, while wrapper stripping is reached only through normalize, since its helpers are
 * private to the implementation file.
 */
#include "guard/tool_normalize/tool_normalize.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::tool_normalize {
namespace {

using Words = std::vector<std::string>;

// Runs a command through the whole path of normalize and keeps just the words of each segment. The
// tool name "Bash" already selects the command kind, so the tests using this exercise splitting
// and stripping together.
std::vector<Words> segments_of(const std::string& command) {
  auto op = normalize("Bash", Json{{"command", command}});
  std::vector<Words> out;
  for (const auto& s : op.segments) out.push_back(s.words);
  return out;
}

// The expected lists show where this splitter differs from a real shell. In "cmd 2>&1" the
// redirect becomes the word "2>", then the single "&" ends the segment, leaving "1" as a segment
// of its own. Quoted empty words vanish, an unterminated quote runs to the end, and "$(", braces
// and "#" are ordinary text.
TEST(ToolNormalizeSplit, ShellLikeSplitting) {
  struct Case {
    const char* command;
    std::vector<Words> want;
  } cases[] = {
      {"echo 'a;b' | grep a", {{"echo", "a;b"}, {"grep", "a"}}},
      {"a || b && c; d\ne & f", {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}}},
      {"cmd 2>&1", {{"cmd", "2>"}, {"1"}}},
      {"cmd &> log", {{"cmd", "&>", "log"}}},
      {"cmd >out 2>>err 1>x >>y", {{"cmd", ">", "out", "2>>", "err", "1>", "x", ">>", "y"}}},
      {"a\"b\"c '' \"\"", {{"abc"}}},
      {R"(echo a\ b "x\"y\n" 'q\n')", {{"echo", "a b", "x\"yn", "q\\n"}}},
      {"echo 'unterminated; rm x", {{"echo", "unterminated; rm x"}}},
      {"echo $(rm -rf x) {a} #c", {{"echo", "$(rm", "-rf", "x)", "{a}", "#c"}}},
      {"trailing\\", {{"trailing"}}},
      {"  ;; | ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_segments(c.command), c.want) << c.command;
}

// Wrappers are peeled one after another: "sudo env A=1 timeout 5 nice -n 10 rm x" loses sudo, env
// with its assignment, timeout with its duration and nice with its option value, which leaves "rm
// x". If nothing remains, as for "sudo" alone, no segment is produced. "1A=2" and "=x" are not
// assignments and so stay as the command word.
TEST(ToolNormalizeStrip, WrappersAssignmentsAndShells) {
  struct Case {
    const char* command;
    std::vector<Words> want;
  } cases[] = {
      {"cd /tmp && FOO=1 sudo -u bob rm -rf 'a b' 2>/dev/null; bash -lc 'git push --force'",
       {{"cd", "/tmp"}, {"rm", "-rf", "a b", "2>", "/dev/null"}, {"git", "push", "--force"}}},
      {"sudo env A=1 timeout 5 nice -n 10 rm x", {{"rm", "x"}}},
      {"sudo", {}},
      {"A=1 B_2=x", {}},
      {"env -i cmd", {{"cmd"}}},
      {"sudo --user=bob cmd", {{"cmd"}}},
      {"/usr/bin/RM -rf x", {{"RM", "-rf", "x"}}},
      {"/usr/bin/SUDO rm x", {{"rm", "x"}}},
      {"timeout 10s make", {{"make"}}},
      {"timeout -s KILL 1.5m make", {{"make"}}},
      {"nice -n 5 make", {{"make"}}},
      {"timeout s make", {{"s", "make"}}},
      {"1A=2 cmd", {{"1A=2", "cmd"}}},
      {"=x cmd", {{"=x", "cmd"}}},
      {"xargs -n 1 rm", {{"rm"}}},
      {"sh -c 'ls; rm -rf build' ignored words", {{"ls"}, {"rm", "-rf", "build"}}},
      {"zsh --norc -ec 'rm a'", {{"rm", "a"}}},
      {"bash script.sh", {{"bash", "script.sh"}}},
      {"bash -c", {{"bash", "-c"}}},
      // Options ahead of the script do not hide it.
      {"bash -o pipefail -c 'rm -rf x'", {{"rm", "-rf", "x"}}},
      {"bash +O extglob -c 'rm y'", {{"rm", "y"}}},
      {"env -S 'rm -rf x'", {{"rm", "-rf", "x"}}},
      {"env -S'rm -f a' b", {{"rm", "-f", "a", "b"}}},
      {"env --split-string='ls; rm z'", {{"ls"}, {"rm", "z"}}},
      {"env -u HOME -S 'FOO=1 rm q'", {{"rm", "q"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(segments_of(c.command), c.want) << c.command;

  // The text of a segment is its words joined by single spaces, so the quotes around "a b" are
  // gone and its boundary is visible only in the word list.
  auto op = normalize("Bash", Json{{"command", "sudo -u bob rm -rf 'a b' 2>/dev/null"}});
  ASSERT_EQ(op.segments.size(), 1u);
  EXPECT_EQ(op.segments[0].text, "rm -rf a b 2> /dev/null");
}

TEST(ToolNormalizeStrip, NestedShellsUnwrapThroughDepthEight) {
  // Each level wraps the previous one in bash -c with the quoting escaped.
  auto wrap = [](const std::string& inner) {
    // Escaping both the quote and the backslash matters: the splitter removes one layer of
    // backslashes per level, so each unwrapping gives back exactly the previous string.
    std::string quoted;
    for (char c : inner) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return "bash -c \"" + quoted + "\"";
  };
  // The assignment and the path prefix show whether the innermost command was stripped. At depth 8
  // both are removed; at depth 9 the words come out untouched.
  std::string cmd = "FOO=1 /bin/rm x";
  for (int i = 0; i < 8; ++i) cmd = wrap(cmd);  // rm reached at depth 8
  EXPECT_EQ(segments_of(cmd), (std::vector<Words>{{"rm", "x"}}));
  cmd = wrap(cmd);  // one more level: depth 9 is kept as it stands
  EXPECT_EQ(segments_of(cmd), (std::vector<Words>{{"FOO=1", "/bin/rm", "x"}}));

  // With nine wrappers around it, the inner sh command is one level too deep to be opened, so it
  // survives as a single segment starting with "sh".
  std::string shells = "sh -c 'rm y'";
  for (int i = 0; i < 9; ++i) shells = wrap(shells);  // the sh segment sits at depth 9
  auto got = segments_of(shells);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][0], "sh");
}

TEST(ToolNormalizeKinds, ByNameAndInput) {
  struct Case {
    const char* tool;
    Json input;
    OperationKind want;
  } cases[] = {
      {"Bash", Json{{"command", "ls"}}, OperationKind::Command},
      {"run_terminal_cmd", Json::object(), OperationKind::Command},
      {"AnythingElse", Json{{"command", "ls"}}, OperationKind::Command},
      {"mcp__fs__delete_entry", Json{{"path", "a"}}, OperationKind::Delete},
      {"remove_file", Json::object(), OperationKind::Delete},
      {"apply_patch", Json::object(), OperationKind::ApplyPatch},
      {"Write", Json::object(), OperationKind::Write},
      {"str_replace_editor", Json::object(), OperationKind::Edit},
      {"MultiEdit", Json::object(), OperationKind::Edit},
      {"NotebookEdit", Json::object(), OperationKind::NotebookEdit},
      {"TodoWrite", Json{{"todos", Json::array()}}, OperationKind::ReadOnly},
      {"Read", Json{{"file_path", "a"}}, OperationKind::ReadOnly},
      {"UploadArtifact", Json::object(), OperationKind::UnknownWithSignals},
      {"frobnicate", Json{{"content", "x"}}, OperationKind::Unknown},
      {"TAS\u212A", Json::object(), OperationKind::ReadOnly},  // the Kelvin sign lower-cases to "k"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_name(normalize(c.tool, c.input).kind), kind_name(c.want)) << c.tool;
  }
  // Only a command kind keeps the command.
  EXPECT_FALSE(normalize("Write", Json{{"cmd", Json()}}).command.has_value());
  // The number in the array is skipped without leaving a double space.
  EXPECT_EQ(normalize("shell", Json{{"cmd", Json::array({"ls", 3, "-la"})}}).command, "ls -la");
  EXPECT_EQ(normalize("Bash", Json::object()).segments.size(), 0u);
}

// Empty strings, empty arrays, arrays without strings and other types do not stop the search; the
// next key is tried. An input that is not an object has no keys, so it yields nothing.
TEST(ToolNormalizeKinds, CommandFieldTakesTheFirstUsableKey) {
  struct Case {
    Json input;
    std::optional<std::string> want;
  } cases[] = {
      {Json{{"command", ""}, {"cmd", "ls"}}, "ls"},
      {Json{{"command", Json::array()}, {"script", Json::array({1, 2})}, {"command_line", "x y"}}, "x y"},
      {Json{{"command", 5}}, std::nullopt},
      {Json::array({"command"}), std::nullopt},
      {Json{{"command", Json::array({"bash", "-lc", "rm -rf build"})}}, "bash -lc rm -rf build"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_field(c.input), c.want) << c.input.dump();
  // Array words are joined without quoting and split again.
  auto op = normalize("exec", Json{{"command", Json::array({"bash", "-lc", "rm -rf build"})}});
  // The joined text "bash -lc rm -rf build" splits into five words, and the option takes just the
  // one after it as the script. That leaves "rm"; the later words count as arguments of the shell.
  ASSERT_EQ(op.segments.size(), 1u);
  EXPECT_EQ(op.segments[0].words, (Words{"rm"}));
}

// The order of the key list decides, not the order in the input: "notebook_path" beats "target",
// and "file_path" beats "filePath". Empty strings and non-string values are passed over.
TEST(ToolNormalizePaths, FirstNonEmptyStringKey) {
  struct Case {
    Json input;
    std::optional<std::string> want;
  } cases[] = {
      {Json{{"file_path", ""}, {"path", "b"}}, "b"},
      {Json{{"file_path", 3}, {"path", "p"}}, "p"},
      {Json{{"target", "t"}, {"notebook_path", "n.ipynb"}}, "n.ipynb"},
      {Json{{"filePath", "/r/a.ts"}, {"path", "other"}}, "/r/a.ts"},
      {Json{{"file_path", "f"}, {"filePath", "g"}}, "f"},
      {Json("file_path"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize("Write", c.input).path, c.want) << c.input.dump();
}

// At most one reason comes from the name and one from the payload, in that order. A payload key
// counts even when its value is null, but only if a path was found as well.
TEST(ToolNormalizeSignals, NameWordThenPayloadKey) {
  auto both = normalize("UploadArtifact", Json{{"path", "dist/a.zip"}, {"content", Json()}});
  EXPECT_EQ(both.kind, OperationKind::UnknownWithSignals);
  EXPECT_EQ(both.signals, (Words{"name contains \"upload\"", "payload has path + `content`"}));

  auto no_path = normalize("UploadArtifact", Json{{"content", "x"}});
  EXPECT_EQ(no_path.signals, (Words{"name contains \"upload\""}));

  auto payload_only = normalize("frob", Json{{"target", "x"}, {"diff", 1}, {"body", 2}});
  EXPECT_EQ(payload_only.kind, OperationKind::UnknownWithSignals);
  EXPECT_EQ(payload_only.signals, (Words{"payload has path + `body`"}));  // key order of the list, not the input

  // "move" comes before "copy" in the word list, so it is reported although "copy" appears first
  // in the name.
  EXPECT_EQ(write_signals("copy_and_move", Json::object(), false), (Words{"name contains \"move\""}));
}

// Both line endings must give the same paths. Indentation and spaces around a path are trimmed,
// while the header itself is matched case-sensitively, so the lower-case "delete file" line adds
// nothing.
TEST(ToolNormalizePatch, DeletedAndWrittenPaths) {
  for (const char* eol : {"\n", "\r\n"}) {
    std::string patch = std::string("*** Begin Patch") + eol + "*** Update File: src/a.rs" + eol +
                        "  *** Delete File:  old.rs  " + eol + "*** Add File: new.rs" + eol +
                        "*** delete file: ignored.rs" + eol + "*** End Patch" + eol;
    auto op = normalize("apply_patch", Json{{"input", patch}});
    EXPECT_EQ(op.kind, OperationKind::ApplyPatch);
    EXPECT_EQ(op.written_paths, (Words{"src/a.rs", "new.rs"}));
    EXPECT_EQ(op.deleted_paths, (Words{"old.rs"}));
  }
  // The name alone settles the kind; the paths are read only from text holding the begin marker.
  auto unmarked = normalize("ApplyPatch", Json{{"input", "*** Delete File: x.rs\n"}});
  EXPECT_EQ(unmarked.kind, OperationKind::ApplyPatch);
  EXPECT_TRUE(unmarked.deleted_paths.empty());
  EXPECT_TRUE(unmarked.written_paths.empty());
  // "input" without the marker is passed over for a later key that has it.
  auto later = normalize("apply_patch", Json{{"input", "nothing"}, {"patch", "*** Begin Patch\n*** Delete File: z\n"}});
  EXPECT_EQ(later.deleted_paths, (Words{"z"}));
}

}  // namespace
}  // namespace zelk::tool_normalize
