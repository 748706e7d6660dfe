// Pulling the rotation chain into `.zelk/blocks` against the hostile entries a
// cloned repository may carry at the block's file: no write leaves the
// repository, nothing hangs, nothing from outside is taken in, and where the
// blocks directory leads out the pull reports the failure.

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "signed/key_chain/key_chain.hpp"
#include "signed/test_support/stand_ins.hpp"
#include "zelk/crypto.hpp"
#include "zelk_test/hostile.hpp"
#include "zelk_test/support.hpp"

namespace zelk::key_chain {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kMarker = "from-outside";

// Pulls the chain into the repository at `root`: 0 when the one record was
// written (or found in place) as a regular file of the repository, else 1.
int pull_into(const stdfs::path& root, const std::string& origin) {
  repo::Context context;
  context.cwd = root;
  context.home = root.parent_path() / "home";
  context.env["ZELK_CLOUD_URL"] = origin;
  context.env["ZELK_CLOUD_TOKEN"] = "tok";
  const config::ZelkConfig config;
  const Json report = pull_rotation_chain_from_cloud({context, config});
  if (report.value("status", "") != "pulled" || !report["errors"].empty()) return 1;
  if (report["pulled"] != Json::array({"rot1"}) && report["skipped_existing"] != Json::array({"rot1"})) return 1;
  std::error_code ec;
  const stdfs::path file = root / ".zelk" / "blocks" / "rot1.json";
  if (stdfs::is_symlink(stdfs::symlink_status(root / ".zelk", ec)) ||
      stdfs::is_symlink(stdfs::symlink_status(file.parent_path(), ec)) ||
      !stdfs::is_regular_file(stdfs::symlink_status(file, ec)))
    return 1;
  return 0;
}

TEST(RotationPullHostileFiles, TheBlockFileAgainstEveryEntry) {
  zelk_signed_test::RotationCloud cloud;
  cloud.set_records({Json{{"rotation_block_id", "rot1"},
                          {"block_canon_b64", crypto::base64_encode(R"({"id":"rot1","provenance":{}})")},
                          {"sig_b64", "s"},
                          {"old_key_id", "k"}}});
  const std::string origin = cloud.origin();
  const std::string bait = json::dump_pretty(Json{{"id", "rot1"}, {"provenance", Json::object()}, {"note", kMarker}});
  const std::vector<zelk_test::HostileSubject> subjects = {
      {"pull the rotation chain", zelk_test::HostileRole::writer, "blocks/rot1.json", bait,
       [origin](const stdfs::path& root) { return pull_into(root, origin); }},
  };
  zelk_test::TempDir plain;
  EXPECT_EQ(pull_into(plain / "repo", origin), 0) << "the pull fails on a plain repository";
  zelk_test::expect_every_entry_refused(subjects, kMarker);
}

}  // namespace
}  // namespace zelk::key_chain
