// The writers of the intent group against a repository whose `.zelk` is a
// link to an empty directory elsewhere: nothing is written and no directory
// is made at the link's target.

#include <gtest/gtest.h>

#include <functional>

#include "guard/validate_tool/tests/gate_test_support.hpp"
#include "intent/edit_reason/edit_reason.hpp"
#include "intent/intent_block/intent_block.hpp"
#include "zelk_attestation/keyfile.hpp"

namespace zelk::intent_block {
namespace {

namespace stdfs = std::filesystem;
namespace blk = zelk_blocks::block;

// Each writer has to fail and leave nothing behind. Creating directories in the ordinary way
// follows the link, so a writer that did so before checking would leave a `blocks` or `attest`
// directory in the target.
TEST(IntentLinkedZelk, WritersMakeNoDirectoryOutside) {
  zelk_attestation::Seed seed{};
  seed.fill(7);
  const auto key = zelk_attestation::SigningKey::from_seed(seed);
  const auto when = blk::Timestamp::from_utc(std::chrono::sys_seconds(std::chrono::seconds(100)));
  struct Case {
    const char* name;
    std::function<void(const stdfs::path&)> write;
  };
  // The first writer captures the key and the time by reference; both outlive the loop that calls
  // it.
  const Case cases[] = {
      {"sealed block",
       [&](const stdfs::path& root) {
         auto block = build_intent_block("x", "a", std::nullopt, "h", when, std::nullopt);
         EXPECT_FALSE(sign_and_persist(block, key, root / ".zelk" / "blocks"));
       }},
      {"attest mirror",
       [](const stdfs::path& root) { EXPECT_FALSE(mirror_block_to_attest("0190d0b8-0000-7000-8000-000000000000", root)); }},
      {"edit reason",
       [](const stdfs::path& root) { EXPECT_FALSE(edit_reason::record(root, root / "a.txt", "why", std::nullopt, 1)); }},
  };
  for (const Case& c : cases) {
    // Fresh directories for each case, so that something left by one writer is not blamed on the
    // next.
    gate_test::TempDir dir;
    const stdfs::path root = dir / "repo";
    const stdfs::path outside = dir / "outside";
    stdfs::create_directories(root);
    stdfs::create_directories(outside);
    stdfs::create_directory_symlink(outside, root / ".zelk");
    c.write(root);
    // An empty subdirectory also makes this fail, not only a written file.
    EXPECT_TRUE(stdfs::is_empty(outside)) << c.name << ": made a directory at the target of the `.zelk` link";
  }
}

}  // namespace
}  // namespace zelk::intent_block
