/*
 * Checks the JSON form of a block envelope: its exact text, reading it back, the lenient and array
 * forms, the refusals with their messages, and the wording of BlockError. Many cases take the tree
 * of sample_block(), change it through edited() and give the resulting text to parse_block, so
 * that a case differs from a valid block by its edit alone. The two text literals pin member order
 * and layout as well as values, so they have to change together with sample_block().
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "sample_block.hpp"
#include "zelk/json.hpp"
#include "zelk_blocks/block.hpp"

namespace zelk_blocks::block {
namespace {

using testing::sample_block;

// Compared byte for byte, so the indentation, the member order and the written-out nulls and empty
// lists are part of the expectation. Day 61 of 2025 is 31 + 28 + 2, the 2nd of March, which with
// 10:20:30 matches the second given in ts_unix.
constexpr const char* kSamplePretty = R"({
  "id": "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",
  "schema_version": {
    "major": 1,
    "minor": 0,
    "patch": 0
  },
  "kind": {
    "kind": "sentinel_event"
  },
  "parent_id": null,
  "prior_sibling_id": null,
  "supersedes_id": null,
  "anchor": {
    "kind": "none"
  },
  "intent": {
    "summary": "add retries",
    "detail": "add retries to the fetch loop",
    "parent_intent": null
  },
  "declared_impacts": {
    "writes_paths": [
      "src/fetch.rs"
    ],
    "reads_paths": [],
    "network": [],
    "touches_zones": [],
    "installs_packages": [],
    "mutates_secrets": [],
    "deploys": []
  },
  "actual_impacts": null,
  "payload": {
    "type": "sentinel",
    "event_type": "intent",
    "body": {
      "agent_id": "claude",
      "intent": "add retries to the fetch loop",
      "ts_unix": 1740910830
    }
  },
  "state": "completed",
  "policy": null,
  "provenance": {
    "actor": "did:zelk:agent/claude",
    "on_behalf_of": null,
    "origin_host": "devbox",
    "signature": null
  },
  "attestations": {
    "items": []
  },
  "created_at": [
    2025,
    61,
    10,
    20,
    30,
    500000000,
    0,
    0,
    0
  ],
  "updated_at": [
    2025,
    61,
    10,
    20,
    30,
    500000000,
    0,
    0,
    0
  ]
})";

// The same members without whitespace. Adjacent literals are joined by the compiler, so where the
// pieces break has no meaning. The text must begin with a brace directly followed by "id", because
// the duplicate-field check splices at index 1.
constexpr const char* kSampleCompact =
    R"({"id":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","schema_version":{"major":1,"minor":0,"patch":0},)"
    R"("kind":{"kind":"sentinel_event"},"parent_id":null,"prior_sibling_id":null,"supersedes_id":null,)"
    R"("anchor":{"kind":"none"},"intent":{"summary":"add retries","detail":"add retries to the fetch loop",)"
    R"("parent_intent":null},"declared_impacts":{"writes_paths":["src/fetch.rs"],"reads_paths":[],"network":[],)"
    R"("touches_zones":[],"installs_packages":[],"mutates_secrets":[],"deploys":[]},"actual_impacts":null,)"
    R"("payload":{"type":"sentinel","event_type":"intent","body":{"agent_id":"claude",)"
    R"("intent":"add retries to the fetch loop","ts_unix":1740910830}},"state":"completed","policy":null,)"
    R"("provenance":{"actor":"did:zelk:agent/claude","on_behalf_of":null,"origin_host":"devbox","signature":null},)"
    R"("attestations":{"items":[]},"created_at":[2025,61,10,20,30,500000000,0,0,0],)"
    R"("updated_at":[2025,61,10,20,30,500000000,0,0,0]})";

// The sample's text with one edit applied to its value tree.
std::string edited(const std::function<void(zelk::Json&)>& edit) {
  // Builds a fresh tree on each call, so edits never add up between cases.
  zelk::Json j = to_json(sample_block());
  edit(j);
  // Renders the tree itself rather than going through Block, since an edit may leave something
  // that is no longer a block, even the bare number 5.
  return zelk::json::dump_pretty(j);
}

TEST(BlockEnvelope, ThreeRenderingsOfOneForm) {
  Block b = sample_block();
  EXPECT_EQ(to_json_pretty(b), kSamplePretty);
  EXPECT_EQ(to_json_compact(b), kSampleCompact);
  zelk::Json tree = to_json(b);
  // Dumping the tree must match the direct compact writer, which ties the tree's member order to
  // the written order.
  EXPECT_EQ(zelk::json::dump(tree), kSampleCompact);

  // Layout must not matter to the reader: both texts have to give back an equal block.
  for (const std::string& text : {std::string(kSamplePretty), std::string(kSampleCompact)}) {
    auto back = parse_block(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, b);
  }
  // Reads the tree directly, with no text in between, and must reach the same result as
  // parse_block.
  auto from_tree = block_from_json(tree);
  ASSERT_TRUE(from_tree) << from_tree.error().message;
  EXPECT_EQ(*from_tree, b);
}

TEST(BlockEnvelope, ExtensionsWrittenLastAndSorted) {
  Block b = sample_block();
  // An empty extension map leaves the member out entirely, which is why the sample literals have
  // none.
  EXPECT_FALSE(to_json(b).contains("extensions"));
  // Added with "msg.channel" first, so that the sorted output below differs from the order of
  // insertion.
  b.extensions["msg.channel"] = "general";
  b.extensions["msg.broadcast"] = true;
  zelk::Json j = to_json(b);
  // Stepping back from end() gives the last member in the order in which the tree is written.
  EXPECT_EQ((--j.end()).key(), "extensions");
  EXPECT_EQ(zelk::json::dump(j["extensions"]), R"({"msg.broadcast":true,"msg.channel":"general"})");
  auto back = parse_block(to_json_pretty(b));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, b);
}

TEST(BlockEnvelope, LenientReadingOfOptionalMembersAndDefaults) {
  // Nulls left out read as the same block; the rewrite restores them.
  std::string sparse = edited([](zelk::Json& j) {
    // "attestations" may be left out and then reads as an empty list, but an explicit null for it
    // is refused, as RefusedEnvelopes shows.
    for (const char* k : {"parent_id", "prior_sibling_id", "supersedes_id", "actual_impacts", "policy", "attestations"})
      j.erase(k);
    j["intent"].erase("parent_intent");
    j["provenance"].erase("signature");
    j["provenance"].erase("on_behalf_of");
    // An unknown member is ignored on reading and not carried along: the rewrite below equals the
    // plain sample text.
    j["unknown_top"] = {{"x", 1}};
  });
  auto b = parse_block(sparse);
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(*b, sample_block());
  EXPECT_EQ(to_json_pretty(*b), kSamplePretty);

  // The transparency-log member of attestations survives a rewrite.
  std::string with_rekor = edited([](zelk::Json& j) {
    j["attestations"]["items"].push_back({{"k", "v"}});
    j["attestations"]["rekor"] = {{"uuid", "24296fb"}, {"log_index", 7}, {"rekor_url", "https://rekor.example"}};
  });
  auto r = parse_block(with_rekor);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->attestations.items.size(), 1u);
  ASSERT_TRUE(r->attestations.rekor);
  EXPECT_EQ((*r->attestations.rekor)["log_index"], 7);
  // Comparing the whole text shows that the log entry keeps its members, their order and their
  // values through reading and writing.
  EXPECT_EQ(to_json_pretty(*r), with_rekor);

  // The array form of the envelope, with and without extensions.
  zelk::Json as_array = zelk::Json::array();
  const zelk::Json tree = to_json(sample_block());
  // Position stands for the name in the array form, so the values must be pushed in written order.
  // The sample has 17 members because its extensions are empty.
  for (const auto& v : tree) as_array.push_back(v);
  auto arr = block_from_json(as_array);
  ASSERT_TRUE(arr) << arr.error().message;
  EXPECT_EQ(*arr, sample_block());
  // The 18th position holds the extensions, the one element that the array form read above did
  // without.
  as_array.push_back({{"save.modified_files", {"a"}}});
  auto arr18 = block_from_json(as_array);
  ASSERT_TRUE(arr18) << arr18.error().message;
  EXPECT_EQ(arr18->extensions.size(), 1u);
}

// A state is read from its exact lower-case name, or from an object with that name as its key and
// null as its value. Diagnostic names such as "RolledBack" are for output and are refused as input
// in the next test.
TEST(BlockEnvelope, StatesByExactName) {
  auto rolled = parse_block(edited([](zelk::Json& j) { j["state"] = "rolled_back"; }));
  ASSERT_TRUE(rolled);
  EXPECT_EQ(rolled->state, BlockState::RolledBack);
  EXPECT_EQ(state_diagnostic_name(rolled->state), "RolledBack");
  auto object_form = parse_block(edited([](zelk::Json& j) { j["state"] = {{"failed", nullptr}}; }));
  ASSERT_TRUE(object_form);
  EXPECT_EQ(object_form->state, BlockState::Failed);
}

TEST(BlockEnvelope, RefusedEnvelopes) {
  // The full list of names is compared in one case; the case in capitals checks just the start of
  // its message.
  const std::string states =
      "unknown variant `Completed`, expected one of `proposed`, `gated`, `denied`, `running`, `suspended`, "
      "`resumed`, `completed`, `failed`, `rolled_back`, `superseded`";
  struct Case {
    const char* name;
    std::function<void(zelk::Json&)> edit;
    // Only the beginning is compared, because parse errors go on with a position in the text.
    std::string message_start;
  };
  // Each edit breaks one thing, so the expected message can be tied to it. The patch value 65536
  // is one above 65535, the largest 16-bit number, and so tests the edge of the range.
  const Case cases[] = {
      {"attestations null", [](auto& j) { j["attestations"] = nullptr; }, "invalid type: null, expected struct Attestations"},
      {"attestations without items", [](auto& j) { j["attestations"] = zelk::Json::object(); }, "missing field `items`"},
      {"extensions null", [](auto& j) { j["extensions"] = nullptr; }, "invalid type: null, expected a map"},
      {"state as diagnostic name", [](auto& j) { j["state"] = "Completed"; }, states},
      {"state in capitals", [](auto& j) { j["state"] = "COMPLETED"; }, "unknown variant `COMPLETED`"},
      {"created_at as text", [](auto& j) { j["created_at"] = "2025-03-02T10:20:30Z"; }, "invalid type: string"},
      {"patch above u16", [](auto& j) { j["schema_version"]["patch"] = 65536; }, "invalid value: integer `65536`, expected u16"},
      {"minor missing", [](auto& j) { j["schema_version"].erase("minor"); }, "missing field `minor`"},
      {"kind as bare string", [](auto& j) { j["kind"] = "command"; }, "invalid type: string \"command\", expected internally tagged enum BlockKind"},
      {"kind missing", [](auto& j) { j.erase("kind"); }, "missing field `kind`"},
      {"payload missing", [](auto& j) { j.erase("payload"); }, "missing field `payload`"},
      {"provenance missing", [](auto& j) { j.erase("provenance"); }, "missing field `provenance`"},
      {"actor missing", [](auto& j) { j["provenance"].erase("actor"); }, "missing field `actor`"},
      {"signature incomplete", [](auto& j) { j["provenance"]["signature"] = {{"algo", "ed25519"}}; }, "missing field `key_id`"},
      {"id not a uuid", [](auto& j) { j["id"] = "abc"; }, "UUID parsing failed: "},
      {"parent_intent not a uuid", [](auto& j) { j["intent"]["parent_intent"] = "x"; }, "UUID parsing failed: "},
      {"not an object", [](auto& j) { j = 5; }, "invalid type: integer `5`, expected struct Block"},
  };
  for (const Case& c : cases) {
    auto r = parse_block(edited(c.edit));
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << c.name << " -> " << r.error().message;
    // These errors come from text, so they must also say where in it the reading failed.
    EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << c.name << " -> " << r.error().message;
  }

  // A JSON tree holds a key once, so the repeat has to be spliced into the text. Index 1 is just
  // after the opening brace, which puts a second "id" ahead of the first with the same value: even
  // an identical repeat is refused.
  std::string twice = kSampleCompact;
  twice.insert(1, R"("id":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",)");
  auto dup = parse_block(twice);
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().message.starts_with("duplicate field `id`")) << dup.error().message;

  // One element is far too short. The tree has no source text, so the message is compared in full
  // and carries no line. It names 18 elements, counting the extensions that may be left out.
  zelk::Json short_array = zelk::Json::array({"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"});
  auto arr = block_from_json(short_array);
  ASSERT_FALSE(arr);
  EXPECT_EQ(arr.error().message, "invalid length 1, expected struct Block with 18 elements");
}

TEST(BlockError, Messages) {
  // The parts of v2 are all different, so a swapped major, minor or patch would show in the
  // output.
  SchemaVersion v1{1, 0, 0}, v2{2, 1, 3};
  EXPECT_EQ(v2.debug(), "SchemaVersion { major: 2, minor: 1, patch: 3 }");
  struct Case {
    BlockError error;
    std::string message;
  };
  // Argument order matters in the two version errors: the mismatch takes the block's version
  // before the supported one, and the missing path takes the source before the target.
  const Case cases[] = {
      {BlockError::illegal_transition(BlockState::Completed, BlockState::RolledBack),
       "illegal state transition: Completed \u2192 RolledBack"},
      {BlockError::schema_mismatch(v2, v1),
       "schema version mismatch: block=SchemaVersion { major: 2, minor: 1, patch: 3 }, "
       "supported=SchemaVersion { major: 1, minor: 0, patch: 0 }"},
      {BlockError::policy_missing(), "policy decision missing for kind that requires one"},
      {BlockError::no_migration_path(v1, v2),
       "no migration path from SchemaVersion { major: 1, minor: 0, patch: 0 } to "
       "SchemaVersion { major: 2, minor: 1, patch: 3 }"},
      {BlockError::json(zelk::Error{"missing field `id`", {}}), "json: missing field `id`"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

}  // namespace
}  // namespace zelk_blocks::block
