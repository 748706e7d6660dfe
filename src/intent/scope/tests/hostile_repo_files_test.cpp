// The readers and writers of a repository's `.zelk/` files against the
// hostile entries a cloned repository may carry there: no write leaves the
// repository, nothing hangs, and a writer that cannot write says so.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "intent/edit_reason/edit_reason.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "intent/scope/scope.hpp"
#include "zelk_test/hostile.hpp"
#include "zelk_test/support.hpp"
#include "zelk_test/waiting.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::Json;
using zelk_test::Hostile;

struct Subject {
  const char* name;
  stdfs::path (*target)(const stdfs::path& root);
  // 0: succeeded, 1: failed (or, for a reader, read nothing).
  std::function<int(const stdfs::path& root)> run;
  bool writes;
};

TEST(HostileRepoFiles, ReadersAndWritersOfZelkFiles) {
  const std::vector<Subject> subjects = {
      {"intent log append", zelk::intent_log::log_path,
       [](const stdfs::path& root) { return zelk::intent_log::append(root, Json{{"intent", "x"}}) ? 0 : 1; }, true},
      {"intent log read", zelk::intent_log::log_path,
       [](const stdfs::path& root) {
         return zelk::intent_log::read_all_rows(zelk::intent_log::log_path(root)).empty() ? 1 : 0;
       },
       false},
      {"latest logged intent", zelk::intent_log::log_path,
       [](const stdfs::path& root) { return zelk::intent_log::read_latest_logged_intent(root).intent ? 0 : 1; },
       false},
      {"quarantine", [](const stdfs::path& root) { return zelk::scope::quarantine_path(root); },
       [](const stdfs::path& root) {
         return zelk::scope::quarantine_event(root, "intent", "why", Json{{"intent", "x"}}, 1) ? 0 : 1;
       },
       true},
      {"edit reasons read", zelk::edit_reason::reasons_path,
       [](const stdfs::path& root) { return zelk::edit_reason::load(root, 1).empty() ? 1 : 0; }, false},
  };
  for (Hostile kind : zelk_test::all_hostile()) {
    for (const Subject& s : subjects) {
      zelk_test::TempDir tmp;
      const stdfs::path root = tmp.path() / "repo";
      const stdfs::path outside = tmp.path() / "outside";
      zelk_test::plant(kind, root, s.target(root), outside);
      const auto before = zelk_test::snapshot(outside);
      const int code = zelk_test::run_bounded([&] { return s.run(root); });
      const std::string where = fmt::format("{} against {}", s.name, zelk_test::hostile_name(kind));
      ASSERT_NE(code, -1) << where << ": hung or crashed";
      EXPECT_EQ(zelk_test::snapshot(outside), before) << where << ": wrote outside the repository";
      // Readers find nothing to read; writers fail, except an append to the
      // sparse file, which is a regular file of the repository's own.
      const bool may_succeed = s.writes && kind == Hostile::sparse_2gb;
      EXPECT_EQ(code == 0, may_succeed) << where;
    }
  }
}

// The migration rewrites the log in place: against every hostile entry it
// fails without touching anything outside and without hanging. A log whose
// directory (or `.zelk`) was a link used to be rewritten outside, a FIFO hung
// the rewrite, and the 2 GB sparse file was read whole.
TEST(HostileRepoFiles, LogRewriteFailsSafely) {
  for (Hostile kind : zelk_test::all_hostile()) {
    zelk_test::TempDir tmp;
    const stdfs::path root = tmp.path() / "repo";
    const stdfs::path outside = tmp.path() / "outside";
    const stdfs::path log = zelk::intent_log::log_path(root);
    zelk_test::plant(kind, root, log, outside);
    const auto before = zelk_test::snapshot(outside);
    const int code = zelk_test::run_bounded([&] { return zelk::scope::migrate_jsonl(log) ? 0 : 1; });
    const char* name = zelk_test::hostile_name(kind);
    ASSERT_NE(code, -1) << name << ": hung or crashed";
    EXPECT_EQ(zelk_test::snapshot(outside), before) << name << ": wrote outside the repository";
    EXPECT_EQ(code, 1) << name;
  }
}

}  // namespace
