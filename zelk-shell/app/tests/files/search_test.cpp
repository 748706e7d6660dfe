/*
 * Tests searching, listing and replacing text in a repository, largely by comparing the answers
 * with grep and ripgrep run on the same tree. Hits are reduced to sets of "path:line" so that
 * results from different programs can be compared whatever their order. Other tests plant links,
 * FIFOs, loops and oversized files, then confirm that calls finish and that files outside the root
 * keep their content. The rest pin the option reader, the symbol ranking with its external lookup
 * program, and the file finder.
 */
#include "cmd_search/cmd_search.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "cmd_files/editor.hpp"
#include "zelk/crypto.hpp"
#include "zelk/text.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell_lib::cmd_search {
namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

std::set<std::string> hit_set(const Json& result) {
  std::set<std::string> out;
  // Being a set, this folds several hits on one line into one entry, which matches grep and
  // ripgrep printing such a line once.
  for (const auto& h : result["hits"]) out.insert(h["path"].get<std::string>() + ":" + std::to_string(h["line"].get<unsigned>()));
  return out;
}

// "path:line" of each line another program printed as "path:line:...".
std::set<std::string> peer_set(const std::string& out) {
  std::set<std::string> s;
  for (std::string_view l : zelk::text::split_lines(out)) {
    // The peers are given "." as their path and may print "./src/a.txt:1:foo.bar here"; the prefix
    // is cut because our paths are relative to the root without it. Cutting at the second colon
    // from the left leaves "src/a.txt:1", whatever colons the matched text holds, as long as the
    // path has none.
    std::string_view rest = l.starts_with("./") ? l.substr(2) : l;
    const std::size_t c1 = rest.find(':');
    const std::size_t c2 = rest.find(':', c1 + 1);
    s.insert(std::string(rest.substr(0, c2)));
  }
  return s;
}

class Search : public ::testing::Test {
 protected:
  Search() {
    repo.write("src/a.txt", "foo.bar here\nfooXbar\nFoo alone\nfoobar foo\nfood\n");
    repo.write("src/b.rs", "fn parse() {}\nlet x = Foo;\nbaz bar\n");
    repo.write("docs/c.md", "nothing\nthe FOO. end\nbar\n");
    repo.write("docs/d\xc3\xa9.txt", "caf\xc3\xa9 foo\n");
    // Only src is committed. The docs folder stays untracked, so expected hits such as docs/c.md:3
    // also prove that untracked files are searched.
    repo.git({"add", "src"});
    repo.git({"commit", "-qm", "one"});
  }
  zelk_test::GitRepo repo;
};

// The same path:line set as grep -rn and ripgrep, for literal, case,
// whole-word and regular-expression queries.
TEST_F(Search, ContentHitsAgreeWithGrepAndRipgrep) {
  struct Case {
    std::string query;
    GrepOpts opts;
    std::vector<std::string> grep_flags;
    std::vector<std::string> rg_flags;
  };
  const Case cases[] = {
      {"foo.bar", {}, {"-rniF"}, {"-niF"}},
      {"Foo", {.case_sensitive = true}, {"-rnF"}, {"-nsF"}},
      {"foo", {.whole_word = true}, {"-rniwF"}, {"-niwF"}},
      {"ba[rz]$", {.regex = true}, {"-rniE"}, {"-ni"}},
  };
  for (const Case& c : cases) {
    auto r = grep_content(repo.root(), c.query, c.opts);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["truncated"], false);
    std::vector<std::string> g = c.grep_flags;
    // Plain grep walks into .git, which neither the search nor ripgrep reports, so it is excluded
    // here. The query follows -e so that it can't be taken for an option.
    g.insert(g.end(), {"--exclude-dir=.git", "-e", c.query, "."});
    std::vector<std::string> rg = c.rg_flags;
    rg.insert(rg.end(), {"--no-heading", "-e", c.query, "."});
    const auto ours = hit_set(*r);
    // Without this check, three empty sets would agree and the comparison would prove nothing.
    EXPECT_FALSE(ours.empty()) << c.query;
    EXPECT_EQ(ours, peer_set(zelk_test::run("grep", g, repo.root()).out)) << c.query;
    EXPECT_EQ(ours, peer_set(zelk_test::run("rg", rg, repo.root()).out)) << c.query;
  }
  auto only_md = grep_content(repo.root(), "bar", {.include = {"**/*.md"}});
  EXPECT_EQ(hit_set(*only_md), (std::set<std::string>{"docs/c.md:3"}));
  // Together these patterns cover every file that contains "bar", so a single pattern failing to
  // apply leaves a hit behind.
  auto no_md = grep_content(repo.root(), "bar", {.exclude = {"**/*.md", "src/**", "docs/*.txt"}});
  EXPECT_TRUE(hit_set(*no_md).empty());
  // Columns count from 1, previews are the line.
  auto first = grep_content(repo.root(), "here", {});
  // "here" follows the eight characters of "foo.bar ", hence column 9.
  EXPECT_EQ((*first)["hits"][0]["column"], 9);
  EXPECT_EQ((*first)["hits"][0]["preview"], "foo.bar here");
}

TEST_F(Search, APageValueShapedLikeAnOptionIsAPattern) {
  repo.write("opt.txt", "--output=x\n");
  auto r = grep_content(repo.root(), "--output=x", {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(hit_set(*r), (std::set<std::string>{"opt.txt:1"}));
  // Had the query reached git as an option, the output could have gone to a file named x in the
  // root.
  EXPECT_FALSE(stdfs::exists(repo.root() / "x"));
  // A query of nothing but white space is answered with no hits rather than with an error.
  auto blank = grep_content(repo.root(), "  \t", {});
  EXPECT_TRUE((*blank)["hits"].empty());
  EXPECT_EQ(grep_content(repo.root() / "none", "x", {}).error().message,
            "repo_root does not exist: " + (repo.root() / "none").string());
  // An unclosed group is rejected by git itself, and its message is passed on behind a fixed
  // prefix.
  auto bad = grep_content(repo.root(), "(", {.regex = true});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("git grep error: ")) << bad.error().message;
}

// A query that matches every line stops git at 2,000 hits.
TEST_F(Search, ContentSearchStopsAtItsLimit) {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "hit " + std::to_string(i) + "\n";
  repo.write("many.txt", many);
  auto r = grep_content(repo.root(), "hit", {});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["hits"].size(), kMaxContentHits);
  EXPECT_EQ((*r)["truncated"], true);
  repo.write("many.txt", many.substr(0, many.find("hit 2000")));
  auto exact = grep_content(repo.root(), "hit", {});
  EXPECT_EQ((*exact)["hits"].size(), kMaxContentHits);
  EXPECT_EQ((*exact)["truncated"], false);
  repo.write("long.txt", "hit " + std::string(300, 'x') + "\n");
  auto longline = grep_content(repo.root(), "hit x", {});
  const std::string preview = (*longline)["hits"][0]["preview"];
  // The line is 304 characters long. The preview keeps 240 of them, "hit " plus 236 x's, and then
  // adds the ellipsis.
  EXPECT_EQ(preview, "hit " + std::string(236, 'x') + "\u2026");
}

// A FIFO and a link leading out of the tree neither stall the search nor
// bring the outside file's lines in.
TEST_F(Search, HostileEntriesInTheTreeAreNotRead) {
  zelk_test::TempDir other;
  zelk_test::write_text(other / "secret.txt", "foo outside\n");
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here, so a search
  // that opened it would hang.
  ASSERT_EQ(::mkfifo((repo.root() / "pipe").c_str(), 0600), 0);
  stdfs::create_symlink(other / "secret.txt", repo.root() / "out.txt");
  auto r = grep_content(repo.root(), "outside", {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE((*r)["hits"].empty()) << r->dump();
  // The finder still lists the link by name; what must not happen is reading the file it points
  // to.
  auto files = find_files(repo.root());
  EXPECT_NE(std::find(files.begin(), files.end(), Json("out.txt")), files.end());
}

// Every regular file below `dir` by its SHA-256, links and FIFOs by what
// they are, so that a change anywhere outside the repository shows.
std::map<std::string, std::string> hashes_below(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(dir); it != stdfs::recursive_directory_iterator(); ++it) {
    const stdfs::path& p = it->path();
    // The link test comes first because is_regular_file follows links and would hash the target
    // instead. The iterator doesn't descend into linked folders by default, so a link loop can't
    // trap this walk.
    if (it->is_symlink()) out[p.string()] = "link " + stdfs::read_symlink(p).string();
    else if (it->is_regular_file()) out[p.string()] = zelk::crypto::sha256_hex(zelk_test::read_text(p));
    else out[p.string()] = "other";
  }
  return out;
}

// A tree holding `..` paths, links leading out (a file and a folder), a
// planted temporary, a FIFO, a sparse file past every cap, a name that is
// not UTF-8 and a link loop under .zelk/snapshots: search, the finder, the
// listing and replace each end with an answer or a clear error, and nothing
// outside the repository changes.
TEST_F(Search, HostileTreeEndsAndLeavesTheOutsideAlone) {
  const stdfs::path root = repo.root();
  const stdfs::path other = repo.outside() / "elsewhere";
  zelk_test::write_text(other / "secret.txt", "needle outside\n");
  zelk_test::write_text(other / "dir/inner.txt", "needle inner\n");
  stdfs::create_symlink(other / "secret.txt", root / "out.txt");
  stdfs::create_symlink(other / "dir", root / "outdir");
  // A replace that wrote its new text to this temporary name and followed the link would overwrite
  // secret.txt outside the repository.
  stdfs::create_symlink(other / "secret.txt", root / ".real.txt.tmp");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  repo.write("real.txt", "one needle here\n");
  const std::string raw_name = "caf\xe9.txt";  // Latin-1, not UTF-8
  repo.write(raw_name, "needle in a Latin-1 name\n");
  // One tebibyte of nothing: a search that read it whole would need that much memory.
  zelk_test::write_text(root / "sparse.bin", "");
  ASSERT_EQ(::truncate((root / "sparse.bin").c_str(), off_t{1} << 40), 0);
  stdfs::create_directories(root / ".zelk/snapshots");
  // The two links point at each other and so never resolve, while "self" leads back to its own
  // folder and would let a walk that follows links descend again and again.
  stdfs::create_symlink("b", root / ".zelk/snapshots/a");
  stdfs::create_symlink("a", root / ".zelk/snapshots/b");
  stdfs::create_directory_symlink(".", root / ".zelk/snapshots/self");
  // Taken after the outside files are in place and before the first call, so the comparison at the
  // end covers every operation in between.
  const auto before = hashes_below(other);

  auto hits = grep_content(root, "needle", {});
  ASSERT_TRUE(hits) << hits.error().message;
  // The byte that isn't UTF-8 is reported as U+FFFD, since the reply has to be valid JSON text.
  // That form no longer names the file on disk, which is why the replace below is given the raw
  // name.
  EXPECT_EQ(hit_set(*hits), (std::set<std::string>{"real.txt:1", "caf\xef\xbf\xbd.txt:1"})) << hits->dump();
  EXPECT_EQ((*hits)["truncated"], false);

  const Json files = find_files(root);
  for (const char* want : {"real.txt", "caf\xef\xbf\xbd.txt", "sparse.bin", "out.txt"})
    EXPECT_NE(std::find(files.begin(), files.end(), Json(want)), files.end()) << want;

  auto listed = cmd_files::list_dir((root / ".zelk/snapshots").string(), root);
  ASSERT_TRUE(listed) << listed.error().message;
  // The three links are listed as entries in their own right, though two of them resolve to
  // nothing.
  EXPECT_EQ(listed->size(), 3u);

  // A path leaving the repository refuses the whole call before any file
  // is rewritten.
  for (const std::string& away : {std::string("../elsewhere/secret.txt"), std::string("src/../../elsewhere/secret.txt"),
                                  std::string("outdir/inner.txt"), (other / "secret.txt").string()}) {
    // real.txt stands first and does contain the query, so a check made file by file would already
    // have rewritten it when the bad path came up. "outdir/inner.txt" has no `..` at all and
    // leaves through a linked folder, so comparing path text alone would miss it.
    auto refused = replace_in_files(root, {"real.txt", away}, "needle", "pin", {});
    ASSERT_FALSE(refused) << away;
    EXPECT_EQ(refused.error().message, "path leaves the repository: " + away);
    EXPECT_EQ(zelk_test::read_text(root / "real.txt"), "one needle here\n") << away;
  }
  const auto old = stdfs::file_time_type::clock::now() - std::chrono::hours(24);
  // Backdated so that any rewrite would show as a new modification time, even one that kept the
  // size.
  stdfs::last_write_time(root / "sparse.bin", old);
  // Unlike the paths above, these are skipped without failing the call: links as the last
  // component, a FIFO, the huge file and a name that doesn't exist. Only the two regular files
  // with a match are changed and reported.
  auto r = replace_in_files(root,
                            {"real.txt", raw_name, "out.txt", ".real.txt.tmp", "pipe", "sparse.bin", ".zelk/snapshots/a",
                             ".zelk/snapshots/self/a", "missing.txt"},
                            "needle", "pin", {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["paths"], Json::array({"real.txt", "caf\xef\xbf\xbd.txt"}));
  EXPECT_EQ(zelk_test::read_text(root / "real.txt"), "one pin here\n");
  EXPECT_EQ(zelk_test::read_text(root / raw_name), "pin in a Latin-1 name\n");
  EXPECT_EQ(stdfs::file_size(root / "sparse.bin"), std::uintmax_t{1} << 40);
  EXPECT_EQ(stdfs::last_write_time(root / "sparse.bin"), old);
  EXPECT_EQ(hashes_below(other), before);
}

TEST(GrepOptsReader, ObjectsArraysAndRefusals) {
  // The snake_case key decides the value; the camelCase one does not override it.
  auto o = read_opts(Json::parse(R"({"whole_word": true, "wholeWord": false})"));
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->whole_word);
  EXPECT_FALSE(o->regex);
  // An array fills the fields by position, starting with regex, and positions left out keep their
  // defaults. Six elements are too many and are refused. Null is accepted in place of the whole
  // record but not as the value of a field.
  auto a = read_opts(Json::parse("[true]"));
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->regex);
  EXPECT_FALSE(read_opts(Json::parse("[true, false, false, [], [], 1]")));
  EXPECT_FALSE(read_opts(Json::parse(R"({"regex": null})")));
  EXPECT_FALSE(read_opts(Json::parse(R"({"include": [1]})")));
  EXPECT_TRUE(read_opts(Json(nullptr)));
}

// Follows links and keeps the permission bits together with setuid, setgid and sticky. If stat
// fails the test is marked failed and the zeroed record yields 0.
mode_t mode_of(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Files rewritten keep their mode, files without a match keep their mtime,
// and links, FIFOs, planted temporaries and paths outside the root touch
// nothing outside it.
TEST_F(Search, ReplaceRewritesOnlyMatchingRegularFilesInTheRoot) {
  zelk_test::TempDir other;
  zelk_test::write_text(other / "secret", "foo outside\n");
  stdfs::permissions(repo.root() / "src/a.txt", stdfs::perms(0640));
  stdfs::create_symlink(other / "secret", repo.root() / "src/link.txt");
  stdfs::create_symlink(other / "secret", repo.root() / "src/.a.txt.zelk-replace.tmp");
  ASSERT_EQ(::mkfifo((repo.root() / "src/pipe").c_str(), 0600), 0);
  const auto old = stdfs::file_time_type::clock::now() - std::chrono::hours(24);
  stdfs::last_write_time(repo.root() / "docs/c.md", old);
  const std::vector<std::string> paths = {"src/a.txt", "docs/c.md", "src/link.txt", "src/pipe"};
  // The replacement "$1" must land in the file as those two characters, not as a reference to a
  // group.
  auto r = replace_in_files(repo.root(), paths, "food", "$1", {.whole_word = true});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["files_changed"], 1);
  EXPECT_EQ((*r)["total_replacements"], 1);
  EXPECT_EQ((*r)["paths"], Json::array({"src/a.txt"}));
  EXPECT_EQ(zelk_test::read_text(repo.root() / "src/a.txt"), "foo.bar here\nfooXbar\nFoo alone\nfoobar foo\n$1\n");
  EXPECT_EQ(mode_of(repo.root() / "src/a.txt"), 0640u);
  EXPECT_EQ(stdfs::last_write_time(repo.root() / "docs/c.md"), old);
  EXPECT_EQ(zelk_test::read_text(other / "secret"), "foo outside\n");
  // ripgrep agrees with the counts: no match left, one replacement per match.
  auto whole = replace_in_files(repo.root(), {"src/a.txt"}, "foo", "Q", {});
  ASSERT_TRUE(whole);
  // The default ignores case, so the five matches are one each on the first three lines, "Foo"
  // included, and two in "foobar foo". They sit on four lines, which is why `rg -c` below reports
  // 4 while `rg -o` prints five.
  EXPECT_EQ((*whole)["total_replacements"], 5);
  EXPECT_EQ(zelk_test::run("rg", {"-ci", "foo", "src/a.txt"}, repo.root()).exit_code, 1);
  EXPECT_EQ(zelk_test::chomp(zelk_test::run("rg", {"-c", "Q", "src/a.txt"}, repo.root()).out), "4");  // lines
  EXPECT_EQ(zelk_test::chomp(zelk_test::run("rg", {"-o", "Q", "src/a.txt"}, repo.root()).out), "Q\nQ\nQ\nQ\nQ");

  auto out = replace_in_files(repo.root(), {(other / "secret").string()}, "foo", "x", {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "path leaves the repository: " + (other / "secret").string());
  // The list of files is empty in both calls, so these errors show that the query is checked even
  // when there is nothing to rewrite.
  EXPECT_EQ(replace_in_files(repo.root(), {}, "", "x", {}).error().message, "empty query");
  EXPECT_TRUE(replace_in_files(repo.root(), {}, "(", "x", {.regex = true}).error().message.starts_with("bad pattern: "));
  EXPECT_EQ(zelk_test::read_text(other / "secret"), "foo outside\n");
}

// "path:count" of each line of `rg -c` and the like.
std::map<std::string, std::string> count_map(const std::string& out) {
  std::map<std::string, std::string> m;
  for (std::string_view l : zelk::text::split_lines(out)) {
    // The count follows the last colon, so "./a.h:3" becomes "./a.h" mapped to "3". The "./" is
    // kept here, and callers that need our form of the path drop two characters.
    const std::size_t colon = l.rfind(':');
    if (colon != std::string_view::npos) m[std::string(l.substr(0, colon))] = std::string(l.substr(colon + 1));
  }
  return m;
}

// A copy of a real source tree (the platform layer, some hundred files):
// the same path:line sets as grep -rn and ripgrep for literal, case, word
// and regular-expression queries; after a replace ripgrep counts what the
// reply counted, modes are kept and the files without a match keep their
// mtime.
TEST(SearchRealTree, AgreesWithGrepAndRipgrepAndReplacesWhatTheyCount) {
  zelk_test::GitRepo real;
  const stdfs::path root = real.root();
  stdfs::copy(ZELK_SHELL_REAL_TREE, root / "platform", stdfs::copy_options::recursive);
  real.git({"add", "-A"});
  real.git({"commit", "-qm", "tree"});
  struct Case {
    std::string query;
    GrepOpts opts;
    std::vector<std::string> grep_flags;
    std::vector<std::string> rg_flags;  // rg reads regular expressions unless told -F
  };
  const Case cases[] = {
      {"namespace", {}, {"-i", "-F"}, {"-i", "-F"}},
      {"Result", {.case_sensitive = true}, {"-F"}, {"-F"}},
      {"json", {.whole_word = true}, {"-i", "-w", "-F"}, {"-i", "-w", "-F"}},
      {"^#include <[a-z_]+>$", {.regex = true, .case_sensitive = true}, {"-E"}, {}},
  };
  for (const Case& c : cases) {
    auto r = grep_content(root, c.query, c.opts);
    ASSERT_TRUE(r) << r.error().message;
    // The peers have no such limit, so a query reaching ours would make the sets differ for no
    // fault in matching.
    ASSERT_EQ((*r)["truncated"], false) << c.query;
    std::vector<std::string> g = {"-rn", "--exclude-dir=.git"};
    g.insert(g.end(), c.grep_flags.begin(), c.grep_flags.end());
    g.insert(g.end(), {"-e", c.query, "."});
    std::vector<std::string> rg = {"-n", "--no-heading"};
    rg.insert(rg.end(), c.rg_flags.begin(), c.rg_flags.end());
    rg.insert(rg.end(), {"-e", c.query, "."});
    const auto ours = hit_set(*r);
    EXPECT_GT(ours.size(), 20u) << c.query;
    EXPECT_EQ(ours, peer_set(zelk_test::run("grep", g, root).out)) << c.query;
    EXPECT_EQ(ours, peer_set(zelk_test::run("rg", rg, root).out)) << c.query;
  }

  const std::string from = "std::string_view", to = "StrView";
  // Two counts are needed because a line can hold several matches: the count of lines is compared
  // with ripgrep's after the replace, the count of matches with the total in the reply.
  const auto lines_before = count_map(zelk_test::run("rg", {"-c", "-F", "-e", from, "."}, root).out);
  const auto matches_before = count_map(zelk_test::run("rg", {"--count-matches", "-F", "-e", from, "."}, root).out);
  ASSERT_GT(lines_before.size(), 5u);
  std::vector<std::string> every;
  for (auto it = stdfs::recursive_directory_iterator(root / "platform"); it != stdfs::recursive_directory_iterator();
       ++it)
    if (it->is_regular_file()) every.push_back(it->path().lexically_relative(root).string());
  const auto old = stdfs::file_time_type::clock::now() - std::chrono::hours(24);
  // Must come before the replace, so that an untouched file is recognised by its old time. The
  // permission changes that follow don't alter modification times.
  for (const auto& f : every) stdfs::last_write_time(root / f, old);
  // Both names come from files that contain the text, so both get rewritten and their modes are
  // truly tested. They are the first and last of more than five, hence two different files.
  const std::string exec_one = lines_before.begin()->first.substr(2), private_one = lines_before.rbegin()->first.substr(2);
  stdfs::permissions(root / exec_one, stdfs::perms(0755));
  stdfs::permissions(root / private_one, stdfs::perms(0600));

  auto r = replace_in_files(root, every, from, to, {.case_sensitive = true});
  ASSERT_TRUE(r) << r.error().message;
  std::uint64_t expected_total = 0;
  std::set<std::string> expected_paths;
  for (const auto& [path, n] : matches_before) {
    expected_total += std::stoull(n);
    expected_paths.insert(path.substr(2));
  }
  EXPECT_EQ((*r)["total_replacements"], expected_total);
  std::set<std::string> changed;
  for (const auto& p : (*r)["paths"]) changed.insert(p.get<std::string>());
  EXPECT_EQ(changed, expected_paths);
  // Equal line counts per file rely on the tree not containing "StrView" beforehand; an earlier
  // use on another line would raise the new count.
  EXPECT_EQ(count_map(zelk_test::run("rg", {"-c", "-F", "-e", to, "."}, root).out), lines_before);
  EXPECT_EQ(zelk_test::run("rg", {"-c", "-F", "-e", from, "."}, root).exit_code, 1);
  EXPECT_EQ(mode_of(root / exec_one), 0755u);
  EXPECT_EQ(mode_of(root / private_one), 0600u);
  for (const auto& f : every) {
    if (!changed.contains(f)) {
      EXPECT_EQ(stdfs::last_write_time(root / f), old) << f;
    }
  }
}

TEST(SymbolHelpers, KindNameAndEscape) {
  // Leading blanks are ignored, but case matters and a keyword needs something after it. "pub
  // async fn" has no known kind, although extract_defined_name below does find the name in such a
  // line.
  const std::pair<const char*, const char*> kinds[] = {
      {"   pub fn go()", "function"}, {"export class A", "class"}, {"pub async fn x()", "unknown"},
      {"export default function f", "unknown"}, {"Function f", "unknown"}, {"fn", "unknown"},
      {"interface I", "type"}, {"let a = 1", "const"}};
  for (auto [line, kind] : kinds) EXPECT_EQ(infer_kind(line), kind) << line;
  EXPECT_EQ(extract_defined_name("pub async fn run_it(x)"), "run_it");
  EXPECT_EQ(extract_defined_name("const $store = 1"), "$store");
  EXPECT_EQ(extract_defined_name("fn caf\xc3\xa9()"), "caf\xc3\xa9");
  EXPECT_EQ(extract_defined_name("pub struct S"), std::nullopt);
  EXPECT_EQ(extract_defined_name("fn (x)"), std::nullopt);
  EXPECT_EQ(extract_defined_name("banana"), std::nullopt);
  EXPECT_EQ(regex_escape("a.b*c|(d)-e/f"), "a\\.b\\*c\\|\\(d\\)-e/f");
}

TEST_F(Search, SymbolsRankExactShortAndDefinitionsFirst) {
  repo.write("lib.rs", "const parse_args = 1;\nfn parser() {}\nlet parse = 2;\nfn Parse() {}\n");
  repo.write(".zelk/x.rs", "fn parse() {}\n");
  const std::string none = (repo.outside() / "no-zelk").string();
  auto r = grep_symbol(repo.root(), "Parse", none);
  ASSERT_TRUE(r) << r.error().message;
  std::vector<std::string> got;
  for (const auto& h : *r) got.push_back(h["path"].get<std::string>() + ":" + h["name"].get<std::string>());
  EXPECT_EQ(got, (std::vector<std::string>{"lib.rs:Parse", "src/b.rs:parse", "lib.rs:parse", "lib.rs:parser",
                                           "lib.rs:parse_args"}));
  // A lookup program that answers is the reply as it is; an empty answer
  // falls back to the search.
  const stdfs::path defs = repo.outside() / "defs";
  zelk_test::write_text(defs, "#!/bin/sh\necho '[{\"path\":\"z.rs\",\"line\":7,\"kind\":null}]'\n");
  stdfs::permissions(defs, stdfs::perms(0755));
  auto d = grep_symbol(repo.root(), "Parse", defs.string());
  ASSERT_TRUE(d);
  // A null kind becomes "unknown", the missing name is filled with the query as typed, and the
  // missing preview is empty.
  EXPECT_EQ(d->dump(), R"([{"path":"z.rs","line":7,"kind":"unknown","name":"Parse","preview":""}])");
  zelk_test::write_text(defs, "#!/bin/sh\necho '[]'\n");
  EXPECT_EQ(grep_symbol(repo.root(), "Parse", defs.string())->size(), 5u);
}

TEST_F(Search, FinderListsFilesAndIgnoredEnvFiles) {
  repo.write(".gitignore", ".env\nbuild/\n*.log\n");
  repo.write(".env", "A=1");
  repo.write("build/out.o", "x");
  repo.write("run.log", "x");
  std::vector<std::string> got;
  for (const auto& p : find_files(repo.root())) got.push_back(p);
  // The ignore rules cover .env, build/ and *.log, yet .env is still offered while the other two
  // stay hidden. The comparison also fixes the sorted order.
  EXPECT_EQ(got, (std::vector<std::string>{".env", ".gitignore", "docs/c.md", "docs/d\xc3\xa9.txt", "src/a.txt",
                                           "src/b.rs"}));
  // A root that doesn't exist gives an empty list, where grep_content reports an error.
  EXPECT_TRUE(find_files(repo.root() / "none").empty());
}

}  // namespace
}  // namespace zelk_shell_lib::cmd_search
