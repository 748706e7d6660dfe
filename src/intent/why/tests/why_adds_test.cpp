// The former names searched from the remembered adds of each commit, judged
// by `git log --follow` itself on random histories of renames, copies,
// deletions, names used again and folders turned into files, with the
// history remembered in every state a question can find it in: nothing, a
// part read down to some commit, all of it, or all of an older HEAD's.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <git2.h>
#include <gtest/gtest.h>

#include "intent/why/adds_memo.hpp"
#include "intent/why/line_walk.hpp"
#include "intent/why/rename_memo.hpp"
#include "intent/why/why.hpp"
#include "why_fixture.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"

namespace zelk::why {
namespace {

namespace stdfs = std::filesystem;

using why_test::GitRepo;

constexpr std::uint64_t T0 = 1'700'000'000;

// What `git log --follow` lists as the file's former names, newest first.
std::vector<std::string> renames_by_git(const GitRepo& repo, const std::string& path) {
  return repo.former_names(path, "RC");
}

// A repository with its `.zelk` folder, so that what is read is remembered.
class Remembering {
 public:
  Remembering() {
    git::init();
    EXPECT_TRUE(fs::create_directories(repo.root() / ".zelk").has_value());
    EXPECT_TRUE(fs::write_bytes(repo.root() / ".git" / "info" / "exclude", ".zelk/\n").has_value());
  }
  std::string workdir() const { return stdfs::canonical(repo.root()).string(); }
  stdfs::path adds_file() const { return repo.root() / ".zelk" / "cache" / "why_adds.json"; }
  stdfs::path renames_file() const { return repo.root() / ".zelk" / "cache" / "why_renames.json"; }

  git_oid oid(const std::string& rev) const {
    git_oid id;
    EXPECT_EQ(git_oid_fromstr(&id, repo.git({"rev-parse", rev}).c_str()), 0);
    return id;
  }
  // Leaves in the memory the history of `rev` read down to `commits`
  // commits below it (all of it when there are fewer), and nothing else.
  void remember_part(const std::string& rev, std::size_t commits) const {
    stdfs::remove(adds_file());
    git::Repository opened;
    ASSERT_EQ(git_repository_open(git::out_ptr(opened), workdir().c_str()), 0);
    const git_oid head = oid(rev);
    auto start = adds_memo::history(opened.get(), workdir(), head, 0);
    ASSERT_TRUE(start.has_value());
    std::size_t read = 0;
    auto part = adds_memo::read_further(opened.get(), *start, [&] { return read++ < commits; });
    ASSERT_TRUE(part.has_value());
    adds_memo::remember(workdir(), head, *part);
  }

  GitRepo repo;
};

// A random history without merges: files edited, added, deleted, renamed
// (with and without an edit, back to a name they had), copied, names used
// again for other files, and a folder replaced by a file of its name.
std::vector<std::string> random_history(const GitRepo& repo, unsigned seed, int steps) {
  std::mt19937 random(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  int unique = 0;
  auto body = [&] {
    std::string text;
    for (int i = 0; i < 8; ++i) text += "line " + std::to_string(++unique) + " of seed " + std::to_string(seed) + "\n";
    return text;
  };
  std::map<std::string, std::string> files;
  std::set<std::string> used;  // every name a file has had
  // A name no file has now, with no file where its folders would be nor below it.
  auto free = [&](const std::string& name) {
    if (files.contains(name)) return false;
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
      if (files.contains(name.substr(0, slash))) return false;
    auto below = files.lower_bound(name + "/");
    return below == files.end() || !below->first.starts_with(name + "/");
  };
  auto fresh_name = [&] {
    static const char* folders[] = {"", "d0/", "d1/", "d1/deep/"};
    std::string name;
    do {
      name = std::string(folders[pick(4)]) + "f" + std::to_string(pick(40)) + ".c";
    } while (!free(name));
    return name;
  };
  auto some_file = [&] {
    auto it = files.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(pick(files.size())));
    return it->first;
  };
  auto put = [&](const std::string& name, const std::string& text) {
    files[name] = text;
    used.insert(name);
    repo.write(name, text);
  };
  auto drop = [&](const std::string& name) {
    files.erase(name);
    stdfs::remove(repo.root() / name);
  };
  for (int i = 0; i < 4; ++i) put(fresh_name(), body());
  repo.commit("start", T0);
  for (int step = 1; step <= steps; ++step) {
    switch (pick(9)) {
      case 0:
      case 1: {
        const std::string name = some_file();
        put(name, files[name] + "edit " + std::to_string(++unique) + "\n");
        break;
      }
      case 2: put(fresh_name(), body()); break;
      case 3:
        if (files.size() > 3) drop(some_file());
        break;
      case 4:
      case 5: {
        // A rename, now and then with an edit, now and then back to a name used before.
        const std::string from = some_file();
        std::string to = fresh_name();
        std::vector<std::string> free_used;
        for (const auto& u : used)
          if (u != from && free(u)) free_used.push_back(u);
        if (!free_used.empty() && pick(2) == 0) to = free_used[pick(free_used.size())];
        std::string text = files[from];
        if (pick(2) == 0) text += "moved " + std::to_string(++unique) + "\n";
        drop(from);
        put(to, text);
        break;
      }
      case 6: {
        // A copy, the original kept.
        const std::string from = some_file();
        put(fresh_name(), files[from] + (pick(2) ? "copied\n" : ""));
        break;
      }
      case 7: {
        // A name used before taken by another text.
        for (const auto& u : used) {
          if (free(u)) {
            put(u, body());
            break;
          }
        }
        break;
      }
      default: {
        // A folder replaced by a file of its name, holding one of its files' text.
        std::vector<std::string> inside;
        for (const auto& [name, text] : files)
          if (name.starts_with("d0/")) inside.push_back(name);
        if (inside.empty()) break;
        const std::string text = pick(2) ? files[inside[pick(inside.size())]] : body();
        for (const auto& name : inside) drop(name);
        stdfs::remove_all(repo.root() / "d0");
        put("d0", text);
        break;
      }
    }
    if (repo.git({"status", "--porcelain"}).empty()) {
      const std::string name = some_file();
      put(name, files[name] + "edit " + std::to_string(++unique) + "\n");
    }
    repo.commit("step " + std::to_string(step), T0 + 60 * static_cast<std::uint64_t>(step));
  }
  std::vector<std::string> asked;
  for (const auto& [name, text] : files) asked.push_back(name);
  return asked;
}

// Each path's former names with the history remembered in each state a
// question can find it in, against what `git` lists; `steps` is the number
// of commits above the root.
void expect_answers_are_gits(const Remembering& r, const std::vector<std::string>& asked, std::size_t steps,
                             const std::string& label) {
  struct State {
    std::string what;
    std::string rev;       // whose history is remembered; empty for none
    std::size_t commits;   // how far down it is read
  };
  std::vector<State> states = {
      {"nothing remembered", "", 0},
      {"HEAD read one commit down", "HEAD", 1},
      {"HEAD read whole", "HEAD", steps},
      {"an older HEAD read whole", "HEAD~3", steps},
      {"an older HEAD read part way", "HEAD~2", steps / 2},
  };
  // Far enough below that the history found above it is remembered too.
  if (steps > 12) states.push_back({"a HEAD twelve commits older read whole", "HEAD~12", steps});
  for (const auto& path : asked) {
    const std::vector<std::string> by_git = renames_by_git(r.repo, path);
    for (const State& state : states) {
      if (state.rev.empty()) {
        stdfs::remove(r.adds_file());
      } else {
        r.remember_part(state.rev, state.commits);
      }
      stdfs::remove(r.renames_file());
      auto former = rename_memo::renames(r.workdir(), path, true);
      ASSERT_TRUE(former.has_value()) << path;
      EXPECT_EQ(*former, by_git) << path << ", " << label << ", " << state.what;
    }
  }
  // The names remembered for each file at an older HEAD, and no history:
  // the search above that commit joins what is remembered below it.
  stdfs::remove(r.renames_file());
  const std::string head = r.repo.git({"rev-parse", "HEAD"});
  r.repo.git({"checkout", "-q", "--detach", "HEAD~2"});
  std::vector<std::string> below = asked;
  const std::string listed = r.repo.git({"ls-files"});
  for (std::size_t at = 0; at < listed.size();) {
    std::size_t nl = std::min(listed.find('\n', at), listed.size());
    below.push_back(listed.substr(at, nl - at));
    at = nl + 1;
  }
  for (const auto& path : below) (void)rename_memo::renames(r.workdir(), path, true);
  r.repo.git({"checkout", "-q", "--detach", head});
  for (const auto& path : asked) {
    stdfs::remove(r.adds_file());
    auto former = rename_memo::renames(r.workdir(), path, true);
    ASSERT_TRUE(former.has_value()) << path;
    EXPECT_EQ(*former, renames_by_git(r.repo, path)) << path << ", " << label << ", names remembered at HEAD~2";
  }
}

TEST(WhyAdds, FormerNamesAreGitsWhateverThePartOfTheHistoryRemembered) {
  constexpr int kSteps = 30;
  for (unsigned seed : {1u, 2u}) {
    Remembering r;
    const std::vector<std::string> asked = random_history(r.repo, seed, kSteps);
    const bool any_renamed =
        std::any_of(asked.begin(), asked.end(), [&](const std::string& p) { return !renames_by_git(r.repo, p).empty(); });
    ASSERT_TRUE(any_renamed) << "seed " << seed << " renames nothing: the table would prove little";
    expect_answers_are_gits(r, asked, kSteps, "seed " + std::to_string(seed));
  }
}

// A question at a HEAD a few commits above a history remembered whole, or
// further above it: its answer settled in place where nothing there adds the
// name, by the search where something does, and either way the names
// `git log --follow` lists, remembered for HEAD.
TEST(WhyAdds, AnAnswerAboveARememberedHistoryIsGitsAndIsRemembered) {
  Remembering r;
  const std::vector<std::string> asked = random_history(r.repo, 3, 24);
  const std::string head = r.repo.git({"rev-parse", "HEAD"});
  why_test::ScopedCwd cwd(r.repo.root());
  std::size_t renamed = 0;
  for (const char* below : {"HEAD~1", "HEAD~8", "HEAD~9"}) {
    r.remember_part(below, 1000);
    for (const auto& path : asked) {
      stdfs::remove(r.renames_file());
      auto a = answer(repo::Context::at(r.repo.root()), path);
      ASSERT_TRUE(a.has_value()) << path << ": " << a.error().message;
      const std::vector<std::string> by_git = renames_by_git(r.repo, path);
      if (!by_git.empty()) ++renamed;
      EXPECT_EQ(rename_memo::recall(r.workdir(), head, path), std::optional(by_git)) << path << " above " << below;
    }
  }
  EXPECT_GT(renamed, 0u) << "nothing renamed: the search's side is not asked";
  EXPECT_LT(renamed, 3 * asked.size()) << "everything renamed: the memory's side is not asked";
}

// The shapes a random history meets seldom, each where the search turns: a
// file renamed, then replaced by a folder whose files are renamed inside it,
// then by a file of new text again (git lists the rename inside the folder,
// as the name covers the folder, but goes on under the name itself, back to
// the first rename); a folder replaced by a file of one of its texts
// (followed into the folder); a copy of a renamed file; a name used again.
TEST(WhyAdds, FoldersTurnedIntoFilesCopiesAndNamesUsedAgain) {
  Remembering r;
  auto text = [](int from) {
    std::string t;
    for (int i = from; i < from + 12; ++i) t += "value " + std::to_string(i) + "\n";
    return t;
  };
  r.repo.write("old_d", text(0));
  r.repo.write("e/a.c", text(100));
  r.repo.write("k.c", text(200));
  r.repo.commit("root", T0);
  r.repo.git({"mv", "old_d", "d"});
  r.repo.commit("rename", T0 + 60);
  r.repo.git({"rm", "-q", "d"});
  r.repo.write("d/a.c", text(300));
  r.repo.commit("a folder in the file's place", T0 + 120);
  r.repo.git({"mv", "d/a.c", "d/b.c"});
  r.repo.git({"mv", "e/a.c", "e/b.c"});
  r.repo.commit("renames inside folders", T0 + 180);
  r.repo.git({"rm", "-q", "-r", "d", "e"});
  r.repo.write("d", "nothing like before\n");
  r.repo.write("e", text(100));
  r.repo.commit("folders to files", T0 + 240);
  r.repo.git({"mv", "k.c", "m.c"});
  r.repo.commit("rename", T0 + 300);
  r.repo.write("copy.c", text(200));
  r.repo.git({"rm", "-q", "m.c"});
  r.repo.write("k.c", "another text\n");
  r.repo.commit("copy, and the old name used again", T0 + 360);
  r.repo.write("m.c", text(200) + "more\n");
  r.repo.commit("copied back", T0 + 420);
  ASSERT_EQ(renames_by_git(r.repo, "d"), (std::vector<std::string>{"d/a.c", "old_d"}));
  ASSERT_EQ(renames_by_git(r.repo, "e"), (std::vector<std::string>{"e/b.c", "e/a.c"}));
  expect_answers_are_gits(r, {"d", "e", "copy.c", "k.c", "m.c"}, 7, "fixed history");
}

// What a commit adds, told from the trees along one name, is what the
// history read of all its paths tells of that name, for every name a file or
// folder of a random history has had (folders in the commit excepted: those
// are left to the whole reading); each commit's links are the library's.
TEST(WhyAdds, TheTreesAlongANameTellWhatTheWholeCommitTells) {
  Remembering r;
  (void)random_history(r.repo, 5, 40);
  git::Repository opened;
  ASSERT_EQ(git_repository_open(git::out_ptr(opened), r.workdir().c_str()), 0);
  const git_oid head = r.oid("HEAD");
  auto start = adds_memo::history(opened.get(), r.workdir(), head, 0);
  ASSERT_TRUE(start.has_value());
  auto whole = adds_memo::read_further(opened.get(), *start, [] { return true; });
  ASSERT_TRUE(whole.has_value());
  ASSERT_FALSE(whole->rest.has_value());
  std::set<std::string> names;
  const std::string every = r.repo.git({"log", "--format=", "--name-only", "--no-renames"});
  for (std::size_t at = 0; at < every.size();) {
    const std::size_t nl = std::min(every.find('\n', at), every.size());
    std::string name = every.substr(at, nl - at);
    at = nl + 1;
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
      names.insert(name.substr(0, slash));
    if (!name.empty()) names.insert(name + "/below.c");
    if (!name.empty()) names.insert(std::move(name));
  }
  std::size_t added = 0;
  std::size_t left = 0;
  const std::string commits = r.repo.git({"rev-list", "HEAD"});
  for (std::size_t at = 0; at + 40 <= commits.size(); at += 41) {
    const std::string id = commits.substr(at, 40);
    const git_oid oid = r.oid(id);
    // Each commit on a thread of its own: a thread reads only its first
    // objects past the library, and every commit is to be read that way.
    std::thread([&] {
      git::Commit commit;
      ASSERT_EQ(git_commit_lookup(git::out_ptr(commit), opened.get(), &oid), 0);
      auto links = line_walk::commit_links(opened.get(), oid);
      ASSERT_TRUE(links.has_value()) << id;
      EXPECT_TRUE(git_oid_equal(&links->tree, git_commit_tree_id(commit.get()))) << id;
      EXPECT_EQ(links->parents, git_commit_parentcount(commit.get())) << id;
      if (links->parents == 0) return;
      EXPECT_TRUE(git_oid_equal(&links->first_parent, git_commit_parent_id(commit.get(), 0))) << id;
      auto parent = line_walk::commit_links(opened.get(), links->first_parent);
      ASSERT_TRUE(parent.has_value()) << id;
      const auto entry = std::find_if(whole->added.begin(), whole->added.end(),
                                      [&](const adds_memo::Added& a) { return a.commit == id; });
      for (const std::string& name : names) {
        const bool by_history = entry != whole->added.end() && adds_memo::adds_name(*entry, name);
        auto by_trees = line_walk::adds_file_at(opened.get(), parent->tree, links->tree, name);
        if (!by_trees) {
          EXPECT_EQ(r.repo.git({"cat-file", "-t", id + ":" + name}), "tree") << name << " at " << id;
          ++left;
          continue;
        }
        EXPECT_EQ(*by_trees, by_history) << name << " at " << id;
        if (*by_trees) ++added;
      }
    }).join();
  }
  EXPECT_GT(added, 10u) << "the history adds too little for the table to prove much";
  EXPECT_GT(left, 0u) << "no folder was asked about";
}

// The history read a part at a time is the history read at once, and it
// lists the commits that add paths, a file taking a folder's place among them.
TEST(WhyAdds, AHistoryReadInPartsIsTheWholeOne) {
  Remembering r;
  r.repo.write("a.c", "a\n");
  r.repo.write("d/x.c", "x\n");
  r.repo.commit("root", T0);
  r.repo.write("a.c", "a2\n");
  r.repo.commit("edit", T0 + 60);
  r.repo.write("b.c", "b\n");
  r.repo.write("e/f/y.c", "y\n");
  const std::string adds = r.repo.commit("add", T0 + 120);
  const std::string before_swap = adds;
  stdfs::remove_all(r.repo.root() / "d");
  r.repo.write("d", "x\n");
  const std::string swap = r.repo.commit("folder to file", T0 + 180);
  r.repo.git({"rm", "-q", "b.c"});
  r.repo.commit("drop", T0 + 240);

  git::Repository opened;
  ASSERT_EQ(git_repository_open(git::out_ptr(opened), r.workdir().c_str()), 0);
  const git_oid head = r.oid("HEAD");
  const std::vector<adds_memo::Added> expected = {
      {swap, before_swap, {"d"}},
      {adds, r.repo.git({"rev-parse", adds + "^"}), {"b.c", "e/f/y.c"}},
  };
  for (std::size_t part = 0; part <= 5; ++part) {
    auto start = adds_memo::history(opened.get(), r.workdir(), head, 0);
    ASSERT_TRUE(start.has_value());
    std::size_t read = 0;
    auto first = adds_memo::read_further(opened.get(), *start, [&] { return read++ < part; });
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->rest.has_value(), part < 4) << part;
    auto rest = adds_memo::read_further(opened.get(), *first, [] { return true; });
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(rest->added, expected) << part;
    EXPECT_FALSE(rest->rest.has_value());
  }

  // Remembered, it is taken as it stands, and a commit above it reads only itself.
  stdfs::remove(r.adds_file());
  r.remember_part("HEAD", 10);
  r.repo.write("c.c", "c\n");
  const std::string top = r.repo.commit("one more", T0 + 300);
  const git_oid new_head = r.oid("HEAD");
  auto known = adds_memo::history(opened.get(), r.workdir(), new_head, 4);
  ASSERT_TRUE(known.has_value());
  EXPECT_FALSE(known->rest.has_value());
  ASSERT_EQ(known->added.size(), 3u);
  EXPECT_EQ(known->added.front(), (adds_memo::Added{top, r.repo.git({"rev-parse", "HEAD~1"}), {"c.c"}}));

  // Too far above what is remembered, nothing is read.
  auto far = adds_memo::history(opened.get(), r.workdir(), new_head, 0);
  ASSERT_TRUE(far.has_value());
  EXPECT_TRUE(far->added.empty());
  EXPECT_EQ(far->rest, top);
}

// A merge makes the history one `git` walks otherwise: none is given, and
// the answers are git's.
TEST(WhyAdds, AMergeGivesNoHistory) {
  Remembering r;
  r.repo.write("a.c", "one\ntwo\nthree\nfour\n");
  r.repo.commit("root", T0);
  r.repo.git({"checkout", "-q", "-b", "side"});
  r.repo.git({"mv", "a.c", "b.c"});
  r.repo.commit("side rename", T0 + 60);
  r.repo.git({"checkout", "-q", "main"});
  r.repo.write("c.c", "other\n");
  r.repo.commit("main change", T0 + 120);
  r.repo.git({"merge", "-q", "--no-edit", "side"}, T0 + 180);
  git::Repository opened;
  ASSERT_EQ(git_repository_open(git::out_ptr(opened), r.workdir().c_str()), 0);
  auto start = adds_memo::history(opened.get(), r.workdir(), r.oid("HEAD"), 0);
  ASSERT_TRUE(start.has_value());
  EXPECT_FALSE(adds_memo::read_further(opened.get(), *start, [] { return true; }).has_value());
  for (const char* path : {"b.c", "c.c"}) {
    stdfs::remove(r.renames_file());
    auto former = rename_memo::renames(r.workdir(), path, true);
    ASSERT_TRUE(former.has_value());
    EXPECT_EQ(*former, renames_by_git(r.repo, path)) << path;
  }
}

// A memory damaged in any way is not believed: the answers stay git's.
TEST(WhyAdds, ADamagedMemoryIsNotBelieved) {
  Remembering r;
  r.repo.write("a.c", "one\ntwo\nthree\nfour\n");
  r.repo.commit("root", T0);
  r.repo.git({"mv", "a.c", "b.c"});
  const std::string renamed = r.repo.commit("rename", T0 + 60);
  const std::string parent = r.repo.git({"rev-parse", "HEAD~1"});
  const std::string head = r.repo.git({"rev-parse", "HEAD"});
  const std::string damaged[] = {
      "not json",
      R"({"adds":[{"commit":1}]})",
      // The commit's adds out of order, and one whose paths are not text.
      R"({"adds":[{"commit":")" + head + R"(","added":[{"commit":")" + renamed + R"(","parent":")" + parent +
          R"(","paths":["z.c","b.c"]}]}]})",
      R"({"adds":[{"commit":")" + head + R"(","added":[{"commit":")" + renamed + R"(","parent":")" + parent +
          R"(","paths":[1]}]}]})",
      // A rest that names no commit.
      R"({"adds":[{"commit":")" + head + R"(","added":[],"rest":"0123"}]})",
  };
  for (const std::string& text : damaged) {
    ASSERT_TRUE(fs::write_bytes(r.adds_file(), text).has_value());
    stdfs::remove(r.renames_file());
    auto former = rename_memo::renames(r.workdir(), "b.c", true);
    ASSERT_TRUE(former.has_value());
    EXPECT_EQ(*former, std::vector<std::string>{"a.c"}) << text;
  }
}

}  // namespace
}  // namespace zelk::why
