// The blame answers remembered in the repository's cache: what a long walk
// or `git` found for a line is what `git blame` names, asked again at the
// same HEAD or at a later one, and a memory that is damaged, or kept under a
// setting that may change `git`'s answer, is not believed.

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "intent/why/why.hpp"
#include "why_fixture.hpp"
#include "zelk/fs.hpp"

namespace zelk::why {
namespace {

namespace stdfs = std::filesystem;

using why_test::GitRepo;
using why_test::ScopedCwd;
using why_test::ScopedEnv;
using why_test::TempDir;

constexpr std::uint64_t T0 = 1'700'000'000;

std::optional<std::string> blame_by_git(const GitRepo& repo, const std::string& path, std::size_t line) {
  const std::string range = std::to_string(line) + "," + std::to_string(line);
  auto out = repo.run_git({"blame", "--porcelain", "-L", range, "--", path});
  if (!out.success()) return std::nullopt;
  return out.out.substr(0, out.out.find(' '));
}

std::optional<std::string> landed(const GitRepo& repo, const std::string& target) {
  auto a = answer(repo::Context::at(repo.root()), target);
  if (!a || !a->landed) return std::nullopt;
  return a->landed->sha;
}

// f.c's first lines come from before a merge, which the walk leaves to
// `git`; its fourth line from a commit forty commits below HEAD, which the
// walk reaches itself. The repository has its `.zelk` folder, where the
// answers are remembered.
struct History {
  GitRepo repo;
  std::string imported;
  std::string grown;

  History() {
    stdfs::create_directories(repo.root() / ".zelk");
    repo.write(".gitignore", ".zelk/\n");
    repo.write("f.c", "int a1;\nint a2;\nint a3;\n");
    imported = repo.commit("import", T0);
    repo.git({"checkout", "-q", "-b", "side"});
    repo.write("g.c", "int g;\n");
    repo.commit("side", T0 + 60);
    repo.git({"checkout", "-q", "main"});
    repo.write("h.c", "int h;\n");
    repo.commit("main", T0 + 120);
    repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"}, T0 + 180);
    repo.write("f.c", "int a1;\nint a2;\nint a3;\nint b4;\n");
    grown = repo.commit("grow", T0 + 240);
    for (int i = 1; i <= 40; ++i) {
      repo.write("other.c", "int other = " + std::to_string(i) + ";\n");
      repo.commit("other " + std::to_string(i), T0 + 240 + 60 * static_cast<std::uint64_t>(i));
    }
  }

  stdfs::path memory() const { return repo.root() / ".zelk" / "cache" / "why_blame.json"; }
};

// A `git` that fails whatever it is asked, first on the PATH.
struct FailingGit {
  TempDir bin;
  std::optional<ScopedEnv> path;
  FailingGit() {
    EXPECT_TRUE(fs::write_bytes(bin / "git", "#!/bin/sh\nexit 1\n").has_value());
    stdfs::permissions(bin / "git", stdfs::perms::owner_all);
    path.emplace("PATH", bin.path().string() + ":/bin:/usr/bin");
  }
};

TEST(WhyBlameMemo, AnswersAreGitsAtTheSameHeadAndALaterOne) {
  History h;
  ScopedCwd cwd(h.repo.root());
  const std::vector<std::size_t> lines = {1, 3, 4};
  std::vector<std::optional<std::string>> first;
  for (std::size_t line : lines) {
    first.push_back(landed(h.repo, "f.c:" + std::to_string(line)));
    EXPECT_EQ(first.back(), blame_by_git(h.repo, "f.c", line)) << line;
  }
  ASSERT_TRUE(stdfs::exists(h.memory()));
  EXPECT_EQ(first[0], std::optional(h.imported));
  EXPECT_EQ(first[2], std::optional(h.grown));

  // Asked again, and after commits above that move the lines down, with a
  // `git` that cannot answer: the answers come from the memory alone.
  {
    FailingGit failing;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(landed(h.repo, "f.c:" + std::to_string(lines[i])), first[i]) << lines[i];
    }
  }
  h.repo.write("f.c", "int top;\nint a1;\nint a2;\nint a3;\nint b4;\n");
  const std::string top = h.repo.commit("top", T0 + 6000);
  h.repo.write("other.c", "int other = 0;\n");
  h.repo.commit("other again", T0 + 6060);
  FailingGit failing;
  EXPECT_EQ(landed(h.repo, "f.c:1"), std::optional(top));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(landed(h.repo, "f.c:" + std::to_string(lines[i] + 1)), first[i]) << lines[i];
  }
}

// A walk of a dozen commits is remembered by the time its answer is back
// (the memory is written beside the rest of the answer), as `git`'s answer
// for HEAD's line; a walk of a commit or two leaves the memory alone. What is
// remembered answers at a later HEAD, where the line has moved down.
TEST(WhyBlameMemo, AWalkOfMoreThanAFewCommitsIsRememberedBeforeItsAnswerIsBack) {
  GitRepo repo;
  stdfs::create_directories(repo.root() / ".zelk");
  repo.write(".gitignore", ".zelk/\n");
  repo.write("f.c", "int a1;\nint a2;\n");
  const std::string imported = repo.commit("import", T0);
  for (int i = 1; i <= 12; ++i) {
    repo.write("other.c", "int other = " + std::to_string(i) + ";\n");
    repo.commit("other " + std::to_string(i), T0 + 60 * static_cast<std::uint64_t>(i));
  }
  repo.write("f.c", "int a1;\nint a2;\nint a3;\n");
  const std::string near = repo.commit("near", T0 + 6000);
  ScopedCwd cwd(repo.root());
  const stdfs::path memory = repo.root() / ".zelk" / "cache" / "why_blame.json";

  EXPECT_EQ(landed(repo, "f.c:3"), std::optional(near));
  EXPECT_FALSE(stdfs::exists(memory));

  EXPECT_EQ(landed(repo, "f.c:1"), std::optional(imported));
  auto text = fs::read_file(memory);
  ASSERT_TRUE(text.has_value());
  const std::string head = repo.git({"rev-parse", "HEAD"});
  EXPECT_EQ(*text, "{\"blame\":[{\"commit\":\"" + head + "\",\"path\":\"f.c\",\"line\":1,\"by\":\"" + imported +
                       "\"}]}");

  repo.write("f.c", "int top;\nint a1;\nint a2;\nint a3;\n");
  repo.commit("top", T0 + 6060);
  for (std::size_t line : {1, 2, 3, 4}) {
    EXPECT_EQ(landed(repo, "f.c:" + std::to_string(line)), blame_by_git(repo, "f.c", line)) << line;
  }
}

TEST(WhyBlameMemo, ADamagedOrUnsafeMemoryIsNotBelieved) {
  History h;
  ScopedCwd cwd(h.repo.root());
  const std::string head = h.repo.git({"rev-parse", "HEAD"});
  auto entry = [&](const std::string& commit, const std::string& line, const std::string& by) {
    return "{\"blame\":[{\"commit\":\"" + commit + "\",\"path\":\"f.c\",\"line\":" + line + ",\"by\":\"" + by + "\"}]}";
  };
  std::string upper = h.imported;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string memory;
    bool believed;
  };
  const Case cases[] = {
      {"sound", entry(head, "1", h.imported), true},
      {"another line", entry(head, "2", h.imported), false},
      {"line 0", entry(head, "0", h.imported), false},
      {"line as text", entry(head, "\"1\"", h.imported), false},
      {"a short id", entry(head, "1", h.imported.substr(0, 12)), false},
      {"an id in capitals", entry(head, "1", upper), false},
      {"not JSON", "{\"blame\":[", false},
      {"under another indent heuristic", entry(head, "1", h.imported), false},
  };
  for (const Case& c : cases) {
    stdfs::create_directories(h.memory().parent_path());
    ASSERT_TRUE(fs::write_bytes(h.memory(), c.memory).has_value());
    const bool heuristic = std::string(c.name) == "under another indent heuristic";
    if (heuristic) h.repo.git({"config", "diff.indentHeuristic", "false"});
    {
      FailingGit failing;
      EXPECT_EQ(landed(h.repo, "f.c:1"), c.believed ? std::optional(h.imported) : std::nullopt) << c.name;
    }
    // With `git` back, the answer is `git`'s whatever the memory held.
    EXPECT_EQ(landed(h.repo, "f.c:1"), std::optional(h.imported)) << c.name;
    if (heuristic) h.repo.git({"config", "--unset", "diff.indentHeuristic"});
  }
}

}  // namespace
}  // namespace zelk::why
