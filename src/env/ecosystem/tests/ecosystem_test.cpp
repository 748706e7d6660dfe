// Ecosystem detection and the toolchain fingerprint, the hash checked against
// an independent SipHash-1-3 written in Python.
#include <gtest/gtest.h>

#include "env/ecosystem/ecosystem.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::ecosystem::Ecosystem;

// Prints one env_ line for each file named, in argument order, after adding the 0xFF byte that
// fingerprint_of's hash also covers. Sums and shifts are masked to 64 bits because Python integers
// do not wrap. The last block holds the leftover bytes, with the low byte of the length on top.
constexpr const char* kSipHash13 = R"(
import sys
M = (1 << 64) - 1
def rotl(x, b): return ((x << b) | (x >> (64 - b))) & M
def siphash13(data):
    v = [0x736f6d6570736575, 0x646f72616e646f6d, 0x6c7967656e657261, 0x7465646279746573]
    def rnd():
        v[0] = (v[0] + v[1]) & M; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & M; v[3] = rotl(v[3], 16); v[3] ^= v[2]
        v[0] = (v[0] + v[3]) & M; v[3] = rotl(v[3], 21); v[3] ^= v[0]
        v[2] = (v[2] + v[1]) & M; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32)
    full = len(data) // 8 * 8
    for i in range(0, full, 8):
        m = int.from_bytes(data[i:i + 8], 'little'); v[3] ^= m; rnd(); v[0] ^= m
    m = int.from_bytes(data[full:], 'little') | ((len(data) & 0xff) << 56)
    v[3] ^= m; rnd(); v[0] ^= m
    v[2] ^= 0xff
    rnd(); rnd(); rnd()
    return v[0] ^ v[1] ^ v[2] ^ v[3]
for path in sys.argv[1:]:
    print('env_%x' % siphash13(open(path, 'rb').read() + b'\xff'))
)";

TEST(Ecosystem, FingerprintMatchesAnIndependentSipHash13) {
  zelk_test::TempDir dir;
  // The lengths sit around the 8-byte block edge. With the added byte, 7 characters fill one block
  // exactly and 8 spill into a second; 15 and 16 do the same one block later. The last text is
  // over 1000 bytes, so its length no longer fits in one byte.
  const std::vector<std::string> texts = {"", "a", "1234567", "12345678", "123456789abcdef", "0123456789abcdef",
                                          "[[package]]\nname = \"zelk\"\nversion = \"0.1.0\"\n",
                                          std::string(1000, 'x') + "é"};
  std::vector<std::string> args = {"-c", kSipHash13};
  // Files are named and passed by index, so the script's lines come in the order of texts and one
  // string comparison covers them all.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    zelk_test::write_text(dir / std::to_string(i), texts[i]);
    args.push_back((dir / std::to_string(i)).string());
  }
  auto py = zelk_test::run("python3", args);
  ASSERT_EQ(py.exit_code, 0) << py.err;
  std::string want;
  for (const auto& t : texts) want += zelk::ecosystem::fingerprint_of(t) + "\n";
  EXPECT_EQ(py.out, want);
  EXPECT_TRUE(zelk::ecosystem::fingerprint_of("").starts_with("env_"));
}

// Python's marker wins over Node's, and Node's over Rust's. A file named just ".py" has no
// extension, and "PY" in capitals does not count, so that directory stays undecided.
TEST(Ecosystem, DetectionAndFingerprintInAProject) {
  struct Case {
    std::vector<std::string> files;
    std::optional<Ecosystem> want;
  } cases[] = {
      {{"package.json", "Cargo.toml"}, Ecosystem::Node},
      {{"setup.py", "package.json"}, Ecosystem::Python},
      {{"Cargo.toml"}, Ecosystem::Rust},
      {{".py", "notes.PY"}, std::nullopt},
      {{"main.rs"}, Ecosystem::Rust},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    zelk_test::TempDir dir;
    for (const auto& f : c.files) zelk_test::write_text(dir / f, "");
    zelk_test::ScopedCwd cwd(dir.path());
    EXPECT_EQ(Ecosystem::detect("."), c.want) << c.files.size();
  }

  zelk_test::TempDir rust;
  zelk_test::write_text(rust / "Cargo.toml", "[package]\n");
  zelk_test::write_text(rust / "Cargo.lock", "");
  zelk_test::ScopedCwd cwd(rust.path());
  // The lock file decides, whatever compiler is installed.
  EXPECT_EQ(Ecosystem::fingerprint("."), zelk::ecosystem::fingerprint_of(""));

  zelk_test::TempDir py;
  zelk_test::write_text(py / "pyproject.toml", "");
  zelk_test::ScopedCwd in_py(py.path());
  // Without poetry.lock: the output of `python3 -V`.
  auto version = zelk_test::run("python3", {"-V"});
  // The output is hashed untrimmed, so its line ending is part of the fingerprint.
  EXPECT_EQ(Ecosystem::fingerprint("."), zelk::ecosystem::fingerprint_of(version.out));
  // This directory holds no python3, so the command cannot run. The expected version had to be
  // read before PATH changed.
  zelk_test::ScopedEnv no_path("PATH", py.path().string());
  EXPECT_EQ(Ecosystem::fingerprint("."), std::nullopt);
}

}  // namespace
