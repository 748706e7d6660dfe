// The commit-graph reader judged by libgit2's reading of the same commits,
// and damaged graph files, which must leave the walk to the objects.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <git2.h>
#include <gtest/gtest.h>

#include "intent/why/commit_graph.hpp"
#include "intent/why/git_access.hpp"
#include "intent/why/line_walk.hpp"
#include "why_fixture.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/proc.hpp"

namespace zelk::why {
namespace {

using why_test::GitRepo;

constexpr std::uint64_t T0 = 1'700'000'000;

// A history with a merge of two parents and one of three, f.c changed along
// the way, the commits as `git rev-list --all` lists them.
std::vector<std::string> merged_history(const GitRepo& repo) {
  std::uint64_t at = T0;
  repo.write("f.c", "one\ntwo\nthree\n");
  repo.commit("start", at += 60);
  for (const char* name : {"a", "b"}) {
    repo.git({"checkout", "-q", "-b", name, "main"});
    repo.write(std::string(name) + ".c", name);
    repo.commit(name, at += 60);
  }
  repo.git({"checkout", "-q", "main"});
  repo.write("f.c", "one\ntwo changed\nthree\n");
  repo.commit("main", at += 60);
  repo.git({"merge", "-q", "--no-edit", "a"}, at += 60);
  repo.git({"checkout", "-q", "-b", "c", "main~1"});
  repo.write("c.c", "c");
  repo.commit("c", at += 60);
  repo.git({"checkout", "-q", "main"});
  repo.git({"merge", "-q", "--no-edit", "b", "c"}, at += 60);
  for (int i = 0; i < 3; ++i) {
    repo.write("f.c", "one\ntwo changed\nthree\n" + std::string(i + 1, '+') + "\n");
    repo.commit("grow", at += 60);
  }
  std::vector<std::string> ids;
  const std::string all = repo.git({"rev-list", "--all"}) + "\n";
  for (std::size_t start = 0, nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
    if (nl > start) ids.push_back(all.substr(start, nl - start));
  }
  return ids;
}

git_oid oid(const std::string& hex) {
  git_oid id;
  EXPECT_EQ(git_oid_fromstr(&id, hex.c_str()), 0);
  return id;
}

// Every commit the graph holds as libgit2 reads it from its object; the
// number of commits the graph held.
std::size_t expect_graph_agrees(const GitRepo& repo, const std::vector<std::string>& ids) {
  auto opened = git_access::Repo::discover(repo.root());
  EXPECT_TRUE(opened.has_value());
  if (!opened) return 0;
  const auto graph = commit_graph::Graph::from_files(commit_graph::Graph::files(opened->raw()));
  std::size_t held = 0;
  for (const std::string& hex : ids) {
    const git_oid id = oid(hex);
    auto found = graph.find(id);
    if (!found) continue;
    ++held;
    git::Commit commit;
    EXPECT_EQ(git_commit_lookup(git::out_ptr(commit), opened->raw(), &id), 0);
    EXPECT_TRUE(git_oid_equal(&found->tree, git_commit_tree_id(commit.get()))) << hex;
    EXPECT_EQ(found->parents, std::min(git_commit_parentcount(commit.get()), 2u)) << hex;
    if (found->parents > 0) {
      EXPECT_TRUE(git_oid_equal(&found->first_parent, git_commit_parent_id(commit.get(), 0))) << hex;
    }
  }
  return held;
}

TEST(WhyCommitGraph, ParentsAndTreesAreTheObjects) {
  struct Case {
    const char* layout;
    std::vector<std::string> first, second;  // the writes before and after the last commits
    std::size_t layers;
  };
  const Case cases[] = {
      {"one file", {"commit-graph", "write", "--reachable"}, {}, 0},
      {"a chain of two", {"commit-graph", "write", "--reachable", "--split"},
       {"commit-graph", "write", "--reachable", "--split=no-merge"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    GitRepo repo;
    auto ids = merged_history(repo);
    repo.git(c.first);
    // Commits after the graph was written: a stale graph holds none of
    // them, a second layer all of them.
    std::uint64_t at = T0 + 10'000;
    for (int i = 0; i < 2; ++i) {
      repo.write("g.c", std::to_string(i));
      ids.insert(ids.begin(), repo.commit("later", at += 60));
    }
    EXPECT_EQ(expect_graph_agrees(repo, ids), ids.size() - 2);
    if (c.second.empty()) continue;
    repo.git(c.second);
    const auto chain = fs::read_file(std::filesystem::path(repo.root()) / ".git/objects/info/commit-graphs/commit-graph-chain");
    ASSERT_TRUE(chain.has_value());
    ASSERT_EQ(static_cast<std::size_t>(std::count(chain->begin(), chain->end(), '\n')), c.layers);
    EXPECT_EQ(expect_graph_agrees(repo, ids), ids.size());
  }
}

// A graph kept for the walks of a process is read again once its file
// changes: rewritten with later commits it holds them, damaged it is not
// read, even with the file's time set back to the moment it had.
TEST(WhyCommitGraph, AGraphKeptBetweenWalksIsReadAgainOnceItsFileChanges) {
  GitRepo repo;
  const auto ids = merged_history(repo);
  repo.git({"commit-graph", "write", "--reachable"});
  const auto file = std::filesystem::path(repo.root()) / ".git/objects/info/commit-graph";
  // Old enough for the graph to be kept.
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(file, long_ago);
  auto opened = git_access::Repo::discover(repo.root());
  ASSERT_TRUE(opened.has_value());
  const auto files = commit_graph::Graph::files(opened->raw());
  const auto kept = commit_graph::Graph::shared(files);
  ASSERT_FALSE(kept->empty());
  EXPECT_EQ(commit_graph::Graph::shared(files), kept);

  repo.write("g.c", "later");
  const std::string later = repo.commit("later", T0 + 10'000);
  repo.git({"commit-graph", "write", "--reachable"});
  std::filesystem::last_write_time(file, long_ago);
  EXPECT_FALSE(kept->find(oid(later)));
  const auto rewritten = commit_graph::Graph::shared(files);
  EXPECT_TRUE(rewritten->find(oid(later)));
  EXPECT_TRUE(rewritten->find(oid(ids.front())));

  auto bytes = fs::read_file(file);
  ASSERT_TRUE(bytes.has_value());
  (*bytes)[bytes->size() - 40] ^= 1;
  ASSERT_TRUE(fs::write_bytes(file, *bytes).has_value());
  std::filesystem::last_write_time(file, long_ago);
  EXPECT_TRUE(commit_graph::Graph::shared(files)->empty());
}

// The bytes with the trailing SHA-1 made right again, so a check past the
// checksum is what refuses them.
std::string resealed(const std::filesystem::path& scratch, std::string bytes) {
  bytes.resize(bytes.size() - 20);
  EXPECT_TRUE(fs::write_bytes(scratch, bytes).has_value());
  proc::Command command;
  command.program = "sha1sum";
  command.args = {scratch.string()};
  auto sum = proc::run(command);
  EXPECT_TRUE(sum.has_value() && sum->success());
  if (!sum || sum->out.size() < 40) return bytes;
  for (std::size_t i = 0; i < 40; i += 2) bytes.push_back(static_cast<char>(std::stoi(sum->out.substr(i, 2), nullptr, 16)));
  return bytes;
}

void put32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A damaged graph is not read at all: every line the walk settles (those
// changed below the merges) is the one `git blame` names reading the objects
// alone.
TEST(WhyCommitGraph, ADamagedGraphLeavesTheWalkToTheObjects) {
  GitRepo repo;
  const auto ids = merged_history(repo);
  repo.git({"commit-graph", "write", "--reachable"});
  const auto file = std::filesystem::path(repo.root()) / ".git/objects/info/commit-graph";
  const auto good = fs::read_file(file);
  ASSERT_TRUE(good.has_value());
  ASSERT_EQ(expect_graph_agrees(repo, ids), ids.size());
  const std::size_t chunks = static_cast<unsigned char>((*good)[6]);
  // The chunk whose offset is damaged: the last one, whose end is the table's terminating entry.
  const std::size_t last_offset = 8 + (chunks - 1) * 12 + 4;
  const std::filesystem::path scratch = std::filesystem::path(repo.root()) / ".git/scratch";

  struct Case {
    const char* what;
    std::string bytes;
  };
  auto with = [&](auto change) {
    std::string b = *good;
    change(b);
    return b;
  };
  const Case cases[] = {
      {"truncated to half", good->substr(0, good->size() / 2)},
      {"truncated by a byte", good->substr(0, good->size() - 1)},
      {"only a header", good->substr(0, 8)},
      {"a byte of the data changed", with([](std::string& b) { b[b.size() - 40] ^= 1; })},
      {"wrong signature", resealed(scratch, with([](std::string& b) { b[0] = 'X'; }))},
      {"SHA-256 ids", resealed(scratch, with([](std::string& b) { b[5] = 2; }))},
      {"a chunk past the end", resealed(scratch, with([&](std::string& b) {
         put32(b, last_offset, 0);
         put32(b, last_offset + 4, static_cast<std::uint32_t>(b.size() + 100));
       }))},
      {"chunks out of order", resealed(scratch, with([&](std::string& b) { put32(b, 8 + 4 + 4, 0); }))},
      {"more chunks than the table holds", resealed(scratch, with([](std::string& b) { b[6] = static_cast<char>(200); }))},
      {"a fanout that falls", resealed(scratch, with([&](std::string& b) {
         // OIDF is the first chunk git writes; its last count is the number of commits.
         const std::size_t fanout = static_cast<std::size_t>(
             static_cast<unsigned char>(b[8 + 8]) << 24 | static_cast<unsigned char>(b[8 + 9]) << 16 |
             static_cast<unsigned char>(b[8 + 10]) << 8 | static_cast<unsigned char>(b[8 + 11]));
         ASSERT_EQ(b.compare(8, 4, "OIDF"), 0);
         put32(b, fanout + 4 * 100, 0xFFFFFF);
       }))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(fs::write_bytes(file, c.bytes).has_value());
    auto opened = git_access::Repo::discover(repo.root());
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(commit_graph::Graph::from_files(commit_graph::Graph::files(opened->raw())).empty());
    for (std::size_t line = 1; line <= 4; ++line) {
      const auto walked = line_walk::blame_line(*opened, "f.c", line);
      EXPECT_EQ(walked.has_value(), line == 4) << line;
      if (!walked) continue;
      auto out = repo.run_git({"-c", "core.commitGraph=false", "blame", "--porcelain", "-L",
                               std::to_string(line) + "," + std::to_string(line), "--", "f.c"});
      ASSERT_TRUE(out.success());
      EXPECT_EQ(*walked, out.out.substr(0, out.out.find(' '))) << line;
    }
  }
}

}  // namespace
}  // namespace zelk::why
