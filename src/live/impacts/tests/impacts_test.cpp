/*
 * Pins the exact text printed for impact alerts and the calls made while resolving them. Rendering
 * tests feed JSON text through `rendered` and compare whole strings, so a changed space or line
 * break fails them. Resolving tests hand a `FakeCloud` to the code in place of the network, then
 * check both the printed outcome and the ids the fake recorded. A fake keeps its record for a
 * whole test, so the order of calls inside a test matters.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "live/impacts/impacts.hpp"
#include "zelk/json.hpp"

namespace {

namespace impacts = zelk::impacts;
using zelk::Json;

// Colour is off, so expected strings hold no escape codes. A document that is not valid JSON
// throws at `value()`.
std::string rendered(const std::string& doc, std::string_view branch = "main") {
  std::ostringstream out;
  impacts::render(zelk::json::parse(doc).value(), branch, out, false);
  return out.str();
}

constexpr const char* kTitle = "⚠️  Zelk Live — Cross-Branch Impacts\n\n";

TEST(ImpactsRender, NothingAnnouncedIsSafeWhateverTheList) {
  // A total of 0 wins over a list that still holds an alert. A bare array has neither field and
  // reads the same way.
  EXPECT_EQ(rendered(R"({"total":0,"alerts":[{"id":"a"}]})"),
            std::string(kTitle) + "  ✓ No impacts detected on your branch.\n"
                                  "  ↳ Your dependencies are safe across all active branches.\n");
  EXPECT_EQ(rendered("[]"), rendered(R"({"total":0})"));
}

TEST(ImpactsRender, AlertsWithTheirAffectedFunctions) {
  // The second alert carries only a type and an id, so its other fields print as "?". The first
  // has no type and falls back to MODIFIED. The blank name and the number 7 give no row.
  const std::string doc = R"({"alerts":[{"id":"abcdef123456","source_function":"parse","source_user":"bo",)"
                          R"("source_branch":"feat","affected_functions":["  run  ",{"name":"load","depends_on":" parse "},)"
                          R"({"name":"  ","depends_on":"x"},7]},{"impact_type":"renamed","id":"ff"}]})";
  EXPECT_EQ(rendered(doc, "dev"), std::string(kTitle) +
                                      "  ⚠️ 2 impacts on dev\n\n"
                                      "  │ abcdef12  MODIFIED parse by bo on feat\n"
                                      "  │   → your run uses it\n"
                                      "  │   → your load depends on parse\n"
                                      "  │\n"
                                      "  │ ff  RENAMED ? by ? on ?\n"
                                      "  │\n"
                                      "  💡 Handled one? zelk live resolve abcdef12\n"
                                      "  ↳ A merge cleared them all? zelk live resolve --all\n");
  // The count comes from the total when no alerts are listed, and the hint shows a placeholder
  // because there is no first id to quote.
  EXPECT_EQ(rendered(R"({"total":1})"), std::string(kTitle) + "  ⚠️ 1 impact on main\n\n"
                                                              "  💡 Handled one? zelk live resolve <id>\n"
                                                              "  ↳ A merge cleared them all? zelk live resolve --all\n");
  // Each ñ takes two bytes in UTF-8, so a cut after eight bytes would leave only four of them.
  EXPECT_EQ(impacts::short_id("ñññññññññ"), "ññññññññ");
}

struct FakeCloud {
  Json document = Json::parse(R"({"alerts":[{"id":"abc111"},{"id":"abc222"},{"id":"ABD333"},{"id":7}]})");
  std::vector<std::string> resolved;
  bool fetched = false;
  // Both callbacks capture `this`, so the fake must outlive the `Cloud` it returns.
  impacts::Cloud cloud() {
    return {[this]() -> zelk::Result<Json> {
              fetched = true;
              return document;
            },
            [this](const std::string& id) -> zelk::Result<Json> {
              // The id is recorded before the refusal, so `resolved` lists attempts and not
              // successes.
              resolved.push_back(id);
              if (id == "abc222") return zelk::fail("no impact `abc222` addressed to you — nothing was changed");
              return Json::object();
            }};
  }
};

std::string resolved_text(FakeCloud& f, impacts::ResolveAsk ask) {
  std::ostringstream out;
  impacts::resolve(f.cloud(), ask, out, false);
  return out.str();
}

TEST(ImpactsResolve, PrefixesPickOneAlertOrSayWhyNot) {
  FakeCloud f;
  EXPECT_EQ(resolved_text(f, {std::string("abc"), true, false}), "  ✗ Pass an id or --all, not both.\n");
  EXPECT_FALSE(f.fetched) << "the check comes before any call";
  // Matching ignores case, so "ab" also finds ABD333, and the ids print in their own spelling.
  EXPECT_EQ(resolved_text(f, {std::string("ab"), false, true}),
            "{\n  \"error\": \"ambiguous\",\n  \"matches\": [\n    \"abc111\",\n    \"abc222\",\n    \"ABD333\"\n  ]\n}\n");
  EXPECT_EQ(resolved_text(f, {std::string(" abd "), false, false}),
            "  ✓ 1 impact marked handled. It will not be counted again.\n");
  // One entry proves that the ambiguous query before it resolved nothing.
  EXPECT_EQ(f.resolved, (std::vector<std::string>{"ABD333"}));
  EXPECT_EQ(resolved_text(f, {std::string("zz"), false, false}), "  ✗ No impact `zz`. Outstanding: abc111, abc222, ABD333\n");
  EXPECT_EQ(resolved_text(f, {std::string("  "), false, false}),
            "  ✗ Which one? zelk live impacts lists them, each with a short id.\n");
}

TEST(ImpactsResolve, AllTriesEveryTargetAndListsFailures) {
  FakeCloud f;
  EXPECT_EQ(resolved_text(f, {std::nullopt, true, false}),
            "  ✓ 2 impacts marked handled. It will not be counted again.\n"
            "  ✗ abc222 — no impact `abc222` addressed to you — nothing was changed\n");
  // ABD333 is still tried after abc222 fails; the numeric id 7 is never a target.
  EXPECT_EQ(f.resolved, (std::vector<std::string>{"abc111", "abc222", "ABD333"}));

  FakeCloud empty;
  empty.document = Json::parse(R"({"alerts":[]})");
  EXPECT_EQ(resolved_text(empty, {std::nullopt, true, true}),
            "{\n  \"resolved\": [],\n  \"note\": \"nothing was outstanding\"\n}\n");
  EXPECT_TRUE(empty.resolved.empty());
  EXPECT_EQ(resolved_text(empty, {std::string("x"), false, false}),
            "  ✗ No impact `x` — nothing is outstanding on this repo.\n");
}

}  // namespace
