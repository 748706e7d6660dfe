#include <gtest/gtest.h>

#include "intent/intent_block/intent_sealer.hpp"
#include "signed/test_support/stand_ins.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

TEST(SealerRekor, PublishesOnlyWhenTheLogAddressIsSet) {
  zelk_signed_test::RekorStandIn log;
  zelk_test::TempDir dir{"zelk-seal"};
  zelk::intent_seams::SealRequest request;
  request.agent_id = "MCP Agent";
  request.intent = "tidy the parser";
  zelk::repo::Context context = zelk::repo::Context::at(dir.path());
  context.env["HOSTNAME"] = "builder";

  {
    // An empty address counts as no address: the block is sealed and nothing is published.
    context.env["ZELK_REKOR_URL"] = "";
    zelk::intent_block::BlockSealer sealer(dir / "signing.key", context);
    auto sealed = sealer.seal(dir / "repo", request);
    ASSERT_TRUE(sealed);
    EXPECT_FALSE(sealed->rekor);
  }
  // The process's own variable is not the sealer's to read.
  zelk_test::ScopedEnv decoy("ZELK_REKOR_URL", log.origin());
  {
    // Now only the process environment names the log, so a sealer that read it would return an
    // entry here.
    context.env.erase("ZELK_REKOR_URL");
    zelk::intent_block::BlockSealer sealer(dir / "signing.key", context);
    auto sealed = sealer.seal(dir / "repo", request);
    ASSERT_TRUE(sealed);
    EXPECT_FALSE(sealed->rekor);
  }
  context.env["ZELK_REKOR_URL"] = log.origin();
  zelk::intent_block::BlockSealer sealer(dir / "signing.key", context);
  auto sealed = sealer.seal(dir / "repo", request);
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(sealed->rekor);
  EXPECT_EQ(sealed->rekor->url, log.origin());
  // One entry after three seals: the decoy pointed at this same log, so a stray publication would
  // have raised the count.
  EXPECT_EQ(log.entries(), 1u);
  auto block = zelk::json::parse(zelk_test::read_text(dir / "repo" / ".zelk" / "blocks" / (sealed->block_id + ".json")));
  ASSERT_TRUE(block);
  EXPECT_EQ((*block)["attestations"]["rekor"]["uuid"], sealed->rekor->uuid);
  // The mirror was made before the entry and carries none.
  auto mirror = zelk::json::parse(zelk_test::read_text(dir / "repo" / ".zelk" / "attest" / (sealed->block_id + ".json")));
  ASSERT_TRUE(mirror);
  EXPECT_FALSE((*mirror)["attestations"].contains("rekor"));
}

}  // namespace
