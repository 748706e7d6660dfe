// `zelk attest share` against the hostile entries a cloned repository may
// carry at each file it reads or writes (a block, its shared copy, the key
// registry): nothing outside changes, nothing hangs, no block is taken from
// outside and no copy is made where the directory leads out.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "identity/manifest_sig/manifest_sig.hpp"
#include "intent/attest_share/attest_share.hpp"
#include "intent/intent_block/intent_block.hpp"
#include "zelk/json.hpp"
#include "zelk_attestation/keyfile.hpp"
#include "zelk_test/hostile.hpp"
#include "zelk_test/support.hpp"
#include "zelk_test/waiting.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::Json;
using zelk_test::Hostile;


// What the share reported: -1 when it failed, else the number of blocks copied.
int share(const zelk::repo::Context& context) {
  std::ostringstream out;
  if (!zelk::attest_share::share_attestations_cli({.json = true}, context, out)) return -1;
  auto doc = zelk::json::parse(out.str());
  return doc ? doc->value("mirrored", 0) : -1;
}

TEST(HostileAttestShare, EveryFileAgainstEveryEntry) {
  zelk_test::TempDir scratch;
  zelk::repo::Context seal;
  seal.cwd = scratch / "seal";
  seal.home = scratch / "home";
  stdfs::create_directories(*seal.home);
  const auto key = zelk_attestation::keyfile::load_or_create(*zelk::manifest_sig::default_signing_key_path(seal));
  ASSERT_TRUE(key);
  auto sealed = zelk::intent_block::sign_and_persist(
      zelk::intent_block::build_intent_block("fix the parser", "MCP Agent", std::string("Lead Dev."), "host",
                                             zelk_blocks::block::Timestamp::now_utc(), std::string("BugFix")),
      *key, seal.cwd / ".zelk" / "blocks");
  ASSERT_TRUE(sealed);
  const std::string block = zelk_test::read_text(sealed->path);
  const std::string name = sealed->id + ".json";

  {
    // The block, in the repository itself, is copied: the rows below would
    // copy it too if they followed an entry out.
    zelk_test::TempDir tmp;
    zelk::repo::Context context;
    context.cwd = tmp / "repo";
    context.home = tmp / "home";
    stdfs::copy(*seal.home, *context.home, stdfs::copy_options::recursive);
    zelk_test::write_file(context.cwd / ".zelk" / "blocks" / name, block);
    EXPECT_EQ(share(context), 1);
  }
  struct Row {
    const char* name;
    std::string target;     // below `.zelk`
    bool block_in_repo;     // a good block of the repository's own to copy
  };
  const std::vector<Row> rows = {
      {"block read", "blocks/" + name, false},
      {"shared copy written", "attest/" + name, true},
      {"key registry written", "team/keys.jsonl", true},
  };
  for (Hostile kind : zelk_test::all_hostile()) {
    for (const Row& row : rows) {
      zelk_test::TempDir tmp;
      zelk::repo::Context context;
      context.cwd = tmp / "repo";
      context.home = tmp / "home";
      stdfs::copy(*seal.home, *context.home, stdfs::copy_options::recursive);
      const stdfs::path outside = tmp / "outside";
      const stdfs::path target = context.cwd / ".zelk" / row.target;
      zelk_test::plant(kind, context.cwd, target, outside);
      zelk_test::bait(kind, context.cwd, target, outside, block);
      const bool own_block = row.block_in_repo && kind != Hostile::zelk_link_out && kind != Hostile::zelk_link_bare &&
                             !(kind == Hostile::dir_link_out && row.target.starts_with("blocks/"));
      if (own_block) zelk_test::write_file(context.cwd / ".zelk" / "blocks" / name, block);
      const auto before = zelk_test::snapshot(outside);
      const int mirrored = zelk_test::run_bounded([&] { return share(context) + 1; }) - 1;
      const std::string where = fmt::format("{} against {}", row.name, zelk_test::hostile_name(kind));
      ASSERT_NE(mirrored, -2) << where << ": hung or crashed";
      EXPECT_EQ(zelk_test::snapshot(outside), before) << where << ": changed something outside the repository";
      // A copy is made only of the repository's own block, to a place inside it.
      const bool copy_possible = own_block && !(row.target.starts_with("attest/") && zelk_test::directory_out(kind)) &&
                                 !(row.target.starts_with("attest/") && kind == Hostile::directory);
      if (!copy_possible) {
        EXPECT_LE(mirrored, 0) << where << ": copied a block";
      }
      if (mirrored > 0) {
        EXPECT_EQ(zelk_test::read_text(context.cwd / ".zelk" / "attest" / name), block) << where;
        EXPECT_FALSE(stdfs::is_symlink(context.cwd / ".zelk" / "attest" / name)) << where;
      }
    }
  }
}

}  // namespace
