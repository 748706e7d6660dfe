// The baseline checkpoint against a real repository: its time and its stamp
// come from the context it is given.

#include <gtest/gtest.h>

#include <fstream>

#include <sstream>

#include <nlohmann/json.hpp>

#include "code/checkpoint/store.hpp"
#include "setup/init_wizard/init_wizard.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

TEST(InitBaseline, DatedAndStampedByTheGivenContext) {
  zelk_test::TempDir dir;
  const stdfs::path& repo = dir.path();
  zelk_test::init_repo_with_commit(repo);
  zelk_test::write_text(repo / "a.py", "def f():\n    return 1\n");
  zelk_test::git(repo, {"add", "a.py"});
  zelk_test::git(repo, {"commit", "-q", "-m", "source"});
  stdfs::create_directories(repo / ".zelk");
  std::ofstream(repo / ".zelk" / ".gitignore");  // what zelk enable writes: the opt-in

  zelk::repo::Context context = zelk::repo::Context::at(repo);
  context.env["ZELK_SESSION_ID"] = "baseline-session";
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'750'000'000'250));
  context.clock = [at] { return at; };
  std::ostringstream out;
  auto id = zelk::init_wizard::record_baseline(repo, context, out);
  ASSERT_TRUE(id) << id.error().message;

  auto store = zelk::checkpoint::CheckpointStore::open(repo);
  ASSERT_TRUE(store) << store.error().message;
  auto latest = store->latest_checkpoints(1);
  ASSERT_TRUE(latest && latest->size() == 1u);
  const auto& cp = latest->front();
  EXPECT_EQ(cp.id, *id);
  EXPECT_EQ(cp.timestamp, 1'750'000'000'250u);
  EXPECT_FALSE(cp.ast_nodes.empty());
  ASSERT_TRUE(cp.scope.has_value());
  EXPECT_EQ((*cp.scope)["session_id"], "baseline-session");
  // The repository identity the stamp made on the way carries the same moment.
  auto identity = zelk::json::parse(zelk_test::read_text(repo / ".zelk" / "identity.json"));
  ASSERT_TRUE(identity);
  EXPECT_EQ((*identity)["created_at"], 1'750'000'000u);
}

}  // namespace
