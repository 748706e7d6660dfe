/*
 * Checks the JSON forms of the records a block is built from: anchors, declared impacts, network
 * methods and policy decisions. Text is parsed to a node, passed to the reader under test, and the
 * value is compared directly or through its written form. Together the cases fix the member order
 * on output, which absent or null members are tolerated, and how the errors for refused input
 * begin.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk_blocks/records.hpp"

namespace zelk_blocks::block {
namespace {

// The reader is passed in as a function, and the return type follows from it, so one helper serves
// readers with different result types.
template <class F>
auto read_text(std::string_view text, F read) {
  auto node = zelk::json::parse_node(text);
  EXPECT_TRUE(node) << text;
  return read(*node);
}

TEST(AnchorRef, WrittenFormsAndReadingOrder) {
  auto id = BlockId::parse("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
  struct Case {
    AnchorRef anchor;
    const char* json;
  };
  // The anchors share the kind and id members, but id changes shape: a string, an object for pr,
  // and no member at all for none.
  const Case cases[] = {
      {AnchorRef{AnchorRef::Function{"src/a.rs::f"}}, R"({"kind":"function","id":"src/a.rs::f"})"},
      {AnchorRef{AnchorRef::File{"src/a.rs"}}, R"({"kind":"file","id":"src/a.rs"})"},
      {AnchorRef{AnchorRef::Pr{{"github", "org/repo", 42}}},
       R"({"kind":"pr","id":{"provider":"github","path":"org/repo","number":42}})"},
      {AnchorRef{AnchorRef::Zone{"payments"}}, R"({"kind":"zone","id":"payments"})"},
      {AnchorRef{AnchorRef::Build{"b-1"}}, R"({"kind":"build","id":"b-1"})"},
      {AnchorRef{AnchorRef::Block{*id}}, R"({"kind":"block","id":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"})"},
      {AnchorRef{AnchorRef::None{}}, R"({"kind":"none"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zelk::json::dump(to_json(c.anchor)), c.json);
    auto back = read_text(c.json, read_anchor_ref);
    ASSERT_TRUE(back) << c.json << ": " << back.error().message;
    EXPECT_EQ(*back, c.anchor);
  }
  EXPECT_EQ(ProviderRef({"github", "org/repo", 42}).display(), "github/org/repo#42");

  // The id may come before the kind that decides how to read it, so the reader cannot depend on
  // member order.
  for (const char* same : {R"({"id": "src/a.rs", "kind": "file"})", R"({"kind": "file", "extra": 1, "id": "src/a.rs"})",
                           R"(["file", "src/a.rs"])"}) {
    auto a = read_text(same, read_anchor_ref);
    ASSERT_TRUE(a) << same << ": " << a.error().message;
    EXPECT_EQ(*a, (AnchorRef{AnchorRef::File{"src/a.rs"}}));
  }
  // A none anchor tolerates an id of null, though it is written without one; a string id is
  // refused below. The result equals a default AnchorRef, so the default must stay none.
  for (const char* none : {R"({"kind": "none", "id": null})", R"(["none", null])"}) {
    auto a = read_text(none, read_anchor_ref);
    ASSERT_TRUE(a) << none;
    EXPECT_EQ(*a, AnchorRef{});
  }
}

TEST(AnchorRef, RefusedForms) {
  struct Case {
    const char* text;
    const char* message_start;
  };
  // Here the reported array length includes the tag, so ["file"] gives length 1, unlike the tagged
  // enums in the kind tests. The pull request number is an unsigned 32-bit value: 4294967296 is
  // one too large, and -1 is refused rather than wrapped.
  const Case cases[] = {
      {R"({"kind": "none", "id": "x"})", "invalid type: string \"x\""},
      {R"({"kind": "file"})", "missing field `id`"},
      {R"({"id": "x"})", "missing field `kind`"},
      {R"({"kind": "File", "id": "x"})", "unknown variant `File`, expected one of `function`, `file`, `pr`, `zone`, "
                                         "`build`, `block`, `none`"},
      {R"({"kind": "file", "kind": "file", "id": "x"})", "duplicate field `kind`"},
      {R"({"kind": "file", "id": "x", "id": "y"})", "duplicate field `id`"},
      {R"({"kind": "block", "id": 7})", "invalid type: integer `7`, expected a formatted UUID string"},
      {R"("file")", "invalid type: string \"file\", expected adjacently tagged enum AnchorRef"},
      {R"(["file"])", "invalid length 1, expected adjacently tagged enum AnchorRef"},
      {R"({"kind": "pr", "id": {"provider": "g", "path": "p", "number": 4294967296}})", "invalid value: integer"},
      {R"({"kind": "pr", "id": {"provider": "g", "path": "p", "number": -1}})", "invalid value: integer `-1`"},
      {R"({"kind": "pr", "id": "g/p#1"})", "invalid type: string \"g/p#1\", expected struct ProviderRef"},
      {R"({"kind": "pr", "id": ["g", "p"]})", "invalid length 2, expected struct ProviderRef with 3 elements"},
  };
  for (const Case& c : cases) {
    auto r = read_text(c.text, read_anchor_ref);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << c.text << " -> " << r.error().message;
  }
  // 4294967295 is the largest number accepted, one below the refused case above. The members are
  // also shuffled, so they are matched by name.
  auto max = read_text(R"({"kind": "pr", "id": {"number": 4294967295, "path": "p", "provider": "g"}})", read_anchor_ref);
  ASSERT_TRUE(max);
  EXPECT_EQ(std::get<AnchorRef::Pr>(max->value).pr.number, 4294967295u);
}

TEST(DeclaredImpacts, AllSevenListsAlwaysWritten) {
  DeclaredImpacts none;
  EXPECT_TRUE(none.empty());
  // Empty lists are written as [] rather than left out, which matters because the reader requires
  // them.
  EXPECT_EQ(zelk::json::dump(to_json(none)),
            R"({"writes_paths":[],"reads_paths":[],"network":[],"touches_zones":[],"installs_packages":[],)"
            R"("mutates_secrets":[],"deploys":[]})");

  // Members come back in the fixed order whatever order they arrived in, but elements within a
  // list keep theirs: writes_paths stays b, a. The lower-case method get also survives unchanged
  // as a custom method.
  auto shuffled = read_text(
      R"({"deploys": ["prod"], "network": [{"purpose": "fetch", "method": "get", "host": "api.example"}],
          "writes_paths": ["b", "a"], "reads_paths": [], "touches_zones": [], "installs_packages": [],
          "mutates_secrets": []})",
      read_declared_impacts);
  ASSERT_TRUE(shuffled) << shuffled.error().message;
  EXPECT_FALSE(shuffled->empty());
  EXPECT_EQ(zelk::json::dump(to_json(*shuffled)),
            R"({"writes_paths":["b","a"],"reads_paths":[],"network":[{"host":"api.example","method":"get",)"
            R"("purpose":"fetch"}],"touches_zones":[],"installs_packages":[],"mutates_secrets":[],"deploys":["prod"]})");

  // A missing list is an error, not an empty list, so a declaration cannot silently omit deploys.
  auto missing = read_text(
      R"({"writes_paths": [], "reads_paths": [], "network": [], "touches_zones": [], "installs_packages": [],
          "mutates_secrets": []})",
      read_declared_impacts);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("missing field `deploys`")) << missing.error().message;
  // The array form is by position and must be complete: two elements against seven are refused by
  // length, before any field is named.
  auto short_array = read_text("[[], []]", read_declared_impacts);
  ASSERT_FALSE(short_array);
  EXPECT_TRUE(short_array.error().message.starts_with("invalid length 2, expected struct DeclaredImpacts with 7 elements"));
}

TEST(NetworkMethod, NamedOtherAndRefused) {
  struct Case {
    const char* text;
    NetworkMethod expected;
    const char* written;
  };
  // Known names match by exact case, so "get" and "" become custom methods holding the text as
  // given. A known name may also arrive as an object with a null value, but is written back as a
  // plain string.
  const Case cases[] = {
      {R"("GET")", NetworkMethod::named(NetworkMethod::Kind::Get), R"("GET")"},
      {R"("OPTIONS")", NetworkMethod::named(NetworkMethod::Kind::Options), R"("OPTIONS")"},
      {R"({"DELETE": null})", NetworkMethod::named(NetworkMethod::Kind::Delete), R"("DELETE")"},
      {R"("get")", NetworkMethod::custom("get"), R"("get")"},
      {R"("")", NetworkMethod::custom(""), R"("")"},
      {R"("PROPFIND")", NetworkMethod::custom("PROPFIND"), R"("PROPFIND")"},
  };
  for (const Case& c : cases) {
    auto m = read_text(c.text, read_network_method);
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(*m, c.expected) << c.text;
    EXPECT_EQ(zelk::json::dump(to_json(*m)), c.written);
  }
  EXPECT_NE(NetworkMethod::custom("get"), NetworkMethod::named(NetworkMethod::Kind::Get));
  // An Other holding a known name is written as that name and reads back named.
  auto other_get = read_text(zelk::json::dump(to_json(NetworkMethod::custom("GET"))), read_network_method);
  // Custom methods therefore do not all survive a round trip: custom("GET") comes back as the
  // named Get, which code comparing stored and fresh values must allow for.
  EXPECT_EQ(*other_get, NetworkMethod::named(NetworkMethod::Kind::Get));

  // The object form does not extend to custom names: {"get": null} fails although "get" alone is
  // accepted.
  for (const char* bad : {"5", "null", R"({"get": null})", "[]"}) {
    auto r = read_text(bad, read_network_method);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().message.starts_with("data did not match any variant of untagged enum NetworkMethod"))
        << r.error().message;
  }
}

TEST(PolicyDecision, RoundTripDefaultsAndGrades) {
  auto d = read_text(
      R"({"verdict": "gate", "rules_fired": ["r1", "r2"], "reason": "needs review",
          "decided_by": "did:zelk:policy-engine/v1", "decided_at": [2025, 61, 10, 20, 30, 0, 0, 0, 0]})",
      read_policy_decision);
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->verdict, CapabilityGrade::Gate);
  // The input has no gate_reviewer, which reads as no value; the writer still emits the member, as
  // null.
  EXPECT_FALSE(d->gate_reviewer);
  EXPECT_EQ(zelk::json::dump(to_json(*d)),
            R"({"verdict":"gate","rules_fired":["r1","r2"],"reason":"needs review",)"
            R"("decided_by":"did:zelk:policy-engine/v1","decided_at":[2025,61,10,20,30,0,0,0,0],"gate_reviewer":null})");

  // Grades compare by strictness, Auto below Gate below Deny, so reordering the enumerators would
  // change the result of comparisons.
  EXPECT_LT(CapabilityGrade::Auto, CapabilityGrade::Gate);
  EXPECT_LT(CapabilityGrade::Gate, CapabilityGrade::Deny);
  EXPECT_EQ(grade_diagnostic_name(CapabilityGrade::Gate), "Gate");
  EXPECT_EQ(*read_text(R"({"deny": null})", read_capability_grade), CapabilityGrade::Deny);
  // The diagnostic name "Gate" is not the JSON name "gate", and the reader refuses it.
  auto bad = read_text(R"("Gate")", read_capability_grade);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("unknown variant `Gate`, expected one of `auto`, `gate`, `deny`"))
      << bad.error().message;
  // All six fields count in the array form, including the gate_reviewer that an object may leave
  // out.
  auto short_array = read_text(R"(["auto", [], "r", "x"])", read_policy_decision);
  ASSERT_FALSE(short_array);
  EXPECT_TRUE(short_array.error().message.starts_with("invalid length 4, expected struct PolicyDecision with 6 elements"));
}

}  // namespace
}  // namespace zelk_blocks::block
