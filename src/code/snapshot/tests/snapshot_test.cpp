// The file snapshot store: documents, listings, the two bounds, the staged
// copy and the cloud announcement.

#include "code/snapshot/snapshot.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "config/config.hpp"
#include "code/snapshot/tests/fixture.hpp"
#include "zelk/crypto.hpp"
#include "zelk_test/waiting.hpp"

namespace zelk::snapshot {
namespace {

using rewind_testing::names_in;
using rewind_testing::read_text;
using rewind_testing::Workspace;
using rewind_testing::write_file;

const stdfs::path kDir{".zelk/snapshots"};

// Puts a document straight into the store, as an earlier run would have.
void plant(const std::string& file_path, std::uint64_t ts, const std::string& content = "x") {
  FileSnapshot s{file_path, content, ts, "edit", "agent"};
  write_file(kDir / legacy_document_name(file_path, ts), *serialize(s));
}

// The store of the working directory the workspace made, as a program's edge
// would give it.
SnapshotStore here(Announcer announcer = {}) {
  return SnapshotStore(rewind_testing::here_context(), std::move(announcer));
}

std::vector<std::uint64_t> times(const std::vector<FileSnapshot>& list) {
  std::vector<std::uint64_t> out;
  for (const auto& s : list) out.push_back(s.timestamp);
  return out;
}

TEST(SnapshotStoreFile, CopyIsOneCompactDocumentNamedAfterPathAndTime) {
  Workspace ws;
  write_file("src/app/main.rs", "fn main() {\n    println!(\"hi\");\n}\n");
  auto name = here().snapshot_file("src/app/main.rs", "pre_edit", "claude");
  ASSERT_TRUE(name) << name.error().message;
  auto all = here().get_all_snapshots();
  ASSERT_EQ(all.size(), 1u);
  const FileSnapshot& s = all.front();
  const std::string stem = fmt::format("{}__{}__", path_digest("src/app/main.rs"), s.timestamp);
  EXPECT_TRUE(name->starts_with(stem) && name->ends_with(".json")) << *name;
  EXPECT_EQ(name->size(), stem.size() + 8 + 5) << *name;  // eight hex digits of suffix
  EXPECT_GT(s.timestamp, 1'600'000'000'000u);  // milliseconds, not seconds
  EXPECT_EQ(read_text(kDir / *name),
            fmt::format("{{\"file_path\":\"src/app/main.rs\",\"content\":\"fn main() {{\\n    println!(\\\"hi\\\");"
                        "\\n}}\\n\",\"timestamp\":{},\"trigger\":\"pre_edit\",\"agent_id\":\"claude\"}}",
                        s.timestamp));
  EXPECT_EQ(names_in(kDir), std::vector<std::string>{*name});  // no temporary file left
}

// The directory, the repository root and the clock are the context's, not the
// process's: a store named for another checkout reads and writes only there.
TEST(SnapshotStoreFile, WorksInTheContextsRepositoryWithItsClock) {
  Workspace ws;
  const stdfs::path other = ws.root() / "other";
  write_file(other / "sub/m.py", "x = 1\n");
  repo::Context c;
  c.cwd = other / "sub";
  c.root = other;
  c.clock = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1234)); };
  const SnapshotStore store(c);
  auto name = store.snapshot_file("m.py", "t", "a");
  ASSERT_TRUE(name) << name.error().message;
  EXPECT_TRUE(name->starts_with(path_digest("m.py") + "__1234__")) << *name;
  EXPECT_EQ(names_in(other / ".zelk/snapshots"), (std::vector<std::string>{*name}));
  EXPECT_FALSE(stdfs::exists(kDir));
  EXPECT_EQ(times(store.get_snapshots_for_file("m.py")), (std::vector<std::uint64_t>{1234}));
  EXPECT_TRUE(here().get_all_snapshots().empty());
}

// Only a regular file of bounded size is copied: a FIFO is never waited on
// and a device or a huge file is never read whole.
TEST(SnapshotStoreFile, UnreadableSourcesWriteNothing) {
  Workspace ws;
  write_file("bad.rs", std::string("fn x() {}\n\xff\xfe", 12));
  ASSERT_EQ(::mkfifo("pipe.rs", 0644), 0);
  stdfs::create_symlink("/dev/zero", "zero.rs");
  stdfs::create_directory("dir.rs");
  write_file("huge.rs", "");
  stdfs::resize_file("huge.rs", std::uintmax_t{2} << 30);
  struct Case {
    const char* path;
    const char* message;
  } cases[] = {
      {"missing.rs", "Cannot snapshot missing.rs: No such file or directory"},
      {"bad.rs", "Cannot snapshot bad.rs: stream did not contain valid UTF-8"},
      {"pipe.rs", "Cannot snapshot pipe.rs: not a regular file"},
      {"zero.rs", "Cannot snapshot zero.rs: not a regular file"},
      {"dir.rs", "Cannot snapshot dir.rs: not a regular file"},
      {"huge.rs", "Cannot snapshot huge.rs: larger than 33554432 bytes"},
  };
  for (const auto& c : cases) {
    const int code = zelk_test::run_bounded([&] {
      auto r = here().snapshot_file(c.path, "t", "a");
      if (r) return 2;
      return r.error().message == c.message ? 0 : 3;
    });
    // -1: hung or crashed; 2: copied; 3: another message.
    EXPECT_EQ(code, 0) << c.path;
  }
  EXPECT_TRUE(names_in(kDir).empty());
}

// A cloned repository's `.zelk` may be a link to a directory elsewhere: the
// store neither writes a copy there nor makes its directory there, when
// copying or when listing.
TEST(SnapshotStoreFile, LinkedZelkGetsNoDirectoryMadeOutside) {
  Workspace ws;
  const stdfs::path outside = ws.root() / "outside";
  stdfs::create_directories(outside);
  stdfs::create_directory_symlink(outside, ".zelk");
  write_file("a.rs", "fn a() {}\n");
  EXPECT_FALSE(here().snapshot_file("a.rs", "t", "a"));
  EXPECT_FALSE(here().snapshot_external(ws.repo(), ws.repo() / "a.rs", "a.rs", "t", "a"));
  EXPECT_TRUE(here().get_all_snapshots().empty());
  EXPECT_TRUE(here().get_snapshots_for_file("a.rs").empty());
  EXPECT_TRUE(names_in(outside).empty());
}

TEST(SnapshotStoreFile, FiftyFirstCopyDropsOnlyTheOldestOfThatFile) {
  Workspace ws;
  for (std::uint64_t t = 1; t <= 50; ++t) plant("a.rs", t);
  plant("b.rs", 1);
  plant("b.rs", 2);
  write_file("a.rs", "fn a() {}\n");
  auto name = here().snapshot_file("a.rs", "t", "x");
  ASSERT_TRUE(name);
  auto a = here().get_snapshots_for_file("a.rs");
  ASSERT_EQ(a.size(), 50u);
  EXPECT_EQ(a.back().timestamp, 2u);  // 1 went, 2..50 and the new one stay
  EXPECT_EQ(a.front().content, "fn a() {}\n");
  EXPECT_EQ(here().get_snapshots_for_file("b.rs").size(), 2u);
}

TEST(SnapshotStoreFile, ExternalCopyGoesToTheOtherCheckoutUnbounded) {
  Workspace ws;
  const stdfs::path main = ws.root() / "main";
  write_file(ws.repo() / "work.py", "def f():\n    pass\n");
  auto name = here().snapshot_external(main, ws.repo() / "work.py", "lib/work.py", "rescue", "loop");
  ASSERT_TRUE(name) << name.error().message;
  EXPECT_TRUE(name->starts_with(path_digest("lib/work.py") + "__"));
  auto doc = parse_snapshot(read_text(main / ".zelk/snapshots" / *name));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->file_path, "lib/work.py");
  EXPECT_EQ(doc->content, "def f():\n    pass\n");
  EXPECT_FALSE(stdfs::exists(kDir / *name));

  write_file(ws.root() / "blocked", "");
  auto r = here().snapshot_external(ws.root() / "blocked", ws.repo() / "work.py", "w.py", "t", "a");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Cannot create snapshot dir: ")) << r.error().message;
}

// A store whose clock stands still at `ms`.
SnapshotStore frozen_at(std::uint64_t ms) {
  repo::Context c = rewind_testing::here_context();
  c.clock = [ms] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)); };
  return SnapshotStore(c);
}

// Names no longer grow with the path, nor meet for paths that flatten alike
// or for copies of one millisecond: every copy is kept and read back as the
// copy of its own path.
TEST(SnapshotStoreFile, LongPathsLookalikePathsAndOneMillisecondEachKeepTheirCopies) {
  Workspace ws;
  std::string deep;
  for (int i = 0; i < 6; ++i) deep += std::string(45, static_cast<char>('a' + i)) + "/";
  deep += "store.py";  // over 270 bytes: flattened, longer than a file name may be
  write_file(deep, "deep\n");
  write_file("a/b.py", "slash\n");
  write_file("a__b.py", "underscores\n");
  const SnapshotStore store = frozen_at(5000);
  for (const std::string& path : {deep, std::string("a/b.py"), std::string("a__b.py"), std::string("a/b.py")}) {
    auto name = store.snapshot_file(path, "t", "a");
    ASSERT_TRUE(name) << path << ": " << name.error().message;
    EXPECT_LT(name->size(), 80u) << *name;
  }
  EXPECT_EQ(names_in(kDir).size(), 4u);
  struct Want {
    std::string path;
    std::vector<std::string> contents;
  };
  for (const Want& w : {Want{deep, {"deep\n"}}, Want{"a/b.py", {"slash\n", "slash\n"}},
                        Want{"a__b.py", {"underscores\n"}}}) {
    std::vector<std::string> got;
    for (const auto& s : store.get_snapshots_for_file(w.path)) {
      EXPECT_EQ(s.file_path, w.path);
      EXPECT_EQ(s.timestamp, 5000u);
      got.push_back(s.content);
    }
    EXPECT_EQ(got, w.contents) << w.path;
  }
}

// Documents that earlier versions named after the flattened path are still
// copies of their file: listed beside the new ones and counted by the bound.
TEST(SnapshotStoreList, DocumentsOfTheEarlierNamingStillCount) {
  Workspace ws;
  for (std::uint64_t t = 1; t <= 50; ++t) plant("src/a.rs", t);
  plant("src__a.rs", 60);  // another file whose old name starts alike
  write_file("src/a.rs", "fn a() {}\n");
  ASSERT_TRUE(frozen_at(100).snapshot_file("src/a.rs", "t", "x"));
  const auto copies = here().get_snapshots_for_file("src/a.rs");
  ASSERT_EQ(copies.size(), 50u);
  EXPECT_EQ(copies.front().timestamp, 100u);
  EXPECT_EQ(copies.back().timestamp, 2u);  // the oldest old-named copy made way
  EXPECT_FALSE(stdfs::exists(kDir / legacy_document_name("src/a.rs", 1)));
  EXPECT_EQ(times(here().get_snapshots_for_file("src__a.rs")), (std::vector<std::uint64_t>{60}));
  EXPECT_TRUE(here().find_snapshot_with_node("src/a.rs", "fn a()"));
}

TEST(SnapshotStoreList, OrdersNewestFirstAndSkipsWhatIsNotACopy) {
  Workspace ws;
  plant("a/b.rs", 20);
  plant("a/b.rs", 0);  // a copy taken with the clock before 1970
  plant("a/b.rs", 30);
  plant("a\\b.rs", 40);  // flattens alike, is another file
  plant("c.rs", 25);
  write_file(kDir / "a__b.rs__99.json.tmp", *serialize({"a/b.rs", "tmp", 99, "t", "a"}));
  write_file(kDir / "a__b.rs__98.json", "{\"file_path\":\"a/b.rs\"");  // damaged
  write_file(kDir / "a__b.rs__97.json",
             "{\"file_path\":\"a/b.rs\",\"content\":\"\",\"timestamp\":97,\"trigger\":\"t\"}");  // no agent_id
  write_file(kDir / "notes.txt", "hello");

  EXPECT_EQ(times(here().get_snapshots_for_file("a/b.rs")), (std::vector<std::uint64_t>{30, 20, 0}));
  EXPECT_EQ(times(here().get_snapshots_for_file("a\\b.rs")), (std::vector<std::uint64_t>{40}));
  EXPECT_EQ(times(here().get_all_snapshots()), (std::vector<std::uint64_t>{40, 30, 25, 20, 0}));
  EXPECT_EQ(here().snapshots_of("a/b.rs").size(), 3u);
  EXPECT_TRUE(here().get_snapshots_for_file("never.rs").empty());
}

TEST(SnapshotStoreList, FindsTheNewestCopyHoldingAText) {
  Workspace ws;
  plant("m.py", 10, "def parse(): old");
  plant("m.py", 20, "def parse(): new");
  plant("m.py", 30, "nothing here");
  auto hit = here().find_snapshot_with_node("m.py", "def parse()");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->timestamp, 20u);
  EXPECT_FALSE(here().find_snapshot_with_node("m.py", "DEF PARSE"));
  EXPECT_FALSE(here().find_snapshot_with_node("other.py", "def"));
}

TEST(SnapshotStorePrune, CutsTheStoreToFiveHundredReadableCopies) {
  struct Case {
    std::size_t readable;
    bool damaged;
    std::size_t left;
  } cases[] = {{501, false, 500}, {500, false, 500}, {500, true, 501}};
  for (const auto& c : cases) {
    Workspace ws;
    // Spread over several files so that no per-file bound is involved.
    for (std::size_t i = 0; i < c.readable; ++i) plant(fmt::format("f{}.rs", i % 20), 1000 + i);
    if (c.damaged) write_file(kDir / "zz__1.json", "not json");
    here().prune_global();
    EXPECT_EQ(names_in(kDir).size(), c.left) << c.readable;
    if (c.damaged) {
      EXPECT_TRUE(stdfs::exists(kDir / "zz__1.json"));
    }
    if (c.readable == 501) {
      EXPECT_FALSE(stdfs::exists(kDir / legacy_document_name("f0.rs", 1000)));
    }
  }
}

TEST(SnapshotStoreStaged, DiscardLeavesTheStoreAsItWas) {
  Workspace ws;
  for (std::uint64_t t = 1; t <= 50; ++t) plant("a.rs", t);
  const auto before = names_in(kDir);
  write_file("a.rs", "fn a() {}\n");
  auto staged = here().stage_file("a.rs", "pre_rewind", "zelk-rewind");
  ASSERT_TRUE(staged);
  EXPECT_EQ(names_in(kDir).size(), 51u);  // nothing is pushed out yet
  SnapshotStore::discard_staged(*staged);
  EXPECT_EQ(names_in(kDir), before);
}

TEST(SnapshotRecord, ReadsOnlyCompleteUnambiguousDocuments) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  } cases[] = {
      {R"({"file_path":"a","content":"b","timestamp":1,"trigger":"t","agent_id":"x","extra":[1]})", nullptr},
      {R"({"file_path":"a","content":"b","timestamp":1,"trigger":"t"})", "missing field `agent_id`"},
      {R"({"file_path":"a","file_path":"b","content":"b","timestamp":1,"trigger":"t","agent_id":"x"})",
       "duplicate field `file_path`"},
      {R"({"file_path":"a","content":"b","timestamp":-1,"trigger":"t","agent_id":"x"})", "invalid"},
  };
  for (const auto& c : cases) {
    auto r = parse_snapshot(c.text);
    if (!c.error) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message;
      EXPECT_EQ(*r, (FileSnapshot{"a", "b", 1, "t", "x"}));
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    }
  }
  auto bad = serialize({std::string("a\xff", 2), "", 1, "t", "x"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("Serialize error: "));
}

TEST(SnapshotStoreCloud, AnnouncesHashAndSizeOnlyWhenSyncIsOn) {
  struct Case {
    bool sync;
    std::optional<std::string> token;
    bool repo;
    bool origin;
    bool sent;
  } cases[] = {
      {true, "tok", true, true, true},  {true, "tok", true, false, true}, {true, "tok", false, false, true},
      {false, "tok", true, true, false}, {true, std::nullopt, true, true, false},
  };
  for (const auto& c : cases) {
    Workspace ws;
    config::ZelkConfig cfg;
    cfg.sync_enabled = c.sync;
    cfg.cloud_api_token = c.token;
    // The configuration is the store's context's, whatever HOME says.
    repo::Context context = rewind_testing::here_context();
    context.home = ws.root() / "given-home";
    ASSERT_TRUE(config::ConfigDerudur::save(cfg, context));
    if (c.repo) ws.init_repo();
    if (c.origin) ws.git({"remote", "add", "origin", "https://example.com/team/app.git"});
    std::vector<SnapshotAnnouncement> heard;
    write_file("app.py", "print('hi')\n");
    ASSERT_TRUE(SnapshotStore(context, [&](const SnapshotAnnouncement& a) { heard.push_back(a); })
                    .snapshot_file("app.py", "pre_edit", "codex"));
    if (!c.sent) {
      EXPECT_TRUE(heard.empty());
      continue;
    }
    ASSERT_EQ(heard.size(), 1u);
    SnapshotAnnouncement want{"app.py", crypto::sha256_hex("print('hi')\n"), 12, "pre_edit", "codex",
                              c.origin ? std::optional<std::string>("https://example.com/team/app.git")
                                       : std::nullopt};
    EXPECT_EQ(heard.front(), want);
  }
}

}  // namespace
}  // namespace zelk::snapshot
