/*
 * Checks the JSON forms of BlockKind and BlockPayload, two tagged types whose tag names partly
 * differ. Values are written, read back and compared, then hand-written texts probe what the
 * readers tolerate and what they refuse. Objects may carry unknown members and give the tag in any
 * position, and an array form takes the tag as its first element. Refusals are matched on the
 * start of the message, because errors from text input can end with a position.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk_blocks/kind.hpp"

namespace zelk_blocks {
namespace {

zelk::Result<BlockKind> kind_from(std::string_view text) {
  auto node = zelk::json::parse_node(text);
  EXPECT_TRUE(node) << text;
  return read_block_kind(*node);
}

TEST(BlockKind, EveryKindRoundTripsAsAOneMemberObject) {
  // Casting each index to a kind works only while the enum values run from 0 to count - 1 without
  // gaps.
  for (std::size_t i = 0; i < BlockKind::count; ++i) {
    BlockKind kind(static_cast<BlockKind::Value>(i));
    zelk::Json j = to_json(kind);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j["kind"], std::string(kind.serde_name()));
    auto back = block_kind_from_json(j);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, kind);
    EXPECT_EQ(BlockKind::from_serde_name(kind.serde_name()), kind);
  }
  EXPECT_EQ(zelk::json::dump(to_json(BlockKind::SentinelEvent)), R"({"kind":"sentinel_event"})");
  EXPECT_EQ(BlockKind(BlockKind::ImpactAlert).variant_name(), "ImpactAlert");
}

TEST(BlockKind, FromSerdeNameIsExact) {
  EXPECT_EQ(BlockKind::from_serde_name("zone_event"), BlockKind::ZoneEvent);
  // Near misses must fail: a prefix, another case, a trailing space, the variant name and the
  // empty string. Nothing is trimmed or folded before the lookup.
  for (const char* name : {"zone", "Zone_event", "zone_event ", "ZoneEvent", "sentinel", "impact", "build", ""})
    EXPECT_FALSE(BlockKind::from_serde_name(name)) << name;
}

TEST(BlockKind, ReadingForms) {
  // Unknown members are skipped even when repeated, as x is here; a repeated kind is refused
  // below.
  auto extra = kind_from(R"({"x": [1, 2], "kind": "message", "x": null})");
  ASSERT_TRUE(extra) << extra.error().message;
  EXPECT_EQ(*extra, BlockKind::Message);
  auto array = kind_from(R"(["command"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, BlockKind::Command);

  struct Case {
    const char* text;
    const char* message_start;
  };
  // In the array form the reported length leaves out the tag: ["command", 1] has two elements but
  // gives "invalid length 1". An empty array and an empty object both count as a missing kind.
  const Case refused[] = {
      {R"("command")", "invalid type: string \"command\", expected internally tagged enum BlockKind"},
      {R"(["command", 1])", "invalid length 1, expected 0 elements in sequence"},
      {"[]", "missing field `kind`"},
      {"{}", "missing field `kind`"},
      {R"({"kind": "command", "kind": "message"})", "duplicate field `kind`"},
      {R"({"kind": 3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"kind": "sentinel"})",
       "unknown variant `sentinel`, expected one of `command`, `proposal`, `message`, `sentinel_event`, "
       "`external_mirror`, `impact_alert`, `zone_event`, `build_event`, `skill`, `branch`"},
  };
  for (const Case& c : refused) {
    auto r = kind_from(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << c.text << " -> " << r.error().message;
  }
  // Text input reports where; a parsed value cannot.
  EXPECT_NE(kind_from("{}").error().message.find(" at line 1 column "), std::string::npos);
  // Comparing the whole message, not just its start, shows that no position is appended for a
  // parsed value.
  EXPECT_EQ(block_kind_from_json(zelk::Json::object()).error().message, "missing field `kind`");
}

TEST(BlockPayload, EveryVariantWritesTypeFirstAndReadsBack) {
  // Members are deliberately out of alphabetical order (z before a, y before b), so a writer that
  // sorted keys would fail the last check of this test.
  zelk::Json tree = zelk::Json::parse(R"({"z": 1, "a": [true, null, {"y": "x", "b": 2}]})");
  const BlockPayload payloads[] = {
      CommandPayload{"zelk save \"wip\"", "bash", "/repo"},
      ProposalPayload{"rm -rf build", {"make clean", "git clean -fdx"}},
      MessagePayload{"hi", {"did:zelk:user/ana"}},
      SentinelPayload{"intent", tree},
      ExternalMirrorPayload{"jira", "ZK-1", tree},
      ImpactPayload{"src/a.rs::f", "modified"},
      ZonePayload{"payments", "enter"},
      BuildPayload{"b-9", "passed"},
      SkillPayload{"review", zelk::Json::array({1, "two"})},
      BranchPayload{"spike"},
  };
  // Runs parallel to payloads, so a new variant needs an entry at the same index in both. Payload
  // tags are not the kind names: sentinel, impact, zone and build stand where BlockKind uses
  // sentinel_event, impact_alert, zone_event and build_event.
  const char* tags[] = {"command", "proposal", "message", "sentinel", "external_mirror",
                        "impact",  "zone",     "build",   "skill",    "branch"};
  for (std::size_t i = 0; i < std::size(payloads); ++i) {
    zelk::Json j = to_json(payloads[i]);
    EXPECT_EQ(j.begin().key(), "type");
    EXPECT_EQ(j["type"], tags[i]);
    // Pretty output goes into the parser here and compact output below, so both layouts are read.
    auto back = parse_block_payload(zelk::json::dump_pretty(j));
    ASSERT_TRUE(back) << tags[i] << ": " << back.error().message;
    EXPECT_EQ(*back, payloads[i]) << tags[i];
  }
  // JSON trees come back in their own member order.
  auto sentinel = std::get<SentinelPayload>(*parse_block_payload(zelk::json::dump(to_json(payloads[3]))));
  EXPECT_EQ(zelk::json::dump(sentinel.body), R"({"z":1,"a":[true,null,{"y":"x","b":2}]})");
}

TEST(BlockPayload, LenientAndStrictReading) {
  struct Ok {
    const char* text;
    const char* rewritten;
  };
  // Each text is read and rewritten in one fixed form. A missing shell becomes null, the tag moves
  // to the front even when it came last, and unknown members are dropped. A sentinel body given as
  // null is a value and is kept, whereas leaving body out is refused below. In the array form the
  // fields follow the tag by position.
  const Ok accepted[] = {
      {R"({"type": "command", "command": "ls", "cwd": "/"})", R"({"type":"command","command":"ls","shell":null,"cwd":"/"})"},
      {R"({"command": "ls", "shell": null, "cwd": "/", "type": "command"})",
       R"({"type":"command","command":"ls","shell":null,"cwd":"/"})"},
      {R"({"type": "message", "body": "b", "mentions": [], "extra": {"deep": [1]}})",
       R"({"type":"message","body":"b","mentions":[]})"},
      {R"({"type": "sentinel", "event_type": "e", "body": null})", R"({"type":"sentinel","event_type":"e","body":null})"},
      {R"({"type": "sentinel", "event_type": "e", "body": {"f": 1.5}})",
       R"({"type":"sentinel","event_type":"e","body":{"f":1.5}})"},
      {R"(["impact", "f", "added"])", R"({"type":"impact","function_id":"f","change_kind":"added"})"},
      {R"(["branch", "r"])", R"({"type":"branch","reason":"r"})"},
  };
  for (const Ok& c : accepted) {
    auto p = parse_block_payload(c.text);
    ASSERT_TRUE(p) << c.text << " -> " << p.error().message;
    EXPECT_EQ(zelk::json::dump(to_json(*p)), c.rewritten);
  }

  // Lists the payload tags in the order the unknown-variant message prints them, so adding or
  // reordering a variant changes this text too.
  constexpr const char* kTags =
      "expected one of `command`, `proposal`, `message`, `sentinel`, `external_mirror`, `impact`, `zone`, `build`, "
      "`skill`, `branch`";
  struct Bad {
    const char* text;
    // A std::string, unlike the other tables' const char*, because some entries are joined with
    // kTags at run time.
    std::string message_start;
  };
  // With several fields absent the first one is named: {"type": "command"} reports command, not
  // cwd. Array lengths leave out the tag, so ["impact", "f"] gives length 1 against 2 fields. Too
  // few and too many elements are worded differently, as the two branch arrays show. A null list
  // of alternatives is not taken as an empty one.
  const Bad refused[] = {
      {R"({"type": "command", "command": "ls"})", "missing field `cwd`"},
      {R"({"type": "command"})", "missing field `command`"},
      {R"({"type": "message", "body": "b"})", "missing field `mentions`"},
      {R"({"type": "sentinel", "event_type": "e"})", "missing field `body`"},
      {R"({"type": "sentinel_event", "event_type": "e", "body": 1})",
       std::string("unknown variant `sentinel_event`, ") + kTags},
      {R"({"type": "Command"})", std::string("unknown variant `Command`, ") + kTags},
      {R"({"type": "command", "type": "command", "command": "a", "cwd": "b"})", "duplicate field `type`"},
      {R"({"type": "command", "command": "a", "cwd": "b", "cwd": "c"})", "duplicate field `cwd`"},
      {R"({"command": "a"})", "missing field `type`"},
      {R"({"type": 1})", "invalid type: integer `1`, expected variant identifier"},
      {R"("command")", "invalid type: string \"command\", expected internally tagged enum BlockPayload"},
      {"[]", "missing field `type`"},
      {R"(["impact", "f"])", "invalid length 1, expected struct variant BlockPayload::Impact with 2 elements"},
      {R"(["branch"])", "invalid length 0, expected struct variant BlockPayload::Branch with 1 element"},
      {R"(["branch", "a", "b"])", "invalid length 2, expected 1 elements in sequence"},
      {R"({"type": "command", "command": 5, "cwd": "/"})", "invalid type: integer `5`, expected a string"},
      {R"({"type": "proposal", "proposed_command": "x", "alternatives": null})", "invalid type: null"},
      {R"({"type": "message", "body": "b", "mentions": [3]})", "invalid type: integer `3`"},
  };
  for (const Bad& c : refused) {
    auto p = parse_block_payload(c.text);
    ASSERT_FALSE(p) << c.text;
    EXPECT_TRUE(p.error().message.starts_with(c.message_start)) << c.text << " -> " << p.error().message;
  }
}

}  // namespace
}  // namespace zelk_blocks
