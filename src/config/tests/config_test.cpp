// The configuration record and its file text, without touching the disk.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.hpp"

namespace {

using zelk::config::AutoResponderConfig;
using zelk::config::BudgetConfig;
using zelk::config::parse_config;
using zelk::config::serialize_config;
using zelk::config::ZelkConfig;

// The exact bytes expected for a default record: two-space indent, fixed key order, null for unset
// values and no newline at the end. A changed default or a new key has to be reflected here.
const char* const kDefaultText = R"({
  "ai_provider": "gemini",
  "gemini_api_key": null,
  "anthropic_api_key": null,
  "openai_api_key": null,
  "mercury_api_key": null,
  "model_architect": null,
  "model_researcher": null,
  "model_auditor": null,
  "model_arbitrator": null,
  "saas_token": null,
  "cloud_url": null,
  "cloud_api_token": null,
  "accept_self_signed": false,
  "sync_enabled": false,
  "last_update_check": 0,
  "strict_gatekeeper_mode": false,
  "strict_mode_passcode_hash": null,
  "strict_mode_passcode_salt": null,
  "use_local_embeddings": false,
  "dev_mode": false,
  "secret_allowlist": [],
  "telemetry_enabled": true,
  "budget": null,
  "team_repos": [],
  "team_repos_cloud": {},
  "auto_responder": null,
  "taste_strict": false,
  "taste_strict_threshold": 0.85
})";

// The record in its array form, every value given.
const char* const kAllValues =
    R"([null, null, null, null, null, null, null, null, null, null, null, null, true, false, 7, false, null,
        null, false, false, ["s"], false, null, [], {"a": "b"}, null, true, 0.25])";

// Every field differs from its default, so a field that the writer or the reader forgets makes the
// round trip compare unequal. A new field belongs here too.
ZelkConfig full_record() {
  ZelkConfig c;
  c.ai_provider = "anthropic";
  c.gemini_api_key = "g-key";
  c.anthropic_api_key = "sk-ant";
  // Empty text must come back as empty text and not as null, which is a different state.
  c.openai_api_key = "";
  // Holds a quote and a backslash, both of which need escaping in JSON.
  c.mercury_api_key = "m\"q\\uote";
  c.model_architect = "arch";
  c.model_researcher = "res";
  c.model_auditor = "aud";
  c.model_arbitrator = "arb";
  c.saas_token = "saas";
  c.cloud_url = "https://cloud.example";
  c.cloud_api_token = "tok\u00e9";
  c.accept_self_signed = true;
  c.sync_enabled = true;
  // 18446744073709551615 fits neither a signed 64-bit integer nor a double exactly, so it survives
  // only if it is handled as unsigned throughout.
  c.last_update_check = std::numeric_limits<std::uint64_t>::max();
  c.strict_gatekeeper_mode = true;
  c.strict_mode_passcode_hash = std::string(64, 'a');
  c.strict_mode_passcode_salt = std::string(32, 'b');
  c.use_local_embeddings = true;
  c.dev_mode = true;
  c.secret_allowlist = {"AKIA.*", "ghp_x"};
  c.telemetry_enabled = false;
  c.budget = BudgetConfig{5.0, 25.5, 1.0, 80.0};
  c.team_repos = {"org/a", "org/b"};
  c.team_repos_cloud = {{"org/a", "id-1"}, {"org/b", "id-2"}};
  // 4294967295 is the largest 32-bit unsigned value; the table of unreadable files has 4294967296
  // for daily_cap, which is refused.
  c.auto_responder = AutoResponderConfig{true, "codex", 0, 4294967295u, "sess-9"};
  c.taste_strict = true;
  c.taste_strict_threshold = 0.5;
  return c;
}

TEST(ConfigText, DefaultRecordWritesAll28Keys) {
  auto text = serialize_config(ZelkConfig{});
  ASSERT_TRUE(text) << text.error().message;
  // Comparing the full text pins order, spacing and number form at once, which a comparison of
  // parsed values would miss.
  EXPECT_EQ(*text, kDefaultText);
  EXPECT_EQ(zelk::config::kConfigKeys.size(), 28u);
}

TEST(ConfigText, FullRecordRoundTripsAndWritesFloatsInShortForm) {
  ZelkConfig c = full_record();
  auto text = serialize_config(c);
  ASSERT_TRUE(text) << text.error().message;
  // A whole number keeps its ".0", so the value stays visibly a fraction type; 25.5 and 0.5 get no
  // padding digits.
  EXPECT_NE(text->find(R"("daily_cap_usd": 5.0,)"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("weekly_cap_usd": 25.5,)"), std::string::npos);
  EXPECT_NE(text->find(R"("taste_strict_threshold": 0.5)"), std::string::npos);
  EXPECT_NE(text->find(R"("last_update_check": 18446744073709551615,)"), std::string::npos);
  EXPECT_NE(text->find("    \"enabled\": true,\n"), std::string::npos) << "nested members indent by four";
  EXPECT_EQ(text->back(), '}');
  auto back = parse_config(*text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, c);
}

TEST(ConfigText, MissingKeysTakeTheirDefaults) {
  auto empty = parse_config("{}");
  ASSERT_TRUE(empty) << empty.error().message;
  ZelkConfig expected;
  // A default record says "gemini", but a file without the key yields no provider at all. This is
  // the one field whose missing-key value differs from the constructed one.
  expected.ai_provider.reset();
  EXPECT_EQ(*empty, expected);
  EXPECT_FALSE(empty->ai_provider);
  EXPECT_TRUE(empty->telemetry_enabled);
  EXPECT_EQ(empty->taste_strict_threshold, 0.85);
  EXPECT_EQ(empty->last_update_check, 0u);

  // An empty object is a responder that is present with its own defaults, unlike null or a missing
  // key, which leave it absent.
  auto responder = parse_config(R"({"auto_responder": {}})");
  ASSERT_TRUE(responder) << responder.error().message;
  ASSERT_TRUE(responder->auto_responder);
  EXPECT_EQ(*responder->auto_responder, (AutoResponderConfig{false, "claude", 30, 50, std::nullopt}));
}

TEST(ConfigText, ReadableVariants) {
  struct Case {
    const char* name;
    const char* text;
    // A plain function pointer is enough because the lambdas capture nothing. A failed ASSERT
    // inside one returns from that lambda only.
    void (*check)(const ZelkConfig&);
  };
  const Case cases[] = {
      {"whitespace around the value", " \t\r\n{\"cloud_url\": \"u\"}\n\r\t ",
       [](const ZelkConfig& c) { EXPECT_EQ(c.cloud_url, "u"); }},
      {"unknown keys at every level",
       R"({"worktree_base_path": "/x", "budget": {"daily_cap_usd": 1, "weekly_cap_usd": 2, "session_cap_usd": 3,
           "warn_at_pct": 4, "extra": [1]}, "auto_responder": {"mystery": null}})",
       [](const ZelkConfig& c) {
         ASSERT_TRUE(c.budget);
         // Whole numbers are accepted for the amounts, and the unknown "extra" member is passed
         // over.
         EXPECT_EQ(*c.budget, (BudgetConfig{1, 2, 3, 4}));
         EXPECT_TRUE(c.auto_responder);
       }},
      {"key in other letter case is not the key", R"({"Cloud_URL": "https://x"})",
       [](const ZelkConfig& c) { EXPECT_FALSE(c.cloud_url); }},
      {"nulls for optional values", R"({"ai_provider": null, "budget": null, "auto_responder": null,
           "cloud_url": null})",
       [](const ZelkConfig& c) {
         EXPECT_FALSE(c.ai_provider);
         EXPECT_FALSE(c.budget);
         EXPECT_FALSE(c.auto_responder);
       }},
      {"integer threshold", R"({"taste_strict_threshold": 1})",
       [](const ZelkConfig& c) { EXPECT_EQ(c.taste_strict_threshold, 1.0); }},
      {"array form with the first twelve values",
       R"(["openai", null, null, "k", null, null, null, null, null, null, "https://c", null])",
       [](const ZelkConfig& c) {
         // Array values are matched by position in key order: index 0 is the provider, 3 the
         // OpenAI key, 10 the cloud address. Values after the twelfth are absent here and take
         // their defaults.
         EXPECT_EQ(c.ai_provider, "openai");
         EXPECT_EQ(c.openai_api_key, "k");
         EXPECT_EQ(c.cloud_url, "https://c");
         EXPECT_TRUE(c.telemetry_enabled);
         EXPECT_EQ(c.taste_strict_threshold, 0.85);
       }},
      {"array form with all values", kAllValues,
       [](const ZelkConfig& c) {
         EXPECT_TRUE(c.accept_self_signed);
         // The 7 stands at index 14, the place of last_update_check in the key order.
         EXPECT_EQ(c.last_update_check, 7u);
         EXPECT_EQ(c.secret_allowlist, std::vector<std::string>{"s"});
         EXPECT_FALSE(c.telemetry_enabled);
         EXPECT_EQ(c.team_repos_cloud.at("a"), "b");
         EXPECT_EQ(c.taste_strict_threshold, 0.25);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_config(c.text);
    ASSERT_TRUE(r) << r.error().message;
    c.check(*r);
  }
}

// One bad member makes the whole parse fail; no partly filled record is returned. Unknown keys are
// tolerated, but not when they are repeated.
TEST(ConfigText, UnreadableFilesFailAsAWhole) {
  struct Case {
    const char* name;
    // A table of texts that each break one rule. The last array has the accepted length of twelve
    // and fails only because its twelfth value, the cloud token, is a number.
    std::string text;
  };
  const Case cases[] = {
      {"duplicate key", R"({"cloud_url": "a", "cloud_url": "b"})"},
      {"duplicate unknown key", R"({"x": 1, "x": 2})"},
      {"duplicate inside auto_responder", R"({"auto_responder": {"enabled": true, "enabled": false}})"},
      {"duplicate inside team_repos_cloud", R"({"team_repos_cloud": {"a": "1", "a": "2"}})"},
      {"null flag", R"({"telemetry_enabled": null})"},
      {"null list", R"({"team_repos": null})"},
      {"null allow-list", R"({"secret_allowlist": null})"},
      {"null map", R"({"team_repos_cloud": null})"},
      {"null number", R"({"last_update_check": null})"},
      {"null threshold", R"({"taste_strict_threshold": null})"},
      {"number for text", R"({"cloud_url": 5})"},
      {"string for flag", R"({"dev_mode": "true"})"},
      {"fraction for timestamp", R"({"last_update_check": 1.5})"},
      {"negative timestamp", R"({"last_update_check": -1})"},
      {"daily_cap above u32", R"({"auto_responder": {"daily_cap": 4294967296}})"},
      {"null command", R"({"auto_responder": {"command": null}})"},
      {"non-string in map", R"({"team_repos_cloud": {"a": 1}})"},
      {"non-string in list", R"({"team_repos": ["a", 2]})"},
      {"budget without warn_at_pct",
       R"({"budget": {"daily_cap_usd": 1, "weekly_cap_usd": 2, "session_cap_usd": 3}})"},
      {"budget of the wrong type", R"({"budget": 5})"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"trailing text", "{} x"},
      {"two values", "{}{}"},
      {"form feed around the value", "\f{}"},
      {"not UTF-8", "{\"cloud_url\": \"\xff\"}"},
      {"top-level string", R"("config")"},
      {"empty text", ""},
      {"array form too short", R"(["gemini", null, null])"},
      {"array form with a wrong type", R"([null, null, null, null, null, null, null, null, null, null, null, 3])"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_config(c.text)) << c.name;
  }
  // One value more than the record holds.
  std::string too_long = kAllValues;
  // Searching from the end finds the outer bracket, since inner lists close earlier. The result
  // has 29 values against the record's 28.
  too_long.insert(too_long.rfind(']'), ", null");
  // Shows that the unextended text is readable, so the next failure is due to the extra value
  // alone.
  EXPECT_TRUE(parse_config(kAllValues));
  EXPECT_FALSE(parse_config(too_long));
}

TEST(ConfigText, WritingRefusesWhatCouldNotBeReadBack) {
  ZelkConfig nan_threshold;
  // JSON has no form for NaN or infinity, so writing must fail instead of leaving a file the
  // reader would reject.
  nan_threshold.taste_strict_threshold = std::nan("");
  EXPECT_FALSE(serialize_config(nan_threshold));

  ZelkConfig infinite_budget;
  infinite_budget.budget = BudgetConfig{std::numeric_limits<double>::infinity(), 1, 1, 1};
  EXPECT_FALSE(serialize_config(infinite_budget));

  ZelkConfig bad_text;
  // Byte 0xC3 opens a two-byte UTF-8 sequence, and "(" cannot continue it.
  bad_text.cloud_url = std::string("\xc3(", 2);
  EXPECT_FALSE(serialize_config(bad_text));

  ZelkConfig bad_key;
  // Map keys are text in the file as well, so they need the same check as values.
  bad_key.team_repos_cloud[std::string("\xff")] = "x";
  EXPECT_FALSE(serialize_config(bad_key));
}

}  // namespace
