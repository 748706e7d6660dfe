/*
 * Checks the command-line parser and the help renderer against one small command tree, which every
 * test builds afresh. Words go through parse, which gives either the matches or an error value;
 * help and version come back on the error side too, with status 0 where bad input has 2. The tests
 * therefore read the rendered text and the status from the same place for both. Accepted vectors
 * are listed in a table, and the values read from them are checked in tests of their own. Wording,
 * spacing and colour codes are compared literally, so a change to the renderer's text shows up
 * here.
 */
#include <gtest/gtest.h>

#include "zelk/cli.hpp"

using namespace zelk::cli;

namespace {

// The tree is shaped by the tests: a command is here for the rule it exercises, and its texts are
// quoted in the expectations. Changing a name, a help text or the order of the options changes the
// exact help compared further down.
Command sample() {
  Command root("tool");
  // The blank line and the four-space indent matter, as the help test looks for both unchanged.
  // The version belongs to the root alone: `plan --version` is refused.
  root.about("Tool: a sample.\n\n    Longer about.")
      .version("1.2.3")
      .subcommand_required()
      .after_help("AFTER")
      .arg(Arg::flag("accessible").global().help("Accessible output"));
  // Names written with underscores are given with dashes on the command line, so max_tasks is
  // `--max-tasks`, yet values are read back under the declared name. The default is text, "5", and
  // reads as the number 5.
  root.sub(Command("plan")
               .about("Plan a goal.\n\nThe whole text of plan.")
               .arg(Arg::positional("goal").required().help("The goal"))
               .arg(Arg::option("max_tasks", Kind::U64).default_value("5").help("How many"))
               .arg(Arg::option("since_hours", Kind::I64).help("Window"))
               .arg(Arg::option("port", Kind::U16))
               .arg(Arg::option("enabled", Kind::Bool))
               .arg(Arg::option("writes").comma_list())
               .arg(Arg::option("agent").env("TOOL_AGENT").hidden())
               .arg(Arg::option("for_user").long_flag("for-user").alias("for"))
               .arg(Arg::count("verbose").short_flag('v'))
               .arg(Arg::flag("json"))
               .arg(Arg::option("base").short_flag('b').default_value("master")));
  // Ways for arguments to depend on one another. The group lets day and week exclude each other
  // without asking for either, so `--offline` alone parses. Offline lifts the demand for a token,
  // but user brings it back: `--offline --user u` still fails for want of `--token`.
  root.sub(Command("recap")
               .about("Recap")
               .arg(Arg::flag("day"))
               .arg(Arg::flag("week"))
               .arg(Arg::option("file").conflicts_with({"json"}))
               .arg(Arg::flag("json"))
               .arg(Arg::option("token").required_unless({"offline"}))
               .arg(Arg::flag("offline"))
               .arg(Arg::option("user").requires_args({"token"}))
               .group(Group{"span", {"day", "week"}, false}));
  // What follows cmd is gathered unparsed under the name "args".
  root.sub(Command("run").about("Run a thing").arg(Arg::positional("cmd").required()).rest());
  root.sub(Command("suggest-fix").alias("fix").about("Fix").arg(Arg::option("base").short_flag('b')));
  root.sub(Command("ci").about("CI").subcommand_required().sub(Command("list").about("List").arg(Arg::flag("json"))));
  root.sub(Command("shell").about("Shells").arg(Arg::positional("shell", Kind::Choice).required().choices(
      {"bash", "elvish", "fish", "powershell", "zsh"})));
  root.sub(Command("hook").hidden().about("(Internal) hook").rest());
  // With no subcommand_required here, radar runs alone or with a subcommand. Its limit and that of
  // show share a name, to prove that the two levels keep their values apart.
  root.sub(Command("radar")
               .about("Radar")
               .arg(Arg::option("limit", Kind::USize))
               .arg(Arg::flag("json"))
               .sub(Command("show").arg(Arg::option("limit", Kind::USize)))
               .sub(Command("emit").arg(Arg::positional("what").required())));
  return root;
}

// Lets a table row be written as plain literals; `v({})` is the empty command line.
std::vector<std::string> v(std::initializer_list<const char*> w) { return {w.begin(), w.end()}; }

}  // namespace

TEST(CliParse, ArgumentVectors) {
  const Command root = sample();
  struct Case {
    std::vector<std::string> args;
    int status;                    // -1: parsed
    std::string expect;            // a substring of the error, or a check name
  };
  // Rows come in pairs around a limit. Port 65535 parses and 65536 does not; 18446744073709551616
  // is one more than 64 bits hold. A separate word starting with a dash is not taken as a value,
  // so `--since-hours -1` lacks one while `--since-hours=-1` parses. `--max-tasks=-1` gets as far
  // as the number check and fails there instead.
  const std::vector<Case> cases = {
      {v({"plan", "g"}), -1, ""},
      {v({"plan"}), 2, "the following required arguments were not provided:\n  <GOAL>"},
      {v({"plan", "g", "--since-hours=-1"}), -1, ""},
      {v({"plan", "g", "--since-hours", "-1"}), 2, "a value is required for '--since-hours <SINCE_HOURS>'"},
      {v({"plan", "g", "--port", "65536"}), 2, "invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535"},
      {v({"plan", "g", "--port", "65535"}), -1, ""},
      {v({"plan", "g", "--max-tasks", "2.5"}), 2, "invalid digit found in string"},
      {v({"plan", "g", "--max-tasks", "-1"}), 2, "a value is required"},
      {v({"plan", "g", "--max-tasks=-1"}), 2, "invalid digit found in string"},
      {v({"plan", "g", "--max-tasks", "18446744073709551616"}), 2, "number too large to fit in target type"},
      {v({"plan", "g", "--enabled", "yes"}), 2, "[possible values: true, false]"},
      {v({"plan", "g", "--json", "--json"}), 2, "the argument '--json' cannot be used multiple times"},
      {v({"plan", "g", "--json=1"}), 2, "unexpected value '1' for '--json' found"},
      {v({"plan", "g", "-vvv"}), -1, ""},
      {v({"plan", "g", "-b", "main", "--base", "dev"}), 2, "cannot be used multiple times"},
      {v({"plan", "--", "-x"}), -1, ""},
      {v({"plan", "-x"}), 2, "unexpected argument '-x' found"},
      {v({"plan", "g", "h"}), 2, "unexpected argument 'h' found"},
      {v({"recap", "--day", "--week", "--offline"}), 2, "the argument '--day' cannot be used with '--week'"},
      {v({"recap", "--file", "f", "--json", "--offline"}), 2, "the argument '--file <FILE>' cannot be used with '--json'"},
      {v({"recap"}), 2, "--token <TOKEN>"},
      {v({"recap", "--offline", "--user", "u"}), 2, "--token <TOKEN>"},
      {v({"recap", "--offline"}), -1, ""},
      {v({"shell", "Bash"}), 2, "tip: a similar value exists: 'bash'"},
      {v({"shell", "zsh"}), -1, ""},
      {v({"fix", "-b", "main"}), -1, ""},
      {v({"nope"}), 2, "unrecognized subcommand 'nope'"},
      {v({"ci"}), 2, "Usage: tool ci [OPTIONS] <COMMAND>"},
      {v({"ci", "--accessible"}), 2, "'tool ci' requires a subcommand but one was not provided"},
      {v({"--accessible"}), 2, "'tool' requires a subcommand"},
      {v({}), 2, "Usage: tool [OPTIONS] <COMMAND>"},
      {v({"--accessible", "ci", "list"}), -1, ""},
      {v({"ci", "list", "--accessible"}), -1, ""},
      {v({"run", "x", "--flag", "-y", "--", "z"}), -1, ""},
      {v({"hook", "--anything", "goes"}), -1, ""},
      {v({"--version"}), 0, "tool 1.2.3\n"},
      {v({"plan", "--version"}), 2, "unexpected argument '--version' found"},
      {v({"plan", "g", "--for", "bob"}), -1, ""},
      {v({"help", "plan"}), 0, "The whole text of plan."},
  };
  for (const Case& c : cases) {
    std::string line;
    // The joined words label a failure, since all rows share the same assertions.
    for (const auto& a : c.args) line += a + " ";
    auto r = parse(root, c.args);
    if (c.status < 0) {
      EXPECT_TRUE(r.has_value()) << line << "\n" << (r ? "" : r.error().rendered);
      continue;
    }
    // ASSERT ends the test here because reading error() from a result that holds a value is
    // undefined.
    ASSERT_FALSE(r.has_value()) << line;
    EXPECT_EQ(r.error().status(), c.status) << line;
    EXPECT_NE(r.error().rendered.find(c.expect), std::string::npos) << line << "\n" << r.error().rendered;
  }
}

TEST(CliParse, ValuesAreRead) {
  const Command root = sample();
  // The second option stands in for the environment: it answers for TOOL_AGENT alone, so agent
  // gets a value that no word supplied.
  auto r = parse(root, v({"plan", "g", "--since-hours=-1", "--writes", "a,b", "--writes=c", "-vv", "--for", "x",
                          "--accessible", "--enabled", "false"}),
                 ParseOptions{{}, [](const std::string& n) -> std::optional<std::string> {
                                if (n == "TOOL_AGENT") return "claude";
                                return std::nullopt;
                              }});
  ASSERT_TRUE(r) << r.error().rendered;
  EXPECT_TRUE(r->flag("accessible"));
  // Must hold before the next line dereferences sub(), which is null when no subcommand was given.
  ASSERT_EQ(r->sub_name(), "plan");
  const Matches& m = *r->sub();
  EXPECT_EQ(m.text("goal"), "g");
  EXPECT_EQ(m.i64("since_hours"), -1);
  EXPECT_EQ(m.u64("max_tasks"), 5u);
  EXPECT_EQ(m.source("max_tasks"), Source::Default);
  // `a,b` is split at the comma and the second `--writes` adds to the list rather than replacing
  // it.
  EXPECT_EQ(m.texts("writes"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(m.count("verbose"), 2u);
  EXPECT_EQ(m.opt_text("for_user"), "x");
  EXPECT_EQ(m.opt_text("agent"), "claude");
  EXPECT_EQ(m.source("agent"), Source::Env);
  // Compared as an optional, so an absent value would fail here: empty does not equal false.
  EXPECT_EQ(m.opt_boolean("enabled"), false);
  EXPECT_FALSE(m.flag("json"));
  EXPECT_FALSE(m.opt_u64("port").has_value());

  auto d = parse(root, v({"plan", "--", "-x"}));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->sub()->text("goal"), "-x");

  // The `--` stays in the list as an ordinary word, unlike in `plan -- -x`, where it just ends the
  // options.
  auto rest = parse(root, v({"run", "x", "--flag", "-y", "--", "z"}));
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->sub()->texts("args"), (std::vector<std::string>{"--flag", "-y", "--", "z"}));

  // The value may be joined to the short flag, and a command called by its alias reports its
  // declared name.
  auto fix = parse(root, v({"fix", "-bmain"}));
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->sub_name(), "suggest-fix");
  EXPECT_EQ(fix->sub()->opt_text("base"), "main");
}

TEST(CliParse, OptionalNestedSetWithOwnFlags) {
  const Command root = sample();
  auto bare = parse(root, v({"radar", "--limit", "5", "--json"}));
  ASSERT_TRUE(bare) << bare.error().rendered;
  EXPECT_EQ(bare->sub()->u64("limit"), 5u);
  EXPECT_EQ(bare->sub()->sub(), nullptr);
  // The 7 comes after show and belongs to it, so radar's own limit stays empty.
  auto show = parse(root, v({"radar", "--json", "show", "--limit", "7"}));
  ASSERT_TRUE(show);
  EXPECT_TRUE(show->sub()->flag("json"));
  EXPECT_EQ(show->sub()->sub_name(), "show");
  EXPECT_EQ(show->sub()->sub()->u64("limit"), 7u);
  EXPECT_EQ(show->sub()->opt_u64("limit"), std::nullopt);
  // Subcommand names are matched with their case, so "Show" is not show.
  auto wrong = parse(root, v({"radar", "Show"}));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().status(), 2);
  // The usage line must name the whole chain of commands down to the one that failed.
  auto emit = parse(root, v({"radar", "emit"}));
  ASSERT_FALSE(emit);
  EXPECT_NE(emit.error().rendered.find("Usage: tool radar emit [OPTIONS] <WHAT>"), std::string::npos)
      << emit.error().rendered;
}

TEST(CliHelp, ShortAndLongAndHidden) {
  const Command root = sample();
  auto h = parse(root, v({"-h"}));
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().status(), 0);
  const std::string& text = h.error().rendered;
  EXPECT_NE(text.find("Tool: a sample.\n\n    Longer about."), std::string::npos) << text;
  // No other text in the tree may contain "hook", or this check would fail for the wrong reason.
  EXPECT_EQ(text.find("hook"), std::string::npos) << text;
  // The two leading spaces mark the start of a list entry; without them the search would also hit
  // suggest-fix, which is meant to be listed.
  EXPECT_EQ(text.find("  fix"), std::string::npos) << text;
  // Nine spaces follow "help": the longest listed name, suggest-fix, has 11 letters, and two more
  // separate the columns, so the text starts 13 after the name does.
  EXPECT_NE(text.find("  help         Print this message or the help of the given subcommand(s)"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nAFTER\n"), std::string::npos);

  // Compared whole, so spacing counts. The summary loses its full stop, the hidden `--agent` is
  // absent, the global `--accessible` comes after the command's own options, and an option with no
  // text ends without trailing blanks. The widest label, `--since-hours <SINCE_HOURS>`, sets the
  // column.
  EXPECT_EQ(render_help(root, {"plan"}, false),
            "Plan a goal\n"
            "\n"
            "Usage: tool plan [OPTIONS] <GOAL>\n"
            "\n"
            "Arguments:\n"
            "  <GOAL>  The goal\n"
            "\n"
            "Options:\n"
            "      --max-tasks <MAX_TASKS>      How many [default: 5]\n"
            "      --since-hours <SINCE_HOURS>  Window\n"
            "      --port <PORT>\n"
            "      --enabled <ENABLED>          [possible values: true, false]\n"
            "      --writes <WRITES>\n"
            "      --for-user <FOR_USER>\n"
            "  -v, --verbose\n"
            "      --json\n"
            "  -b, --base <BASE>                [default: master]\n"
            "      --accessible                 Accessible output\n"
            "  -h, --help                       Print help\n");
  // Hidden keeps a command out of the list, not out of reach: its own help still renders.
  auto hidden = parse(root, v({"hook", "--help"}));
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().status(), 0);
  EXPECT_NE(hidden.error().rendered.find("(Internal) hook"), std::string::npos);
}

TEST(CliHelp, ColourOnlyWhenAsked) {
  const Command root = sample();
  auto plain = parse(root, v({"nope"}));
  EXPECT_EQ(plain.error().rendered.find('\x1b'), std::string::npos);
  auto col = parse(root, v({"nope"}), ParseOptions{Render{true}, {}});
  // Bold, then red, then a reset straight after the colon, so the style does not run into the
  // message.
  EXPECT_NE(col.error().rendered.find("\x1b[1m\x1b[31merror:\x1b[0m"), std::string::npos) << col.error().rendered;
  EXPECT_NE(col.error().rendered.find("\x1b[33mnope\x1b[0m"), std::string::npos);  // the invalid value
  const std::string help = render_help(root, {"plan"}, false, Render{true});
  EXPECT_NE(help.find("\x1b[1m\x1b[36mUsage:\x1b[0m"), std::string::npos) << help;
  EXPECT_NE(help.find("\x1b[1m\x1b[36mOptions:\x1b[0m"), std::string::npos);
  EXPECT_NE(help.find("\x1b[1m\x1b[34m--json\x1b[0m"), std::string::npos);
  EXPECT_NE(help.find("\x1b[36m<GOAL>\x1b[0m"), std::string::npos);
  // The reset follows the word itself: possible values are coloured one by one, not as a list.
  EXPECT_NE(render_help(root, {"shell"}, false, Render{true}).find("\x1b[32mbash\x1b[0m"), std::string::npos);
}
