// Capability tokens: the text form, verification failures and the header forms.

#include <gtest/gtest.h>

#include "node/node_auth/auth.hpp"
#include "zelk/crypto.hpp"

namespace zelk::node_auth {
namespace {

using zelk_attestation::SigningKey;

// The issuer is filled in with a wrong value on purpose, so that the round trip shows issue()
// replacing it.
CapabilityToken sample() {
  CapabilityToken t;
  t.repo_id = "demo";
  t.caps = {"read", "push"};
  t.iat = 1000;
  t.exp = 2000;
  t.issuer = "ignored";
  return t;
}

// Returns the dot-separated part number `i`, counted from 0. The token must hold at least `i`
// dots: a failed find gives npos, and adding 1 wraps it to 0, which would start again at the
// front.
std::string segment(const std::string& token, int i) {
  std::size_t a = 0;
  for (int k = 0; k < i; ++k) a = token.find('.', a) + 1;
  auto b = token.find('.', a);
  return token.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

TEST(CapabilityTokens, IssueThenVerifyRoundTrips) {
  SigningKey key = SigningKey::generate();
  auto text = CapabilityToken::issue(sample(), key);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("zelkcap1."));
  // A 64-byte signature in unpadded base64url takes 86 characters: 63 bytes fill 84, and the last
  // byte needs 2 more.
  EXPECT_EQ(segment(*text, 2).size(), 86u);
  auto payload = crypto::base64url_decode_strict(segment(*text, 1));
  ASSERT_TRUE(payload);
  // The exact bytes are compared, which pins the key order and the compact form. Moving a field in
  // the record table fails here.
  EXPECT_EQ(*payload, "{\"schema_version\":1,\"repo_id\":\"demo\",\"caps\":[\"read\",\"push\"],\"iat\":1000,\"exp\":2000,"
                      "\"issuer\":\"" + key.key_id() + "\"}");
  // The added blanks and newline show that the surrounding whitespace is trimmed before the prefix
  // is compared.
  auto back = CapabilityToken::parse_and_verify("  " + *text + "\n", key.verifying_key());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->issuer, key.key_id());
  EXPECT_TRUE(back->has_cap("push"));
  // Capability words are compared exactly, case included.
  EXPECT_FALSE(back->has_cap("Push"));
}

TEST(CapabilityTokens, RefusalsNameTheirStep) {
  SigningKey key = SigningKey::generate();
  SigningKey other = SigningKey::generate();
  std::string good = *CapabilityToken::issue(sample(), key);
  std::string payload = segment(good, 1), sig = segment(good, 2);
  std::string bytes = *crypto::base64url_decode_strict(payload);
  std::string flipped = bytes;
  // Index 5 is the first "e" of "schema_version", which becomes "d". The text is still well-formed
  // JSON, so only the signature gives the change away.
  flipped[5] ^= 1;
  // Signs any JSON with the right key. This gets past the signature check and reaches the decoding
  // and issuer steps with payloads that issue() would not produce.
  auto sign_raw = [&](const std::string& json) {
    auto s = key.sign(json);
    return "zelkcap1." + crypto::base64url_encode(json) + "." +
           crypto::base64url_encode(std::string(reinterpret_cast<const char*>(s.bytes.data()), 64));
  };
  // A case must be good up to the step it aims at, or an earlier refusal hides it. For example,
  // the first 84 signature characters still decode, but to 63 bytes, so the length test is the one
  // that answers. The expected text is only a beginning, because some messages go on with the
  // decoder's own detail.
  struct Case {
    std::string text;
    std::string error_starts;
  } cases[] = {
      {"zelkcap1", "token missing payload segment"},
      {"zelkcap1." + payload, "token missing signature segment"},
      {"ZELKCAP1." + payload + "." + sig, "not an Zelk capability token (bad prefix 'ZELKCAP1')"},
      {"nodots", "not an Zelk capability token (bad prefix 'nodots')"},
      {"zelkcap1." + payload + "=." + sig, "token payload not base64url"},
      {"zelkcap1." + payload + "." + sig + "==", "token signature not base64url"},
      {"zelkcap1." + payload + "." + sig + ".x", "token signature not base64url"},
      {"zelkcap1." + payload + "." + sig.substr(0, 84), "token signature is not 64 bytes"},
      {"zelkcap1." + crypto::base64url_encode(flipped) + "." + sig, "token signature does not verify"},
      {*CapabilityToken::issue(sample(), other), "token signature does not verify"},
      {sign_raw(R"({"schema_version":1,"repo_id":"d","caps":[],"iat":1,"issuer":"x"})"),
       "decode token payload: missing field `exp`"},
      {sign_raw(R"({"schema_version":1,"repo_id":"d","caps":[],"caps":[],"iat":1,"exp":0,"issuer":"x"})"),
       "decode token payload: duplicate field `caps`"},
      {sign_raw(R"({"schema_version":1,"repo_id":"d","caps":[],"iat":1,"exp":0,"issuer":"did:zelk:key/other"})"),
       "token issuer did:zelk:key/other does not match node key " + key.key_id()},
  };
  // The assertion stops the test on an unexpected success, since the next line reads the error.
  for (const auto& c : cases) {
    auto r = CapabilityToken::parse_and_verify(c.text, key.verifying_key());
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().message.starts_with(c.error_starts)) << c.text << "\n  got: " << r.error().message;
  }
  // Unknown keys are let through; expiry is not this layer's test.
  auto extra = CapabilityToken::parse_and_verify(
      sign_raw(R"({"schema_version":1,"repo_id":"d","caps":["read"],"iat":1,"exp":1,"label":"x","issuer":")" +
               key.key_id() + "\"}"),
      key.verifying_key());
  EXPECT_TRUE(extra) << extra.error().message;
}

// All four flag combinations are covered. Read comes first whichever flags are set, and the
// vectors are compared in order.
TEST(CapabilityTokens, NormalizedCaps) {
  EXPECT_EQ(normalize_caps(true, false), (std::vector<std::string>{"read", "push"}));
  EXPECT_EQ(normalize_caps(false, true), (std::vector<std::string>{"read"}));
  EXPECT_EQ(normalize_caps(true, true), (std::vector<std::string>{"read", "push"}));
  EXPECT_TRUE(normalize_caps(false, false).empty());
}

TEST(CapabilityTokens, AuthorizationHeaderForms) {
  // Builds the padded form. Unpadded "ab" is three characters long, so the case that uses it fails
  // the multiple-of-four test before any decoding.
  auto basic = [](std::string_view creds) { return "Basic " + crypto::base64_encode(creds); };
  struct Case {
    std::string value;
    std::optional<std::string> token;
  } cases[] = {
      {"Bearer abc", "abc"},
      {"bEaReR    abc ", "abc"},
      {"Bearer    ", std::nullopt},
      {"Bearerabc", std::nullopt},
      {basic("x-access-token:tok"), "tok"},
      {basic("tok:"), "tok"},
      {basic("tok"), "tok"},
      {basic("user:"), "user"},
      {basic(":"), std::nullopt},
      {"Basic !!!notbase64", std::nullopt},
      {"Basic " + crypto::base64_encode_unpadded("ab"), std::nullopt},  // padding is required
      {"Basic " + crypto::base64_encode("\xff\xfe:x"), std::nullopt},     // not UTF-8
      {"Token abc", std::nullopt},
      {"", std::nullopt},
  };
  // Comparing optionals tells "no token" apart from an empty string, which the function does not
  // return.
  for (const auto& c : cases) EXPECT_EQ(token_from_authorization(c.value), c.token) << c.value;
}

}  // namespace
}  // namespace zelk::node_auth
