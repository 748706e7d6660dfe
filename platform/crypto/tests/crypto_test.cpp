/*
 * Checks the crypto library against known answers, round trips and inputs it must refuse. Fixed
 * vectors are written in hex, turned into bytes by the helpers and compared as hex again, so a
 * failure prints readable text. Refusals are mostly tables of cases walked by one loop, several of
 * them comparing the exact error message, which makes those messages part of the contract. The
 * paired SHA-256 is judged by the single-message one.
 */
#include "zelk/crypto.hpp"
#include "zelk/sha256_pair.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zc = zelk::crypto;

namespace {

// Bad hex in a vector records a failure but does not stop the test, which goes on with an empty
// string.
std::string unhex(std::string_view h) {
  auto r = zc::hex_decode(h);
  EXPECT_TRUE(r.has_value()) << h;
  return r.value_or("");
}

// A vector of the wrong length is reported, and the copy is limited to the shorter size, so it
// stays within both buffers and leaves missing bytes zero.
template <std::size_t N>
std::array<std::uint8_t, N> arr(std::string_view h) {
  std::string b = unhex(h);
  std::array<std::uint8_t, N> out{};
  EXPECT_EQ(b.size(), N);
  std::copy_n(b.begin(), std::min(N, b.size()), out.begin());
  return out;
}

template <std::size_t N>
std::string hex_of(const std::array<std::uint8_t, N>& a) {
  return zc::hex_encode(std::string_view(reinterpret_cast<const char*>(a.data()), N));
}

}  // namespace

TEST(CryptoSha256, KnownDigestsAndStreaming) {
  EXPECT_EQ(zc::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(zc::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(zc::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(zc::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(hex_of(zc::sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(hex_of(zc::sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // These 56 bytes leave no room in the first 64-byte block for the 0x80 byte and the 8-byte
  // length, so the padding spills into a second block.
  EXPECT_EQ(hex_of(zc::sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");

  std::string big(100000, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  zc::Sha256 s;
  // 777 is 12 blocks and 9 bytes, so successive updates start at shifting places within a block
  // and exercise the buffering of partial blocks. substr shortens the last piece to 544 bytes.
  for (std::size_t off = 0; off < big.size(); off += 777) s.update(std::string_view(big).substr(off, 777));
  EXPECT_EQ(s.finish(), zc::sha256(big));
  // After finishing the object starts over.
  s.update("abc");
  EXPECT_EQ(hex_of(s.finish()), zc::sha256_hex("abc"));
}

TEST(CryptoHmacSha256, Rfc4231Vectors) {
  EXPECT_EQ(hex_of(zc::hmac_sha256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hex_of(zc::hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key longer than the block is hashed first.
  EXPECT_EQ(hex_of(zc::hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  // An empty key is zero-padded to a full block like any other short key, so it is valid input.
  EXPECT_EQ(hex_of(zc::hmac_sha256("", "")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(CryptoHex, RoundTripAndErrors) {
  std::string all;
  // All 256 byte values, the zero byte included, must survive the round trip.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(zc::hex_decode(zc::hex_encode(all)).value(), all);
  EXPECT_EQ(zc::hex_encode("\x01\xab\xff"), "01abff");
  EXPECT_EQ(zc::hex_decode("01ABfF").value(), "\x01\xab\xff");
  // Odd lengths and characters outside the hex digits are refused; nothing is skipped, not even a
  // leading space.
  for (const char* bad : {"0", "abc", "zz", "0g", " 01"}) {
    EXPECT_FALSE(zc::hex_decode(bad).has_value()) << bad;
  }
}

TEST(CryptoBase64, EncodeDecodeTable) {
  struct Case {
    std::string bytes, standard, url;
  };
  // The last row splits into the 6-bit values 62, 63, 62, 63, the two for which the alphabets use
  // different symbols.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zc::base64_encode(c.bytes), c.standard);
    EXPECT_EQ(zc::base64url_encode(c.bytes), c.url);
    EXPECT_EQ(zc::base64_decode(c.standard).value(), c.bytes) << c.standard;
    EXPECT_EQ(zc::base64url_decode(c.url).value(), c.bytes) << c.url;
    // Padding is optional on input for both alphabets.
    std::string unpadded = c.standard.substr(0, c.standard.find('='));
    EXPECT_EQ(zc::base64_decode(unpadded).value(), c.bytes) << unpadded;
    // The outer modulo turns a pad of 4 into 0: two symbols get two signs, three get one, and four
    // get none.
    std::string padded = c.url + std::string((4 - c.url.size() % 4) % 4, '=');
    EXPECT_EQ(zc::base64url_decode(padded).value(), c.bytes) << padded;
  }
}

TEST(CryptoBase64, RejectsInvalidInput) {
  // Padding may be left out, but if present it must be complete and at the end: "Zg=" and "Zg==="
  // both fail. A single symbol left over, as in "Z" or "Zm9vY", carries 6 bits and cannot make a
  // byte.
  for (const char* bad : {"Zm9v!", "Zm 9v", "Z", "Zm9vY", "Zm=v", "Zg=", "Zg===", "-_-_", "Zm9v\n"}) {
    EXPECT_FALSE(zc::base64_decode(bad).has_value()) << bad;
  }
  for (const char* bad : {"+/+/", "Zm9v=Zg", "Z"}) {
    EXPECT_FALSE(zc::base64url_decode(bad).has_value()) << bad;
  }
}

// The strict decoders refuse padding and nonzero leftover bits, so two different texts cannot
// decode to the same bytes.
TEST(CryptoBase64, StrictDecodingAcceptsOneTextPerByteString) {
  struct Accepted {
    std::string text, bytes;
    bool url;
  };
  const Accepted accepted[] = {
      {"", "", false},          {"Zg", "f", false},         {"Zm8", "fo", false},
      {"Zm9v", "foo", false},   {"+/+/", "\xfb\xff\xbf", false}, {"-_-_", "\xfb\xff\xbf", true},
      {"Zm9vYg", "foob", true},
  };
  for (const Accepted& c : accepted) {
    auto r = c.url ? zc::base64url_decode_strict(c.text) : zc::base64_decode_strict(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.bytes) << c.text;
  }
  EXPECT_EQ(zc::base64_encode_unpadded("f"), "Zg");
  // The 16 bits split into 62, 63 and a last group of 1111 filled up with two zero bits, which is
  // 60 and prints as 8.
  EXPECT_EQ(zc::base64_encode_unpadded("\xfb\xff"), "+/8");

  struct Refused {
    std::string text;
    bool url;
    const char* message;
  };
  // Symbols are reported by their decimal character code and offsets count from 0. "Zh" would give
  // the same byte as "Zg", and "Zm9" the same two as "Zm8", if the leftover bits were ignored.
  const Refused refused[] = {
      {"Zg==", false, "invalid padding at offset 2"},
      {"Zm9v=", true, "invalid padding at offset 4"},
      {"!Zm9", false, "invalid symbol 33, offset 0"},
      {"Zm9v\n", false, "invalid symbol 10, offset 4"},
      {"-_-_", false, "invalid symbol 45, offset 0"},  // URL-safe symbols in the standard alphabet
      {"+/+/", true, "invalid symbol 43, offset 0"},
      {"Zm9vY", false, "invalid input length"},
      {"Zh", false, "invalid last symbol 104, offset 1"},  // leftover bits 0001
      {"Zm9", true, "invalid last symbol 57, offset 2"},   // leftover bits 01
  };
  for (const Refused& c : refused) {
    auto r = c.url ? zc::base64url_decode_strict(c.text) : zc::base64_decode_strict(c.text);
    // Stops the test here, because a successful result has no error to read on the next line.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(CryptoRandomBytes, LengthAndVariety) {
  EXPECT_EQ(zc::random_bytes(0).size(), 0u);
  std::string a = zc::random_bytes(64), b = zc::random_bytes(64);
  EXPECT_EQ(a.size(), 64u);
  // Two honest draws of 64 bytes coincide with a chance of 2^-512, so equality means the generator
  // repeats itself.
  EXPECT_NE(a, b);
  EXPECT_NE(zc::ed25519_generate_seed(), zc::ed25519_generate_seed());
}

// Ed25519 signatures are deterministic, so they can be compared byte for byte with the vectors,
// whose messages are 0, 1 and 2 bytes long.
TEST(CryptoEd25519, Rfc8032Vectors) {
  struct Vector {
    const char* seed;
    const char* pub;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Vector& v : vectors) {
    auto seed = arr<32>(v.seed);
    std::string message = unhex(v.message);
    EXPECT_EQ(hex_of(zc::ed25519_public_from_seed(seed)), v.pub);
    auto sig = zc::ed25519_sign(seed, message);
    EXPECT_EQ(hex_of(sig), v.signature);
    EXPECT_TRUE(zc::ed25519_verify(arr<32>(v.pub), message, arr<64>(v.signature)));
    // A key set up once signs each message as the one-shot form does, also
    // after signing another message and after a move.
    zc::Ed25519Signer signer(seed);
    EXPECT_EQ(hex_of(signer.public_key()), v.pub);
    EXPECT_EQ(hex_of(signer.sign(message)), v.signature);
    (void)signer.sign("another message");
    zc::Ed25519Signer moved(std::move(signer));
    EXPECT_EQ(hex_of(moved.sign(message)), v.signature);
  }
}

TEST(CryptoEd25519, PublicKeyPointDecoding) {
  // Builds an encoded point: y is little-endian, so a small y sits in byte 0, and the top bit of
  // byte 31 is the sign of x.
  auto y_value = [](std::uint8_t y, bool sign) {
    zc::Ed25519Public b{};
    b[0] = y;
    if (sign) b[31] |= 0x80;
    return b;
  };
  zc::Ed25519Public unreduced{};
  unreduced.fill(0xff);
  unreduced[31] = 0x7f;  // y = 2^255 - 1, not below p
  zc::Ed25519Public p_itself = unreduced;
  // 0xff less 0xed is 18, and 2^255 - 1 - 18 is 2^255 - 19. Both values just built have the sign
  // bit clear, so they are refused for y alone.
  p_itself[0] = 0xed;  // y = 2^255 - 19 = p

  struct Case {
    const char* name;
    zc::Ed25519Public key;
    const char* why;  // empty for a valid point
  };
  // At y = 1 the curve equation gives x = 0, which has no negative, so the same y is valid with
  // the sign bit clear and refused with it set. The check is about decoding, hence the identity
  // passes.
  const Case cases[] = {
      {"generated key", zc::ed25519_public_from_seed(zc::ed25519_generate_seed()), ""},
      {"RFC 8032 key", arr<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"), ""},
      {"identity (y = 1)", y_value(1, false), ""},
      {"y = 3 is on the curve", y_value(3, false), ""},
      {"y = 1 with x sign bit set", y_value(1, true),
       "cannot decompress Edwards point: x is zero but its sign bit is set"},
      {"y = 2 has no x", y_value(2, false), "cannot decompress Edwards point: no square root for x"},
      {"y = 7 has no x", y_value(7, false), "cannot decompress Edwards point: no square root for x"},
      {"y = 2^255 - 1", unreduced, "point y coordinate is not reduced modulo p"},
      {"y = p", p_itself, "point y coordinate is not reduced modulo p"},
  };
  for (const Case& c : cases) {
    auto r = zc::ed25519_public_check(c.key);
    bool valid = std::string_view(c.why).empty();
    EXPECT_EQ(zc::ed25519_public_is_valid(c.key), valid) << c.name;
    // A mismatch must end the test, since the error is read below only on the assumption that
    // there is one.
    ASSERT_EQ(r.has_value(), valid) << c.name;
    if (!valid) {
      EXPECT_EQ(r.error().message, c.why) << c.name;
    }
  }
}

TEST(CryptoEd25519, TamperingAndBadKeysFailVerification) {
  auto seed = zc::ed25519_generate_seed();
  auto pub = zc::ed25519_public_from_seed(seed);
  const std::string message = "the quick brown fox";
  auto sig = zc::ed25519_sign(seed, message);
  ASSERT_TRUE(zc::ed25519_verify(pub, message, sig));

  // A signature is 32 bytes of R and then 32 of S. Bits 0, 7 and 255 fall in R, the last being its
  // sign bit (byte 31, mask 0x80); 256 and 511 are the first and last bits of S.
  for (std::size_t bit : {0u, 7u, 255u, 256u, 511u}) {
    auto bad = sig;
    bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(zc::ed25519_verify(pub, message, bad)) << "signature bit " << bit;
  }
  std::string altered = message;
  altered[0] ^= 1;
  EXPECT_FALSE(zc::ed25519_verify(pub, altered, sig));
  auto other = pub;
  // The changed key may decode to another point or to none; verification has to return false in
  // both cases.
  other[3] ^= 0x10;
  EXPECT_FALSE(zc::ed25519_verify(other, message, sig));

  zc::Ed25519Public malformed;
  // Without its sign bit this is y = 2^255 - 1, which is not below p, so the key cannot be decoded
  // and the answer must still be a plain false.
  malformed.fill(0xFF);
  EXPECT_FALSE(zc::ed25519_verify(malformed, message, sig));
  zc::Ed25519Signature zero{};
  EXPECT_FALSE(zc::ed25519_verify(pub, message, zero));
}

// The key agreement of RFC 7748, section 6.1, and what it refuses: a zero secret would agree on a
// value anyone can compute, and a public key of low order forces the shared secret to zero.
TEST(CryptoX25519, Rfc7748AgreementAndItsRefusals) {
  const auto a = arr<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const auto b = arr<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(hex_of(zc::x25519_public(a)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex_of(zc::x25519_public(b)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // Each side combines its own secret with the other's public key, and both must reach the same
  // value.
  auto ab = zc::x25519_shared(a, zc::x25519_public(b));
  auto ba = zc::x25519_shared(b, zc::x25519_public(a));
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(hex_of(*ab), shared);
  EXPECT_EQ(hex_of(*ba), shared);

  // The exact message shows which check refused the input: the zero secret is caught before the
  // multiplication, the low-order points by its result.
  struct Case {
    const char* what;
    zc::X25519Key secret, their_public;
    std::string error;
  } const refused[] = {
      {"zero secret", zc::X25519Key{}, zc::x25519_public(b), "x25519: the secret key is all zero"},
      {"zero point", a, zc::X25519Key{}, "x25519: the public key is of low order"},
      {"point of order 4", a,
       arr<32>("0100000000000000000000000000000000000000000000000000000000000000"),
       "x25519: the public key is of low order"},
      {"point of order 8", a,
       arr<32>("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
       "x25519: the public key is of low order"},
  };
  for (const auto& c : refused) {
    auto r = zc::x25519_shared(c.secret, c.their_public);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.error) << c.what;
  }
}

// Sealing binds the key, the nonce and every byte; sizes other than the cipher's are refused.
TEST(CryptoChaCha20Poly1305, OpensOnlyWhatWasSealedUnderItsKeyAndNonce) {
  const std::string key(32, '\x42'), nonce(12, '\x07');
  auto sealed = zc::chacha20poly1305_seal(key, nonce, "a function body");
  ASSERT_TRUE(sealed);
  // 15 bytes of text and a 16-byte tag make 31.
  EXPECT_EQ(sealed->size(), std::string("a function body").size() + 16);
  EXPECT_EQ(zc::chacha20poly1305_open(key, nonce, *sealed).value_or(""), "a function body");
  std::string flipped = *sealed;
  // Byte 3 lies in the ciphertext, not in the tag, so this shows that the tag covers the encrypted
  // text.
  flipped[3] = static_cast<char>(flipped[3] ^ 0x80);
  struct Case {
    const char* what;
    // Cutting the tag leaves 30 bytes, still enough to reach the authentication step, while 15
    // bytes are refused by length alone. The last two rows fail on the size of key and nonce
    // before any decryption.
    std::string key, nonce, sealed;
  } const refused[] = {
      {"other key", std::string(32, '\x43'), nonce, *sealed},
      {"other nonce", key, std::string(12, '\x08'), *sealed},
      {"a byte changed", key, nonce, flipped},
      {"tag cut", key, nonce, sealed->substr(0, sealed->size() - 1)},
      {"shorter than a tag", key, nonce, std::string(15, 'x')},
      {"short key", std::string(31, '\x42'), nonce, *sealed},
      {"long nonce", key, std::string(24, '\x07'), *sealed},
  };
  for (const auto& c : refused) EXPECT_FALSE(zc::chacha20poly1305_open(c.key, c.nonce, c.sealed)) << c.what;
  EXPECT_FALSE(zc::chacha20poly1305_seal(std::string(16, 'k'), nonce, "x"));
}

// The pair is hashed by a path of its own (interleaved, with its own padding):
// each digest must be what sha256 gives, for lengths on both sides of every
// place the padding changes shape (55/56 bytes left in the last block, whole
// blocks) and for messages of different block counts in either order.
TEST(CryptoSha256, PairAgreesWithOneAtATime) {
  // 1159 bytes, which is 18 whole blocks and 7 bytes; the table below needs at most 581 of them,
  // and the long pair at the end uses all.
  std::string text(2 * 64 * 9 + 7, '\0');
  // The product alone would repeat every 256 bytes; the shifted index breaks that period, so a
  // block read from the wrong place changes the digest.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>((i * 131 + 7) ^ (i >> 3));
  // 55 bytes fit one padded block, 56 need two; 119 fit two and 120 need three. The 22 lengths are
  // tried in every ordered pair, 484 in all, so either message may be the longer.
  const std::size_t lengths[] = {0,   1,   3,   55,  56,  57,  63,  64,  65,  119, 120,
                                 121, 127, 128, 129, 183, 184, 191, 192, 193, 575, 576};
  for (const std::size_t la : lengths) {
    for (const std::size_t lb : lengths) {
      // The two start at different places, so equal lengths still differ.
      const std::string_view a = std::string_view(text).substr(0, la);
      const std::string_view b = std::string_view(text).substr(5, lb);
      const auto both = zc::sha256_pair(a, b);
      EXPECT_EQ(both[0], zc::sha256(a)) << la << " / " << lb;
      EXPECT_EQ(both[1], zc::sha256(b)) << la << " / " << lb;
    }
  }
  // Fixed digests catch a fault that both implementations might share, which comparing them with
  // each other would not show.
  const auto known = zc::sha256_pair("abc", "");
  EXPECT_EQ(hex_of(known[0]), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_of(known[1]), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string_view whole(text);
  // 19 padded blocks against 3 for the 159 bytes from offset 1000, so on the interleaved path the
  // first message runs 16 blocks alone.
  const auto long_pair = zc::sha256_pair(whole, whole.substr(1000));
  EXPECT_EQ(long_pair[0], zc::sha256(whole));
  EXPECT_EQ(long_pair[1], zc::sha256(whole.substr(1000)));
}
