/*
 * Pins down how signed blocks are listed, using real JSON files in a temporary checkout. Blocks
 * are built in memory, written under `.zelk/blocks` and read back through the structured listing
 * or the command's text and JSON output. The row tests fix which files count, how gaps are shown
 * and how filters match, while a separate table checks the timestamp conversion alone. The fixture
 * starts without a block directory, so the tests for empty forms depend on the order in which
 * files and directories appear.
 */
#include "signed/block_listing/block_listing.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "zelk_test/support.hpp"

namespace zelk::block_listing {
namespace {

namespace stdfs = std::filesystem;

struct Blocks {
  zelk_test::TempDir dir{"zelk-list"};
  void put(const std::string& name, const Json& doc) const {
    zelk_test::write_file(dir / ".zelk" / "blocks" / name, json::dump_pretty(doc));
  }
  // A non-fatal expectation checks success, so whatever was printed is still returned and the
  // caller's comparison can show it.
  std::string text(const Filters& f = {}) const {
    std::ostringstream out;
    EXPECT_TRUE(list_blocks_cli(dir.path(), false, f, out));
    return out.str();
  }
};

// Gives the human twice, as the plain `human_id` in the body and as the `did:` form in the
// provenance, so that filters can be tried against both spellings. Without `type` the intent key
// is absent, not null.
Json sealed(const std::string& id, const std::optional<std::string>& type, bool rekor) {
  Json doc = {{"id", id},
              {"kind", {{"kind", "sentinel_event"}}},
              {"payload", {{"type", "sentinel"}, {"body", {{"human_id", "Lead Dev."}}}}},
              {"provenance", {{"on_behalf_of", "did:zelk:human/Lead-Dev-"}, {"signature", {{"sig_b64", "x"}}}}},
              {"attestations", {{"items", Json::array()}}},
              {"created_at", {2026, 353, 9, 5, 7, 120000000, 0, 0, 0}}};
  if (type) doc["payload"]["body"]["intent_type"] = *type;
  if (rekor) doc["attestations"]["rekor"] = {{"uuid", "u"}};
  return doc;
}

TEST(BlockListing, RowsInNameOrderWithFiltersMatchedExactly) {
  Blocks b;
  b.put("b.json", sealed("b", "BugFix", true));
  b.put("a.json", sealed("a", std::nullopt, false));
  // Neither this name nor the next ends in exactly `.json`, so both must stay out of the listing
  // although their contents are valid blocks.
  b.put("c.JSON", sealed("c", "BugFix", false));
  b.put("d.json.bak", sealed("d", "BugFix", false));
  // Valid JSON without any block field still earns a row, whereas the unparsable `f.json` is
  // dropped without failing the listing. That leaves a, b and e: three rows.
  b.put("e.json", Json{{"note", 1}});
  zelk_test::write_file(b.dir / ".zelk" / "blocks" / "f.json", "{not json");

  auto all = list_blocks_structured(b.dir.path(), {});
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0], (Json{{"id", "a"},
                             {"kind", "sentinel_event"},
                             {"created_at", "2026-12-19T09:05:07.12Z"},
                             {"signature", true},
                             {"rekor", false},
                             {"human_id", "did:zelk:human/Lead-Dev-"}}));
  EXPECT_EQ((*all)[1]["rekor"], true);
  EXPECT_EQ((*all)[2], (Json{{"id", "?"}, {"kind", "?"}, {"created_at", nullptr}, {"signature", false}, {"rekor", false}}));

  struct Case {
    Filters filters;
    std::vector<std::string> ids;
  };
  // A human matches by either spelling but with exact case, and both filters must hold at once.
  // Row a has no intent type, so the `BugFix` filter leaves only b.
  const std::vector<Case> cases = {
      {{"Lead Dev.", std::nullopt}, {"a", "b"}},
      {{"did:zelk:human/Lead-Dev-", std::nullopt}, {"a", "b"}},
      {{"lead dev.", std::nullopt}, {}},
      {{std::nullopt, "BugFix"}, {"b"}},
      {{"Lead Dev.", "Docs"}, {}},
  };
  for (const auto& c : cases) {
    auto rows = list_blocks_structured(b.dir.path(), c.filters);
    ASSERT_TRUE(rows);
    std::vector<std::string> ids;
    for (const auto& r : *rows) ids.push_back(r["id"].get<std::string>());
    EXPECT_EQ(ids, c.ids) << c.filters.human.value_or("-") << " " << c.filters.intent_type.value_or("-");
  }
}

TEST(BlockListing, TextTableAndItsEmptyForms) {
  Blocks b;
  EXPECT_EQ(b.text(), "(no .zelk/blocks directory yet \u2014 log an intent first)\n");
  stdfs::create_directories(b.dir / ".zelk" / "blocks");
  // A directory that exists but is empty gets a different message from a missing one, and a filter
  // changes the wording even when there was nothing to filter.
  EXPECT_EQ(b.text(), "(no signed blocks under .zelk/blocks)\n");
  EXPECT_EQ(b.text({"x", "Docs"}), "(no signed blocks match the human + intent_type filter combination)\n");
  EXPECT_EQ(b.text({std::nullopt, "Docs"}), "(no signed blocks match that intent_type filter)\n");
  EXPECT_EQ(b.text({"x", std::nullopt}), "(no signed blocks match that human filter)\n");

  b.put("a.json", sealed("a", "BugFix", true));
  const std::string one = b.text();
  EXPECT_EQ(one,
            "id                                    kind            created_at                        sig  rekor  "
            "intent_type   human_id\n"
            "a                                     sentinel_event  2026-12-19T09:05:07.12Z           \u2713    \u2713    "
            "  BugFix        did:zelk:human/Lead-Dev-\n"
            "(1 block)\n");
  // A block without type or human shows a dot in both columns. The dot and 13 spaces fill the 14
  // places of the intent column, and the count line turns plural.
  b.put("b.json", Json{{"id", "b"}});
  EXPECT_TRUE(b.text().ends_with("\u00b7" + std::string(13, ' ') + "\u00b7\n(2 blocks)\n")) << b.text();
  std::ostringstream json_out;
  ASSERT_TRUE(list_blocks_cli(b.dir.path(), true, {std::nullopt, "Docs"}, json_out));
  EXPECT_EQ(json_out.str(), "[]\n");
}

TEST(BlockListing, CreatedAtForms) {
  struct Case {
    Json value;
    std::optional<std::string> text;
  };
  // Day 60 of 2024 is 29 February because of the leap year. An offset with seconds, a five-digit
  // year or a value that is no array gives no text.
  const std::vector<Case> cases = {
      {Json::array({2026, 1, 0, 0, 0, 0, 0, 0, 0}), "2026-01-01T00:00:00Z"},
      {Json::array({2024, 60, 23, 59, 59, 5, 2, 30, 0}), "2024-02-29T23:59:59.000000005+02:30"},
      {Json::array({2024, 60, 1, 0, 0, 0, -5, 0, 0}), "2024-02-29T01:00:00-05:00"},
      {Json::array({2024, 60, 1, 0, 0, 0, 1, 0, 30}), std::nullopt},
      {Json::array({10000, 1, 0, 0, 0, 0, 0, 0, 0}), std::nullopt},
      {Json("x"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_of(c.value), c.text) << c.value.dump();
}

}  // namespace
}  // namespace zelk::block_listing
