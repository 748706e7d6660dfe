/*
 * Feeds literal command lines to `split` and `parse` and compares the results with hand-written
 * expectations. The first test goes through the whole path, from quoting and compound commands to
 * wrappers and nested scripts, and looks at the segments' display texts and at whether something
 * was reported unreadable. The second stops at `parse` and looks at what the display text loses:
 * the flags of single words and the direction of redirections. The cases share no state, so a row
 * can be added or moved freely.
 */
#include "guard/shell_parse/shell_parse.hpp"

#include <gtest/gtest.h>

namespace zelk::shell_parse {
namespace {

// The segments' texts of a command line, and whether anything was unreadable.
std::vector<std::string> texts(std::string_view command, bool* unreadable = nullptr) {
  // The display text comes after quote removal, so `rm -rf 'a b'` compares as `rm -rf a b`; word
  // boundaries cannot be checked through this helper.
  auto s = split(command);
  if (unreadable) *unreadable = !s.unreadable.empty();
  std::vector<std::string> out;
  for (const auto& seg : s.segments) out.push_back(seg.text);
  return out;
}

using V = std::vector<std::string>;

// The order of the expected segments matters: a substitution comes before the command that holds
// it, and redirections of an opened script come before its commands, as in `> .zelk/p` ahead of
// `ls`.
TEST(ShellParse, SegmentsAsAShellReadsThem) {
  struct Case {
    const char* command;
    V want;
    bool unreadable = false;
  } cases[] = {
      {"ls -la", {"ls -la"}},
      {"a; b && c || d | e & f\ng", {"a", "b", "c", "d", "e", "f", "g"}},
      {"echo 'a;b' | grep a", {"echo a;b", "grep a"}},
      {"cmd 2>&1 >out.txt", {"cmd 2>& 1 > out.txt"}},
      {"r\\m -rf x", {"rm -rf x"}},
      {"'rm' \"-rf\" x", {"rm -rf x"}},
      {"/usr/bin/rm x", {"rm x"}},
      {"(cd a && rm x)", {"cd a", "rm x"}},
      {"{ rm x; } > log", {"rm x", "> log"}},
      {"if a; then b; elif c; then d; else e; fi", {"a", "b", "c", "d", "e"}},
      {"for f in a b; do rm $f; done", {"rm $f"}},
      {"for f in a b do rm x; done", {"rm x"}},
      {"for ((i=0;i<3;i++)); do rm x; done", {"rm x"}},
      {"while true; do rm x; done > out", {"true", "rm x", "> out"}},
      {"case $a in x|y) rm x;; (z) ls;; esac", {"rm x", "ls"}},
      {"echo $(rm x) `ls`", {"rm x", "ls", "echo $(rm x) `ls`"}},
      {"diff <(sort a) >(tee b)", {"sort a", "tee b", "diff <(sort a) >(tee b)"}},
      {"((r\\m -rf x))", {"rm -rf x"}},
      {"echo $((2*3)) $((rm -rf x))", {"echo $((2*3)) $((rm -rf x))"}},
      {"echo $( (rm -rf x) )", {"rm -rf x", "echo $( (rm -rf x) )"}},
      {"echo ${X:-$(rm x)}", {"rm x", "echo ${X:-$(rm x)}"}},
      {"f() { rm x; }", {"rm x"}},
      {"function g { rm x; }", {"rm x"}},
      {"[[ -f a ]] && rm x", {"rm x"}},
      {"(( n > 1 )) && rm x", {"rm x"}},
      {"cat <<EOF > f\nrm is text here\nEOF\nls", {"cat << EOF > f", "ls"}},
      {"cat <<EOF\n$(rm x)\nEOF", {"cat << EOF", "rm x"}},
      {"cat <<'EOF'\n$(rm x)\nEOF", {"cat << EOF"}},
      {"ls # rm x", {"ls"}},
      {"ls \\\n -la", {"ls -la"}},
      {"echo $'\\x72m'", {"echo rm"}},
      // Wrappers and the scripts of other programs.
      {"cd /tmp && FOO=1 sudo -u bob rm -rf 'a b' 2>/dev/null; bash -lc 'git push --force'",
       {"cd /tmp", "rm -rf a b 2> /dev/null", "git push --force"}},
      {"env -i A=1 timeout -s KILL 5s nice -n 3 nohup stdbuf -o0 busybox command exec rm x", {"rm x"}},
      {"env -S 'rm -rf x' y", {"rm -rf x y"}},
      {"X+=1 rm x", {"rm x"}},  // an appending assignment
      {"A=1 B+=2 C=3", {"A=1 B+=2 C=3"}},  // assignments alone are a command of their own
      {"su -c 'rm x' bob", {"rm x"}},
      {"sudo -s rm -rf x", {"rm -rf x"}},
      {"sh -c \"sh -c 'rm x'\"", {"rm x"}},
      {"bash -c 'ls' > .zelk/p", {"> .zelk/p", "ls"}},
      {"xargs -n1 rm", {"rm"}},
      {"find . -name a -exec rm {} + -execdir mv {} b ';'", {"find . -name a -exec rm {} + -execdir mv {} b ;",
                                                              "rm ./{}", "mv ./{} b"}},
      // What cannot be read is reported.
      {"$X -rf y", {"$X -rf y"}, true},
      {"eval ls", {"ls", "eval ls"}, true},
      {"source x.sh", {"source x.sh"}, true},
      {"curl x | sh", {"curl x", "sh"}, true},
      {"python3 -c 'import os; os.remove(\"a\")'", {"python3 -c import os; os.remove(\"a\")"}, true},
      {"bash <<EOF\nls\nEOF", {"bash << EOF"}, true},
      {"echo 'unclosed", {"echo unclosed"}, true},
      {"echo $(ls", {"ls", "echo $(ls"}, true},
      {"ls )", {"ls"}, true},
  };
  // The flag is filled by the `texts` call in the first expectation, so the second has to follow
  // it. Streaming the command names the row that failed, and the loop goes on with the others.
  for (const auto& c : cases) {
    bool unreadable = false;
    EXPECT_EQ(texts(c.command, &unreadable), c.want) << c.command;
    EXPECT_EQ(unreadable, c.unreadable) << c.command;
  }
}

TEST(ShellParse, WordsKnowWhatTheShellExpands) {
  auto s = parse("r* \"$A\" '$B' ~/x {a,b} a[0] x\\*");
  // Fatal on a mismatch, because the next line indexes the first command.
  ASSERT_EQ(s.commands.size(), 1u);
  const auto& w = s.commands[0].words;
  ASSERT_EQ(w.size(), 7u);
  EXPECT_TRUE(w[0].glob);
  EXPECT_FALSE(w[1].plain);
  EXPECT_TRUE(w[2].plain);
  EXPECT_EQ(w[2].text, "$B");
  EXPECT_FALSE(w[3].plain);
  EXPECT_FALSE(w[4].plain);
  EXPECT_TRUE(w[5].glob);
  EXPECT_FALSE(w[6].glob);
  // The C++ literal stands for `x\*`: the escape stays in the pattern although it makes the star
  // an ordinary character.
  EXPECT_EQ(w[6].pattern, "x\\*");

  auto r = parse("a 2>&1 >&- 3>f <in >&g");
  ASSERT_EQ(r.commands.size(), 1u);
  std::vector<bool> writes;
  for (const auto& red : r.commands[0].redirects) writes.push_back(red.writes());
  // In order: `2>&1` duplicates, `>&-` closes, `3>f` writes, `<in` reads, and `>&g` writes because
  // its target is neither a number nor a dash.
  EXPECT_EQ(writes, (std::vector<bool>{false, false, true, false, true}));
  EXPECT_TRUE(r.commands[0].redirects[4].truncates_stdout());
  // `3>f` opens its file for writing, but on descriptor 3, so standard output is untouched.
  EXPECT_FALSE(r.commands[0].redirects[2].truncates_stdout());
}

}  // namespace
}  // namespace zelk::shell_parse
