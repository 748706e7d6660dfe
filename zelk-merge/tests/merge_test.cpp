/*
 * Pins the exact output of path classification and of the text, JSON and env merges, mostly
 * through tables of cases run in a loop. The large table enters through merge_file, so each row
 * exercises the choice of merge by path as well as the merge itself, and compares the whole
 * result: variant, text and conflict list. Smaller tests call the merge functions, json_equal,
 * split_lines and parse_env directly for properties that a path-driven row would hide. The tests
 * share no state and touch no files, so they can run in any order.
 */
#include "zelk_merge/merge.hpp"

#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zelk/json.hpp"

namespace zelk_merge {

// Readable failures: the variant and its payload.
void PrintTo(const MergeResult& r, std::ostream* os) {
  // Googletest finds PrintTo by argument-dependent lookup, which is why it has to live in the
  // namespace of MergeResult. PrintToString quotes and escapes the texts, so a missing or extra
  // line feed shows up in a failure message.
  if (auto* c = std::get_if<MergeResult::Clean>(&r.value)) {
    *os << "Clean{" << ::testing::PrintToString(c->text) << "}";
  } else if (auto* k = std::get_if<MergeResult::Conflict>(&r.value)) {
    *os << "Conflict{" << ::testing::PrintToString(k->text) << ", count " << k->count;
    // The details are listed beside the stored count, so a count that disagrees with the list is
    // visible in the output.
    for (const auto& d : k->conflicts)
      *os << ", [" << d.location << " | " << ::testing::PrintToString(d.local) << " | "
          << ::testing::PrintToString(d.remote) << "]";
    *os << "}";
  } else if (auto* e = std::get_if<MergeResult::Error>(&r.value)) {
    *os << "Error{" << ::testing::PrintToString(e->message) << "}";
  } else {
    *os << "Unchanged";
  }
}

}  // namespace zelk_merge

namespace {

using zelk_merge::ConflictDetail;
using zelk_merge::detect_file_type;
using zelk_merge::FileType;
using zelk_merge::merge_file;
using zelk_merge::MergeResult;

MergeResult clean(std::string text) { return MergeResult::clean(std::move(text)); }
// The expected count is derived from the number of details, so the rows below never spell it out,
// yet the comparison still covers it.
MergeResult conflict(std::string text, std::vector<ConflictDetail> details) {
  return MergeResult::conflict(std::move(text), std::move(details));
}
MergeResult unchanged() { return MergeResult::unchanged(); }
MergeResult error(std::string message) { return MergeResult::error(std::move(message)); }

// The reader's own description, as merge_json quotes it after its prefix.
std::string parse_error(const char* text) { return zelk::json::parse(text).error().message; }

// The rows follow the order of the tests in detect_file_type, and many are there because two rules
// could claim the path: an ignored directory beats any extension, and a lock file name beats
// ".json" or ".yaml".
TEST(MergePaths, ClassifiesByLowerCasedPath) {
  struct Case {
    const char* path;
    FileType type;
  };
  // Near misses mark the limits of the substring rule: "prebuild/y.py" contains "build/" and is
  // ignored, while "distribution/a.py" does not contain "dist/", since another letter follows
  // "dist", and stays Code.
  const Case cases[] = {
      // lock files, whatever their case
      {"Cargo.lock", FileType::Ignored},
      {"web/Package-Lock.json", FileType::Ignored},
      {"Gemfile.lock", FileType::Ignored},
      {"pnpm-lock.yaml", FileType::Ignored},
      // dependency, build and tool directories, as plain substrings
      {"app/dist/main.js", FileType::Ignored},
      {"proj/x/target/debug/a.py", FileType::Ignored},
      {".zelk/settings.toml", FileType::Ignored},
      {"a/NODE_MODULES/x.json", FileType::Ignored},
      {"src/__pycache__/m.pyc", FileType::Ignored},
      {"repo/.git/config", FileType::Ignored},
      {"mydist/x.py", FileType::Ignored},
      {"prebuild/y.py", FileType::Ignored},
      {"distribution/a.py", FileType::Code},
      // binaries
      {"logo.PNG", FileType::Binary},
      {"backup.tar.gz", FileType::Binary},
      {"fonts/a.woff2", FileType::Binary},
      {"notes.gz.txt", FileType::Text},
      // structured documents
      {"settings.env.json", FileType::Json},
      {"config.yml", FileType::Yaml},
      {"ci/Pipeline.YAML", FileType::Yaml},
      {"pyproject.toml", FileType::Toml},
      {".env", FileType::Env},
      {"prod.env", FileType::Env},
      {"config/.env.local", FileType::Env},
      {".env.example", FileType::Env},
      {".envrc", FileType::Text},
      // code and text
      {"a.c", FileType::Code},
      {"b.h", FileType::Code},
      {"main.cc", FileType::Code},
      {"App.KT", FileType::Code},
      {"web/app.tsx", FileType::Code},
      {"README.md", FileType::Text},
      {"Makefile", FileType::Text},
      {"Dockerfile", FileType::Text},
      {"", FileType::Text},
      // Unicode lower-casing: the Kelvin sign lower-cases to "k"
      {"App.\u212AT", FileType::Code},
  };
  // Comparing the names instead of the enumerators makes a failure read as "Json" against "Yaml"
  // and not as bare numbers.
  for (const auto& c : cases)
    EXPECT_EQ(to_string(detect_file_type(c.path)), to_string(c.type)) << c.path;
}

// Each row is one call of merge_file, with the path choosing the merge. A new file type or a
// changed message needs its row here, because results are compared in full and not by variant
// alone.
TEST(MergeFile, TextJsonAndEnvCases) {
  struct Case {
    // Shown when the row fails; the only way to tell rows with the same path apart.
    const char* what;
    const char* path;
    std::string local;
    std::string remote;
    // Absent and empty are different inputs: with no base, "x" against "y" is a two-way conflict,
    // while an empty base has no lines, so both lines count as additions and give "x\ny".
    std::optional<std::string> base;
    MergeResult expected;
  };
  // Two rows worth tracing. "a\na" against "a": the common start takes one line, no remote line is
  // left for a trailing match, so the local rest is kept and the result is "a\na". Local "a\nc"
  // against base and remote "a\nb\nc": position 2 holds c, b, b and takes the local c; position 3
  // has no local line and takes the remote c, which gives "a\nc\nc".
  const Case cases[] = {
      // ---- text, two-way ----
      {"byte-equal", "notes.txt", "a\nb\n", "a\nb\n", std::nullopt, unchanged()},
      {"equal lines, one final line feed", "notes.txt", "x\n", "x", std::nullopt, unchanged()},
      {"one changed line", "notes.txt", "a\nb\nc", "a\nX\nc", std::nullopt,
       conflict("a\n<<<<<<< LOCAL\nb\n=======\nX\n>>>>>>> REMOTE\nc", {{"lines 2-2", "b", "X"}})},
      {"remote adds a line", "notes.txt", "a\nc", "a\nb\nc", std::nullopt, clean("a\nb\nc")},
      {"remote lacks a line", "notes.txt", "a\nb\nc", "a\nc", std::nullopt, clean("a\nb\nc")},
      {"trailing match stays after the common start", "notes.txt", "a\na", "a", std::nullopt, clean("a\na")},
      {"no final line feed in the result", "notes.txt", "a\nb\n", "a\nc\n", std::nullopt,
       conflict("a\n<<<<<<< LOCAL\nb\n=======\nc\n>>>>>>> REMOTE", {{"lines 2-2", "b", "c"}})},
      {"multi-line middles", "main.rs", "a\nb\nc\nd\nz\n", "a\nX\nY\nz\n", std::nullopt,
       conflict("a\n<<<<<<< LOCAL\nb\nc\nd\n=======\nX\nY\n>>>>>>> REMOTE\nz", {{"lines 2-4", "b\nc\nd", "X\nY"}})},
      {"whole texts differ", "notes.txt", "l", "r", std::nullopt,
       conflict("<<<<<<< LOCAL\nl\n=======\nr\n>>>>>>> REMOTE", {{"lines 1-1", "l", "r"}})},
      {"empty local", "notes.txt", "", "r\n", std::nullopt, clean("r")},
      {"CR LF in, LF out", "notes.txt", "a\r\nb\r\n", "a\r\nb\r\nc\r\n", std::nullopt, clean("a\nb\nc")},
      {"one empty line against none", "notes.txt", "\n", "", std::nullopt, clean("")},
      {"yaml merges as text", "config.yml", "k: 1\n", "k: 2\n", std::nullopt,
       conflict("<<<<<<< LOCAL\nk: 1\n=======\nk: 2\n>>>>>>> REMOTE", {{"lines 1-1", "k: 1", "k: 2"}})},
      // ---- text, three-way ----
      {"both sides change different lines", "notes.txt", "a\nB\nc", "a\nb\nC", "a\nb\nc", clean("a\nB\nC")},
      {"both sides change one line", "notes.txt", "a\nB\nc", "a\nD\nc", "a\nb\nc",
       conflict("a\n<<<<<<< LOCAL\nB\n=======\nD\n>>>>>>> REMOTE\nc", {{"line 2", "B", "D"}})},
      {"same change on both sides", "notes.txt", "a\nX\nc\n", "a\nX\nc", "a\nb\nc", clean("a\nX\nc")},
      {"alignment is by position", "notes.txt", "a\nc", "a\nb\nc", "a\nb\nc", clean("a\nc\nc")},
      {"empty base keeps both sides", "notes.txt", "x", "y", "", clean("x\ny")},
      {"lines beyond the base", "notes.txt", "a\nx", "a\ny", "a", clean("a\nx\ny")},
      {"base lines past both sides drop", "notes.txt", "a\nb", "a", "a\nb\nc", clean("a\nb")},
      {"two conflicts numbered by base line", "notes.txt", "1\nL\n3\nM", "1\nR\n3\nN", "1\n2\n3\n4",
       conflict("1\n<<<<<<< LOCAL\nL\n=======\nR\n>>>>>>> REMOTE\n3\n<<<<<<< LOCAL\nM\n=======\nN\n>>>>>>> REMOTE",
                {{"line 2", "L", "R"}, {"line 4", "M", "N"}})},
      // ---- JSON ----
      {"member order and spacing only", "c.json", R"({"b":1,"a":2})", "{\r\n  \"a\": 2,\n \"b\" : 1}", std::nullopt,
       unchanged()},
      {"equal invalid texts still parse first", "c.json", "{bad", "{bad", std::nullopt,
       error("Local JSON parse error: " + parse_error("{bad"))},
      {"both invalid: the local error", "c.json", "[1,", "nope", std::nullopt,
       error("Local JSON parse error: " + parse_error("[1,"))},
      {"invalid remote", "c.json", "{}", "{\"a\":}", std::nullopt,
       error("Remote JSON parse error: " + parse_error("{\"a\":}"))},
      {"remote adds a member", "c.json", R"({"b":1})", R"({"b":1,"a":3})", std::nullopt,
       clean("{\n  \"a\": 3,\n  \"b\": 1\n}")},
      {"deletion wins over a change", "c.json", R"({"a":1})", R"({"a":1,"b":5})", R"({"a":1,"b":2})",
       clean("{\n  \"a\": 1\n}")},
      {"remote deletes, local unchanged", "c.json", R"({"a":1,"b":2})", R"({"a":1})", R"({"a":1,"b":2})",
       clean("{\n  \"a\": 1\n}")},
      {"both change a scalar", "c.json", R"({"v":2})", R"({"v":3})", R"({"v":1})",
       conflict("{\n  \"v\": 2\n}", {{"$.v", "2", "3"}})},
      {"only remote changes", "c.json", R"({"v":1,"w":1})", R"({"v":1,"w":9})", R"({"v":1,"w":1})",
       clean("{\n  \"v\": 1,\n  \"w\": 9\n}")},
      {"array changed on one side", "c.json", R"({"x":[1,2]})", R"({"x":[1]})", R"({"x":[1]})",
       clean("{\n  \"x\": [\n    1,\n    2\n  ]\n}")},
      {"array changed on the remote side", "c.json", R"({"x":[1]})", R"({"x":[3,1]})", R"({"x":[1]})",
       clean("{\n  \"x\": [\n    3,\n    1\n  ]\n}")},
      {"top-level arrays against the base", "c.json", "[1]", "[2]", "[1]", clean("[\n  2\n]")},
      {"array changed on both sides", "c.json", R"({"x":[1,2]})", R"({"x":[1,3]})", R"({"x":[1]})",
       conflict("{\n  \"x\": [\n    1,\n    2\n  ]\n}", {{"$.x", "[1,2]", "[1,3]"}})},
      {"top-level scalars ignore the base", "c.json", "1", "2", "1", conflict("1", {{"$", "1", "2"}})},
      {"object against a scalar", "c.json", R"({"a":{"k":"v"}})", R"({"a":5})", std::nullopt,
       conflict("{\n  \"a\": {\n    \"k\": \"v\"\n  }\n}", {{"$.a", R"({"k":"v"})", "5"}})},
      {"integer and float differ", "c.json", "1", "1.0", std::nullopt, conflict("1", {{"$", "1", "1.0"}})},
      {"invalid base counts as none", "c.json", R"({"v":2})", R"({"v":3})", "{",
       conflict("{\n  \"v\": 2\n}", {{"$.v", "2", "3"}})},
      {"a base that is no object is not consulted", "c.json", R"({"a":1})", R"({"b":2})", "[1]",
       clean("{\n  \"a\": 1,\n  \"b\": 2\n}")},
      {"a value taken whole keeps its member order", "c.json", R"({"z":1})", R"({"z":1,"m":{"y":1,"x":[]}})",
       std::nullopt, clean("{\n  \"m\": {\n    \"y\": 1,\n    \"x\": []\n  },\n  \"z\": 1\n}")},
      {"conflicts depth first in key order, dotted keys as they are", "c.json",
       R"({"b":1,"a":{"y":1,"x.k":"l"}})", R"({"b":2,"a":{"y":2,"x.k":"r"}})", std::nullopt,
       conflict("{\n  \"a\": {\n    \"x.k\": \"l\",\n    \"y\": 1\n  },\n  \"b\": 1\n}",
                {{"$.a.x.k", "\"l\"", "\"r\""}, {"$.a.y", "1", "2"}, {"$.b", "1", "2"}})},
      {"nested merge against the base", "c.json", R"({"s":{"p":1,"q":1}})", R"({"s":{"p":0,"q":2}})",
       R"({"s":{"p":0,"q":0}})", conflict("{\n  \"s\": {\n    \"p\": 1,\n    \"q\": 1\n  }\n}", {{"$.s.q", "1", "2"}})},
      // ---- env ----
      {"env: line order only", ".env", "B=2\nA=1\n", "A=1\nB=2", std::nullopt, clean("A=1\nB=2")},
      {"env: comments are dropped", "prod.env", "# db\nA=1", "A=1", std::nullopt, clean("A=1")},
      {"env: differing values keep local", ".env", "A=1", "A=2", std::nullopt, conflict("A=1", {{"A", "1", "2"}})},
      {"env: byte-equal", ".env", "A=1\n", "A=1\n", std::nullopt, unchanged()},
      {"env: the base is not used", ".env.local", "A=1", "A=2", "A=1", conflict("A=1", {{"A", "1", "2"}})},
      {"env: a variable removed on one side comes back", ".env", "A=1\n", "A=1\nB=2\n", "A=1\nB=2\n",
       clean("A=1\nB=2")},
      {"env: names and values as written", ".env",
       "export A=1\nA = 1\nC=1=2\nFLAG\n  \t\n   # note\nD=1 # kept\nD=2 # kept\r\n", "", std::nullopt,
       clean("A= 1\nC=1=2\nD=2 # kept\nFLAG=\nexport A=1")},
      // ---- refusals ----
      {"binary, even when equal", "image.png", "x", "x", std::nullopt, error("Binary file \u2014 cannot merge")},
      {"ignored", "node_modules/a/index.js", "x", "y", std::nullopt, error("Ignored file \u2014 should not sync")},
      {"ignored lock", "Cargo.lock", "x", "x", "x", error("Ignored file \u2014 should not sync")},
  };
  // EXPECT_EQ, not ASSERT_EQ, so one failing row does not hide the results of those after it.
  for (const auto& c : cases) {
    std::optional<std::string_view> base;
    // The view borrows from the row's string, which outlives the call; a row without a base leaves
    // it unset.
    if (c.base) base = *c.base;
    EXPECT_EQ(merge_file(c.path, c.local, c.remote, base), c.expected) << c.what;
  }
}

// The merged JSON, conflicted or not, is a document the reader accepts again
// and equal to what was kept.
TEST(MergeJson, MergedTextReadsBack) {
  const char* local = R"({"n":{"deep":[{"a":1}],"t":"\u00e9\"\n"},"u":-5,"f":1e21})";
  const char* remote = R"({"n":{"deep":[{"a":2}],"t":"x"},"u":-5,"g":null})";
  auto r = zelk_merge::merge_json(local, remote);
  auto* k = std::get_if<MergeResult::Conflict>(&r.value);
  // Has to stop the test here, since k is dereferenced from the next line on.
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(k->count, 2u);
  // Arrays are taken whole, so the location is the array itself and not $.n.deep[0].a; "deep"
  // precedes "t" because keys are visited in byte order.
  EXPECT_EQ(k->conflicts[0].location, "$.n.deep");
  // The detail holds compact JSON: the quotes around the string belong to it, the inner quote and
  // line feed are escaped again, and the accented letter is written as itself.
  EXPECT_EQ(k->conflicts[1], (ConflictDetail{"$.n.t", "\"\u00e9\\\"\\n\"", "\"x\""}));
  auto back = zelk::json::parse(k->text);
  ASSERT_TRUE(back) << k->text;
  // Conflicting places hold the local values, f and g come from one side each. json_equal ignores
  // member order, so only the content is checked, not the layout.
  EXPECT_TRUE(zelk_merge::json_equal(*back, *zelk::json::parse(
                                               R"({"f":1e21,"g":null,"n":{"deep":[{"a":1}],"t":"\u00e9\"\n"},"u":-5})")));
}

// Covers what a plain comparison could blur: numeric kind, array order and object order. The row
// "0" against "-0" relies on the reader not giving an integer for "-0", because integers_equal
// treats a signed and an unsigned zero as equal.
TEST(MergeJson, EqualityOfValues) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // 18446744073709551615 is above the largest std::int64_t, so as an integer it can only be
  // compared unsigned. The object row with an extra member b fails on size before any member is
  // looked at.
  const Case cases[] = {
      {"1", "1", true},        {"1", "1.0", false},     {"1.0", "1.00", true},    {"-1", "-1", true},
      {"-1", "1", false},      {"0", "-0", false},      {"null", "null", true},   {"true", "false", false},
      {"[1,2]", "[2,1]", false}, {R"({"a":1,"b":[{}]})", R"({"b":[{}],"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":1})", false}, {R"("1")", "1", false},
      {"18446744073709551615", "18446744073709551615", true}, {"9223372036854775807", "-9223372036854775808", false},
  };
  // Every text in the table must be valid JSON, because the parse results are dereferenced without
  // a check.
  for (const auto& c : cases)
    EXPECT_EQ(zelk_merge::json_equal(*zelk::json::parse(c.a), *zelk::json::parse(c.b)), c.equal)
        << c.a << " vs " << c.b;
}

// Calls split_lines and merge_text directly, so the line rules are pinned apart from path
// classification.
TEST(MergeText, LinesAndNoBaseWithoutReadingPastAnEnd) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(zelk_merge::split_lines(""), V{});
  // A lone line feed ends one empty line, whereas the empty text has no lines at all; two_way
  // therefore sees one line against none and reports Clean, not Unchanged.
  EXPECT_EQ(zelk_merge::split_lines("\n"), V{""});
  EXPECT_EQ(zelk_merge::split_lines("a\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(zelk_merge::split_lines("a\r\nb"), (V{"a", "b"}));
  // A carriage return is dropped only directly before a line feed; the inner pair and the one at
  // the very end stay part of the line.
  EXPECT_EQ(zelk_merge::split_lines("a\r\rb\r"), (V{"a\r\rb\r"}));
  EXPECT_EQ(zelk_merge::split_lines("\r\n\n"), (V{"", ""}));
  // Lopsided inputs in both modes: all lines accounted for, nothing read
  // beyond a version (the sanitizer would see it).
  EXPECT_EQ(zelk_merge::merge_text("", "a\nb\nc"), clean("a\nb\nc"));
  EXPECT_EQ(zelk_merge::merge_text("a\nb\nc", ""), clean("a\nb\nc"));
  // The first step takes "a" from the remote side and uses up base line x; then both sides are at
  // their end and y and z are dropped, leaving "a".
  EXPECT_EQ(zelk_merge::merge_text("", "a", std::string_view("x\ny\nz")), clean("a"));
  // The first q is paired with base line x, and the other three are added after the base has run
  // out, so all four lines survive although the remote side is empty.
  EXPECT_EQ(zelk_merge::merge_text("q\nq\nq\nq", "", std::string_view("x")),
            clean("q\nq\nq\nq"));
}

TEST(MergeEnv, ParsesVariables) {
  // Nothing is interpreted: quotes, a trailing "# c" and the export keyword stay in the value or
  // the name, and "=x" yields a variable with an empty name.
  const zelk_merge::EnvVars expected = {
      {"A", " 1"}, {"B", ""}, {"", "x"}, {"C", "'q' # c"}, {"export D", "4"}, {"\u00e9", "v"}};
  // A appears twice and the later line wins, with its leading space kept. The indented "# c=1" is
  // skipped despite its "=", B has a name that is trimmed and an empty value, and the carriage
  // return after 4 goes with the line ending. The line holding only U+3000 counts as blank and
  // U+00A0 is cut from a name, so trimming has to know Unicode spaces.
  EXPECT_EQ(zelk_merge::parse_env("A=0\nA= 1\n B \n=x\n\t# c=1\nC='q' # c\nexport D=4\r\n\u3000\n\u00a0\u00e9=v\n"),
            expected);
}

}  // namespace
