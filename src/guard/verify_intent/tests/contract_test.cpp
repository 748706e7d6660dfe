// The intent contract file: what reads as a contract, what is damaged, and the
// exact bytes a save writes.

#include <gtest/gtest.h>

#include "guard/verify_intent/contract.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::verify_intent::IntentContract;
namespace contract = zelk::verify_intent::contract;

// Each row checks only whether the text is accepted. An unknown key is tolerated, while a repeated
// key, a key in the wrong case, a null string, a wrongly typed list or text after the value makes
// the whole contract unreadable.
TEST(VerifyIntentContract, ParseTable) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"goal and baseline only", R"({"goal":"g","baseline":"b"})", true},
      {"unknown key ignored", R"({"goal":"g","baseline":"b","extra":1})", true},
      {"array form, short", R"(["g",["a"],[],[],[],"b"])", true},
      {"array form without baseline", R"(["g",["a"]])", false},
      {"no baseline", R"({"goal":"g"})", false},
      {"no goal", R"({"baseline":"b"})", false},
      {"agent null", R"({"goal":"g","baseline":"b","agent":null})", false},
      {"list of numbers", R"({"goal":"g","baseline":"b","allowed_symbols":[1]})", false},
      {"key twice", R"({"goal":"g","baseline":"b","goal":"h"})", false},
      {"case-sensitive keys", R"({"Goal":"g","baseline":"b"})", false},
      {"trailing whitespace", "{\"goal\":\"g\",\"baseline\":\"b\"}\n  ", true},
      {"trailing text", R"({"goal":"g","baseline":"b"} x)", false},
      {"not an object", R"("g")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contract::parse(c.text).has_value(), c.ok) << c.name;

  auto minimal = contract::parse(R"({"goal":"g","baseline":"b"})");
  ASSERT_TRUE(minimal);
  // The comparison covers the fields not named here as well, so keys absent from the text must
  // leave their defaults in place.
  EXPECT_EQ(*minimal, (IntentContract{.goal = "g", .baseline = "b"}));
  // The array form goes by position, in the order in which a save writes its keys: goal, allowed
  // symbols, protected symbols, allowed paths, approved removals, baseline, agent. The baseline is
  // sixth, which is why the two-element array in the table is refused.
  auto arr = contract::parse(R"(["g",["a"],["p"],[],[],"b","agent"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->allowed_symbols, std::vector<std::string>{"a"});
  EXPECT_EQ(arr->protected_symbols, std::vector<std::string>{"p"});
  EXPECT_EQ(arr->agent, "agent");
}

TEST(VerifyIntentContract, SaveWritesTheTenKeysAndLoadReadsThemBack) {
  zelk_test::TempDir dir;
  IntentContract c{.goal = "fix it", .protected_symbols = {"keep"}, .baseline = "abc", .approved_at = "t"};
  ASSERT_TRUE(contract::save(dir.path(), c));  // creates .zelk
  // Compared byte for byte, so key order, the two-space indent and the final newline are all
  // fixed, and fields left unset are still written as empty strings or lists.
  EXPECT_EQ(zelk_test::read_text(dir / ".zelk/intent_contract.json"),
            "{\n  \"goal\": \"fix it\",\n  \"allowed_symbols\": [],\n  \"protected_symbols\": [\n    \"keep\"\n  ],\n"
            "  \"allowed_paths\": [],\n  \"approved_removals\": [],\n  \"baseline\": \"abc\",\n  \"agent\": \"\",\n"
            "  \"session\": \"\",\n  \"worktree\": \"\",\n  \"approved_at\": \"t\"\n}\n");
  EXPECT_EQ(contract::load(dir.path()), c);
  // No temporary file is left beside it.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / ".zelk")) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(VerifyIntentContract, AMissingFileIsNoContractAndADamagedOneSaysWhy) {
  zelk_test::TempDir dir;
  // The monostate alternative stands for "no file", which keeps it apart from a file that exists
  // but cannot be used.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(contract::load_checked(dir.path())));
  const std::pair<const char*, std::string> damaged[] = {
      {"truncated", R"({"goal":"g","base)"},
      {"not UTF-8", "{\"goal\":\"\xff\",\"baseline\":\"b\"}"},
      {"no baseline", R"({"goal":"g"})"},
  };
  for (const auto& [name, text] : damaged) {
    zelk_test::write_text(dir / ".zelk/intent_contract.json", text);
    auto loaded = contract::load_checked(dir.path());
    const auto* d = std::get_if<contract::Damaged>(&loaded);
    ASSERT_NE(d, nullptr) << name;
    EXPECT_FALSE(d->why.empty()) << name;
    // The plain load gives no reason: a damaged file simply yields no contract.
    EXPECT_FALSE(contract::load(dir.path())) << name;
  }
}

}  // namespace
