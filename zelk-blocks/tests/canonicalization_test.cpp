/*
 * Checks the canonical byte form of JSON and the reduced form of a block that gets signed.
 * Canonical output is compact, sorts keys by UTF-16 code units, and refuses floats and text that
 * is not UTF-8. The signing tests compare bytes before and after an edit to show which members of
 * a block are covered. The plain canonicalization rules apply there too, so a float in a covered
 * member makes signing fail.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "sample_block.hpp"
#include "zelk/json.hpp"
#include "zelk_blocks/canonicalization.hpp"

namespace zelk_blocks::canonicalization {
namespace {

// Takes text through the parser and the canonical writer, so a case can be stated as two strings.
std::string canon_text(std::string_view json_text) {
  auto value = zelk::json::parse(json_text);
  EXPECT_TRUE(value) << json_text;
  auto bytes = canonicalize(*value);
  EXPECT_TRUE(bytes) << json_text << ": " << bytes.error().message();
  // ASSERT macros return from a void function and cannot be used here, so a failure is recorded
  // above and an empty text returned.
  return bytes ? to_string(*bytes) : std::string();
}

TEST(Canonicalize, CompactSortedIntegerOnly) {
  struct Case {
    const char* input;
    const char* canonical;
  };
  // The two long numbers are the limits of 64-bit integers, 2^64 - 1 and -2^63, and must keep
  // every digit. In the last case the escape for 0x7f comes back as the raw byte.
  const Case cases[] = {
      {"{\n  \"b\" : 1,\n  \"a\" : [ true , null , -3 ]\n}", R"({"a":[true,null,-3],"b":1})"},
      {"{}", "{}"},
      {"[]", "[]"},
      {R"({"x": [[], {}], "e": {"z": {}}})", R"({"e":{"z":{}},"x":[[],{}]})"},
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {R"({"ab": 1, "a": 2, "b": 3, "": 4})", R"({"":4,"a":2,"ab":1,"b":3})"},
      {R"("a/b\u007f")", "\"a/b\x7f\""},
  };
  for (const Case& c : cases) EXPECT_EQ(canon_text(c.input), c.canonical) << c.input;
}

TEST(Canonicalize, KeysOrderedByUtf16CodeUnits) {
  // U+1F600 is D83D DE00 in UTF-16, below U+FB01, although its code point is higher.
  zelk::Json obj = zelk::Json::object();
  // Inserted out of order on purpose. By first code unit the keys sort as 00E9, D83D, FB01, so the
  // values come out as 3, 2, 1.
  obj["\xef\xac\x81"] = 1;      // U+FB01
  obj["\xf0\x9f\x98\x80"] = 2;  // U+1F600
  obj["\xc3\xa9"] = 3;          // U+00E9
  auto bytes = canonicalize(obj);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(to_string(*bytes), "{\"\xc3\xa9\":3,\"\xf0\x9f\x98\x80\":2,\"\xef\xac\x81\":1}");
  // Code-point (or UTF-8 byte) order would put U+FB01 first of the two.
  EXPECT_LT(std::string("\xef\xac\x81"), std::string("\xf0\x9f\x98\x80"));

  zelk::Json prefix = zelk::Json::object();
  // The explicit length keeps the NUL in the key. A key that is a prefix of another sorts first,
  // so "a" precedes "a" followed by NUL, which is then written as an escape.
  prefix[std::string("a\0", 2)] = 1;
  prefix["a"] = 2;
  EXPECT_EQ(to_string(*canonicalize(prefix)), R"({"a":2,"a\u0000":1})");
}

TEST(Canonicalize, StringEscapes) {
  EXPECT_EQ(to_string(*canonicalize(zelk::Json(std::string("\t\x1f\x7f/\n", 5)))), "\"\\t\\u001f\x7f/\\n\"");
  // The length of 11 counts bytes: seven escaped characters, a space and the three bytes of
  // U+2028, which stay raw.
  EXPECT_EQ(to_string(*canonicalize(zelk::Json(std::string("\b\f\r\"\\\x0b\x00 \xe2\x80\xa8", 11)))),
            "\"\\b\\f\\r\\\"\\\\\\u000b\\u0000 \xe2\x80\xa8\"");
}

// Signed bytes must be the bytes a file keeps: text that is not UTF-8 (which
// the file writers store as U+FFFD) is refused, and a value that fails leaves
// nothing of itself behind.
TEST(Canonicalize, TextThatIsNotUtf8IsRefusedAndNothingOfAFailureIsWritten) {
  // The byte 0xFF cannot occur in UTF-8.
  const std::string bad = "host-\xff";
  zelk::Json tree = zelk::Json::object({{"provenance", zelk::Json::object({{"origin_host", bad}})}});
  auto r = canonicalize(tree);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CanonError::Kind::Json);
  EXPECT_EQ(r.error().message(), "json serialization: string is not valid UTF-8 at /provenance/origin_host");
  zelk::Json key = zelk::Json::object({{bad, 1}});
  // The path in the message has to name the bad key itself, so its invalid byte is shown as
  // U+FFFD.
  EXPECT_EQ(canonicalize(key).error().message(), "json serialization: key is not valid UTF-8 at /host-\xef\xbf\xbd");

  // In each value good elements come before the bad one, so the failure is met partway through: in
  // the first, 1 and 2 precede 1.5.
  for (const zelk::Json& failing : {zelk::Json::array({1, 2, 1.5}), zelk::Json::array({"a", bad}),
                                    zelk::Json::object({{"a", zelk::Json::array({1, bad})}})}) {
    // Starting with a byte already in the buffer shows that a failure restores the earlier content
    // instead of clearing it.
    Bytes out{'x'};
    EXPECT_FALSE(write_value(out, failing)) << failing.dump();
    EXPECT_EQ(to_string(out), "x") << failing.dump();
  }
}

TEST(Canonicalize, NonIntegersAreRefused) {
  struct Case {
    zelk::Json value;
    const char* number_text;
  };
  // The stored type decides, not the value: 1.0 is refused although it is a whole number. The last
  // case shows that nested values are checked as well.
  const Case cases[] = {
      {zelk::Json(1.0), "1.0"},
      {zelk::Json(0.5), "0.5"},
      {zelk::Json(1e100), "1e100"},
      {zelk::Json::array({1, zelk::Json::object({{"deep", 1.5}})}), "1.5"},
  };
  for (const Case& c : cases) {
    auto r = canonicalize(c.value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CanonError::Kind::NonInteger);
    EXPECT_EQ(r.error().message(),
              std::string("non-integer numbers are not supported in canonicalized Zelk envelopes; got ") + c.number_text);
  }
  // Numbers that the reader can only hold as floats.
  for (const char* text : {"1e2", "-0", "1.0", "18446744073709551616"}) {
    auto v = zelk::json::parse(text);
    ASSERT_TRUE(v) << text;
    auto r = canonicalize(*v);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, CanonError::Kind::NonInteger) << text;
  }
  // The detail holds the number as the tree stores it, "-0.0", not the "-0" that was read.
  EXPECT_EQ(canonicalize(*zelk::json::parse("-0")).error().detail, "-0.0");
}

TEST(SigningForm, CoversOnlyTheStableMembers) {
  using namespace block;
  const Block base = testing::sample_block();
  auto base_bytes = canonicalize_for_signing(base);
  ASSERT_TRUE(base_bytes) << base_bytes.error().message();
  std::string text = to_string(*base_bytes);
  for (const char* gone : {"\"state\"", "\"updated_at\"", "\"actual_impacts\"", "\"policy\"", "\"attestations\""})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  // The signature is set to null rather than removed, so a block gives the same bytes before and
  // after it is signed.
  EXPECT_NE(text.find(R"("signature":null)"), std::string::npos);
  // By key order "actual_impacts" would come before "anchor", and "attestations" between "anchor"
  // and "created_at", so this opening also shows that both are gone.
  EXPECT_TRUE(text.starts_with(R"({"anchor":{"kind":"none"},"created_at":[2025,61,10,20,30,500000000,0,0,0],)")) << text;

  using Edit = std::function<void(Block&)>;
  // Edits to members outside the signed form. The attestation 1.5 would be refused as a float if
  // it reached the canonical writer, so those members must be dropped before writing.
  const std::pair<const char*, Edit> unchanged[] = {
      {"state", [](Block& b) { b.state = BlockState::Failed; }},
      {"updated_at", [](Block& b) { b.updated_at.second = 59; }},
      {"actual_impacts", [](Block& b) { b.actual_impacts = DeclaredImpacts{{"x"}, {}, {}, {}, {}, {}, {}}; }},
      {"policy", [](Block& b) { b.policy = PolicyDecision{}; }},
      {"attestations", [](Block& b) { b.attestations.items.push_back(1.5); }},
      {"extensions", [](Block& b) { b.extensions["msg.channel"] = "x"; }},
      {"signature", [](Block& b) { b.provenance.signature = Signature{"ed25519", "did:zelk:key/x", "sig"}; }},
  };
  for (const auto& [name, edit] : unchanged) {
    Block b = base;
    edit(b);
    auto bytes = canonicalize_for_signing(b);
    ASSERT_TRUE(bytes) << name;
    EXPECT_EQ(*bytes, *base_bytes) << name;
  }
  // Edits to covered members must change the bytes, even a single nanosecond in created_at.
  const std::pair<const char*, Edit> changed[] = {
      {"intent.summary", [](Block& b) { b.intent.summary += "!"; }},
      {"payload", [](Block& b) { std::get<SentinelPayload>(b.payload).event_type = "other"; }},
      {"created_at", [](Block& b) { b.created_at.nanosecond += 1; }},
      {"provenance.actor", [](Block& b) { b.provenance.actor = "did:zelk:agent/other"; }},
  };
  for (const auto& [name, edit] : changed) {
    Block b = base;
    edit(b);
    auto bytes = canonicalize_for_signing(b);
    ASSERT_TRUE(bytes) << name;
    EXPECT_NE(*bytes, *base_bytes) << name;
  }

  Block with_float = base;
  // The payload is covered, so a fraction inside it fails the whole form instead of being skipped.
  std::get<SentinelPayload>(with_float.payload).body["ratio"] = 0.25;
  auto r = canonicalize_for_signing(with_float);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CanonError::Kind::NonInteger);
}

TEST(SigningForm, NeedsAnObjectWithProvenance) {
  struct Case {
    zelk::Json tree;
    const char* message;
  };
  // One case for each step on the way to the signature: the tree must be an object, must have
  // provenance, and provenance must be an object too.
  const Case cases[] = {
      {zelk::Json::array(), "expected JSON object at provenance path, got block is not an object"},
      {zelk::Json::object({{"id", "x"}}), "expected JSON object at provenance path, got missing provenance"},
      {zelk::Json::object({{"provenance", 1}}), "expected JSON object at provenance path, got provenance is not an object"},
  };
  for (const Case& c : cases) {
    auto r = canonicalize_signing_value(c.tree);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CanonError::Kind::NotObject);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

}  // namespace
}  // namespace zelk_blocks::canonicalization
