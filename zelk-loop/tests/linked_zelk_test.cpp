// Every writer of the loop library against a repository whose `.zelk` is a
// link to an empty directory elsewhere: the write is refused and no directory
// is made at the link's target.

#include <functional>

#include <gtest/gtest.h>

#include "test_util.hpp"
#include "zelk/json.hpp"
#include "zelk_loop/board_card.hpp"
#include "zelk_loop/board_file.hpp"
#include "zelk_loop/loop.hpp"
#include "zelk_loop/run_log.hpp"

namespace zelk_loop {
namespace {

using testing::TempRepo;

// Every case gets its own repository, points `.zelk` at the sibling directory `outside`, runs one
// writer and then checks two things: the writer reports failure, and `outside` is still empty. The
// result alone would not be enough, since a writer could make a subdirectory through the link
// first and fail only afterwards.
TEST(LoopLinkedZelk, WritersMakeNoDirectoryOutside) {
  struct Case {
    const char* name;
    // The writers return different result types; each lambda reduces its own to has_value() so
    // that one loop can run them all.
    std::function<bool(const stdfs::path&)> write;  // true: reported written
  };
  const Case cases[] = {
      {"task create",
       [](const stdfs::path& root) {
         return LoopGraph::at(root, testing::fixed_clock()).create("t", "in", "medium", "task", {}, {}, {}, {}).has_value();
       }},
      {"board import",
       [](const stdfs::path& root) {
         BoardTaskImport b;
         b.board_id = "T-1";
         b.title = "t";
         b.status = "submitted";
         return LoopGraph::at(root, testing::fixed_clock()).upsert_from_board(b).has_value();
       }},
      {"run log",
       [](const stdfs::path& root) {
         return RunLedger::at(root).append(RunRecord::begin("seq", {}, {}, 1, 100)).has_value();
       }},
      {"board card",
       [](const stdfs::path& root) {
         Card c;
         c.id = "T-1";
         c.title = "t";
         return write_card(root, c).has_value();
       }},
      {"board file",
       [](const stdfs::path& root) {
         zelk::Json row = zelk::Json::object();
         row["id"] = "plain";
         return write_rows(root, {row}).has_value();
       }},
  };
  for (const Case& c : cases) {
    TempRepo repo;
    const stdfs::path root = repo.root() / "repo";
    const stdfs::path outside = repo.root() / "outside";
    stdfs::create_directories(root);
    stdfs::create_directories(outside);
    // The link's target exists and is a directory, so a writer that followed the link would find a
    // usable place. A dangling link could make writers fail for another reason and prove less.
    stdfs::create_directory_symlink(outside, root / ".zelk");
    EXPECT_FALSE(c.write(root)) << c.name;
    EXPECT_TRUE(stdfs::is_empty(outside)) << c.name << ": made a directory at the target of the `.zelk` link";
  }
}

}  // namespace
}  // namespace zelk_loop
