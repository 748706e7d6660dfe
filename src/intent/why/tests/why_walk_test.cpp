// The blame and rename search read from the objects, judged by `git` itself:
// wherever the walk settles a line, `git blame` must name the same commit,
// and where `git` would read the history differently the walk leaves it.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <git2.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "intent/why/git_access.hpp"
#include "intent/why/line_walk.hpp"
#include "intent/why/why.hpp"
#include "why_fixture.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/proc.hpp"

namespace zelk::why {
namespace {

using line_walk::Fate;
using why_test::GitRepo;
using why_test::ScopedCwd;
using why_test::ScopedEnv;
using why_test::TempDir;

constexpr std::uint64_t T0 = 1'700'000'000;

TEST(WhyWalkFollow, WhatEveryDiffAgreesOn) {
  struct Case {
    const char* older;
    const char* newer;
    std::size_t line;
    Fate fate;
    std::size_t older_line;  // when kept
  };
  const Case cases[] = {
      // An appended line is new; the lines above it keep their place.
      {"a\nb\n", "a\nb\nc\n", 2, Fate::changed, 0},
      {"a\nb\n", "a\nb\nc\n", 0, Fate::kept, 0},
      // Lines below an insertion move down by its length.
      {"a\nb\nz\n", "a\nq\nr\nb\nz\n", 3, Fate::kept, 1},
      {"a\nb\nz\n", "a\nq\nr\nb\nz\n", 4, Fate::kept, 2},
      {"a\nb\nz\n", "a\nq\nr\nb\nz\n", 1, Fate::changed, 0},
      // Lines after a deletion move up.
      {"a\nq\nr\nb\n", "a\nb\n", 1, Fate::kept, 3},
      // A line ending where the text ends has no line feed: giving it one changes it.
      {"a\nb", "a\nb\nc", 1, Fate::changed, 0},
      {"a\nb", "a\nb\nc", 0, Fate::kept, 0},
      // A repeated block: which copy is the new one depends on the diff.
      {"x\ny\n", "x\ny\nx\ny\n", 0, Fate::unknown, 0},
      {"x\ny\n", "x\ny\nx\ny\n", 2, Fate::unknown, 0},
      // A new line whose text the older version has elsewhere may be paired with it.
      {"a\nb\nc\n", "a\nc\nc\n", 1, Fate::unknown, 0},
      // A blank line appended after a blank line could be either.
      {"a\n\nb\n", "a\n\nb\n\nc\n", 1, Fate::unknown, 0},
      {"a\n\nb\n", "a\n\nb\n\nc\n", 4, Fate::changed, 0},
      // Past the end, and an empty text.
      {"a\n", "a\nb\n", 2, Fate::unknown, 0},
      {"a\n", "", 0, Fate::unknown, 0},
      // Everything replaced.
      {"a\nb\n", "c\nd\n", 1, Fate::changed, 0},
  };
  for (const Case& c : cases) {
    const line_walk::Step step = line_walk::follow(c.older, c.newer, c.line);
    EXPECT_EQ(step.fate, c.fate) << c.older << " → " << c.newer << " line " << c.line;
    if (c.fate == Fate::kept) {
      EXPECT_EQ(step.older_line, c.older_line) << c.older << " → " << c.newer;
    }
  }
}

// `git blame`'s commit for a line, or nothing when it fails.
std::optional<std::string> blame_by_git(const GitRepo& repo, const std::string& path, std::size_t line) {
  const std::string range = std::to_string(line) + "," + std::to_string(line);
  auto out = repo.run_git({"blame", "--porcelain", "-L", range, "--", path});
  if (!out.success()) return std::nullopt;
  return out.out.substr(0, out.out.find(' '));
}

std::size_t line_count(const std::string& text) {
  std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return !text.empty() && text.back() != '\n' ? n + 1 : n;
}

// Every line of every file, as the walk answers it and as `git` does; the
// number of lines the walk settled.
std::size_t expect_walk_agrees(const GitRepo& repo, const std::map<std::string, std::string>& files) {
  auto opened = git_access::Repo::discover(repo.root());
  EXPECT_TRUE(opened.has_value());
  if (!opened) return 0;
  std::size_t settled = 0;
  for (const auto& [path, text] : files) {
    for (std::size_t line = 1; line <= line_count(text) + 1; ++line) {
      auto walked = line_walk::blame_line(*opened, path, line);
      if (!walked) continue;
      ++settled;
      EXPECT_EQ(walked, blame_by_git(repo, path, line)) << path << ":" << line;
    }
  }
  return settled;
}

// Histories of edits drawn from few distinct lines, so that repeated and
// blank lines, runs a diff may slide and files without a last line feed are
// common; files appear in later commits, one is renamed, the last is edited
// in the working tree.
TEST(WhyWalkBlame, AgreesWithGitOnRandomHistories) {
  const std::vector<std::string> pool = {"a", "b", "{", "}", "", "return 0;", "a"};
  for (unsigned seed : {1u, 2u}) {
    GitRepo repo;
    std::mt19937 random(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::map<std::string, std::vector<std::string>> files;
    std::map<std::string, bool> open_end;  // no line feed after the last line
    int unique = 0;
    auto text_of = [&](const std::string& path) {
      std::string text;
      const auto& lines = files[path];
      for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || !open_end[path]) text += '\n';
      }
      return text;
    };
    auto edit = [&](const std::string& path) {
      auto& lines = files[path];
      switch (pick(6)) {
        case 0: lines.push_back("unique " + std::to_string(++unique)); break;
        case 1: lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size() + 1)), pool[pick(pool.size())]); break;
        case 2:
          if (!lines.empty()) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size())));
          break;
        case 3:
          if (!lines.empty()) lines[pick(lines.size())] = "unique " + std::to_string(++unique);
          break;
        case 4: {
          // A block repeated below itself.
          if (lines.size() < 2) break;
          std::size_t from = pick(lines.size() - 1);
          std::vector<std::string> block(lines.begin() + static_cast<std::ptrdiff_t>(from),
                                         lines.begin() + static_cast<std::ptrdiff_t>(from + 2));
          lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(from + 2), block.begin(), block.end());
          break;
        }
        default: open_end[path] = !open_end[path]; break;
      }
    };
    std::vector<std::string> names = {"one.c", "src/two.c"};
    for (const auto& name : names) {
      for (int i = 0; i < 6; ++i) files[name].push_back(i % 2 ? pool[pick(pool.size())] : "unique " + std::to_string(++unique));
      repo.write(name, text_of(name));
    }
    repo.commit("start", T0);
    for (int step = 1; step <= 40; ++step) {
      if (step == 10) names.push_back("src/three.c");  // added by a commit that removes nothing
      if (step == 25) {
        // A rename, with an edit of its own.
        repo.git({"mv", "src/two.c", "src/moved.c"});
        files["src/moved.c"] = files["src/two.c"];
        open_end["src/moved.c"] = open_end["src/two.c"];
        files.erase("src/two.c");
        std::replace(names.begin(), names.end(), std::string("src/two.c"), std::string("src/moved.c"));
      }
      const std::string& name = names[pick(names.size())];
      const std::string before = step == 25 ? std::string() : text_of(name);
      for (std::size_t k = 0, edits = 1 + pick(3); k < edits; ++k) edit(name);
      if (text_of(name) == before) files[name].push_back("unique " + std::to_string(++unique));
      repo.write(name, text_of(name));
      repo.commit("step " + std::to_string(step), T0 + 60 * static_cast<std::uint64_t>(step));
    }
    const std::string& edited = names[pick(names.size())];
    for (int k = 0; k < 3; ++k) edit(edited);
    repo.write(edited, text_of(edited));

    std::map<std::string, std::string> texts;
    for (const auto& name : names) texts[name] = text_of(name);
    const std::size_t settled = expect_walk_agrees(repo, texts);
    EXPECT_GT(settled, 0u) << "seed " << seed;
    // Packed, the blobs are read through the library instead of inflated
    // from their loose files: the same lines settle, with `git`'s answers.
    repo.git({"repack", "-adq"});
    EXPECT_EQ(expect_walk_agrees(repo, texts), settled) << "seed " << seed << ", packed";

    // The last commit of a path: a file, a folder, the name a rename left,
    // a name never used.
    auto opened = git_access::Repo::discover(repo.root());
    ASSERT_TRUE(opened.has_value());
    std::vector<std::string> paths = names;
    paths.insert(paths.end(), {"src", "src/two.c", "never.c"});
    for (const auto& path : paths) {
      const std::string by_git = repo.git({"log", "-1", "--no-merges", "--format=%H", "--", path});
      auto walked = line_walk::last_commit(*opened, path);
      if (walked) {
        EXPECT_EQ(*walked, by_git) << path << ", seed " << seed;
      }
      if (path != "never.c") {
        EXPECT_TRUE(walked.has_value()) << path << ", seed " << seed;
      }
    }
  }
}

// The shape of the common history: lines appended one commit at a time. The
// walk settles every line of it, the first line and the newest alike.
TEST(WhyWalkBlame, SettlesAFileThatOnlyGrows) {
  GitRepo repo;
  std::string text = "#ifndef TABLE_H\n#define TABLE_H\n";
  repo.write("inc/table.h", text);
  repo.write("other.h", "int other;\n");
  repo.commit("import", T0);
  for (int i = 1; i <= 12; ++i) {
    if (i % 3 == 0) {
      repo.write("other.h", "int other" + std::to_string(i) + ";\n");
    } else {
      text += "\nstatic inline int bench_" + std::to_string(i) + "(void) { return " + std::to_string(i) + "; }\n";
      repo.write("inc/table.h", text);
    }
    repo.commit("change " + std::to_string(i), T0 + 60 * static_cast<std::uint64_t>(i));
  }
  auto opened = git_access::Repo::discover(repo.root());
  ASSERT_TRUE(opened.has_value());
  for (std::size_t line : {std::size_t{1}, std::size_t{2}, line_count(text)}) {
    auto walked = line_walk::blame_line(*opened, "inc/table.h", line);
    ASSERT_TRUE(walked.has_value()) << line;
    EXPECT_EQ(walked, blame_by_git(repo, "inc/table.h", line)) << line;
  }
  // The attributes were read without the index, which holds no attributes
  // file; the repository's own index is read as before afterwards.
  git::Index index;
  ASSERT_EQ(git_repository_index(git::out_ptr(index), opened->raw()), 0);
  EXPECT_EQ(git_index_entrycount(index.get()), 2u);
  expect_walk_agrees(repo, {{"inc/table.h", text}, {"other.h", "int other12;\n"}});
}

// The working text against HEAD's: the same bytes, or one byte other in a
// text of the same length, which only its changed line tells apart.
TEST(WhyWalkBlame, AWorkingTextOfTheSameLengthIsComparedByItsBytes) {
  GitRepo repo;
  repo.write("f.c", "int a;\nint b;\n");
  const std::string first = repo.commit("first", T0);
  repo.write("g.c", "int g;\n");
  repo.commit("second", T0 + 60);
  auto opened = git_access::Repo::discover(repo.root());
  ASSERT_TRUE(opened.has_value());
  struct Case {
    const char* name;
    std::string working;
    std::optional<std::string> line1, line2;
  };
  const std::string zero(git_access::kZeroId);
  const Case cases[] = {
      {"as committed", "int a;\nint b;\n", first, first},
      {"one byte other", "int a;\nint c;\n", first, zero},
  };
  for (const Case& c : cases) {
    repo.write("f.c", c.working);
    EXPECT_EQ(line_walk::blame_line(*opened, "f.c", 1), c.line1) << c.name;
    EXPECT_EQ(line_walk::blame_line(*opened, "f.c", 2), c.line2) << c.name;
    EXPECT_EQ(blame_by_git(repo, "f.c", 2), c.line2) << c.name;
  }
}

// Settings and objects `git blame` honours and the objects alone do not
// show: the walk leaves those lines to `git`, so the answer stays `git`'s.
TEST(WhyWalkBlame, WhatGitReadsBesideTheObjectsIsLeftToGit) {
  struct Case {
    const char* name;
    void (*arrange)(const GitRepo&, const std::string& changed);
  };
  const Case cases[] = {
      {"a list of commits to look through",
       [](const GitRepo& repo, const std::string& changed) {
         repo.write(".git/ignore-revs", changed + "\n");
         repo.git({"config", "blame.ignoreRevsFile", ".git/ignore-revs"});
       }},
      {"a commit replaced by one without the change",
       [](const GitRepo& repo, const std::string& changed) {
         repo.git({"replace", "--graft", repo.git({"rev-parse", "HEAD"}), changed + "^"});
       }},
      {"another diff algorithm", [](const GitRepo& repo, const std::string&) {
         repo.git({"config", "diff.algorithm", "patience"});
       }},
      {"a filter on the file", [](const GitRepo& repo, const std::string&) {
         repo.write(".git/info/attributes", "*.c filter=upper\n");
       }},
      {"a filter in an attributes file only the index holds",
       [](const GitRepo& repo, const std::string&) {
         repo.write(".gitattributes", "*.c filter=upper\n");
         repo.git({"add", ".gitattributes"});
         std::filesystem::remove(repo.root() / ".gitattributes");
       }},
  };
  for (const Case& c : cases) {
    GitRepo repo;
    repo.write("f.c", "one\ntwo\nthree\n");
    repo.commit("start", T0);
    repo.write("f.c", "one\nTWO\nthree\n");
    const std::string changed = repo.commit("shout", T0 + 60);
    repo.write("g.c", "other\n");
    repo.commit("other file", T0 + 120);
    c.arrange(repo, changed);
    auto opened = git_access::Repo::discover(repo.root());
    ASSERT_TRUE(opened.has_value()) << c.name;
    EXPECT_EQ(line_walk::blame_line(*opened, "f.c", 2), std::nullopt) << c.name;
    // Through the whole answer, the commit is `git`'s.
    ScopedCwd cwd(repo.root());
    auto a = answer(repo::Context::at(repo.root()), "f.c:2");
    ASSERT_TRUE(a.has_value()) << c.name << ": " << a.error().message;
    ASSERT_TRUE(a->landed) << c.name;
    EXPECT_EQ(std::optional(a->landed->sha), blame_by_git(repo, "f.c", 2)) << c.name;
  }
}

// The walk answers without `git`, unless a variable may point `git` at
// another repository or configuration: then `git` (here one that fails) is asked.
TEST(WhyWalkBlame, VariablesForGitSendTheQuestionToGit) {
  GitRepo repo;
  repo.write("f.c", "one\ntwo\n");
  repo.commit("start", T0);
  repo.write("f.c", "one\ntwo\nthree\n");
  const std::string grown = repo.commit("grow", T0 + 60);
  TempDir bin;
  ASSERT_TRUE(fs::write_bytes(bin / "git", "#!/bin/sh\nexit 1\n").has_value());
  std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", bin.path().string() + ":/bin:/usr/bin");
  ScopedCwd cwd(repo.root());
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    bool answered;
  };
  const Case cases[] = {
      {{}, true},
      {{{"GIT_AUTHOR_NAME", "Ada"}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_TRACE", "0"}, {"GIT_SSL_CAINFO", "/etc/ca.crt"}}, true},
      {{{"GIT_DIR", (repo.root() / ".git").string()}}, false},
      {{{"GIT_CONFIG_PARAMETERS", "'blame.ignorerevsfile'='x'"}}, false},
      {{{"GIT_INDEX_FILE", "index"}}, false},
  };
  for (const Case& c : cases) {
    repo::Context context = repo::Context::at(repo.root());
    context.env = c.env;
    auto a = answer(context, "f.c:3");
    EXPECT_EQ(a.has_value(), c.answered) << (c.env.empty() ? "no variables" : c.env.begin()->first);
    if (a && a->landed) {
      EXPECT_EQ(a->landed->sha, grown);
    }
  }
}

// A commit-graph lets `git` pass over commits without reading them. The walk
// reads it too and goes on as far as without one; a graph it cannot read
// (a damaged byte) leaves a line older than a few hundred commits to `git`,
// a recent one is still read from the objects, and the answers stay `git`'s.
TEST(WhyWalkBlame, ALongWalkIsLeftToGitWhereACommitGraphSpeedsIt) {
  GitRepo repo;
  repo.write("f.c", "first\nsecond\n");
  repo.write("other.c", "0\n");
  repo.commit("start", T0);
  std::string stream;
  for (int i = 1; i <= 300; ++i) {
    const std::string text = std::to_string(i) + "\n";
    const std::string msg = "other " + std::to_string(i);
    stream += "commit refs/heads/main\ncommitter Ada <ada@example.com> " + std::to_string(T0 + 60 * i) + " +0000\n";
    stream += "data " + std::to_string(msg.size()) + "\n" + msg + "\n";
    if (i == 1) stream += "from refs/heads/main^0\n";
    stream += "M 100644 inline other.c\ndata " + std::to_string(text.size()) + "\n" + text + "\n";
  }
  zelk_test::GitRun how;
  how.input = stream;
  ASSERT_TRUE(repo.run_git({"fast-import", "--quiet"}, how).success());
  repo.git({"reset", "-q", "--hard", "main"});
  repo.write("f.c", "first\nsecond\nthird\n");
  const std::string grown = repo.commit("grow", T0 + 60 * 301);

  enum class Graph { none, readable, damaged };
  for (Graph graph : {Graph::none, Graph::readable, Graph::damaged}) {
    const auto file = std::filesystem::path(repo.root()) / ".git/objects/info/commit-graph";
    if (graph == Graph::readable) repo.git({"commit-graph", "write", "--reachable"});
    if (graph == Graph::damaged) {
      auto bytes = fs::read_file(file);
      ASSERT_TRUE(bytes.has_value());
      (*bytes)[bytes->size() - 30] ^= 1;  // in the last chunk, under the checksum
      ASSERT_TRUE(fs::write_bytes(file, *bytes).has_value());
    }
    auto opened = git_access::Repo::discover(repo.root());
    ASSERT_TRUE(opened.has_value());
    auto old_line = line_walk::blame_line(*opened, "f.c", 1);
    EXPECT_EQ(old_line.has_value(), graph != Graph::damaged);
    if (old_line) {
      EXPECT_EQ(old_line, blame_by_git(repo, "f.c", 1));
    }
    EXPECT_EQ(line_walk::blame_line(*opened, "f.c", 3), std::optional(grown)) << static_cast<int>(graph);
    ScopedCwd cwd(repo.root());
    auto a = answer(repo::Context::at(repo.root()), "f.c:1");
    ASSERT_TRUE(a.has_value()) << a.error().message;
    ASSERT_TRUE(a->landed);
    EXPECT_EQ(std::optional(a->landed->sha), blame_by_git(repo, "f.c", 1)) << static_cast<int>(graph);
  }
}

// Past a few dozen commits of a walk that a commit-graph cuts short, `git
// blame` starts beside the rest of it: the walk's answer where it settles the
// line (the run ended and waited for), `git`'s where it gives up, and in each
// case the commit `git blame` names, with no process left behind.
TEST(WhyWalkBlame, GitStartedBesideALongWalkAnswersOnlyWhereTheWalkGivesUp) {
  GitRepo repo;
  repo.write("f.c", "first\nsecond\nthird\nfourth\n");
  repo.write("other.c", "0\n");
  repo.commit("start", T0);
  // 300 commits of other.c; f.c's second line is rewritten 60 commits below
  // HEAD and its third 10 below, within the walk's reach and past the point
  // where `git` starts.
  std::string stream;
  for (int i = 1; i <= 300; ++i) {
    const std::string msg = "other " + std::to_string(i);
    stream += "commit refs/heads/main\ncommitter Ada <ada@example.com> " + std::to_string(T0 + 60 * i) + " +0000\n";
    stream += "data " + std::to_string(msg.size()) + "\n" + msg + "\n";
    if (i == 1) stream += "from refs/heads/main^0\n";
    const std::string text = std::to_string(i) + "\n";
    stream += "M 100644 inline other.c\ndata " + std::to_string(text.size()) + "\n" + text + "\n";
    if (i == 240 || i == 290) {
      const std::string f = std::string("first\n") + (i >= 240 ? "second at 240\n" : "second\n") +
                            (i >= 290 ? "third at 290\n" : "third\n") + "fourth\n";
      stream += "M 100644 inline f.c\ndata " + std::to_string(f.size()) + "\n" + f + "\n";
    }
  }
  zelk_test::GitRun how;
  how.input = stream;
  ASSERT_TRUE(repo.run_git({"fast-import", "--quiet"}, how).success());
  repo.git({"reset", "-q", "--hard", "main"});
  repo.write("f.c", "first\nsecond at 240\nthird at 290\nfourth grown\n");
  repo.commit("grow", T0 + 60 * 301);
  repo.write("f.c", "first\nsecond at 240\nthird at 290\nfourth grown\nfifth, not committed\n");
  repo.git({"commit-graph", "write", "--reachable"});
  // A graph whose checksum does not match its bytes is one the walk does not
  // read (`git` reads it all the same): the walk unpacks each commit and
  // gives a line older than a hundred commits up to `git`.
  {
    const auto file = std::filesystem::path(repo.root()) / ".git/objects/info/commit-graph";
    auto bytes = fs::read_file(file);
    ASSERT_TRUE(bytes.has_value());
    bytes->back() ^= 1;
    ASSERT_TRUE(fs::write_bytes(file, *bytes).has_value());
  }

  // Every `git blame` started is logged by a `git` in front of the real one.
  const auto real_git = proc::which("git", std::getenv("PATH") ? std::optional<std::string>(std::getenv("PATH"))
                                                               : std::nullopt);
  ASSERT_TRUE(real_git);
  TempDir bin;
  const auto log = bin / "started";
  ASSERT_TRUE(fs::write_bytes(bin / "git", "#!/bin/sh\ncase \"$*\" in *' blame '*) echo blame >> '" + log.string() +
                                               "' ;; esac\nexec '" + real_git->string() + "' \"$@\"\n")
                  .has_value());
  std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", bin.path().string() + ":" + real_git->parent_path().string());
  ScopedCwd cwd(repo.root());
  auto children = [] {
    std::string all;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
      all += fs::read_file(task.path() / "children").value_or("");
    return all;
  };
  // A `git` started beside the walk and ended once the walk settles the line
  // can be ended before its first line has run, so it may or may not have
  // logged itself: there only the answer and the ended child are checked.
  enum class Git { none, maybe, answered };
  struct Case {
    std::size_t line;
    Git git;
  };
  const Case cases[] = {
      {5, Git::none},      // not committed: settled before any commit is read
      {4, Git::none},      // HEAD's own line
      {3, Git::none},      // 10 commits down
      {2, Git::maybe},     // 60 commits down: the walk settles it while `git` runs
      {1, Git::answered},  // older than the walk reads: `git`'s answer
  };
  for (const Case& c : cases) {
    std::filesystem::remove(log);
    auto a = answer(repo::Context::at(repo.root()), "f.c:" + std::to_string(c.line));
    ASSERT_TRUE(a.has_value()) << a.error().message;
    if (c.line == 5) {
      EXPECT_TRUE(a->uncommitted);
    } else {
      ASSERT_TRUE(a->landed) << c.line;
      EXPECT_EQ(std::optional(a->landed->sha), blame_by_git(repo, "f.c", c.line)) << c.line;
    }
    if (c.git != Git::maybe) {
      EXPECT_EQ(std::filesystem::exists(log), c.git == Git::answered) << c.line;
    }
    EXPECT_EQ(children(), "") << c.line;
  }
  EXPECT_FALSE(answer(repo::Context::at(repo.root()), "f.c:6").has_value());
}

// A rename search of a long history, where the trees are read beside the
// commits: it settles a file that is there, as a file, all the way down to
// the root or to the commit it stops at, with `git`'s answer, and leaves to
// `git` a file added, renamed into place or added again deep in the history,
// and a history with a merge in it; with the commits in a pack (read ahead
// of the walk), with a commit-graph, and loose.
TEST(WhyWalkRenames, ALongSearchSettlesOnlyAFileThatIsThereThroughout) {
  GitRepo repo;
  repo.write("f.c", "kept\n");
  repo.write("mid.c", "moved later\n");
  repo.write("gone.c", "deleted and added again\n");
  repo.write("other.c", "0\n");
  repo.commit("start", T0);
  std::string stream;
  auto commit = [&](int i, const std::string& branch, const std::string& changes, const std::string& from) {
    const std::string msg = "change " + std::to_string(i);
    stream += "commit refs/heads/" + branch + "\nmark :" + std::to_string(i) + "\ncommitter Ada <ada@example.com> " +
              std::to_string(T0 + 60 * i) + " +0000\n";
    stream += "data " + std::to_string(msg.size()) + "\n" + msg + "\n" + from;
    const std::string text = std::to_string(i) + "\n";
    stream += "M 100644 inline other.c\ndata " + std::to_string(text.size()) + "\n" + text + changes + "\n";
  };
  auto inline_file = [](const std::string& name, const std::string& text) {
    return "M 100644 inline " + name + "\ndata " + std::to_string(text.size()) + "\n" + text;
  };
  for (int i = 1; i <= 200; ++i) {
    std::string changes;
    if (i == 60) changes = inline_file("late.c", "added late\n");
    if (i == 90) changes = "R mid.c moved.c\n";
    if (i == 110) changes = "D gone.c\n";
    if (i == 130) changes = inline_file("gone.c", "deleted and added again\n");
    commit(i, "main", changes, i == 1 ? "from refs/heads/main^0\n" : "");
  }
  for (int i = 201; i <= 300; ++i) commit(i, "merged", "", i == 201 ? "from :200\nmerge :10\n" : "");
  zelk_test::GitRun how;
  how.input = stream;
  ASSERT_TRUE(repo.run_git({"fast-import", "--quiet"}, how).success());
  repo.git({"reset", "-q", "--hard", "main"});
  const std::string workdir = std::filesystem::canonical(repo.root()).string();
  auto id = [&](const std::string& rev) {
    git_oid oid;
    EXPECT_EQ(git_oid_fromstr(&oid, repo.git({"rev-parse", rev}).c_str()), 0) << rev;
    return oid;
  };
  struct Case {
    const char* what;
    std::string from;
    std::optional<std::string> stop;
    std::string path;
    bool settled;
  };
  const std::string above_late = repo.git({"rev-parse", "main~130"});  // change 70
  const Case cases[] = {
      {"there throughout", "main", std::nullopt, "f.c", true},
      {"added deep in the history", "main", std::nullopt, "late.c", false},
      {"added below where the search stops", "main", above_late, "late.c", true},
      {"renamed into place", "main", std::nullopt, "moved.c", false},
      {"deleted and added again", "main", std::nullopt, "gone.c", false},
      {"a merge in the history", "merged", std::nullopt, "f.c", false},
  };
  const std::filesystem::path objects = repo.root() / ".git" / "objects";
  std::vector<std::string> logged;  // the commits of HEAD's log, newest first
  for (const char* layout : {"packed", "commit-graph", "loose"}) {
    SCOPED_TRACE(layout);
    if (std::string_view(layout) == "commit-graph") repo.git({"commit-graph", "write", "--reachable"});
    if (std::string_view(layout) == "loose") {
      std::filesystem::remove_all(objects / "info" / "commit-graph");
      for (const auto& e : std::filesystem::directory_iterator(objects / "pack")) {
        if (e.path().extension() != ".pack") continue;
        zelk_test::GitRun from_pack;
        from_pack.input = zelk_test::read_text(e.path());
        const std::filesystem::path aside = repo.outside() / e.path().filename();
        std::filesystem::rename(e.path(), aside);
        ASSERT_TRUE(repo.run_git({"unpack-objects", "-q"}, from_pack).success());
      }
      for (const auto& e : std::filesystem::directory_iterator(objects / "pack")) std::filesystem::remove(e.path());
      // HEAD's log names the loose commits, which are read ahead of the walk
      // from it; lines that name no commit, or nothing, change no answer.
      const std::string zero(40, '0');
      std::string before = zero;
      std::string log = "not a line of a log\n" + zero + " " + repo.git({"rev-parse", "main^{tree}"}) +
                        " Ada <ada@example.com> 0 +0000\tnot a commit\n" + zero + " " + zero +
                        " Ada <ada@example.com> 0 +0000\tnothing\n";
      std::istringstream ids(repo.git({"rev-list", "--reverse", "main", "merged"}));
      for (std::string line; std::getline(ids, line);) {
        log += before + " " + line + " Ada <ada@example.com> " + std::to_string(T0) + " +0000\tcommit: x\n";
        before = line;
        logged.insert(logged.begin(), line);
      }
      log += before.substr(0, 20);  // a line cut short
      zelk_test::write_text(repo.root() / ".git" / "logs" / "HEAD", log);
    }
    auto handle = git_access::Repo::discover(repo.root());
    ASSERT_TRUE(handle.has_value());
    EXPECT_TRUE(line_walk::walk_outpaces_git(handle->raw()));
    for (const Case& c : cases) {
      const git_oid from = id(c.from);
      git_oid stop_oid;
      if (c.stop) stop_oid = id(*c.stop);
      auto walked = line_walk::rename_search(handle->raw(), from, c.stop ? &stop_oid : nullptr, c.path);
      ASSERT_EQ(walked.has_value(), c.settled) << c.what;
      if (!walked) continue;
      std::vector<std::string> revisions{repo.git({"rev-parse", c.from})};
      if (c.stop) revisions.push_back("^" + *c.stop);
      auto by_git = git_access::rename_search_with_git(workdir, c.path, revisions);
      ASSERT_TRUE(by_git.has_value() && by_git->answered) << c.what;
      EXPECT_TRUE(walked->answered) << c.what;
      EXPECT_EQ(walked->old_names, by_git->old_names) << c.what;
      EXPECT_EQ(walked->followed, by_git->followed) << c.what;
    }
    // What the walk reads ahead of itself: the loose commits the log names,
    // newest first, as the library reads them; none while they are packed.
    const std::atomic<bool> go_on{false};
    const auto read_ahead = line_walk::logged_loose_commits(handle->raw(), go_on);
    ASSERT_EQ(read_ahead.size(), logged.size());
    for (std::size_t i = 0; i < logged.size(); ++i) {
      EXPECT_EQ(git_access::id_text(&read_ahead[i].first), logged[i]) << i;
      const auto links = line_walk::commit_links(handle->raw(), read_ahead[i].first);
      ASSERT_TRUE(links.has_value());
      EXPECT_TRUE(git_oid_equal(&read_ahead[i].second.tree, &links->tree)) << i;
      EXPECT_EQ(read_ahead[i].second.parents, links->parents) << i;
      EXPECT_TRUE(git_oid_equal(&read_ahead[i].second.first_parent, &links->first_parent)) << i;
    }
    if (std::string_view(layout) == "loose") {
      // A log that is no file is not waited on.
      const std::filesystem::path log = repo.root() / ".git" / "logs" / "HEAD";
      std::filesystem::remove(log);
      ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
      EXPECT_TRUE(line_walk::logged_loose_commits(handle->raw(), go_on).empty());
      const git_oid from = id("main");
      EXPECT_TRUE(line_walk::rename_search(handle->raw(), from, nullptr, "f.c").has_value());
      std::filesystem::remove(log);
    }
    // A whole question with nothing remembered: its search started at once,
    // whether the walk settles it or `git` answers.
    for (const char* file : {"f.c", "moved.c", "late.c", "gone.c"}) {
      auto a = answer(repo::Context::at(repo.root()), std::string(file) + ":1");
      ASSERT_TRUE(a.has_value()) << file;
      EXPECT_EQ(std::optional(a->former_paths), git_access::renames_with_git(workdir, file)) << file;
    }
  }
  // Objects borrowed from another repository, which only the library reads
  // here: the threads that check the trees open their own handles for them.
  const std::filesystem::path shared = repo.outside() / "shared";
  repo.git({"clone", "-q", "--shared", "--no-checkout", repo.root().string(), shared.string()});
  auto borrowing = git_access::Repo::discover(shared);
  ASSERT_TRUE(borrowing.has_value());
  for (const Case& c : cases) {
    if (c.stop || c.from != "main") continue;
    const git_oid from = id(c.from);
    auto walked = line_walk::rename_search(borrowing->raw(), from, nullptr, c.path);
    ASSERT_EQ(walked.has_value(), c.settled) << "borrowed, " << c.what;
    if (!walked) continue;
    auto by_git = git_access::rename_search_with_git(borrowing->workdir(), c.path, {repo.git({"rev-parse", "main"})});
    ASSERT_TRUE(by_git.has_value() && by_git->answered) << c.what;
    EXPECT_EQ(walked->old_names, by_git->old_names) << "borrowed, " << c.what;
  }
}

// Commits whose objects are not what their ids say can link round in a
// circle, which no history does: the walks give up on it (and leave it to
// `git`) rather than walk it for ever.
TEST(WhyWalkBlame, LinksThatGoRoundInACircleEndTheWalks) {
  GitRepo repo;
  repo.write("a.txt", "one\ntwo\n");
  repo.commit("first", T0);
  const std::string tree = repo.git({"rev-parse", "HEAD^{tree}"});
  const std::string x(40, '1');
  const std::string y(40, '2');
  TempDir scratch;
  // A commit naming `parent`, filed as the loose object `id`.
  auto plant = [&](const std::string& id, const std::string& parent) {
    const std::filesystem::path body = scratch.path() / id;
    zelk_test::write_text(body, "tree " + tree + "\nparent " + parent +
                                    "\nauthor A <a@example.com> 1700000000 +0000\n"
                                    "committer A <a@example.com> 1700000000 +0000\n\ncircle\n");
    const std::string real = repo.git({"hash-object", "-t", "commit", "-w", "--literally", body.string()});
    const std::filesystem::path objects = repo.root() / ".git" / "objects";
    std::filesystem::create_directories(objects / id.substr(0, 2));
    std::filesystem::copy_file(objects / real.substr(0, 2) / real.substr(2), objects / id.substr(0, 2) / id.substr(2));
  };
  plant(x, y);
  plant(y, x);
  const std::string branch = repo.git({"symbolic-ref", "HEAD"});
  zelk_test::write_text(repo.root() / ".git" / branch, x + "\n");

  auto opened = git_access::Repo::discover(repo.root());
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE(line_walk::last_commit(*opened, "a.txt").has_value());
  EXPECT_FALSE(line_walk::blame_line(*opened, "a.txt", 1).has_value());
  git_oid from;
  ASSERT_EQ(git_oid_fromstr(&from, x.c_str()), 0);
  EXPECT_FALSE(line_walk::rename_search(opened->raw(), from, nullptr, "a.txt").has_value());
}

}  // namespace
}  // namespace zelk::why
