#include "intent/intent_log/tail.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::intent_log {
namespace {

namespace stdfs = std::filesystem;

std::string line(const std::string& intent, std::uint64_t ts) {
  IntentRow row;
  row.intent = intent;
  row.timestamp = ts;
  return zelk::json::dump(row.to_json()) + "\n";
}

std::vector<std::string> intents(const Result<std::vector<IntentRow>>& rows) {
  std::vector<std::string> out;
  if (!rows) return {"error: " + rows.error().message};
  for (const auto& r : *rows) out.push_back(r.intent);
  return out;
}

using V = std::vector<std::string>;

TEST(IntentLogTail, ReadsBackToTheWindowInBlocks) {
  zelk_test::TempDir dir;
  const stdfs::path log = dir / "intent_log.jsonl";
  const std::uint64_t now = 1'800'000'000;
  std::string text;
  for (int k = 0; k < 2000; ++k) text += line("old " + std::to_string(k), now - 100'000 + k);
  text += line("slightly out of order", now - 3700);  // within the slack of the window
  text += "{torn line\n";
  text += line("no timestamp", 0);
  text += line("recent a", now - 10);
  text += "\n";
  text += line("recent b", now);
  zelk_test::write_text(log, text);

  for (std::size_t block : {7u, 64u, 4096u, 1u << 20}) {
    TailOptions o;
    o.block_bytes = block;
    EXPECT_EQ(intents(read_rows_since(log, now - 3600, o)),
              (V{"slightly out of order", "no timestamp", "recent a", "recent b"}))
        << block;
  }
  // A window reaching back past the first row reads the whole file, the first
  // line included.
  auto all = read_rows_since(log, 0);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2004u);
  EXPECT_EQ(all->front().intent, "old 0");

  // A file without a final line feed, and one without any.
  zelk_test::write_text(log, line("a", now) + R"({"intent":"b","timestamp":)" + std::to_string(now) + "}");
  EXPECT_EQ(intents(read_rows_since(log, now)), (V{"a", "b"}));
  EXPECT_EQ(intents(read_rows_since(dir / "missing.jsonl", now)), V{});
}

TEST(IntentLogTail, BoundedWhateverTheLogIs) {
  zelk_test::TempDir dir;
  const stdfs::path log = dir / "intent_log.jsonl";
  const std::uint64_t now = 1'800'000'000;
  // An overlong line is skipped without being held; the rows around it count.
  TailOptions o;
  o.max_line_bytes = 1000;
  o.block_bytes = 256;
  zelk_test::write_text(log, line("before", now) + std::string(5000, 'x') + "\n" + line("after", now));
  EXPECT_EQ(intents(read_rows_since(log, now, o)), (V{"before", "after"}));

  // A huge sparse file: reading stops at the byte limit.
  int fd = ::open(log.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{2} * 1024 * 1024 * 1024), 0);
  ::close(fd);
  auto rows = read_rows_since(log, now);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());

  // What is not a regular file, or a link in its place, is an error.
  stdfs::remove(log);
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  EXPECT_FALSE(read_rows_since(log, now));
  stdfs::remove(log);
  stdfs::create_symlink("/dev/zero", log);
  EXPECT_FALSE(read_rows_since(log, now));
  stdfs::remove(log);
  stdfs::create_directories(log);
  EXPECT_FALSE(read_rows_since(log, now));
}

}  // namespace
}  // namespace zelk::intent_log
