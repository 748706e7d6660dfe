/*
 * Checks how the audit log is counted and paged through the page's commands. Each test puts its
 * own audit.jsonl in place, with one entry a line and the newest last. A page takes a limit and,
 * after the first, a time that its entries must lie below; the oldest_ts of one page is meant as
 * that time for the next.
 */
#include "cmd_zelk_fs/audit.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "history/history_support.hpp"

namespace zelk_shell {
namespace {

class Audit : public HistoryCommands {
 protected:
  stdfs::path file() const { return dir.path() / ".zelk" / "audit.jsonl"; }
  Json page(std::uint64_t limit, std::optional<std::int64_t> before = std::nullopt) {
    Json body{{"repoRoot", root()}, {"limit", limit}};
    if (before) body["beforeTs"] = *before;
    return ok("zelk_read_audit_log_v2", body);
  }
  Json count() { return ok("zelk_count_audit_unacked", {{"repoRoot", root()}}); }
};

TEST_F(Audit, EntriesPageFromTheNewestLineBackAndUnreadableLinesShowAsText) {
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(page(5), Json::parse(R"({"entries":[],"has_more":false,"oldest_ts":0})"));
  // Position in the file decides what is newest, not the timestamps: the last line comes first in
  // a page although its time is unreadable.
  spit(file(), R"({"timestamp":10,"severity":"warn","zeta":1,"alpha":"a"})"
               "\n\n"
               R"({"timestamp":20,"severity":"info"})"
               "\r\n  not json  \n"
               R"({"timestamp":40,"severity":"high","acknowledged":true})"
               "\n"
               R"({"timestamp":"late","severity":"high"})"
               "\n");
  // Unacknowledged, not info, and an entry at all: only the first line.
  EXPECT_EQ(count(), 1);

  const Json first = page(2);
  ASSERT_EQ(first["entries"].size(), 2u);
  EXPECT_EQ(first["entries"][0]["summary"], R"({"timestamp":"late","severity":"high"})");
  EXPECT_EQ(first["entries"][1]["timestamp"], 40);
  EXPECT_EQ(first["has_more"], true);
  // The page holds the times 0 and 40. Were the 0 of the unreadable line reported, the next page
  // would find nothing older.
  EXPECT_EQ(first["oldest_ts"], 40);

  // Older than 40: unreadable lines count as time 0. A limit of 0 counts as 1.
  const Json rest = page(0, 40);
  ASSERT_EQ(rest["entries"].size(), 1u);
  EXPECT_EQ(rest["entries"][0]["summary"], R"({"timestamp":"late","severity":"high"})");
  EXPECT_EQ(rest["entries"][0]["timestamp"], 0);
  EXPECT_EQ(rest["has_more"], true);

  const Json last = page(10, 15);
  // Below 15 lie the two unreadable lines, at time 0, and the entry at 10.
  ASSERT_EQ(last["entries"].size(), 3u);
  EXPECT_EQ(last["has_more"], false);
  // Known keys in order, then the others in ascending order.
  EXPECT_EQ(last["entries"][2].dump(),
            R"({"timestamp":10,"kind":"","severity":"warn","summary":"","agent":"","branch":"","commit":"","acknowledged":false,"alpha":"a","zeta":1})");
  // A page that ends exactly at the first line has nothing more.
  EXPECT_EQ(page(3, 15)["has_more"], false);
  EXPECT_EQ(page(3, 15)["entries"][1]["summary"], "not json");
  EXPECT_TRUE(err("zelk_read_audit_log_v2", {{"repoRoot", root()}, {"limit", 1}, {"beforeTs", "x"}})
                  .starts_with("invalid args `beforeTs`"));
}

TEST_F(Audit, AFifoOrALinkIsNeverOpened) {
  stdfs::create_directories(file().parent_path());
  // Opening a FIFO to read blocks until a writer comes, so a plain open would hang the test.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(page(1)["entries"], Json::array());
  stdfs::remove(file());
  // Reading this target would never reach an end.
  stdfs::create_symlink("/dev/zero", file());
  EXPECT_EQ(count(), 0);
}

}  // namespace
}  // namespace zelk_shell
