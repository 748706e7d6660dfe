/*
 * Tests the per-file log of function versions: the JSON form of a line, the log name derived from
 * a source path, the choice of which versions to append, trimming, and reading back newest first.
 * The earlier tests hand made-up entries straight to record, while the later ones set up a real
 * git repository and go through record_for_intent, which finds the functions in the files itself.
 * Both routes end in the same logs under the fixture's temporary repository, so entries_for can
 * check either. Working directory and USER belong to the whole process, so tests that change them
 * put them back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "code/parser/function_history.hpp"
#include "identity/dev_identity/dev_identity.hpp"
#include "test_support.hpp"
#include "zelk/fs.hpp"
#include "zelk/proc.hpp"
#include "zelk_test/hostile.hpp"
#include "zelk_test/waiting.hpp"

namespace zelk::function_history {
namespace {

using zelk::parser::testing::read_text;
using zelk::parser::testing::ScopedHome;
using zelk::parser::testing::TempDir;
using zelk::parser::testing::write_file;

// The identity is passed with -c so that commit works on a machine without any git configuration.
// Such settings last for one command and are not stored in the repository, so tests that expect
// git_user to find "Ada" also run `git config user.name`. The ASSERT lines return from this helper
// alone: the calling test is marked failed but carries on.
void git(const stdfs::path& repo, std::vector<std::string> args) {
  std::vector<std::string> full = {"-C", repo.string(), "-c", "user.name=Ada", "-c", "user.email=ada@example.com"};
  full.insert(full.end(), args.begin(), args.end());
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = full;
  cmd.timeout = std::chrono::seconds(30);
  auto out = zelk::proc::run(cmd);
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_TRUE(out->success()) << out->err;
}

// Runs the body with the working directory set to `dir`.
template <class F>
void in_dir(const stdfs::path& dir, F&& body) {
  // A fatal assertion inside a body written as a lambda returns from that lambda only, so the
  // change back below still runs. The directory is shared by all threads, so no other thread
  // should depend on relative paths meanwhile.
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  body();
  ASSERT_EQ(::chdir(old), 0);
}

// The hash is free text, not computed from the body, so a test decides by itself when two versions
// count as equal. Kind and recorder are fixed, and the time defaults to 1.
Entry entry(std::string file, std::string name, std::string hash, std::string body, std::uint64_t at = 1) {
  return {std::move(file), std::move(name), "function_definition", std::move(hash), std::move(body), "ada", at};
}

// Members are built in declaration order, and the initializer of history reads repo.path(), so
// repo has to stay above it.
class ParserFunctionHistory : public ::testing::Test {
 protected:
  ScopedHome home;
  TempDir repo;
  FunctionHistory history{repo.path() / ".zelk" / "function_history"};
};

TEST_F(ParserFunctionHistory, LogLineFormAndReading) {
  Entry e = entry("src/a.py", "f", "ast1_x", "def f():\n    pass", 42);
  // Pins the exact text, key order included. The newline in the body must come out escaped, since
  // the log holds one entry per line and a raw one would split it.
  EXPECT_EQ(entry_line(e),
            R"({"file_path":"src/a.py","function_name":"f","function_kind":"function_definition",)"
            R"("content_hash":"ast1_x","body":"def f():\n    pass","recorded_at":42,"recorded_by":"ada"})");
  auto back = parse_entry(entry_line(e));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);
  // Kind and recorder may be missing and read as empty strings; the last check shows that a
  // missing body makes the whole line unreadable.
  auto bare = parse_entry(R"({"file_path":"a","function_name":"f","content_hash":"h","body":"b","recorded_at":1})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->function_kind, "");
  EXPECT_EQ(bare->recorded_by, "");
  EXPECT_FALSE(parse_entry(R"({"file_path":"a","function_name":"f","content_hash":"h","recorded_at":1})"));
}

TEST_F(ParserFunctionHistory, LogPathKeys) {
  const stdfs::path dir = history.dir();
  EXPECT_EQ(history.log_path("src/a.py"), dir / "src__a.py.jsonl");
  // A backslash counts as a separator too, so a path written in Windows style gets the same sort
  // of key.
  EXPECT_EQ(history.log_path("src\\win.py"), dir / "src__win.py.jsonl");
  write_file(repo.path() / "src" / "a.py", "");
  // An absolute path below the repository is cut to its part under the root, so it shares a log
  // with the relative spelling.
  EXPECT_EQ(history.log_path((repo.path() / "src" / "a.py").string()), dir / "src__a.py.jsonl");
  TempDir outside;
  // Made canonical because the temporary directory may itself be reached through a link. Outside
  // the root nothing is cut off: /tmp/x/b.py would become __tmp__x__b.py.jsonl.
  std::string out_path = (stdfs::canonical(outside.path()) / "b.py").string();
  std::string key = out_path;
  std::string flat;
  for (char c : key) flat += c == '/' ? std::string("__") : std::string(1, c);
  EXPECT_EQ(history.log_path(out_path), dir / (flat + ".jsonl"));
  // A history directory written with a trailing separator has the same root.
  FunctionHistory slashed(history.dir().string() + "/");
  EXPECT_EQ(slashed.log_path((repo.path() / "src" / "a.py").string()).filename(), "src__a.py.jsonl");
  // The root itself leaves an empty key.
  EXPECT_EQ(history.log_path(repo.path().string()), dir / ".jsonl");
}

TEST_F(ParserFunctionHistory, GitUserFallsBackToUser) {
  // Outside any repository only USER counts; set but empty is still a value.
  const std::optional<std::string> saved = zelk::fs::env_raw("USER");
  struct Case {
    std::optional<std::string> user;
    std::string expected;
  };
  const Case cases[] = {{"bob", "bob"}, {"", ""}, {std::nullopt, "unknown"}};
  for (const Case& c : cases) {
    if (c.user)
      ::setenv("USER", c.user->c_str(), 1);
    else
      ::unsetenv("USER");
    // The context is built inside the body, after both USER and the working directory have been
    // changed; taken earlier, it could hold the values of the previous case.
    in_dir(repo.path(), [&] { EXPECT_EQ(zelk::dev_identity::git_user(zelk::repo::Context::from_process()), c.expected); });
  }
  // Unset and empty are different cases here, so a variable that was missing must be removed again
  // rather than set to "".
  if (saved)
    ::setenv("USER", saved->c_str(), 1);
  else
    ::unsetenv("USER");
}

TEST_F(ParserFunctionHistory, RecordAppendsOnlyChangedVersions) {
  EXPECT_EQ(history.record({entry("a.py", "f", "h1", "v1"), entry("a.py", "g", "h2", "g1")}), 2u);
  EXPECT_EQ(history.record({entry("a.py", "f", "h1", "v1"), entry("a.py", "g", "h2", "g1")}), 0u);
  EXPECT_EQ(history.record({entry("a.py", "f", "h3", "v2"), entry("a.py", "g", "h2", "g1")}), 1u);
  // The lines so far are 2 + 0 + 1 = 3. They all carry time 1, so the order checked below comes
  // from their position in the log, not from the time.
  auto entries = history.entries_for("a.py");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].content_hash, "h3");  // newest first
  // Two functions of one name are compared with each other: both come back every time.
  EXPECT_EQ(history.record({entry("a.py", "dup", "d1", "x"), entry("a.py", "dup", "d2", "y")}), 2u);
  // The last hash stored for the name is d2, so d1 differs and is written; then d2 differs from
  // the d1 just written, and is written again.
  EXPECT_EQ(history.record({entry("a.py", "dup", "d1", "x"), entry("a.py", "dup", "d2", "y")}), 2u);
  // No log is created for a file that gets no line, and unparsable lines are skipped.
  EXPECT_FALSE(stdfs::exists(history.log_path("b.py")));
  // Four lines of which one counts: text that is not JSON, a blank line, a good entry, and JSON
  // whose file_path has the wrong type.
  write_file(history.log_path("c.py"), "garbage\n\n" + entry_line(entry("c.py", "k", "h", "b")) + "\n{\"file_path\":1}\n");
  ASSERT_EQ(history.entries_for("c.py").size(), 1u);
}

TEST_F(ParserFunctionHistory, TrimsTheLogToItsNewestLines) {
  std::string text;
  // Writes f0 to f199, each followed by a blank line, so the file starts with 400 newlines but 200
  // entries.
  for (int i = 0; i < 200; ++i) text += entry_line(entry("t.py", "f" + std::to_string(i), "h", "b")) + "\n\n";
  write_file(history.log_path("t.py"), text);
  EXPECT_EQ(history.record({entry("t.py", "new", "h", "b")}), 1u);
  std::string log = read_text(history.log_path("t.py"));
  // The new entry makes 201, one above the limit, so f0 is dropped and f1 becomes the oldest. The
  // blank lines go in the same rewrite, which leaves one newline per entry.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 200);
  EXPECT_EQ(log.find("\n\n"), std::string::npos);
  auto entries = history.entries_for("t.py");
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.front().function_name, "new");
  EXPECT_EQ(entries.back().function_name, "f1");
  EXPECT_FALSE(stdfs::exists(history.log_path("t.py").string() + ".tmp"));
}

TEST_F(ParserFunctionHistory, ConcurrentWritersLoseNoLineAcrossTrims) {
  std::string text;
  // Starts one line below the limit of 200, so almost every append that follows also has to trim,
  // which is when a line of another writer could get lost.
  for (int i = 0; i < 199; ++i) text += entry_line(entry("c.py", "old" + std::to_string(i), "h", "b")) + "\n";
  write_file(history.log_path("c.py"), text);
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      // Each thread has its own object and shares only the directory, so a lock kept inside one
      // FunctionHistory would not be enough to keep the writers apart.
      FunctionHistory mine(history.dir());
      for (int i = 0; i < 25; ++i) {
        auto done = mine.record({entry("c.py", fmt::format("w{}_{}", w, i), "h", "b")});
        EXPECT_TRUE(done && *done == 1u) << (done ? "no line written" : done.error().message);
      }
    });
  }
  for (auto& t : writers) t.join();
  std::set<std::string> names;
  for (const Entry& e : history.entries_for("c.py")) names.insert(e.function_name);
  // 199 old and 100 new lines make 299, so the 99 oldest go and 100 old ones stay beside the 100
  // new. The set counts distinct names, so a line written twice in place of another would show.
  EXPECT_EQ(names.size(), 200u);
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 25; ++i) EXPECT_TRUE(names.count(fmt::format("w{}_{}", w, i))) << w << " " << i;
}

// A cloned repository's `.zelk/function_history` may hold links and other
// hostile entries: the writer never writes through them, never hangs on them,
// and says it failed; the readers give nothing.
TEST_F(ParserFunctionHistory, HostileEntriesAreRefusedNotFollowed) {
  for (zelk_test::Hostile kind : zelk_test::all_hostile()) {
    TempDir root;
    const FunctionHistory mine(root.path() / ".zelk" / "function_history");
    // A sibling of the temporary root, not a child, so that a write through a planted link lands
    // where the snapshot sees it. The root's own cleanup does not cover it, hence the removal at
    // the end of the loop.
    const stdfs::path outside = root.path().parent_path() / (root.path().filename().string() + "-outside");
    zelk_test::plant(kind, root.path(), mine.log_path("a.py"), outside);
    const auto before = zelk_test::snapshot(outside);
    // Result codes: 0 when record succeeds, 1 when it reports failure, 3 when reading gives more
    // than was written, and -1 for a hang or crash.
    const int code = zelk_test::run_bounded([&] {
      auto done = mine.record({entry("a.py", "f", "h1", "v1")});
      // After a successful record one entry may come back, after a failed one none.
      if (mine.entries_for("a.py").size() > (done ? 1u : 0u)) return 3;  // read something that is not the log
      return done ? 0 : 1;
    });
    EXPECT_NE(code, -1) << zelk_test::hostile_name(kind) << ": hung or crashed";
    EXPECT_NE(code, 3) << zelk_test::hostile_name(kind);
    EXPECT_EQ(zelk_test::snapshot(outside), before) << zelk_test::hostile_name(kind) << ": wrote outside";
    // Only the sparse file is a regular file of the repository's own, too large
    // to read: appending to it would be sound, but its lines cannot be
    // measured, so the writer fails there too.
    EXPECT_EQ(code, 1) << zelk_test::hostile_name(kind) << ": the failure is reported";
    std::error_code ec;
    stdfs::remove_all(outside, ec);
  }
}

TEST_F(ParserFunctionHistory, EntriesForSymbolAndDiffering) {
  EXPECT_TRUE(history.record({entry("a.py", "f", "h1", "old body", 10)}));
  EXPECT_TRUE(history.record({entry("b.py", "f", "h2", "other", 30), entry("b.py", "g", "h9", "g", 50)}));
  EXPECT_TRUE(history.record({entry("a.py", "f", "h3", "  current  ", 20)}));
  // The newest version of f in a.py is h3 by now, so going back to h1 is a change and gets a line
  // of its own, although h1 is already in the log.
  EXPECT_TRUE(history.record({entry("a.py", "f", "h1", "old body", 25)}));
  auto all = history.entries_for_symbol("f");
  // Gathers f from the logs of both files and sorts by time: 30, 25, 20, 10. The entry for g at 50
  // is left out.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].recorded_at, 30u);
  EXPECT_EQ(all[3].recorded_at, 10u);

  // "current" matches the stored "  current  " because surrounding blanks do not count, so h3
  // drops out. Of the two h1 copies, at 10 and 25, the later is kept.
  auto older = history.differing("a.py", "f", std::string("current"));
  ASSERT_EQ(older.size(), 1u);  // h1 once, newest copy
  EXPECT_EQ(older[0].recorded_at, 25u);
  // With no current body nothing is ruled out, so h3 and one copy of h1 remain.
  EXPECT_EQ(history.differing("a.py", "f", std::nullopt).size(), 2u);
}

TEST_F(ParserFunctionHistory, RecordsFilesOfARealRepository) {
  git(repo.path(), {"init", "-q"});
  write_file(repo.path() / "src" / "a.py", "def f():\n    return 1\n\ndef g():\n    return 2\n");
  write_file(repo.path() / "src" / "b.rs", "fn h() -> i32 { 3 }\n");
  git(repo.path(), {"add", "."});
  git(repo.path(), {"commit", "-q", "-m", "init"});
  git(repo.path(), {"config", "user.name", "Ada"});

  in_dir(repo.path(), [&] {
    EXPECT_EQ(zelk::dev_identity::git_user(zelk::repo::Context::from_process()), "Ada");
    zelk::repo::Context no_dir;  // names no repository, whatever the process's directory
    no_dir.env["USER"] = "eve";
    EXPECT_EQ(zelk::dev_identity::git_user(no_dir), "eve");
    // Two functions in a.py and one in b.rs. The second call finds the same hashes and writes
    // nothing.
    EXPECT_EQ(record_for_intent(history, zelk::repo::Context::from_process(), repo.path(), {"src/a.py", "src/b.rs"}), 3u);
    EXPECT_EQ(record_for_intent(history, zelk::repo::Context::from_process(), repo.path(), {"src/a.py"}), 0u);
  });
  auto a = history.entries_for("src/a.py");
  // Functions are logged in file order and read back newest first, so g is at index 0 and f at
  // index 1.
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].function_name, "f");
  EXPECT_EQ(a[1].body, "def f():\n    return 1\n");
  EXPECT_EQ(a[1].recorded_by, "Ada");
  EXPECT_EQ(a[1].function_kind, "function_definition");
  EXPECT_TRUE(a[1].content_hash.starts_with("ast1_"));

  // Changing one function records just that one, found through the diff.
  write_file(repo.path() / "src" / "a.py", "def f():\n    return 10\n\ndef g():\n    return 2\n");
  auto dirty = dirty_files(repo.path());
  // Only a.py is listed, although the logs under .zelk were also created after the commit.
  ASSERT_EQ(dirty.size(), 1u);
  EXPECT_EQ(dirty[0], (repo.path() / "src" / "a.py").string());
  // An empty file list means the dirty files are taken instead. They come as absolute paths, and g
  // is unchanged, so one line is added.
  in_dir(repo.path(), [&] { EXPECT_EQ(record_for_intent(history, zelk::repo::Context::from_process(), repo.path(), {}), 1u); });
  // The absolute path shares the log of the relative one.
  EXPECT_EQ(history.entries_for("src/a.py").size(), 3u);
  EXPECT_EQ(history.entries_for("src/a.py")[0].function_name, "f");
}

TEST_F(ParserFunctionHistory, RecordTakesTimeAndDirectoryFromTheContextNotTheProcess) {
  git(repo.path(), {"init", "-q"});
  git(repo.path(), {"config", "user.name", "Ada"});
  write_file(repo.path() / "src" / "a.py", "def f():\n    return 1\n");
  // The process sits in a decoy with a file of the same name and another body.
  TempDir decoy;
  write_file(decoy.path() / "src" / "a.py", "def decoy():\n    return 0\n");
  // The odd 123 milliseconds would be lost if the time were cut to whole seconds on its way into
  // the entry.
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
  zelk::repo::Context context = zelk::repo::Context::at(repo.path());
  context.clock = [at] { return at; };
  // Resolved against the process's directory, src/a.py would give the function decoy; getting f
  // shows that the context's directory was used.
  in_dir(decoy.path(), [&] { EXPECT_EQ(record_for_intent(history, context, repo.path(), {"src/a.py"}), 1u); });
  auto entries = history.entries_for("src/a.py");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].function_name, "f");
  EXPECT_EQ(entries[0].recorded_at, 1'700'000'000'123u);
  EXPECT_EQ(entries[0].recorded_by, "Ada");
  EXPECT_FALSE(stdfs::exists(decoy.path() / ".zelk"));

  // A relative store is taken under the base it is given, not the process's
  // directory: its log keys and its files are the repository's.
  const FunctionHistory relative(".zelk/function_history", repo.path());
  EXPECT_EQ(relative.dir(), history.dir());
  in_dir(decoy.path(), [&] {
    EXPECT_EQ(relative.log_path((repo.path() / "src" / "a.py").string()), history.dir() / "src__a.py.jsonl");
    EXPECT_EQ(relative.entries_for("src/a.py").size(), 1u);
  });
  // Without a base nothing is made absolute behind the caller: an absolute
  // file path is keyed whole.
  const std::string whole = (stdfs::canonical(repo.path()) / "src" / "a.py").string();
  std::string flat;
  for (char c : whole) flat += c == '/' ? std::string("__") : std::string(1, c);
  in_dir(repo.path(), [&] {
    EXPECT_EQ(FunctionHistory(".zelk/function_history").log_path(whole),
              stdfs::path(".zelk/function_history") / (flat + ".jsonl"));
  });
}

TEST_F(ParserFunctionHistory, DirtyFilesStopsAt64AndSkipsDeletedOnRecord) {
  git(repo.path(), {"init", "-q"});
  // 70 files exceed the limit of 64, and the padded numbers make name order equal to number order,
  // so the first 64 are f00 to f63.
  for (int i = 0; i < 70; ++i)
    write_file(repo.path() / fmt::format("f{:02}.py", i), fmt::format("def f{}():\n    return {}\n", i, i));
  git(repo.path(), {"add", "."});
  git(repo.path(), {"commit", "-q", "-m", "init"});
  for (int i = 0; i < 70; ++i)
    write_file(repo.path() / fmt::format("f{:02}.py", i), fmt::format("def f{}():\n    return {}\n", i, i + 1));
  stdfs::remove(repo.path() / "f00.py");
  auto dirty = dirty_files(repo.path());
  ASSERT_EQ(dirty.size(), 64u);
  EXPECT_EQ(dirty[0], (repo.path() / "f00.py").string());
  // The deleted f00.py still takes one of the 64 places but has no content to record, which leaves
  // 63 files with one function each.
  in_dir(repo.path(), [&] { EXPECT_EQ(record_for_intent(history, zelk::repo::Context::from_process(), repo.path(), {}), 63u); });
  // A directory that does not exist gives an empty list, not an error.
  EXPECT_TRUE(dirty_files(repo.path() / "not-a-repo").empty());
}

}  // namespace
}  // namespace zelk::function_history
