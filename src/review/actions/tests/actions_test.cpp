/*
 * Checks how fixes are chosen and applied: which blocks of a model's reply may be written, which
 * files may be quoted to the model, how a typed answer selects findings, and what happens with an
 * installed or a missing fixer agent. The tests work on real temporary directories and git
 * repositories, with shell scripts standing in for agents and a lambda for the model. Helpers
 * build the findings, the terminal streams and a context whose PATH starts at the scripts'
 * directory. Each test then calls the fix functions directly and compares files, messages and
 * recorded prompts.
 */
#include "review/actions/actions.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "zelk/fs.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::review::findings::Finding;
using zelk::review::findings::Severity;

// The fixed source and the default severity show up in the list that pick prints, so the expected
// text "HIGH f3 [codex:security]" depends on them.
Finding finding(std::string title, std::optional<std::string> file = std::nullopt, Severity s = Severity::High) {
  Finding f;
  f.source = "codex:security";
  f.title = std::move(title);
  f.file = std::move(file);
  f.severity = s;
  return f;
}

void fake_agent(const stdfs::path& bin, const std::string& name, const std::string& body) {
  stdfs::create_directories(bin);
  // The stream is a temporary, closed at the end of this statement. That matters because Linux
  // refuses to execute a file that is still open for writing.
  std::ofstream(bin / name) << "#!/bin/sh\n" << body;
  stdfs::permissions(bin / name, stdfs::perms::owner_all);
}

// Bundles a Terminal with string streams to feed and inspect it. The Terminal is built from the
// streams, so they have to be declared before it; members are initialised in the order of
// declaration.
struct Term {
  std::ostringstream out, err;
  std::istringstream in;
  zelk::review::Terminal t{out, err, in, true, false};
  explicit Term(std::string input, bool tty = true) : in(std::move(input)) { t.input_is_terminal = tty; }
};

// Puts the test's own scripts ahead of the system directories, which remain on the PATH for git
// and the shell tools. HOME points into the test repository's home, away from the user's settings.
zelk::repo::Context context_for(const zelk_test::GitRepo& repo, const stdfs::path& bin) {
  auto ctx = zelk::repo::Context::at(repo.root());
  ctx.home = repo.home();
  ctx.env["HOME"] = repo.home().string();
  ctx.env["PATH"] = bin.string() + ":/usr/bin:/bin";
  return ctx;
}

// Sends seven blocks of which only the first may be written. The others try a parent directory, an
// absolute path, a linked directory, a linked file, a climb hidden behind a dot segment and a
// directory that does not exist.
TEST(ReviewFixRouter, ReplyBlocksLandOnlyInsideTheWorkTree) {
  zelk_test::TempDir dir;
  auto root = dir.path() / "repo";
  auto outside = dir.path() / "outside";
  stdfs::create_directories(root / "src");
  stdfs::create_directories(outside);
  stdfs::create_directory_symlink(outside, root / "linked");
  std::ofstream(outside / "victim.py") << "kept\n";
  // Together with the directory link above this gives two ways to the same victim.py from inside
  // the tree, so its content at the end covers both.
  stdfs::create_symlink(outside / "victim.py", root / "src" / "alias.py");

  // The headers vary the blanks around the path on purpose, and both forms have to be recognised.
  // In src/./../../escape2.py the first climb only leaves src and the second leaves the root, so
  // the target would be escape2.py beside the repository.
  std::string reply = "Here you go:\n"
                      "===FILE: src/a.py ===\nx = 1\n\n\n"
                      "===FILE:../escape.py===\nbad\n"
                      "===FILE: " + (outside / "abs.py").string() + " ===\nbad\n"
                      "===FILE: linked/victim.py===\nbad\n"
                      "===FILE: src/alias.py===\nbad\r\n"
                      "===FILE: src/./../../escape2.py===\nbad\n"
                      "===FILE: nodir/x.py===\nbad\n";
  auto written = zelk::review::fix::write_file_blocks(root, reply);
  EXPECT_EQ(written, (std::vector<std::string>{"src/a.py"}));
  // The blank lines at the end of the block are dropped: "x = 1" followed by three newlines is
  // stored as "x = 1".
  EXPECT_EQ(zelk::fs::read_file(root / "src" / "a.py").value_or("?"), "x = 1");
  EXPECT_EQ(zelk::fs::read_file(outside / "victim.py").value_or("?"), "kept\n");
  // The last entry also shows that a missing directory is not created for a block.
  for (const auto& p : {dir.path() / "escape.py", dir.path() / "escape2.py", outside / "abs.py", root / "nodir"})
    EXPECT_FALSE(stdfs::exists(p)) << p;
}

// Follows files into the prompt: a path outside the tree, or a link that leads there, must not put
// the content in front of the model.
TEST(ReviewFixRouter, FindingsNamingFilesOutsideTheTreeSendNothingOfThem) {
  zelk_test::GitRepo repo;
  repo.write("src/a.py", "def a():\n    return 1\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "base"});
  std::ofstream(repo.outside() / "secret.txt") << "TOP-SECRET\n";
  stdfs::create_symlink(repo.outside() / "secret.txt", repo.root() / "leak.py");
  auto ctx = context_for(repo, repo.outside() / "bin");
  auto agents = zelk_agents::Registry::with_defaults(ctx);

  std::vector<std::string> prompts;
  // Records each prompt and gives the same valid reply, so the test can see both what was sent and
  // how often the model was asked.
  zelk::review::Router router = [&](std::string_view prompt) -> zelk::Result<std::string> {
    prompts.emplace_back(prompt);
    return std::string("===FILE: src/a.py===\ndef a():\n    return 2\n");
  };
  Term term("");
  zelk::review::fix::ApplyInput input{repo.root(), std::nullopt, "main",
                                      {finding("reads passwd", "/etc/passwd"), finding("climbs", "../secret.txt"),
                                       finding("follows a link", "leak.py"), finding("real", "src/a.py")}};
  // This step judges the path text alone: the absolute and the climbing path are gone, but leak.py
  // stays because the function is given no root to resolve the link against. Keeping its content
  // out is left to apply, checked below.
  EXPECT_EQ(zelk::review::fix::gather_target_files(input.findings), (std::vector<std::string>{"leak.py", "src/a.py"}));
  auto done = zelk::review::fix::apply(ctx, agents, router, input, term.t);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(*done, "router wrote 1 file(s): src/a.py");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_NE(prompts[0].find("===FILE: src/a.py ===\ndef a():"), std::string::npos) << prompts[0];
  EXPECT_EQ(prompts[0].find("TOP-SECRET"), std::string::npos);
  // A line starting with "root:" would have come from /etc/passwd, the target of the first
  // finding.
  EXPECT_EQ(prompts[0].find("root:"), std::string::npos);

  // Only a file outside the tree, and a diff with no source file: nothing is read, the model is not asked.
  prompts.clear();
  input.findings = {finding("reads passwd", "/etc/passwd")};
  auto refused = zelk::review::fix::apply(ctx, agents, router, input, term.t);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no source files in the diff to apply fixes to");
  EXPECT_TRUE(prompts.empty());
}

// Runs pick on findings f1 to f5 with typed answers. An empty optional in chosen means that pick
// must return nothing, and said is a piece of text the output must contain.
TEST(ReviewFixPick, AnswersChooseFindings) {
  std::vector<Finding> five;
  for (int i = 1; i <= 5; ++i) five.push_back(finding("f" + std::to_string(i)));
  struct Case {
    std::string input;
    std::optional<std::vector<std::string>> chosen;
    std::string said;
  };
  // A bare Enter and the end of input both take all five. In "3, 1, 3, 0, 99, x, +2" the second 3
  // is a repeat, 0 and 99 are out of range, x is no number and +2 counts as 2, which leaves f3,
  // f1, f2 in the order typed. The 23-digit number exceeds 64 bits and must be dropped, not
  // wrapped.
  const Case cases[] = {
      {"\n", std::vector<std::string>{"f1", "f2", "f3", "f4", "f5"}, ""},
      {"", std::vector<std::string>{"f1", "f2", "f3", "f4", "f5"}, ""},
      {"YES\n", std::vector<std::string>{"f1", "f2", "f3", "f4", "f5"}, ""},
      {"maybe\n", std::nullopt, "Skipped."},
      {"s\n3, 1, 3, 0, 99, x, +2\n", std::vector<std::string>{"f3", "f1", "f2"}, ""},
      {"select\n,,\n", std::nullopt, "Nothing selected."},
      {"s\n99999999999999999999999,-1\n", std::nullopt, "Nothing selected."},
  };
  for (const auto& c : cases) {
    Term term(c.input);
    auto got = zelk::review::fix::pick(five, false, term.t);
    // Stops the test on a mismatch, before the chosen list is dereferenced.
    ASSERT_EQ(got.has_value(), c.chosen.has_value()) << c.input;
    if (got) {
      std::vector<std::string> titles;
      for (const auto& f : *got) titles.push_back(f.title);
      EXPECT_EQ(titles, *c.chosen) << c.input;
    }
    EXPECT_NE(term.out.str().find(c.said), std::string::npos) << c.input;
    EXPECT_NE(term.out.str().find("   3. HIGH f3 [codex:security]"), std::string::npos) << term.out.str();
  }
  // Without a terminal the waiting "y" does not count as consent and pick returns nothing. The
  // call with true as second argument takes all five on the same terminal.
  Term script("y\n", false);
  EXPECT_FALSE(zelk::review::fix::pick(five, false, script.t));
  EXPECT_NE(script.err.str().find("Not a terminal"), std::string::npos);
  EXPECT_EQ(zelk::review::fix::pick(five, true, script.t)->size(), 5u);
}

TEST(ReviewFixAgent, TheFixerEditsTheTreeAndItsChangesAreListed) {
  zelk_test::GitRepo repo;
  repo.write("a.rs", "fn a() {}\n");
  repo.write("b.rs", "fn b() {}\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "base"});
  auto bin = repo.outside() / "bin";
  auto seen = repo.outside() / "prompt.txt";
  // The script saves its arguments, appends to both files and exits with 1. The success expected
  // below shows that the edited tree decides and not the exit code.
  fake_agent(bin, "claude", "printf '%s' \"$*\" > '" + seen.string() + "'\necho x >> a.rs\necho y >> b.rs\necho done\nexit 1\n");
  auto ctx = context_for(repo, bin);
  auto agents = zelk_agents::Registry::with_defaults(ctx);
  Term term("");
  zelk::review::fix::ApplyInput input{repo.root(), "claude", "main",
                                      {finding("Pool leaks a connection", "src/db.rs"), finding("Name shadows a field", std::nullopt, Severity::Info)}};
  // The router is empty, so a success here can only come from the agent.
  auto done = zelk::review::fix::apply(ctx, agents, zelk::review::Router(), input, term.t);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(*done, "fixer claude edited 2 file(s): a.rs, b.rs");
  auto prompt = zelk::fs::read_file(seen).value_or("");
  // Findings are numbered from 1, and the parentheses with the path are left out when a finding
  // has no file.
  EXPECT_NE(prompt.find("1. [HIGH] (src/db.rs) Pool leaks a connection\n2. [INFO] Name shadows a field\n</findings>"),
            std::string::npos)
      << prompt;

  // A fixer the catalogue knows but that is not installed falls back to the router; no model: its failure.
  input.fixer = "gemini";
  auto fallback = zelk::review::fix::apply(ctx, agents, zelk::review::Router(), input, term.t);
  ASSERT_FALSE(fallback);
  EXPECT_NE(term.out.str().find("fixer 'gemini' not installed"), std::string::npos);
}

}  // namespace
