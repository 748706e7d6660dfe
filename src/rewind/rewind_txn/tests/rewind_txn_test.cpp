// Planning a rewind, the atomic replacement and the pre-rewind snapshot.

#include "rewind/rewind_txn/rewind_txn.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "code/parser/semantic_parser.hpp"
#include "rewind/rewind_search/rewind_search.hpp"
#include "code/snapshot/snapshot.hpp"
#include "code/snapshot/tests/fixture.hpp"

namespace zelk::rewind_txn {
namespace {

namespace stdfs = std::filesystem;
using rewind_testing::names_in;
using rewind_testing::read_text;
using rewind_testing::run_unprivileged;
using rewind_testing::Workspace;
using rewind_testing::write_file;

// The parser is built on the first call and kept until the program ends, so the tests in this file
// share one instance through the returned reference.
parser::SemanticParser& the_parser() {
  static parser::SemanticParser p = std::move(*parser::SemanticParser::create());
  return p;
}

// The sample file is assembled from pieces so that expected texts can be written as sums of them.
// kAdd and kOld differ only in the operator and are both 31 bytes long. The "é" in kHead takes two
// bytes, which makes byte offsets differ from character counts.
const std::string kAdd = "def add(a, b):\n    return a + b";
const std::string kOld = "def add(a, b):\n    return a - b";
const std::string kHead = "# café\n\n\ndef setup():\n    return 1\n\n\n";
const std::string kTail = "\n\n\ndef tail():\n    return 2\n";
const std::string kFile = kHead + kAdd + kTail;
// kHead is 38 bytes and kAdd 31, so this is [38, 69) of the 97 bytes in kFile. It must be derived
// from the same strings as kFile, or the range would cut into a neighbouring function.
const ByteRange kRange{kHead.size(), kHead.size() + kAdd.size()};

// The mask drops the file-type bits and keeps the permission, setuid, setgid and sticky bits, so
// the result compares directly with a value such as 0755. The struct starts zeroed, so a failed
// stat gives 0 rather than garbage.
mode_t mode_of(const stdfs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// One relative path serves as the file to replace, the parser's path and the snapshot key. The
// root is read from the working directory at the time of the call, so a Workspace must already be
// alive in the calling test.
RewindContext context(const std::string& file, const std::string& analysed, std::optional<ByteRange> range) {
  RewindContext c;
  c.file_path = file;
  c.parse_path = file;
  c.name = "add";
  c.analysed = analysed;
  c.current_range = range;
  c.snapshot_key = file;
  c.agent_label = "zelk-rewind";
  c.root = stdfs::current_path();  // the test's workspace
  return c;
}

// Runs each refusal through plan_rewind with the symbol "add" and compares the complete message,
// so a change of wording shows up here as well as a change of behaviour.
TEST(RewindTxnPlan, RefusalsNameTheirCauseAndWriteNothing) {
  Workspace ws;
  write_file("m.py", kFile);
  write_file("m.unknown", kFile);
  const std::optional<std::string> old_file = kHead + kOld + kTail;
  // The bad ranges fail in different ways: {10, 5} ends before it starts, {0, 98} goes one byte
  // past the 97-byte file, and {6, 20} starts on the second byte of "é", which occupies bytes 5
  // and 6. An absent range sends the plan down the splice path even though the analysed text
  // contains "add"; it then needs a file_text that shows where the symbol belongs. The unknown
  // extension is tried on both paths because each reports it in its own words.
  struct Case {
    std::string file;
    std::string analysed;
    std::optional<ByteRange> range;
    std::string body;
    std::optional<std::string> file_text;
    std::string message;
  } cases[] = {
      {"gone.py", kFile, kRange, kOld, old_file, "cannot re-read gone.py: No such file or directory"},
      {"m.py", kFile + "\n", kRange, kOld, old_file,
       "m.py changed on disk after it was analyzed — nothing was written; re-run the rewind"},
      {"m.py", kFile, ByteRange{10, 5}, kOld, old_file, "node range does not fit the analyzed source — nothing was written"},
      {"m.py", kFile, ByteRange{0, kFile.size() + 1}, kOld, old_file,
       "node range does not fit the analyzed source — nothing was written"},
      {"m.py", kFile, ByteRange{6, 20}, kOld, old_file,  // byte 6 is inside the "é"
       "node range does not fit the analyzed source — nothing was written"},
      {"m.py", kFile, kRange, "def sub(a, b):\n    return a - b", old_file,
       "verification failed: after splicing, m.py no longer carries 'add' with the restored body — nothing was written"},
      {"m.unknown", kFile, kRange, kOld, old_file,
       "verification failed: spliced m.unknown does not parse (Unsupported file extension: .unknown) — nothing was "
       "written"},
      {"m.py", kFile, std::nullopt, kOld, std::nullopt,
       "couldn't work out where 'add' belongs in m.py — nothing was written"},
      {"m.py", kFile, std::nullopt, kOld, std::string("def other():\n    pass\n"),
       "couldn't work out where 'add' belongs in m.py — nothing was written"},
      {"m.unknown", kFile, std::nullopt, kOld, old_file,
       "couldn't place 'add' back in m.unknown (Unsupported file extension: .unknown) — nothing was written"},
  };
  for (const auto& c : cases) {
    auto r = plan_rewind(the_parser(), c.file, c.file, "add", c.analysed, c.range, c.body, c.file_text);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
  // Planning has no side effects, so after all the refusals the file must still hold its first
  // text.
  EXPECT_EQ(read_text("m.py"), kFile);
}

TEST(RewindTxnPlan, ReplacesOnlyTheSymbolOrSplicesItBack) {
  Workspace ws;
  write_file("m.py", kFile);
  // Trailing whitespace of the body does not count against it.
  auto replaced = plan_rewind(the_parser(), "m.py", "m.py", "add", kFile, kRange, kOld + "\n  ", std::nullopt);
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(*replaced, kHead + kOld + "\n  " + kTail);

  // Here the symbol is gone from the file, so the range is absent and the old file text supplies
  // its position, between setup and tail. The file on disk is rewritten first because the plan
  // compares it with the analysed text.
  const std::string without = kHead + "def tail():\n    return 2\n";
  write_file("m.py", without);
  auto spliced = plan_rewind(the_parser(), "m.py", "m.py", "add", without, std::nullopt, kOld, kHead + kOld + kTail);
  ASSERT_TRUE(spliced) << spliced.error().message;
  // The spliced function gets one blank line before it and two after it, although the old file had
  // two on both sides; the text around the splice is not reformatted to match.
  EXPECT_EQ(*spliced, "# café\n\n\ndef setup():\n    return 1\n\n" + kOld + "\n\n\ndef tail():\n    return 2\n");
}

TEST(RewindTxnWrite, KeepsModeFollowsLinksAndLeavesNoTemporaryFile) {
  Workspace ws;
  write_file("bin/run.py", "old\n");
  ::chmod("bin/run.py", 0755);
  ASSERT_TRUE(write_atomically("bin/run.py", "new\n"));
  EXPECT_EQ(read_text("bin/run.py"), "new\n");
  EXPECT_EQ(mode_of("bin/run.py"), 0755u);
  EXPECT_EQ(names_in("bin"), std::vector<std::string>{"run.py"});

  // The rename has to land on the link's target. Renaming over link.py itself would turn the link
  // into a regular file and leave real/target.py with its old text.
  write_file("real/target.py", "old\n");
  stdfs::create_symlink("real/target.py", "link.py");
  ASSERT_TRUE(write_atomically("link.py", "through the link\n"));
  EXPECT_TRUE(stdfs::is_symlink("link.py"));
  EXPECT_EQ(read_text("real/target.py"), "through the link\n");

  write_file("top.py", "old\n");  // no directory part: the temporary file goes to "."
  ASSERT_TRUE(write_atomically("top.py", "new\n"));
  EXPECT_EQ(read_text("top.py"), "new\n");
  for (const auto& name : names_in(".")) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST(RewindTxnApply, SavesThePreviousStateThenReplaces) {
  Workspace ws;
  write_file("m.py", kFile);
  auto applied = apply_rewind(the_parser(), context("m.py", kFile, kRange), kOld, std::nullopt);
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(read_text("m.py"), kHead + kOld + kTail);
  // The store is opened afresh after the rewind, so these checks read what reached the disk. The
  // returned snapshot name is compared with the file name of the one document written for m.py.
  auto saved = snapshot::SnapshotStore(rewind_testing::here_context()).get_snapshots_for_file("m.py");
  ASSERT_EQ(saved.size(), 1u);
  const auto written = snapshot::SnapshotStore(rewind_testing::here_context()).snapshots_of("m.py");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(applied->snapshot, written[0].first.filename().string());
  EXPECT_EQ(saved[0].content, kFile);
  EXPECT_EQ(saved[0].trigger, "pre_rewind");
  EXPECT_EQ(saved[0].agent_id, "zelk-rewind");
}

TEST(RewindTxnApply, FileChangedAfterAnalysisTakesNoSnapshot) {
  Workspace ws;
  write_file("m.py", kFile + "# edited meanwhile\n");
  auto r = apply_rewind(the_parser(), context("m.py", kFile, kRange), kOld, std::nullopt);
  ASSERT_FALSE(r);
  // names_in also gives an empty list for a directory that does not exist, so this holds whether
  // or not the store was created.
  EXPECT_TRUE(names_in(".zelk/snapshots").empty());
  EXPECT_EQ(read_text("m.py"), kFile + "# edited meanwhile\n");
}

// The checkout comes from the caller; the working directory is never taken
// in its place.
TEST(RewindTxnApply, ContextWithoutACheckoutIsRefused) {
  Workspace ws;
  write_file("m.py", kFile);
  RewindContext c = context("m.py", kFile, kRange);
  c.root.clear();
  auto r = apply_rewind(the_parser(), c, kOld, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(read_text("m.py"), kFile);
  EXPECT_FALSE(stdfs::exists(".zelk/snapshots"));
}

TEST(RewindTxnApply, SnapshotStoreThatCannotBeWrittenAbortsTheRewind) {
  Workspace ws;
  write_file("m.py", kFile);
  // A regular file sits where the store's directory belongs, so creating a snapshot fails with
  // "Not a directory" whatever the user's rights are. The snapshot comes before the write, hence
  // m.py must be unchanged.
  write_file(".zelk/snapshots", "a file where the store should be");
  auto r = apply_rewind(the_parser(), context("m.py", kFile, kRange), kOld, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, kSnapshotFailed);
  EXPECT_EQ(r.error().message,
            "pre-rewind snapshot failed (Write error: Not a directory) — rewind aborted, nothing was written");
  EXPECT_EQ(read_text("m.py"), kFile);
}

TEST(RewindTxnApply, FailedWriteLeavesFileAndStoreAsTheyWere) {
  Workspace ws;
  write_file("sub/m.py", kFile);
  // A full per-file store: a snapshot that stayed would push the oldest out.
  for (std::uint64_t t = 1; t <= 50; ++t) {
    snapshot::FileSnapshot s{"sub/m.py", kHead + fmt::format("def add(a, b):\n    return {}", t) + kTail, t, "edit",
                             "a"};
    write_file(stdfs::path(".zelk/snapshots") / snapshot::legacy_document_name(s.file_path, t), *snapshot::serialize(s));
  }
  // Taken after the 50 documents are in place. The comparison at the end notices both a snapshot
  // left behind and an old one pushed out.
  const auto store_before = names_in(".zelk/snapshots");
  // The file's directory is read-only: it cannot take the temporary file.
  ::chmod("sub", 0555);
  // Permission bits do not stop root, so the body runs as an unprivileged user; otherwise the
  // write could succeed in the read-only directory. The lambda reports through its return code,
  // which is explained next to the check below.
  const int code = run_unprivileged(ws, [&] {
    // Both candidates carry a body for "add", so the error that comes back must be the failed
    // write and not a version that does not fit.
    std::vector<rewind_search::Candidate> list = {
        {rewind_search::Origin{rewind_search::Origin::Snapshot{2, "edit"}}, kOld, std::nullopt},
        {rewind_search::Origin{rewind_search::Origin::Snapshot{1, "edit"}}, "def add(a, b):\n    return 0",
         std::nullopt},
    };
    auto r = rewind_search::apply_first(list, the_parser(), context("sub/m.py", kFile, kRange));
    if (r) return 1;
    if (r.error().reason != kWriteFailed) return 2;
    if (r.error().message != "atomic write failed (Permission denied) — sub/m.py was not modified") return 3;
    return 0;
  });
  ::chmod("sub", 0755);
  EXPECT_EQ(code, 0) << "1: written, 2: not a write failure, 3: message, 10/11: cannot become nobody";
  EXPECT_EQ(read_text("sub/m.py"), kFile);
  EXPECT_EQ(names_in(".zelk/snapshots"), store_before);
}

}  // namespace
}  // namespace zelk::rewind_txn
