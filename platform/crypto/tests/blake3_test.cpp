// BLAKE3 against the published test vectors (input bytes i mod 251, the
// first 32 bytes of each extended output): one block, block and chunk
// edges, and trees of two to a hundred chunks, whole and ragged.

#include <gtest/gtest.h>

#include <random>

#include "zelk/crypto.hpp"
#include "zelk/proc.hpp"

namespace zelk::crypto {
namespace {

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

TEST(Blake3, PublishedVectors) {
  struct Case {
    std::size_t len;
    const char* hex;
  };
  const Case cases[] = {
      {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
      {63, "e9bc37a594daad83be9470df7f7b3798297c3d834ce80ba85d6e207627b7db7b"},
      {64, "4eed7141ea4a5cd4b788606bd23f46e212af9cacebacdc7d1f4c6dc7f2511b98"},
      {65, "de1e5fa0be70df6d2be8fffd0e99ceaa8eb6e8c93a63f2d8d1c30ecb6b263dee"},
      {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
      {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
      {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
      {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
      {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
      {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
      {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
      {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
      {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
  };
  for (const Case& c : cases) EXPECT_EQ(blake3_hex(pattern(c.len)), c.hex) << c.len;
  EXPECT_EQ(blake3_hex("abc"), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}


// Debian's b3sum, written by others, judges random inputs around the block,
// chunk and tree edges and a long one of several megabytes.
TEST(Blake3, AgreesWithB3sum) {
  std::mt19937 gen(7);
  for (std::size_t len : {std::size_t{0}, std::size_t{1}, std::size_t{64}, std::size_t{1000}, std::size_t{1024},
                          std::size_t{1025}, std::size_t{5000}, std::size_t{65537}, std::size_t{3 * 1024 * 1024 + 17}}) {
    std::string data(len, '\0');
    for (auto& c : data) c = static_cast<char>(gen());
    proc::Command cmd;
    cmd.program = "b3sum";
    cmd.args = {"--no-names"};
    cmd.stdin_data = data;
    cmd.timeout = std::chrono::seconds(60);
    auto out = proc::run(cmd);
    ASSERT_TRUE(out && out->success()) << "b3sum (scripts/setup installs it)";
    EXPECT_EQ(out->out, blake3_hex(data) + "\n") << len;
  }
}

}  // namespace
}  // namespace zelk::crypto
