#include "zelk_intent_log/log_file.hpp"

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;

Json row(int writer, int n) {
  Json j = Json::object();
  j["agent_id"] = "w" + std::to_string(writer);
  j["intent"] = std::to_string(n);
  j["timestamp"] = 1;
  return j;
}

// Appenders that write while the log is rewritten again and again lose no
// row: each append waits for the rewrite's lock and lands in the new file.
TEST(IntentLogFile, AppendsDuringRewritesAreAllKept) {
  zelk_test::TempDir dir;
  const auto log = zelk_intent_log::log_path(dir.path());
  ASSERT_TRUE(zelk_intent_log::append(dir.path(), row(0, 0)));
  constexpr int kWriters = 8, kRows = 60;
  std::atomic<bool> stop{false};
  std::thread rewriter([&] {
    while (!stop) {
      auto r = zelk_intent_log::rewrite_log(log, [](const std::vector<std::string>& lines) { return lines; });
      ASSERT_TRUE(r) << r.error().message;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 1; w <= kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int n = 0; n < kRows; ++n) ASSERT_TRUE(zelk_intent_log::append(dir.path(), row(w, n)));
    });
  for (auto& t : writers) t.join();
  stop = true;
  rewriter.join();
  std::set<std::string> seen;
  ASSERT_TRUE(zelk_intent_log::for_each_line(log, [&](std::string_view line) { seen.insert(std::string(line)); }));
  EXPECT_EQ(seen.size(), std::size_t{kWriters * kRows + 1});
  for (int w = 1; w <= kWriters; ++w)
    for (int n = 0; n < kRows; ++n) EXPECT_TRUE(seen.count(zelk::json::dump(row(w, n)))) << w << " " << n;
}

// A rewrite hands every line to the transform, broken ones too, so a line
// the transform keeps stays byte for byte; a planted link is not followed.
TEST(IntentLogFile, RewriteCarriesUnreadableLinesAndAppendRefusesALink) {
  zelk_test::TempDir dir;
  const auto log = zelk_intent_log::log_path(dir.path());
  zelk_test::write_text(log, "{\"intent\":\"a\"}\nnot json \xff\n{\"intent\":\"b\"}\n");
  auto r = zelk_intent_log::rewrite_log(log, [](const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l != "{\"intent\":\"b\"}") out.push_back(l);
    return out;
  });
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(zelk_test::read_text(log), "{\"intent\":\"a\"}\nnot json \xff\n");

  zelk_test::TempDir other;
  zelk_test::write_text(other / "target", "outside\n");
  std::filesystem::remove(log);
  std::filesystem::create_symlink(other / "target", log);
  EXPECT_FALSE(zelk_intent_log::append(dir.path(), row(1, 1)));
  EXPECT_EQ(zelk_test::read_text(other / "target"), "outside\n");
}

}  // namespace
