// The `[env]` parser: records or exact fault paths, with Python's tomllib as
// the judge of what is TOML at all.
#include <gtest/gtest.h>

#include <functional>

#include "zelk_env/parse.hpp"
#include "zelk_test/support.hpp"

namespace {

using namespace zelk_env;
using zelk_env::parse::ParseError;

// One settings text with its expected outcome. The same rows feed the parser and tomllib, so a new
// row is checked against both.
struct Case {
  std::string text;
  // A fault: "toml", or the Field error's display text. Empty: parses.
  std::string fault;
  // Looks at the parsed record when the text is accepted. It defaults to null so that fault rows
  // can leave it out.
  std::function<void(const spec::EnvSpec&)> check = nullptr;
};

// Two numbering rules show in these rows. Package elements that are not tables are dropped before
// counting, so in `['x', { ... }]` the table is reported as `env.package[0]`. Allowlist entries
// keep their written position, so a bad port after `'ok'` is reported at index 1.
std::vector<Case> cases() {
  using S = const spec::EnvSpec&;
  // A version that is negative or not a number becomes 0 instead of a fault, and a dotted key
  // works like the table form. A toolchain entry with an empty version is dropped, but one of the
  // wrong type is a fault.
  return {
      {"", "", [](S s) { EXPECT_EQ(s, spec::EnvSpec{}); }},
      {"[worktree]\nsetup = '  make setup  '\n", "",
       [](S s) {
         // The scripts come from `[worktree]`, outside `[env]`, and are trimmed. Comparing the
         // whole record shows that nothing else was set.
         spec::EnvSpec want;
         want.lifecycle.setup = "make setup";
         EXPECT_EQ(s, want);
       }},
      {"[env]\nversion = 0\n", "", [](S s) { EXPECT_EQ(s.version, 0u); }},
      {"[env]\nversion = -3\n", "", [](S s) { EXPECT_EQ(s.version, 0u); }},
      {"[env]\nversion = '2'\n", "", [](S s) { EXPECT_EQ(s.version, 0u); }},
      {"env.version = 7\n", "", [](S s) { EXPECT_EQ(s.version, 7u); }},
      {"[env.toolchain]\nnode = ''\n", "", [](S s) { EXPECT_TRUE(s.toolchain.tools.empty()); }},
      {"[env.toolchain]\nnode = 20\n", "env.toolchain.node: expected a version string or a table with a `version`"},
      {"[env.toolchain]\npython = { install = 'x' }\n",
       "env.toolchain.python.version: missing — every env.toolchain.python entry needs a `version`"},
      // Document order decides which fault is reported first, not key order.
      {"[env.toolchain]\nzz = 1\naa = 2\n", "env.toolchain.zz: expected a version string or a table with a `version`"},
      {"[env.toolchain]\nzig = '0.11'\nnode = '20'\nNode = ' 18 '\nderudur = '  '\n", "",
       [](S s) {
         // Tools are sorted by bytes, so `Node` comes before `node` and both are kept as separate
         // tools. The blank `derudur` counts as unset and is not taken for a tool. A failed
         // `ASSERT` leaves only this function, which guards the indexing below while later rows
         // still run.
         ASSERT_EQ(s.toolchain.tools.size(), 3u);
         EXPECT_EQ(s.toolchain.tools[0].name, "Node");
         EXPECT_EQ(s.toolchain.tools[0].version, "18");
         EXPECT_EQ(s.toolchain.tools[1].name, "node");
         EXPECT_EQ(s.toolchain.tools[2].name, "zig");
         EXPECT_FALSE(s.toolchain.derudur);
       }},
      {"[env.toolchain]\nderudur = 'mise'\ngo = { version = '1.22', check = ' ', install = 'i' }\n", "",
       [](S s) {
         EXPECT_EQ(s.toolchain.derudur, std::optional<std::string>("mise"));
         ASSERT_EQ(s.toolchain.tools.size(), 1u);
         // A check of blanks counts as not given, so it can't become an empty shell command that
         // would succeed.
         EXPECT_FALSE(s.toolchain.tools[0].check);
         EXPECT_EQ(s.toolchain.tools[0].install, std::optional<std::string>("i"));
       }},
      {"[[env.packages]]\nderudur = 'npm'\nname = 'x'\n[[env.services]]\nname = 'a'\n", "",
       [](S s) {
         // Only the singular names `package` and `service` are read. The plural tables are ignored
         // without a fault.
         EXPECT_TRUE(s.packages.empty());
         EXPECT_TRUE(s.services.empty());
       }},
      {"[env]\npackage = ['x', { derudur = 'npm' }]\n",
       "env.package[0].name: missing — every env.package[0] entry needs a `name`"},
      {"[[env.package]]\nderudur = 'cargo'\nname = 'a'\n[[env.package]]\nname = 'b'\n",
       "env.package[1].derudur: missing — every env.package[1] entry needs a `derudur`"},
      {"[[env.package]]\nderudur = 'npm'\nname = ' x '\nglobal = 'false'\nversion = ''\n", "",
       [](S s) {
         ASSERT_EQ(s.packages.size(), 1u);
         EXPECT_EQ(s.packages[0].name, "x");
         // `global` is true unless it is the boolean false, so the string `'false'` leaves it
         // true. The empty version counts as none.
         EXPECT_TRUE(s.packages[0].global);
         EXPECT_FALSE(s.packages[0].version);
       }},
      {"[env.package]\nderudur = 'npm'\nname = 'y'\nglobal = false\n", "",
       [](S s) {
         // A single `[env.package]` table is accepted as a list of one.
         ASSERT_EQ(s.packages.size(), 1u);
         EXPECT_FALSE(s.packages[0].global);
       }},
      {"[[env.service]]\nname='a'\nstart='s'\nwait=10\n[[env.service]]\nname='b'\nstart='s'\nwait_secs=5\nwait=10\n"
       "[[env.service]]\nname='c'\nstart='s'\nwait_secs=99999\n[[env.service]]\nname='d'\nstart='s'\nwait_secs=-1\n"
       "[[env.service]]\nname='e'\nstart='s'\nwait_secs=7.5\n",
       "",
       [](S s) {
         // The five services show the rules for waiting: `wait` is an alias, `wait_secs` wins over
         // it (5, not 10), 99999 is capped at 3600, -1 is raised to 0, and 7.5 is not an integer,
         // so the default of 60 applies.
         ASSERT_EQ(s.services.size(), 5u);
         EXPECT_EQ(s.services[0].wait_secs, 10u);
         EXPECT_EQ(s.services[1].wait_secs, 5u);
         EXPECT_EQ(s.services[2].wait_secs, 3600u);
         EXPECT_EQ(s.services[3].wait_secs, 0u);
         EXPECT_EQ(s.services[4].wait_secs, 60u);
       }},
      {"[[env.service]]\nready = 'r'\n", "env.service[0].name: missing — every env.service[0] entry needs a `name`"},
      {"[env.network]\nallow = ['b.example', 'a.example:443', 'a.example', 'host.example: 22', 'h:+80', 'h:0080', "
       "'my_host', 'Host.Example']\n",
       "",
       [](S s) {
         // Eight entries become six. A missing port becomes 443, so `a.example` and
         // `a.example:443` merge, and `+80` and `0080` both read as 80, which merges the two `h`
         // entries. The list is sorted by bytes and letter case is kept, so `Host.Example` comes
         // first.
         EXPECT_EQ(s.network.allow, (std::vector<std::string>{"Host.Example:443", "a.example:443", "b.example:443",
                                                              "h:80", "host.example:22", "my_host:443"}));
       }},
      {"[env.network]\nallow = ['ok', 'host.example:70000']\n",
       "env.network.allow[1]: `70000` is not a port — write a number from 1 to 65535"},
      {"[env.network]\nallow = ['host.example:']\n",
       "env.network.allow[0]: `` is not a port — write a number from 1 to 65535"},
      {"[env.network]\nallow = ['h:-1']\n", "env.network.allow[0]: `-1` is not a port — write a number from 1 to 65535"},
      {"[env.network]\nallow = ['a', 'b:0']\n", "env.network.allow[1]: port 0 is not a port to reach"},
      {"[env.network]\nallow = [':443']\n", "env.network.allow[0]: `:443` names a port but no host"},
      {"[env.network]\nallow = ['tcp://host.example']\n",
       "env.network.allow[0]: write the host on its own, without `tcp://` — the allowlist is host and port, not a URL"},
      {"[env.network]\nallow = ['host.example/path']\n",
       "env.network.allow[0]: `host.example/path` is not a host — the allowlist names machines, not paths on them"},
      {"[env.network]\nallow = ['host.example?x']\n",
       "env.network.allow[0]: `host.example?x` is not a host — the allowlist names machines, not paths on them"},
      {"[env.network]\nallow = ['*.example.com']\n",
       "env.network.allow[0]: `*.example.com` cannot be allowed: a wildcard names no address to allow, and every host "
       "it would cover has to be resolvable before the work starts. Name them one per line"},
      {"[env.network]\nallow = ['ex ample']\n",
       "env.network.allow[0]: `ex ample` is not a hostname — letters, digits, dots and dashes only"},
      {"[env.network]\nallow = ['  ']\n", "env.network.allow[0]: an empty host allows nothing — take it out"},
      {"[env.network]\nallow = 'host.example'\n",
       "env.network.allow: expected a list of hosts, like [\"registry.npmjs.org\", \"api.github.com:443\"]"},
      {"[[env.network.allow]]\nhost = 'x'\n",
       "env.network.allow: expected a list of hosts, like [\"registry.npmjs.org\", \"api.github.com:443\"]"},
      {"[env.network]\nallow = [443]\n", "env.network.allow[0]: expected a host, written as a string"},
      {"[env.network]\nallow = [{ host = 'x' }]\n", "env.network.allow[0]: expected a host, written as a string"},
      {"[env]\nlifecycle = { setup = 'x' }\n[worktree]\nrun = 'r'\n", "",
       [](S s) {
         // A `lifecycle` table under `[env]` is not read; scripts count only in `[worktree]`.
         EXPECT_FALSE(s.lifecycle.setup);
         EXPECT_EQ(s.lifecycle.run, std::optional<std::string>("r"));
       }},
      {"env = 3\nworktree = 'x'\n", "", [](S s) { EXPECT_EQ(s, spec::EnvSpec{}); }},
      // Texts that are not TOML.
      {"[env\n", "toml"},
      {"[env]\nversion = 1\nversion = 2\n", "toml"},
      {"[env]\nx = 'a\n", "toml"},
      {"[env.toolchain]\nnode = \"\\q\"\n", "toml"},
      {"a = 1\n[a]\n", "toml"},
      {"[env]\nv = 1979-05-27T07:32:00Z\nw = 0x1F\nf = inf\n", ""},
      {"[env]\nt = {a = 1,}\n", "toml"},
      {"k = \"\x01\"\n", "toml"},
      {"[env]\nversion = 01\n", "toml"},
      {"[[env.package]]\nderudur = 'a'\nname = 'b'\n[env.package]\n", "toml"},
      {"\xEF\xBB\xBF[env]\n", "toml"},
      {"[env]\nx = 1e\n", "toml"},
      {"[env]\nx = 0xG1\n", "toml"},
      {"[env]\nx = 1__0\n", "toml"},
      // Numbers beyond 64 bits are TOML; limited fields take their bound.
      {"[env]\nversion = 99999999999999999999\nf = -1e400\nh = 0xFFFFFFFFFFFFFFFF\n"
       "[[env.service]]\nname = 's'\nstart = 'x'\nwait_secs = -9223372036854775809\n",
       "",
       [](S s) {
         // A number too large for the field takes its upper bound, here 2^32 - 1. The wait below
         // is one less than the smallest 64-bit integer and ends at 0 in the same way.
         EXPECT_EQ(s.version, 4294967295u);
         ASSERT_EQ(s.services.size(), 1u);
         EXPECT_EQ(s.services[0].wait_secs, 0u);
       }},
  };
}

// Each text is judged twice, by `parse_spec` and by tomllib, and the two must agree on whether it
// is TOML. The exact faults and records are then compared with the table. A `python3` whose
// standard library has tomllib must be on the path.
TEST(EnvParse, TextsGiveRecordsOrExactFaultsAndTomlFaultsMatchTomllib) {
  zelk_test::TempDir dir;
  auto all = cases();
  std::vector<std::string> files;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The index in the name helps to find a failing text. The order of `files` must stay that of
    // `all`, since verdicts are matched by position.
    files.push_back((dir / ("case" + std::to_string(i) + ".toml")).string());
    zelk_test::write_text(files.back(), all[i].text);
  }
  // One Python process judges all the files and prints one line for each. Reading as plain `utf-8`
  // keeps a byte order mark in the text, so tomllib can refuse it. Only TOML errors are caught, so
  // any other failure ends the script with a nonzero code.
  std::vector<std::string> args = {"-c",
                                   "import sys, tomllib\n"
                                   "for p in sys.argv[1:]:\n"
                                   "    try:\n"
                                   "        tomllib.loads(open(p, encoding='utf-8').read()); print('ok')\n"
                                   "    except tomllib.TOMLDecodeError: print('refused')\n"};
  args.insert(args.end(), files.begin(), files.end());
  auto judged = zelk_test::run("python3", args);
  ASSERT_EQ(judged.exit_code, 0) << judged.err;
  std::vector<std::string> verdicts;
  std::string line;
  for (char c : judged.out) {
    // `std::exchange` stores the finished line and leaves an empty one for the next verdict.
    if (c == '\n') verdicts.push_back(std::exchange(line, {}));
    else line += c;
  }
  // Guards the indexing below: a missing line would otherwise pair verdicts with the wrong texts.
  ASSERT_EQ(verdicts.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Case& c = all[i];
    auto r = parse::parse_spec(c.text);
    const bool toml_fault = !r && r.error().kind == ParseError::Kind::Toml;
    // Checked for every row, in both directions. A text with a field fault must still be `ok` for
    // tomllib, because its syntax is good and only its meaning is refused.
    EXPECT_EQ(toml_fault, verdicts[i] == "refused") << c.text;
    // The word `toml` is a marker, not an expected message, so it has to be tested before the
    // branch that compares the display text.
    if (c.fault == "toml") {
      EXPECT_TRUE(toml_fault) << c.text;
      // The expectation above does not stop the test, so this guard keeps `error()` from being
      // read on a result that succeeded.
      if (toml_fault) {
        EXPECT_TRUE(r.error().display().starts_with(".zelk/settings.toml: ")) << r.error().display();
      }
    } else if (!c.fault.empty()) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().kind, ParseError::Kind::Field) << c.text;
      EXPECT_EQ(r.error().display(), c.fault) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error().display();
      // Rows that only need to parse have no check, and calling an empty `std::function` would
      // throw.
      if (c.check) c.check(*r);
    }
  }
}

// The loaders differ in what they do with settings that aren't TOML: `load` falls back to a simple
// reading of the scripts, `load_checked` reports the fault, and `load_declared` does one or the
// other depending on the text. A missing file gives all three an empty spec.
TEST(EnvParse, LoadersAndTheLegacyReading) {
  zelk_test::TempDir root;
  EXPECT_EQ(parse::load(root.path()), spec::EnvSpec{});
  EXPECT_EQ(*parse::load_checked(root.path()), spec::EnvSpec{});
  EXPECT_EQ(*parse::load_declared(root.path()), spec::EnvSpec{});

  const auto settings = root / ".zelk" / "settings.toml";
  // The first line breaks the TOML, but there is a `[worktree]` section and no `[env]` one. The
  // simple reading accepts a comment after the header and treats the empty `archive` as not set.
  zelk_test::write_text(settings, "not toml [\n[worktree] # scripts\nrun = './dev.sh'\narchive =\n");
  EXPECT_EQ(parse::load(root.path()).lifecycle.run, std::optional<std::string>("./dev.sh"));
  EXPECT_FALSE(parse::load_checked(root.path()));
  auto declared = parse::load_declared(root.path());
  ASSERT_TRUE(declared);
  EXPECT_EQ(declared->lifecycle.run, std::optional<std::string>("./dev.sh"));
  EXPECT_FALSE(declared->lifecycle.archive);

  // This broken text does declare an environment, so `load_declared` returns the fault; falling
  // back would silently drop the toolchain. `load` still rescues the script.
  zelk_test::write_text(settings, "[env.toolchain]\nnode = \n[worktree]\nrun = 'x'\n");
  auto strict = parse::load_declared(root.path());
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().kind, ParseError::Kind::Toml);
  EXPECT_EQ(parse::load(root.path()).lifecycle.run, std::optional<std::string>("x"));

  // The simple reading works line by line. A header with inner spaces is not recognised, a comment
  // is cut from a bare value but kept inside quotes, the last `run` in the section wins, and keys
  // of other sections or without an equals sign are ignored.
  struct Legacy {
    const char* text;
    std::optional<std::string> run;
  } legacy[] = {
      {"[ worktree ]\nrun = x\n", std::nullopt},
      {"[worktree]\nrun = make run # build\n", "make run"},
      {"[worktree]\nrun = \"a # b\"\n", "a # b"},
      {"[worktree]\nrun = 'one'\nrun = two\n[other]\nrun = three\n", "two"},
      {"[worktree]\n# run = x\nrun\n", std::nullopt},
  };
  for (const auto& c : legacy) EXPECT_EQ(parse::legacy_lifecycle_only(c.text).lifecycle.run, c.run) << c.text;

  // A link is not followed, even to a readable settings file.
  zelk_test::TempDir other;
  zelk_test::write_text(other / "settings.toml", "[env]\nversion = 4\n");
  // The old file has to go first, because creating a link fails when the path already exists.
  std::filesystem::remove(settings);
  std::filesystem::create_symlink(other / "settings.toml", settings);
  // The target is valid and says version 4, so an empty spec can only mean that the link was not
  // read.
  EXPECT_EQ(parse::load(root.path()), spec::EnvSpec{});
}

TEST(EnvParse, ErrorForms) {
  auto f = ParseError::field("env.package[0].name", "missing");
  // The debug form shows path and detail as separate fields, unlike the display text, which joins
  // them with a colon.
  EXPECT_EQ(f.debug(), R"(Field { path: "env.package[0].name", detail: "missing" })");
  // Quotes inside the message are escaped, so the end of the text stays clear.
  EXPECT_EQ(ParseError::toml("bad \"x\"").debug(), R"(Toml("bad \"x\""))");
}

}  // namespace
