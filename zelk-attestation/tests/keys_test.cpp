#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(0xf0 + i);
  PublicKeyBytes b = a;
  b[8] ^= 0xff;
  b[31] ^= 0x01;
  std::string id = key_id_of(a);
  EXPECT_EQ(id, key_id_of(b));
  EXPECT_EQ(id.size(), 24u);
  ASSERT_TRUE(id.starts_with("did:zelk:key/"));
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
  SignatureBytes s1 = key.sign(msg);
  EXPECT_EQ(s1, key.sign(msg));
  EXPECT_TRUE(key.verifying_key().verify(msg, s1));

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
  SignatureBytes malleated = s1;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned sum = malleated.bytes[32 + i] + order[i] + carry;
    malleated.bytes[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  EXPECT_FALSE(key.verifying_key().verify(msg, malleated));
}

TEST(SigningKey, RfcVectorOne) {
  // RFC 8032 section 7.1, test 1 (empty message).
  Seed seed{0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
            0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
  SigningKey key = SigningKey::from_seed(seed);
  PublicKeyBytes expected{0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a,
                          0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};
  EXPECT_EQ(key.public_key(), expected);
  EXPECT_EQ(key.sign("").to_b64(),
            "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw");
}

TEST(SigningKey, WipeClearsSeed) {
  SigningKey key = SigningKey::from_seed(seed_of(0x5a));
  key.wipe();
  EXPECT_EQ(key.seed(), Seed{});
}

TEST(VerifyingKey, FromBytesChecksThePointEncoding) {
  SigningKey key = SigningKey::generate();
  auto round = VerifyingKey::from_bytes(key.public_key());
  ASSERT_TRUE(round) << round.error().message();
  EXPECT_EQ(*round, key.verifying_key());

  auto y_value = [](std::uint8_t y, bool sign) {
    PublicKeyBytes b{};
    b[0] = y;
    if (sign) b[31] |= 0x80;
    return b;
  };
  PublicKeyBytes unreduced{};
  unreduced.fill(0xff);
  unreduced[31] = 0x7f;  // y = 2^255 - 1, not below p

  struct Case {
    const char* name;
    PublicKeyBytes bytes;
    bool valid;
  };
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
