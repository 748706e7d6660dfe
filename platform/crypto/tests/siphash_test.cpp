#include <gtest/gtest.h>

#include "zelk/crypto.hpp"
#include "zelk/proc.hpp"

namespace zelk::crypto {
namespace {

// The vector of the SipHash paper: key 00..0f, message 00..0e.
TEST(SipHash, PaperVectorForTwoFour) {
  SipKey key{};
  for (std::size_t i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i);
  std::string msg;
  for (int i = 0; i < 15; ++i) msg += static_cast<char>(i);
  EXPECT_EQ(siphash24(msg, key), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(siphash24("", key), 0x726fdb47dd0e0e31ULL);
}

// Python hashes bytes with SipHash-1-3 under a zero key when its hash seed
// is 0: a judge written by others for the one-three form.
TEST(SipHash, OneThreeAgreesWithPython) {
  const std::vector<std::string> inputs = {"a", "abc\xff", "/home/me/repo\xff", std::string(64, 'x'), "caf\xc3\xa9\xff"};
  std::string script = "import sys\nfor h in sys.argv[1:]:\n  print(hash(bytes.fromhex(h)) & 0xffffffffffffffff)\n";
  proc::Command cmd;
  cmd.program = "python3";
  cmd.args = {"-c", script};
  cmd.env = {{"PYTHONHASHSEED", "0"}};
  for (const auto& in : inputs) cmd.args.push_back(hex_encode(in));
  auto out = proc::run(cmd);
  ASSERT_TRUE(out && out->success());
  std::string expected;
  for (const auto& in : inputs) expected += std::to_string(siphash13(in)) + "\n";
  EXPECT_EQ(out->out, expected);
}

// The text form closes the bytes with 0xFF; values from Python's hash of the
// closed bytes with its hash seed 0, around the 8-byte word boundary.
TEST(SipHash, TextFormHashesTheBytesClosedByFF) {
  EXPECT_EQ(siphash13_text(""), 0x30406ea523c53defULL);
  EXPECT_EQ(siphash13_text("12345678"), 0x40cc4e544a5af2cdULL);
  EXPECT_EQ(siphash13_text("main::file::src/a.rs::"), 0x138c542a1269c7c5ULL);
  EXPECT_EQ(siphash13_text("a"), siphash13("a\xff"));
}

}  // namespace
}  // namespace zelk::crypto
