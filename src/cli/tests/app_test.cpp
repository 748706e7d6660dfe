// The command table, the reader and the exit paths of the zelk program.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "cli/app.hpp"
#include "zelk_test/support.hpp"

using namespace zelk;

namespace {

// Tests the program's path from an argument list to a command index, and the exit paths after a
// command has run. Most tests build a root grammar, parse lines through it and compare the outcome
// with the position of the command in kCommands. That position links the grammar, the reader and
// the function to run, so the order of the table is itself under test. The last tests check what
// finish() and bail() write and return, and how a program is found in a search path.
std::vector<std::string> words(std::initializer_list<const char*> w) { return {w.begin(), w.end()}; }

// The command index the reader gives for a command line, or the parse status.
std::variant<std::size_t, int> outcome(const cli::Command& root, const std::vector<std::string>& args) {
  // The steps follow start-up: parse, then read_command. A line stopped by the parser gives its
  // status, 0 for help or 2 for a usage error, and a line read_command refuses gives 2, as the
  // program returns there.
  auto m = cli::parse(root, args);
  if (!m) return m.error().status();
  auto i = app::read_command(*m);
  if (!i) return 2;
  return *i;
}

std::size_t index_of(std::string_view name) {
  for (std::size_t i = 0; i < app::kCommands.size(); ++i) {
    if (app::kCommands[i].name == name) return i;
  }
  // Larger than any index in the table, so a misspelled name in an expectation makes the
  // comparison fail instead of matching some command.
  return 999;
}

}  // namespace

// Start-up uses the index from read_command to pick the entry of kCommands it runs, so a grammar
// in a different order from the table could run the wrong command.
TEST(CommandTable, EveryCommandHasItsDeclarationAndArmInOrder) {
  const cli::Command root = app::build_root();
  // Both sizes are asserted before the loop, because it indexes the two lists with the same i.
  ASSERT_EQ(app::kCommandCount, app::kCommands.size());
  ASSERT_EQ(root.subs().size(), app::kCommandCount);
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < app::kCommandCount; ++i) {
    const app::CommandEntry& entry = app::kCommands[i];
    EXPECT_EQ(root.subs()[i].name(), entry.name) << i;
    EXPECT_NE(entry.run, nullptr) << entry.name;
    // insert() reports false for a name already in the set, which catches a duplicate entry.
    EXPECT_TRUE(seen.insert(entry.name).second) << entry.name;
  }
  EXPECT_EQ(app::kCommands.front().name, "init");
  // A fixed point inside the table: a command inserted ahead of log-intent moves it to 89 and
  // fails here, even when grammar and table still agree.
  EXPECT_EQ(app::kCommands[88].name, "log-intent");
  EXPECT_EQ(app::kCommands.back().name, "merge-driver");

  std::set<std::string> hidden;
  for (const cli::Command& c : root.subs()) {
    if (c.is_hidden()) hidden.insert(c.name());
  }
  // Compared as sets, so position does not matter, but hiding or showing a command means changing
  // this list.
  EXPECT_EQ(hidden, (std::set<std::string>{"capture-context", "inject-trailer", "persist-checkpoint", "daemon",
                                           "dashboard", "map", "suggest-merge", "generate-stubs", "gc", "token-ab",
                                           "mcp", "snapshot-file", "verify-env", "git-credential", "usage-record"}));
}

TEST(CommandTable, EveryCommandAnswersItsHelp) {
  cli::Command root = app::build_root();
  // Start-up shapes the help before it parses, so the texts compared here are those the program
  // prints.
  app::shape_help(root);
  for (const app::CommandEntry& entry : app::kCommands) {
    const std::string_view name = entry.name;
    for (const char* flag : {"--help", "-h"}) {
      auto r = cli::parse(root, std::vector<std::string>{std::string(name), std::string(flag)});
      // Help comes back as a parse error whose status is 0, so a successful parse would mean the
      // flag was not recognised.
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error().kind, cli::ErrorKind::DisplayHelp) << name << " " << flag;
      EXPECT_EQ(r.error().status(), 0) << name;
      // The usage line must name this command, which a fallback to the root's help would not do.
      EXPECT_NE(r.error().rendered.find("Usage: zelk " + std::string(name)), std::string::npos) << name;
    }
  }
}

// The program parses a line that names its command through a root holding that command alone:
// whatever a line gives through the whole root (a command, help, an error and its text, the
// global flag) it gives through that one.
TEST(CommandTable, ANamedCommandParsesAsThroughTheWholeRoot) {
  cli::Command whole = app::build_root();
  app::shape_help(whole);
  for (std::size_t i = 0; i < app::kCommands.size(); ++i) {
    const std::string name(app::kCommands[i].name);
    cli::Command one = app::build_root_for(i);
    app::shape_help(one);
    // named_command decides from the first word, so it must return the same index the
    // single-command root was built for.
    ASSERT_EQ(app::named_command({name, "--help"}), i) << name;
    for (const std::vector<std::string>& line :
         {std::vector<std::string>{name}, {name, "--help"}, {name, "--accessible", "-h"}, {name, "--no-such-flag"},
          {name, "unexpected", "words", "--"}, {name, "--accessible"}}) {
      auto a = cli::parse(whole, line);
      auto b = cli::parse(one, line);
      // Asserted, since the code below reads the error of both results or the matches of both.
      ASSERT_EQ(a.has_value(), b.has_value()) << name << " " << line.size();
      if (!a) {
        EXPECT_EQ(a.error().kind, b.error().kind) << name;
        EXPECT_EQ(a.error().status(), b.error().status()) << name;
        // The full text is compared, so a root holding one command may not alter the usage line, a
        // hint or the styling of an error.
        EXPECT_EQ(a.error().rendered, b.error().rendered) << name << " " << line.back();
        continue;
      }
      EXPECT_EQ(a->sub_name(), b->sub_name()) << name;
      EXPECT_EQ(a->flag("accessible"), b->flag("accessible")) << name;
      // The one-command root has its command at position 0, yet read_command must still give its
      // index in the whole table: 88 for log-intent.
      EXPECT_EQ(outcome(whole, line), outcome(one, line)) << name;
    }
  }
  EXPECT_EQ(app::named_command({}), std::nullopt);
  // A flag ahead of the command is enough to get no answer, even though a command follows; the
  // empty line and the incomplete name get none either.
  EXPECT_EQ(app::named_command({"--accessible", "trace", "f"}), std::nullopt);
  EXPECT_EQ(app::named_command({"captur"}), std::nullopt);

  // The root the program picks for any line answers it as the whole root does, styled or not:
  // root help, version and the missing-command list from the root flags alone, and every
  // other kind of line beside them.
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"--version"},
      {"-V"},
      {"--help"},
      {"-h"},
      {"--accessible"},
      {"--accessible", "--accessible"},
      {"--accessible", "--help"},
      {"-h", "--accessible"},
      {"--accessible", "-V"},
      {"--version", "--help"},
      {"-V", "-V"},
      {"-hV"},
      {"-Vh"},
      {"--version=1"},
      {"--help=x"},
      {"--no-such-flag"},
      {"--version", "init"},
      {"-h", "log-intent"},
      {"--accessible", "log-intent", "x"},
      {"captur"},
      {"fix", "--help"},
      {"help"},
      {"commands"},
      {"log-intent", "x", "--session", "s1"},
  };
  // Start-up parses a failing line a second time with colour on when the terminal allows it, so
  // both renderings must agree.
  for (const bool colour : {false, true}) {
    cli::ParseOptions opts;
    opts.render.colour = colour;
    for (const std::vector<std::string>& line : lines) {
      std::string shown;
      for (const std::string& w : line) shown += w + " ";
      // Unlike build_root_for, this takes the raw line and chooses for itself how much grammar to
      // build, so lines with no command, flags first or unknown words are tried too.
      cli::Command picked = app::build_root_for_line(line);
      app::shape_help(picked);
      auto a = cli::parse(whole, line, opts);
      auto b = cli::parse(picked, line, opts);
      ASSERT_EQ(a.has_value(), b.has_value()) << shown;
      if (!a) {
        EXPECT_EQ(a.error().kind, b.error().kind) << shown;
        EXPECT_EQ(a.error().status(), b.error().status()) << shown;
        EXPECT_EQ(a.error().rendered, b.error().rendered) << shown;
        // Start-up picks standard output or standard error from this answer, so it must not depend
        // on which root was used.
        EXPECT_EQ(a.error().to_stdout(), b.error().to_stdout()) << shown;
        continue;
      }
      EXPECT_EQ(outcome(whole, line), outcome(picked, line)) << shown;
    }
  }
  // The version and the root help do not build every command's grammar.
  EXPECT_TRUE(app::build_root_for_line({"--version"}).subs().empty());
  // Root help may build some subcommands, but fewer than the table has.
  EXPECT_LT(app::build_root_for_line({"--help"}).subs().size(), app::kCommands.size());
}

TEST(CommandTable, ArgumentVectors) {
  cli::Command root = app::build_root();
  app::shape_help(root);
  struct Case {
    std::vector<std::string> args;
    // Equality of variants compares the alternative held before the value, so a command at index 2
    // would not be taken for status 2.
    std::variant<std::size_t, int> want;
  };
  // Several names lead to another entry: "fix -b main" must give the index of suggest-fix, and
  // "loop ready" that of crew. Names and listed values are case-sensitive, so "Status" and "Bash"
  // are refused. After "--" a word such as "-x" is plain text, while without it the same word is
  // refused as an option. An empty string fills the text of log-intent but is refused as the
  // transcript of subagents.
  const std::vector<Case> cases = {
      {words({"plan", "--", "-x"}), index_of("plan")},
      {words({"completions", "Bash"}), 2},
      {words({"completions", "tcsh"}), 2},
      {words({"completions"}), 2},
      {words({"completions", "powershell"}), index_of("completions")},
      {words({"fix", "-b", "main"}), index_of("suggest-fix")},
      {words({"loop", "ready"}), index_of("crew")},
      {words({"wt", "list"}), index_of("work")},
      {words({"arbitrate", "a.rs"}), index_of("suggest-merge")},
      {words({"prove", "-g", "goal"}), index_of("goal-trace")},
      {words({"Status"}), 2},
      {words({"ci"}), 2},
      {words({"ci", "Run"}), 2},
      {words({"ci", "run"}), index_of("ci")},
      {words({"task"}), 2},
      {words({"config"}), index_of("config")},
      {words({"radar"}), index_of("radar")},
      {words({"--accessible", "log-intent", "x"}), index_of("log-intent")},
      {words({"log-intent", "x", "--accessible"}), index_of("log-intent")},
      {words({"--accessible"}), 2},
      {words({"log-intent"}), 2},
      {words({"log-intent", "a", "b"}), 2},
      {words({"log-intent", "-x"}), 2},
      {words({"log-intent", "--", "-x"}), index_of("log-intent")},
      {words({"log-intent", "x", "--file", "a", "--file", "b"}), 2},
      {words({"log-intent", "x", "--writes", "a", "--writes", "b"}), index_of("log-intent")},
      {words({"log-intent", "x", "--intent-type", "BugFix"}), 2},
      {words({"log-intent", "x", "--session"}), 2},
      {words({"log-intent", "", "--subagent-type", "Explore"}), index_of("log-intent")},
      {words({"sign-intent"}), 2},
      {words({"validate-tool", "x"}), 2},
      {words({"subagents", "--transcript", ""}), 2},
      {words({"transcript-sync", "--session", "", "--transcript", "t"}), index_of("transcript-sync")},
      {words({"commands", "--all", "--all"}), 2},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    // Not asserted, so one wrong line does not hide the results of those after it.
    EXPECT_EQ(outcome(root, c.args), c.want) << line;
  }
}

// Only a command that reads ahead begins anything once its line is parsed:
// `why` for a line, not for a bare path nor for any other command.
TEST(CommandTable, OnlyAQuestionAboutALineBeginsBeforeItsArm) {
  const cli::Command root = app::build_root();
  struct Case {
    std::vector<std::string> args;
    bool begins;
  };
  // What counts is a path followed by a line number: ":12" begins a read, but no suffix or ":0"
  // does not. The same argument given to explain begins nothing.
  const std::vector<Case> cases = {
      {words({"why", "src/a.cpp:12"}), true},
      {words({"why", "--json", "src/a.cpp:12"}), true},
      {words({"why", "src/a.cpp"}), false},
      {words({"why", "src/a.cpp:0"}), false},
      {words({"explain", "src/a.cpp:12"}), false},
      {words({"log-intent", "x"}), false},
  };
  for (const Case& c : cases) {
    auto m = cli::parse(root, c.args);
    // Each case has at least two words, so args[1] exists.
    ASSERT_TRUE(m) << c.args[1];
    auto i = app::read_command(*m);
    ASSERT_TRUE(i);
    // Outside any repository the read ahead finds nothing, and goes at once.
    const zelk_test::TempDir outside("zelk-begin");
    // Declared after the directory, so it is destroyed first, before the directory it points at.
    const zelk_test::ScopedCwd cwd(outside.path());
    // Only whether a handle came back is tested. The handle is a temporary, released at the end of
    // this statement, while the directory still exists.
    EXPECT_EQ(app::begin_command(*i, *m->sub()) != nullptr, c.begins) << c.args[0] << " " << c.args.back();
  }
}

TEST(CommandTable, LogIntentRecord) {
  const cli::Command root = app::build_root();
  // Options stand on both sides of the text, to show that "fix it" is found as the positional
  // wherever it falls.
  auto m = cli::parse(root, words({"log-intent", "--tool", "Edit", "fix it", "--file", "src/a.rs", "--session", "s1",
                                   "--writes", "a.rs,b.rs", "--type", "bugfix", "--agent", "zelkwatch"}));
  ASSERT_TRUE(m) << m.error().rendered;
  // Options of the command are read from the nested matches, while the global --accessible is read
  // from the root's, as the last flag check does.
  const cli::Matches& r = *m->sub();
  EXPECT_EQ(r.text("text"), "fix it");
  EXPECT_EQ(r.opt_text("tool"), "Edit");
  EXPECT_EQ(r.opt_text("file"), "src/a.rs");
  EXPECT_EQ(r.opt_text("session"), "s1");
  EXPECT_EQ(r.texts("writes"), std::vector<std::string>{"a.rs,b.rs"});  // split by the command, not the grammar
  // The line says --type, but the value is stored under intent_type, the key a reader has to use.
  EXPECT_EQ(r.opt_text("intent_type"), "bugfix");
  EXPECT_EQ(r.opt_text("agent"), "zelkwatch");
  // An option left out gives an empty optional, not an empty string.
  EXPECT_EQ(r.opt_text("source"), std::nullopt);
  EXPECT_FALSE(m->flag("accessible"));
  // --agent stays out of the help.
  EXPECT_EQ(cli::render_help(root, {"log-intent"}, true).find("--agent"), std::string::npos);
}

// A default Context is enough for finish() on these paths.
TEST(ExitPaths, EachPathWritesItsLine) {
  app::Context ctx;
  testing::internal::CaptureStderr();
  EXPECT_EQ(app::finish(app::Exit::error("bad \"x\" \\ —"), ctx), 1);
  // An error from Exit::error is printed as a quoted string: quotes and backslashes gain a
  // backslash, while the dash, which is not ASCII, passes unchanged.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: \"bad \\\"x\\\" \\\\ —\"\n");
  EXPECT_EQ(app::finish(app::Exit::success(), ctx), 0);
  EXPECT_EQ(app::finish(app::Exit::status(3), ctx), 3);
  EXPECT_EQ(app::finish(app::Exit::status(0), ctx), 0);
  // For 0 and 4 the result is the same as from status(): the number becomes the exit status.
  EXPECT_EQ(app::finish(app::Exit::status_if_nonzero(0), ctx), 0);
  EXPECT_EQ(app::finish(app::Exit::status_if_nonzero(4), ctx), 4);
  testing::internal::CaptureStderr();
  EXPECT_EQ(app::finish(app::Exit::cross_stderr("no token"), ctx), 1);
  // The cross paths print the message raw after the mark, with no quoting, and also end with 1.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "✗ no token\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(app::finish(app::Exit::cross_stdout("no token"), ctx), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "✗ no token\n");
}

// bail() ends the process, so each call runs in a forked child and the parent checks its exit
// status and output.
TEST(ExitPaths, BailWritesJsonOrThePlainMessage) {
  // Forked without re-running the test, so the child writes into this test's directory.
  GTEST_FLAG_SET(death_test_style, "fast");
  zelk_test::TempDir dir;
  const std::string out = (dir / "out").string();
  // EXPECT_EXIT matches only standard error, so the child points its standard output at a file
  // that the parent reads afterwards. The pattern "^$" demands that nothing reached standard error
  // in JSON mode.
  EXPECT_EXIT(
      {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        zelk::main::bail(true, "unsupported_language", "Can't \"bring\" back \\ — this.");
      },
      testing::ExitedWithCode(1), "^$");
  // The quotes and backslash of the message are escaped to keep the line valid JSON, and a newline
  // ends it.
  EXPECT_EQ(zelk_test::read_text(dir / "out"),
            "{\"ok\":false,\"reason\":\"unsupported_language\",\"message\":\"Can't \\\"bring\\\" back \\\\ — this.\"}\n");
  // The file is opened with O_TRUNC again, which removes the JSON of the first child; the empty
  // read below therefore shows that plain mode leaves standard output alone.
  EXPECT_EXIT(
      {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        zelk::main::bail(false, "nothing_saved", "There is nothing saved.");
      },
      testing::ExitedWithCode(1), "^There is nothing saved.\n$");
  EXPECT_EQ(zelk_test::read_text(dir / "out"), "");
}

TEST(FindInPath, FirstRegularFileAsFormed) {
  zelk_test::TempDir a, b;
  // The current directory is b, which lets an empty entry of the search path find the file there.
  zelk_test::ScopedCwd cwd(b.path());
  std::filesystem::create_directory(a / "zelk-shell");  // a directory is skipped
  zelk_test::write_file(b / "zelk-shell", "");          // no execute bit: still found
  // The entries are a, an empty one and /nonexistent. In a the name is a directory and is passed
  // over; the empty entry stands for the current directory, and the result is the bare name, with
  // no directory put in front.
  EXPECT_EQ(zelk::main::find_in_path(a.path().string() + "::/nonexistent"), "zelk-shell");
  // Here b is named outright, so the result carries its path.
  EXPECT_EQ(zelk::main::find_in_path(a.path().string() + ":" + b.path().string()), (b / "zelk-shell").string());
  // With a alone the only match is a directory, which gives the same answer as no search path at
  // all.
  EXPECT_EQ(zelk::main::find_in_path(a.path().string()), std::nullopt);
  EXPECT_EQ(zelk::main::find_in_path(std::nullopt), std::nullopt);
}
