/*
 * Checks key ids, Ed25519 signing and verification, the decoding of public keys, and the base64
 * form of signatures. Most tests start from a fixed seed, derive a `SigningKey`, and pass its
 * signature or public key to the verifying side. Round trips alone would miss an error made the
 * same way on both sides, so published vectors pin the exact bytes. The refusal tests use inputs
 * just outside what is valid, such as one flipped bit, one character too few or a second encoding
 * of the same number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "zelk/crypto.hpp"
#include "zelk_attestation/keys.hpp"
#include "zelk_attestation/signature.hpp"

namespace zelk_attestation {
namespace {

Seed seed_of(std::uint8_t fill) {
  Seed s{};
  s.fill(fill);
  return s;
}

TEST(KeyId, FormAndDependenceOnFirstEightBytesOnly) {
  PublicKeyBytes a{};
  // The values run from 0xf0 to 0xff and then wrap to 0x00 at index 16; only the first eight, 0xf0
  // to 0xf7, enter the id.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(0xf0 + i);
  PublicKeyBytes b = a;
  // Byte 8 is the first one outside the id and byte 31 the last of the key. Together with the
  // change to byte 7 further down, this fixes the boundary at exactly eight bytes.
  b[8] ^= 0xff;
  b[31] ^= 0x01;
  std::string id = key_id_of(a);
  EXPECT_EQ(id, key_id_of(b));
  EXPECT_EQ(id.size(), 24u);
  ASSERT_TRUE(id.starts_with("did:zelk:key/"));
  // The prefix takes 13 characters. Eight bytes are 64 bits, which need 11 base64 characters
  // without padding, giving 24 in total.
  std::string tail = id.substr(13);
  EXPECT_EQ(tail.size(), 11u);
  EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  })) << tail;
  // 0xf0 0xf1 ... gives '+'/'/' in the standard alphabet; the URL-safe one is used.
  EXPECT_EQ(tail.find_first_of("+/="), std::string::npos);

  b[7] ^= 0x01;
  EXPECT_NE(id, key_id_of(b));
}

TEST(SigningKey, SignsDeterministicallyAndVerifies) {
  SigningKey key = SigningKey::from_seed(seed_of(7));
  EXPECT_EQ(key.key_id(), key.verifying_key().key_id());
  std::string msg = "payload bytes";
  // Ed25519 derives its per-signature value from the key and the message, not from a random
  // source, so signing twice must give identical bytes.
  SignatureBytes s1 = key.sign(msg);
  EXPECT_EQ(s1, key.sign(msg));
  EXPECT_TRUE(key.verifying_key().verify(msg, s1));

  // Flips the lowest bit of one character at a time, so a verifier that ignored part of the
  // message would be caught at that index.
  for (std::size_t i = 0; i < msg.size(); ++i) {
    std::string changed = msg;
    changed[i] ^= 0x01;
    auto r = key.verifying_key().verify(changed, s1);
    ASSERT_FALSE(r) << i;
    EXPECT_EQ(r.error().message(), "signature did not verify \u2014 payload tampered or key mismatch");
  }
  SigningKey other = SigningKey::from_seed(seed_of(8));
  EXPECT_FALSE(other.verifying_key().verify(msg, s1));

  // S + L verifies under a lax check; S must be below the group order L.
  static constexpr std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                             0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  // S fills the second half of the signature, bytes 32 to 63, with the lowest byte first, so the
  // addition starts at offset 32 and carries upwards.
  SignatureBytes malleated = s1;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // The sum is at most 255 + 255 + 1 = 511, so the carry is 0 or 1. For example, 0x20 + 0xed =
    // 0x10d stores 0x0d and carries 1. S is below L, and 2L still fits in 32 bytes, so nothing is
    // lost at the end.
    unsigned sum = malleated.bytes[32 + i] + order[i] + carry;
    malleated.bytes[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  EXPECT_FALSE(key.verifying_key().verify(msg, malleated));
}

template <std::size_t N>
std::array<std::uint8_t, N> bytes_of_hex(std::string_view hex) {
  auto raw = zelk::crypto::hex_decode(hex);
  EXPECT_TRUE(raw && raw->size() == N) << hex;
  std::array<std::uint8_t, N> out{};
  // Copies only when the length fits, so a bad constant is reported by the check above and cannot
  // write past the array; the caller then gets zeros.
  if (raw && raw->size() == N) std::copy(raw->begin(), raw->end(), out.begin());
  return out;
}

TEST(SigningKey, RfcVectors) {
  // RFC 8032 section 7.1, tests 1 to 3: seed, public key, message, signature.
  struct Vector {
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
       "655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
       "b00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
       "c027beceea1ec40a"},
  };
  for (const Vector& v : vectors) {
    // Adds the seed to the report of a failure inside the loop, which tells the vectors apart.
    SCOPED_TRACE(v.seed);
    SigningKey key = SigningKey::from_seed(bytes_of_hex<32>(v.seed));
    EXPECT_EQ(key.public_key(), bytes_of_hex<32>(v.public_key));
    // A failed decode turns into "?", whose signature cannot match the published one, so a broken
    // constant fails the test.
    std::string message = zelk::crypto::hex_decode(v.message).value_or("?");
    SignatureBytes expected{bytes_of_hex<64>(v.signature)};
    EXPECT_EQ(key.sign(message), expected);

    // The published signature verifies with the published key alone.
    auto verifying = VerifyingKey::from_bytes(bytes_of_hex<32>(v.public_key));
    ASSERT_TRUE(verifying);
    EXPECT_TRUE(verifying->verify(message, expected));
    EXPECT_FALSE(verifying->verify(message + "x", expected));
  }
}

TEST(SigningKey, WipeClearsSeed) {
  SigningKey key = SigningKey::from_seed(seed_of(0x5a));
  // The seed was filled with 0x5a, so finding zeros afterwards shows that the call cleared it.
  key.wipe();
  EXPECT_EQ(key.seed(), Seed{});
}

TEST(VerifyingKey, FromBytesChecksThePointEncoding) {
  SigningKey key = SigningKey::generate();
  auto round = VerifyingKey::from_bytes(key.public_key());
  ASSERT_TRUE(round) << round.error().message();
  EXPECT_EQ(*round, key.verifying_key());

  // A point is encoded as y with the lowest byte first, and the top bit of byte 31 gives the sign
  // of x. Small y values therefore need only byte 0.
  auto y_value = [](std::uint8_t y, bool sign) {
    PublicKeyBytes b{};
    b[0] = y;
    if (sign) b[31] |= 0x80;
    return b;
  };
  PublicKeyBytes unreduced{};
  // The prime p is 2^255 - 19, so this value is p + 18 and would be a second spelling of y = 18.
  // Accepting it would give one key two encodings.
  unreduced.fill(0xff);
  unreduced[31] = 0x7f;  // y = 2^255 - 1, not below p

  struct Case {
    const char* name;
    PublicKeyBytes bytes;
    bool valid;
  };
  // For y = 1 the only x is 0, which has no negative, so the sign bit must be clear. For y = 2 and
  // y = 7 no x satisfies the curve equation.
  const Case cases[] = {
      {"identity (y = 1)", y_value(1, false), true},
      {"y = 1 with x sign bit set", y_value(1, true), false},
      {"y = 3 is on the curve", y_value(3, false), true},
      {"y = 2 has no x", y_value(2, false), false},
      {"y = 7 has no x", y_value(7, false), false},
      {"y not reduced", unreduced, false},
  };
  for (const Case& c : cases) {
    auto r = VerifyingKey::from_bytes(c.bytes);
    EXPECT_EQ(r.has_value(), c.valid) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().kind, AttestationError::Kind::Key) << c.name;
      EXPECT_TRUE(r.error().message().starts_with("ed25519 key error: ")) << r.error().message();
    }
  }
}

TEST(SignatureBytes, TextForm) {
  SignatureBytes zero;
  // A signature's 64 bytes are 512 bits. That takes 86 characters, which hold 516 bits, so the
  // last four must be zero.
  EXPECT_EQ(zero.to_b64(), std::string(86, 'A'));
  auto back = SignatureBytes::from_b64(std::string(86, 'A'));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, zero);

  SigningKey key = SigningKey::from_seed(seed_of(3));
  SignatureBytes s = key.sign("x");
  auto s2 = SignatureBytes::from_b64(s.to_b64());
  ASSERT_TRUE(s2);
  EXPECT_EQ(*s2, s);

  struct Case {
    std::string text;
    std::string message_prefix;
  };
  // 84 characters are 21 groups of four and decode cleanly to 63 bytes, so only the length check
  // refuses them. With 85, the last character carries 6 bits, too few for a byte. Unlike key text,
  // signatures use the standard alphabet.
  const Case refused[] = {
      {std::string(86, 'A') + "==", "base64 decode: "},
      {std::string(84, 'A'), "base64 decode: signature b64 decoded to 63 bytes (expected 64)"},
      {std::string(85, 'A') + "B", "base64 decode: "},  // non-zero leftover bits
      {std::string(85, 'A') + "-", "base64 decode: "},  // URL-safe character
      {std::string(85, 'A'), "base64 decode: "},        // impossible length
  };
  for (const Case& c : refused) {
    auto r = SignatureBytes::from_b64(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, AttestationError::Kind::Base64);
    EXPECT_TRUE(r.error().message().starts_with(c.message_prefix)) << r.error().message();
  }
}

}  // namespace
}  // namespace zelk_attestation
