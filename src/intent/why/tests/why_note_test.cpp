// What the text answer shows of a commit's note (its `checkpoint_id`, else
// its `id`) against what the whole note shows: the text answer reads only
// the grammar of the note, and of a large note pieces of it side by side,
// and must take and refuse exactly what the whole reading does.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <git2.h>
#include <gtest/gtest.h>

#include "intent/why/git_access.hpp"
#include "intent/why/report.hpp"
#include "intent/why/why.hpp"
#include "why_fixture.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/git.hpp"

namespace zelk::why {
namespace {

using why_test::GitRepo;
using why_test::ScopedCwd;
using why_test::TempDir;

repo::Context here() { return repo::Context::at(std::filesystem::current_path()); }

// All objects packed, the loose ones removed, and the packs made old enough for the reader
// to keep what it mapped, as it keeps the packs of a repository not just repacked.
void pack_long_ago(GitRepo& repo) {
  repo.git({"repack", "-adfq"});
  repo.git({"prune-packed"});
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  const auto packs = repo.root() / ".git" / "objects" / "pack";
  for (const auto& e : std::filesystem::directory_iterator(packs)) std::filesystem::last_write_time(e.path(), long_ago);
  std::filesystem::last_write_time(packs, long_ago);
}

// One commit of one file, in a checkout with a `.zelk` folder; its id.
std::string one_commit(GitRepo& repo) {
  repo.write("a.rs", "fn a() {}\n");
  const std::string c = repo.commit("one", 5000);
  std::filesystem::create_directories(repo.root() / ".zelk");
  return c;
}

struct Case {
  std::string name;
  std::string note;
  std::optional<std::string> shows;
};

// Each note is attached to the file's commit and asked about in both forms,
// and in the text form a second time, when what the first one remembered of
// the note answers; then about the file's line. With `packed`, a larger note like it is attached first
// and the notes are packed, so that the note is kept as a delta of it.
// With `bases_kept`, counts the cases whose note's base was kept for the next question.
void expect_shown(const std::vector<Case>& cases, bool packed = false, int* bases_kept = nullptr) {
  GitRepo repo;
  repo.write("a.rs", "fn z() {}\n");
  repo.commit("zero", 4000);
  repo.write("a.rs", "fn a() {}\n");
  repo.write("b.rs", "fn b() {}\n");
  const std::string c = repo.commit("one", 5000);
  std::filesystem::create_directories(repo.root() / ".zelk");
  TempDir dir;
  ScopedCwd cwd(repo.root());
  // The commit's facts are read while a large note is, on a thread of its own: they are the
  // commit's whichever way the note is read.
  auto expect_landed = [&](const Answer& a) {
    ASSERT_TRUE(a.landed.has_value());
    EXPECT_EQ(a.landed->sha, c);
    EXPECT_EQ(a.landed->subject, "one");
    EXPECT_EQ(a.landed->also_changed, std::vector<std::string>{"b.rs"});
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove_all(repo.root() / ".zelk" / "cache");
    if (packed) {
      // Not layout, which the notes command strips.
      ASSERT_TRUE(fs::write_bytes(dir / "note", k.note + std::string(k.note.size() / 8, 'x') + "\n").has_value());
      repo.git({"notes", "--ref=zelk", "add", "-f", "-F", (dir / "note").string(), c});
    }
    ASSERT_TRUE(fs::write_bytes(dir / "note", k.note).has_value());
    repo.git({"notes", "--ref=zelk", "add", "-f", "-F", (dir / "note").string(), c});
    if (packed) {
      pack_long_ago(repo);
    }
    auto whole = answer(here(), "a.rs", history::no_histories(), NoteForm::whole);
    ASSERT_TRUE(whole.has_value()) << whole.error().message;
    EXPECT_EQ(checkpoint_id_of(whole->checkpoint), k.shows);
    for (int ask = 0; ask < 2; ++ask) {
      auto text = answer(here(), "a.rs", history::no_histories(), NoteForm::id);
      ASSERT_TRUE(text.has_value()) << text.error().message;
      EXPECT_EQ(checkpoint_id_of(text->checkpoint), k.shows) << "asked " << ask + 1;
    }
    // Asked about a line with nothing remembered, the base of HEAD's note
    // (this very note's, packed) is read beside the blame and taken.
    for (NoteForm form : {NoteForm::id, NoteForm::whole}) {
      std::filesystem::remove_all(repo.root() / ".zelk" / "cache");
      auto line = answer(here(), "a.rs:1", history::no_histories(), form);
      ASSERT_TRUE(line.has_value()) << line.error().message;
      EXPECT_EQ(checkpoint_id_of(line->checkpoint), k.shows) << (form == NoteForm::id ? "text" : "whole");
      expect_landed(*line);
    }
    // Whatever was written is whole and in place when the answer is back.
    for (const auto& e : std::filesystem::directory_iterator(repo.root() / ".zelk" / "cache")) {
      EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
    }
    // The base is kept only where the read ahead inflated it, and the answer may have read
    // it first on a busy machine: asked a few times more, one of them keeps it.
    const auto kept_base = repo.root() / ".zelk" / "cache" / "why_base";
    for (int tries = 0; bases_kept != nullptr && !std::filesystem::exists(kept_base) && tries < 8; ++tries) {
      std::filesystem::remove_all(repo.root() / ".zelk" / "cache");
      ASSERT_TRUE(answer(here(), "a.rs:1", history::no_histories(), NoteForm::id).has_value());
    }
    // Asked again with the note forgotten and its base kept: the base is read back.
    std::filesystem::remove(repo.root() / ".zelk" / "cache" / "why_notes.json");
    if (bases_kept != nullptr && std::filesystem::exists(kept_base)) ++*bases_kept;
    auto again = answer(here(), "a.rs:1", history::no_histories(), NoteForm::id);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(checkpoint_id_of(again->checkpoint), k.shows) << "base kept";
    expect_landed(*again);
  }
}

TEST(WhyNoteShown, SmallNotesShowWhatTheWholeValueShows) {
  const std::string deep_ok = std::string(100, '[') + std::string(100, ']');
  const std::string too_deep = std::string(200, '[') + std::string(200, ']');
  expect_shown({
      {"id", R"({"id":"cp-1","agent_id":"a"})", "cp-1"},
      {"checkpoint_id first", R"({"id":"cp-1","checkpoint_id":"ck-1"})", "ck-1"},
      {"checkpoint_id not a string", R"({"checkpoint_id":5,"id":"cp-1"})", "cp-1"},
      {"the later of two ids", R"({"id":"cp-1","id":"cp-2"})", "cp-2"},
      {"a later id that is no string", R"({"id":"cp-1","id":7})", std::nullopt},
      {"an id only inside", R"({"scope":{"id":"x","checkpoint_id":"y"}})", std::nullopt},
      {"no id", R"({"a":[1,2,{"b":null}]})", std::nullopt},
      {"an escaped key", R"({"i\u0064":"cp-1"})", "cp-1"},
      {"an escaped id", R"({"id":"cp-\"1\"\u00e9"})", "cp-\"1\"\u00e9"},
      {"layout everywhere", "\r\n{\t\"id\"\n :\n\"cp-1\" ,\"n\" : [ ] , \"o\" : { } }\n\n", "cp-1"},
      {"numbers", R"({"a":-0.5,"b":0,"c":12.25,"d":1e5,"e":-2E-3,"f":true,"g":false,"h":null,"id":"cp-1"})", "cp-1"},
      {"a surrogate pair", R"({"s":"\ud83d\ude00","id":"cp-1"})", "cp-1"},
      {"nested within the parser's limit", R"({"deep":)" + deep_ok + R"(,"id":"cp-1"})", "cp-1"},
      {"nested past the parser's limit", R"({"deep":)" + too_deep + R"(,"id":"cp-1"})", std::nullopt},
      {"a lone surrogate", R"({"s":"\ud800","id":"cp-1"})", std::nullopt},
      {"a number out of range", R"({"n":1e999,"id":"cp-1"})", std::nullopt},
      {"a leading zero", R"({"n":01,"id":"cp-1"})", std::nullopt},
      {"a bare minus", R"({"n":-,"id":"cp-1"})", std::nullopt},
      {"a raw tab in a string", "{\"id\":\"cp\t1\"}", std::nullopt},
      {"a bad escape", R"({"s":"\x","id":"cp-1"})", std::nullopt},
      {"a cut literal", R"({"b":tru,"id":"cp-1"})", std::nullopt},
      {"a trailing comma", R"({"id":"cp-1",})", std::nullopt},
      {"a trailing comma in a list", R"({"a":[1,],"id":"cp-1"})", std::nullopt},
      {"a missing colon", R"({"id" "cp-1"})", std::nullopt},
      {"brackets crossed", R"({"a":[},"id":"cp-1"})", std::nullopt},
      {"unclosed", R"({"id":"cp-1")", std::nullopt},
      {"a second value", R"({"id":"cp-1"} {})", std::nullopt},
      {"trailing characters", R"({"id":"cp-1"} x)", std::nullopt},
      {"a list at the top", R"([{"id":"cp-1"}])", std::nullopt},
      {"a string at the top", R"("cp-1")", std::nullopt},
      // The message ends at a first NUL, as libgit2 gives it.
      {"a NUL before a second object", std::string("{\"id\":\"cp-1\"}\0{\"id\":\"cp-2\"}", 27), "cp-1"},
      {"a NUL before the object ends", std::string("{\"id\":\"cp-1\",\0\"n\":1}", 20), std::nullopt},
      {"a NUL first", std::string("\0{\"id\":\"cp-1\"}", 14), std::nullopt},
  });
}

// Characters past ASCII are checked as the strings holding them are read:
// each must be well-formed UTF-8 wherever it stands in a string or a key,
// and none stands outside one.
TEST(WhyNoteShown, CharactersPastAsciiAreTakenWhereTheWholeValueTakesThem) {
  // Two-byte characters from every offset within the eight bytes read at once.
  std::vector<Case> cases;
  for (int lead = 0; lead < 8; ++lead) {
    const std::string id = "cp-" + std::string(static_cast<std::size_t>(lead), 'x') + "\xc3\xa9\xc3\xa9tail";
    cases.push_back({"a character after " + std::to_string(lead) + " bytes", R"({"id":")" + id + R"("})", id});
  }
  const std::vector<Case> more = {
      {"three and four bytes", "{\"s\":\"\xe2\x9c\x93\xf0\x9f\x98\x80\",\"id\":\"cp-\xf4\x8f\xbf\xbf\"}",
       "cp-\xf4\x8f\xbf\xbf"},
      {"in a key", "{\"\xc3\xa9\":1,\"id\":\"cp-1\"}", "cp-1"},
      {"a bad byte in a key", "{\"k\xff\":1,\"id\":\"cp-1\"}", std::nullopt},
      {"an overlong form", "{\"s\":\"\xc0\xaf\",\"id\":\"cp-1\"}", std::nullopt},
      {"an encoded surrogate", "{\"s\":\"\xed\xa0\x80\",\"id\":\"cp-1\"}", std::nullopt},
      {"past the last code point", "{\"s\":\"\xf4\x90\x80\x80\",\"id\":\"cp-1\"}", std::nullopt},
      {"a lone continuation byte", "{\"s\":\"a\x80" "b\",\"id\":\"cp-1\"}", std::nullopt},
      {"a character cut by the closing quote", "{\"id\":\"cp-1\",\"s\":\"a\xc3\"}", std::nullopt},
      {"a character cut by the end", "{\"id\":\"cp-1\",\"s\":\"a\xe2\x9c", std::nullopt},
      {"a bad byte in the shown id", "{\"id\":\"cp-\xfe\"}", std::nullopt},
      {"a character outside strings", "{\"id\":\"cp-1\"}\xc3\xa9", std::nullopt},
      {"a character where a value goes", "{\"id\":\"cp-1\",\"n\":\xc3\xa9}", std::nullopt},
      {"a character in the layout", "{\"id\":\"cp-1\",\xc2\xa0\"n\":1}", std::nullopt},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  expect_shown(cases);
}

// A note of many lines, as the writer lays one out: `items` lines of a list,
// then what `tail` holds, inside one object.
std::string large_note(const std::string& head, const std::string& item, const std::string& tail) {
  std::string note = "{\n  \"id\": \"cp-first\",\n  \"nodes\": [\n" + head;
  constexpr int kItems = 6000;  // over half a MB: checked in pieces
  for (int i = 0; i < kItems; ++i) {
    note += item;
    note += i + 1 < kItems ? ",\n" : "\n";
  }
  return note + "  ]" + tail + "\n}\n";
}

// The note with one more list item on a line of its own, past the note's
// first piece.
std::string item_within(std::string note, const std::string& item) {
  const std::size_t line = note.find("\n    {", note.size() / 2);
  return note.insert(line + 1, "    " + item + ",\n");
}

// Notes read in pieces, from the whole text or, packed, from their delta
// chain a part at a time.
class WhyLargeNoteShown : public testing::TestWithParam<bool> {};

TEST_P(WhyLargeNoteShown, LargeNotesReadInPiecesShowWhatTheWholeValueShows) {
  const std::string item = R"(    {"node_id": "n", "kind": "function", "start_line": 12, "top_level": true, "x": null})";
  const std::string spread = "    {\n      \"node_id\": \"n\",\n      \"children\": [\n        1,\n        2\n      ],\n"
                             "      \"empty\": {\n      },\n      \"none\": [\n      ]\n    }";
  // One long line: no place to cut at for a long stretch.
  std::string one_line = "{\"id\": \"cp-line\", \"nodes\": [";
  for (int i = 0; i < 6000; ++i) one_line += std::string(i > 0 ? ", " : "") + R"({"node_id": "n", "start_line": 12})";
  one_line += "]}\n";
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  int bases_kept = 0;
  expect_shown(
      {
      {"the first id", large_note("", item, ""), "cp-first"},
      {"a later id at the end", large_note("", item, ",\n  \"id\": \"cp-last\""), "cp-last"},
      {"a later checkpoint_id", large_note("", item, ",\n  \"checkpoint_id\": \"ck-last\""), "ck-last"},
      {"a later id that is no string", large_note("", item, ",\n  \"id\": {\n    \"a\": 1\n  }"), std::nullopt},
      {"ids inside the list", large_note("", R"(    {"id": "inner", "checkpoint_id": "inner"})", ""), "cp-first"},
      {"brackets opened and closed across lines", large_note("", spread, ""), "cp-first"},
      {"a bad number near the end", large_note("", item, ",\n  \"n\": 012"), std::nullopt},
      {"a bracket crossed near the end", large_note("", item, ",\n  \"n\": [1}"), std::nullopt},
      {"the list closed twice", large_note("", item, "\n  ]"), std::nullopt},
      {"a value after the object", large_note("", item, "") + "{}\n", std::nullopt},
      {"a line feed in a string after a comma", large_note("", R"(    "a,)" "\n" R"(b")", ""), std::nullopt},
      {"a key where a list item goes", large_note("", R"(    "k": 1)", ""), std::nullopt},
      {"a list item where a key goes", large_note("", item, ",\n  \"k\": 1,\n  5"), std::nullopt},
      {"a lone surrogate near the end", large_note("", item, ",\n  \"s\": \"\\udc00\""), std::nullopt},
      {"characters past ASCII near the end", large_note("", item, ",\n  \"s\": \"na\xc3\xafve \xe2\x9c\x93\",\n  \"id\": \"cp-\xc3\xa9\""),
       "cp-\xc3\xa9"},
      {"a bad byte near the end", large_note("", item, ",\n  \"s\": \"a\xff\""), std::nullopt},
      {"a bad byte in a key at the start", large_note("    {\"k\xc3\": 1},\n", item, ""), std::nullopt},
      {"an overlong form in the middle", item_within(large_note("", item, ""), "\"s\xc1\xbf\""), std::nullopt},
      {"characters past ASCII in the middle", item_within(large_note("", item, ""), "\"\xe2\x9c\x93\""), "cp-first"},
      {"a NUL after the object", large_note("", item, "") + std::string(1, '\0') + "{]", "cp-first"},
      {"a NUL in the middle", item_within(large_note("", item, ""), std::string("\"a\0b\"", 5)), std::nullopt},
      {"nested past the check's limit in the middle", item_within(large_note("", item, ""), deep), "cp-first"},
      {"cut in the middle", large_note("", item, "").substr(0, 400'000), std::nullopt},
      {"one long line", one_line, "cp-line"},
  },
      GetParam(), &bases_kept);
  // Packed, each note is the base of its chain, kept once read and read back.
  if (GetParam()) {
    EXPECT_GT(bases_kept, 20);
  }
}

INSTANTIATE_TEST_SUITE_P(LooseAndPacked, WhyLargeNoteShown, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "packed" : "loose"; });

// Notes trees shaped by hand, as git splits a large one into folders of two
// digits and as nobody would: the note read is the one libgit2's own lookup
// reads, or none where it finds none.
TEST(WhyNoteTree, TheNoteTheLibraryFindsIsRead) {
  git::init();
  GitRepo repo;
  const std::string c = one_commit(repo);
  ScopedCwd cwd(repo.root());
  const zelk_test::GitRepo& plain = repo;
  auto run = [&](const std::vector<std::string>& args, const std::string& input) {
    zelk_test::GitRun how;
    how.input = input;
    std::string out = plain.git(args, how);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  };
  auto blob = [&](const std::string& id) { return run({"hash-object", "-w", "--stdin"}, R"({"id":")" + id + "\"}"); };
  auto tree = [&](const std::vector<std::string>& lines) {
    std::string input;
    for (const std::string& line : lines) input += line + "\n";
    return run({"mktree"}, input);
  };
  auto file = [](const std::string& id, const std::string& name) { return "100644 blob " + id + "\t" + name; };
  auto folder = [](const std::string& id, const std::string& name) { return "040000 tree " + id + "\t" + name; };
  const std::string a = blob("a"), b = blob("b");
  const std::string h2 = c.substr(0, 2), h4 = c.substr(2, 2);
  struct Case {
    const char* name;
    std::string root;
  };
  const std::vector<Case> cases = {
      {"flat", tree({file(a, c)})},
      {"one folder", tree({folder(tree({file(a, c.substr(2))}), h2)})},
      {"two folders", tree({folder(tree({folder(tree({file(a, c.substr(4))}), h4)}), h2)})},
      {"a folder before the whole name", tree({folder(tree({file(a, c.substr(2))}), h2), file(b, c)})},
      {"names that are no note around it", tree({file(b, "README"), folder(tree({file(b, "x")}), "zz"),
                                                 folder(tree({file(b, "nothex"), file(a, c.substr(2))}), h2)})},
      {"a folder without the note", tree({folder(tree({file(a, std::string(38, '0'))}), h2), file(b, c)})},
      {"nothing for the commit", tree({file(b, std::string(40, '0'))})},
  };
  git_oid commit_id;
  ASSERT_EQ(git_oid_fromstr(&commit_id, c.c_str()), 0);
  int found = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove_all(repo.root() / ".zelk" / "cache");
    const std::string notes = run({"commit-tree", k.root, "-m", "notes"}, "");
    run({"update-ref", "refs/notes/zelk", notes}, "");
    std::optional<std::string> by_library;
    {
      git::Repository opened;
      ASSERT_EQ(git_repository_open(git::out_ptr(opened), repo.root().c_str()), 0);
      git::Note note;
      if (git_note_read(git::out_ptr(note), opened.get(), "refs/notes/zelk", &commit_id) == 0) {
        auto value = json::parse(git_note_message(note.get()));
        ASSERT_TRUE(value.has_value());
        by_library = value->at("id").get<std::string>();
        ++found;
      }
    }
    for (NoteForm form : {NoteForm::whole, NoteForm::id}) {
      auto got = answer(here(), "a.rs", history::no_histories(), form);
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(checkpoint_id_of(got->checkpoint), by_library);
    }
  }
  // Both sides of the lookup are met: notes found, and none.
  EXPECT_GE(found, 4);
  EXPECT_LT(found, static_cast<int>(cases.size()));
}


// A process that ends once its answer is shown lets none of its read aheads
// go: before it ends it waits for the base one is still writing for the next
// question, whose temporary file its end would otherwise leave in the cache.
TEST(WhyBaseKept, AWriteUnderWayWhenTheReadAheadStopsIsWaitedFor) {
  git::init();
  GitRepo repo;
  const std::string c = one_commit(repo);
  TempDir dir;
  // Megabytes that inflate in a moment and take a while to write out.
  ASSERT_TRUE(fs::write_bytes(dir / "note", R"({"id":"cp-1","pad":")" + std::string(24 << 20, 'x') + "\"}").has_value());
  repo.git({"notes", "--ref=zelk", "add", "-f", "-F", (dir / "note").string(), c});
  pack_long_ago(repo);
  const std::size_t stored = std::stoull(repo.git({"cat-file", "-s", repo.git({"notes", "--ref=zelk", "list", c})}));
  const auto cache = repo.root() / ".zelk" / "cache";
  auto temporary = [&] {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(cache, ec)) {
      if (e.path().filename().string().find(".tmp.") != std::string::npos) found.push_back(e.path().filename());
    }
    return found;
  };
  int caught_writing = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove_all(cache);
    // Kept alive past the checks, as a process's read aheads are until it ends.
    auto ahead = std::make_shared<git_access::NoteAhead>(repo.root(), NoteForm::id);
    // Stopped once its write is seen under way.
    bool writing = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!writing && !std::filesystem::exists(cache / "why_base") && std::chrono::steady_clock::now() < until) {
      writing = !temporary().empty();
      if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ahead->stop();
    git_access::wait_for_kept_bases();
    const auto left = temporary();
    EXPECT_TRUE(left.empty()) << left.front();
    if (writing) {
      ++caught_writing;
      std::error_code ec;
      EXPECT_EQ(std::filesystem::file_size(cache / "why_base", ec), 64 + stored);
    }
  }
  EXPECT_GT(caught_writing, 0);
}

// The note read ahead finds the git folder and the references itself, as
// git finds them; what git answers is the judge.
TEST(WhyGitPlaces, TheFoldersAndReferencesAreGitsOwn) {
  namespace ga = git_access;
  GitRepo repo;
  repo.write("a.txt", "one\n");
  const std::string first = repo.commit("first", 1700000000);
  repo.write("a.txt", "two\n");
  repo.commit("second", 1700000100);
  repo.git({"notes", "--ref=zelk", "add", "-m", "{\"id\": \"n\"}", "HEAD"});
  repo.write("sub/b.txt", "b\n");
  const auto root = std::filesystem::canonical(repo.root()).string();

  auto agree = [&](const std::filesystem::path& dir, const std::string& label) {
    SCOPED_TRACE(label);
    auto places = ga::git_places(dir);
    ASSERT_TRUE(places.has_value());
    const std::string git_dir =
        std::filesystem::canonical(repo.git({"-C", dir.string(), "rev-parse", "--absolute-git-dir"})).string();
    const std::string common = std::filesystem::canonical(
        std::filesystem::path(dir) / repo.git({"-C", dir.string(), "rev-parse", "--git-common-dir"})).string();
    EXPECT_EQ(places->git_dir, git_dir);
    EXPECT_EQ(places->common_dir, common);
    EXPECT_EQ(places->workdir,
              std::filesystem::canonical(repo.git({"-C", dir.string(), "rev-parse", "--show-toplevel"})).string());
    for (const std::string name : {"HEAD", "refs/notes/zelk"}) {
      auto id = ga::ref_id(*places, name);
      ASSERT_TRUE(id.has_value()) << name;
      EXPECT_EQ(ga::id_text(&*id), repo.git({"-C", dir.string(), "rev-parse", name})) << name;
    }
  };
  agree(repo.root() / "sub", "from a folder below the root");
  repo.git({"pack-refs", "--all"});
  agree(repo.root(), "references packed");
  repo.git({"checkout", "-q", "--detach", first});
  agree(repo.root(), "HEAD detached");
  repo.git({"worktree", "add", "-q", (repo.outside() / "tree").string(), "HEAD"});
  agree(repo.outside() / "tree", "a worktree sharing the objects and references");

  auto places = ga::git_places(repo.root());
  ASSERT_TRUE(places.has_value());
  EXPECT_EQ(places->workdir, root);
  EXPECT_FALSE(ga::ref_id(*places, "refs/heads/none"));
  EXPECT_FALSE(ga::ref_id(*places, "refs/../HEAD"));
  EXPECT_FALSE(ga::ref_id(*places, "config"));
  TempDir outside;
  EXPECT_FALSE(ga::git_places(outside.path()));
  // References kept in a table are the library's to read.
  std::filesystem::create_directory(repo.root() / ".git" / "reftable");
  EXPECT_FALSE(ga::git_places(repo.root()));
}

}  // namespace
}  // namespace zelk::why
