/*
 * Pins down the text form of a checkpoint record and the time order of records. Literal texts go
 * through parse_checkpoint, and records go out through to_pretty_text, so reader and writer are
 * checked against fixed strings as well as against each other. Refused texts are matched on part
 * of their error message. The last test needs no text: it checks the time scale that both sort
 * functions have to agree with.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "code/checkpoint/checkpoint.hpp"
#include "code/checkpoint/tests/test_repo.hpp"

namespace zelk::checkpoint {
namespace {

using testing::ids_of;
using testing::make_checkpoint;
using testing::make_node;

// The input leaves out every optional member and carries an unknown one, `extra`. Reading accepts
// both; writing then names each optional member and drops `extra`.
TEST(CkptRecord, MinimalTextReadsWithDefaultsAndWritesAllKeys) {
  const std::string note =
      R"({"id":"a1","agent_id":"cli","intent":"fix","ast_nodes":[],"timestamp":5,"extra":{"x":1}})";
  auto cp = parse_checkpoint(note);
  ASSERT_TRUE(cp) << cp.error().message;
  EXPECT_EQ(cp->id, "a1");
  EXPECT_TRUE(cp->ast_nodes.empty());
  EXPECT_TRUE(cp->file_oids.empty());
  EXPECT_FALSE(cp->intent_vector);
  EXPECT_FALSE(cp->intent_vector_model);
  EXPECT_FALSE(cp->env_fingerprint);
  EXPECT_FALSE(cp->scope);

  auto text = to_pretty_text(*cp);
  ASSERT_TRUE(text);
  // The comparison is byte for byte, so member order, the two-space indent and the lack of a final
  // newline all count. An absent optional is written as null, but file_oids is a plain map and is
  // written as {}.
  EXPECT_EQ(*text,
            "{\n"
            "  \"id\": \"a1\",\n"
            "  \"agent_id\": \"cli\",\n"
            "  \"intent\": \"fix\",\n"
            "  \"ast_nodes\": [],\n"
            "  \"timestamp\": 5,\n"
            "  \"intent_vector\": null,\n"
            "  \"intent_vector_model\": null,\n"
            "  \"env_fingerprint\": null,\n"
            "  \"file_oids\": {},\n"
            "  \"scope\": null\n"
            "}");
}

TEST(CkptRecord, FullRecordRoundTripsThroughText) {
  CheckpointData cp = make_checkpoint("6f1c2f1e-3b2a-4c1d-9e8f-0a1b2c3d4e5f", 1'700'000'000'123ULL,
                                      {make_node("node1_00000000000000aa", "load", "src/a.rs", 3, 9)});
  cp.ast_nodes[0].dependencies.push_back({"db::open", std::string("system://import")});
  cp.intent_vector = std::vector<float>{0.85f, -1.0f, 0.0f};
  cp.intent_vector_model = "text-embedding-3-small";
  cp.env_fingerprint = "env1_abc";
  cp.file_oids = {{"src/a.rs", "v3:" + std::string(40, 'a')}, {"b.py", "v3:" + std::string(40, 'b')}};
  cp.scope = Json::parse(R"({"repo":{"name":"r","remote":null},"agents":[1,2.5,"x"]})");

  auto text = to_pretty_text(cp);
  ASSERT_TRUE(text);
  // The vector holds floats: 0.85f has to come out as 0.85, not as the 0.8500000238418579 that
  // widening it to double would give.
  EXPECT_NE(text->find("\"intent_vector\": [\n    0.85,"), std::string::npos) << *text;
  auto back = parse_checkpoint(*text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, cp);

  // A copy is deep: changing it leaves the original alone.
  CheckpointData copy = cp;
  copy.ast_nodes[0].identifier = "other";
  (*copy.scope)["repo"]["name"] = "changed";
  EXPECT_EQ(cp.ast_nodes[0].identifier, "load");
  EXPECT_EQ((*cp.scope)["repo"]["name"], "r");
}

TEST(CkptRecord, BadTextsFailWithTheFirstProblem) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  // A repeated `id` is an error, not a case of the last one winning. A null `file_oids` is refused
  // too, unlike the four optional members that are read as null below.
  const Case cases[] = {
      {R"({"id":"a","agent_id":"b","intent":"c","timestamp":1})", "missing field `ast_nodes`"},
      {R"({"id":"a","agent_id":"b","intent":"c","ast_nodes":[]})", "missing field `timestamp`"},
      {R"({"id":"a","agent_id":"b","intent":"c","ast_nodes":[],"timestamp":-1})", "invalid"},
      {R"({"id":"a","agent_id":"b","intent":"c","ast_nodes":[],"timestamp":1.5})", "invalid type"},
      {R"({"id":"a","id":"b","agent_id":"b","intent":"c","ast_nodes":[],"timestamp":1})", "duplicate field `id`"},
      {R"({"id":"a","agent_id":"b","intent":"c","ast_nodes":[],"timestamp":1,"file_oids":null})", "invalid type: null"},
      {R"({"id":"a","agent_id":"b","intent":"c","ast_nodes":[],"timestamp":1,"file_oids":{"a":1}})", "invalid type"},
      {R"({"id":"a","agent_id":"b","intent":"c","ast_nodes":[{"kind":"x"}],"timestamp":1})", "missing field `node_id`"},
      {R"(["a","b"])", "invalid type"},
      {R"({"id":"a")", "line 1"},
  };
  for (const auto& c : cases) {
    auto cp = parse_checkpoint(c.text);
    ASSERT_FALSE(cp) << c.text;
    EXPECT_NE(cp.error().message.find(c.message_part), std::string::npos) << c.text << " -> " << cp.error().message;
  }
  // Optional values given as null read as absent.
  auto ok = parse_checkpoint(
      R"({"id":"a","agent_id":"b","intent":"c","ast_nodes":[],"timestamp":18446744073709551615,)"
      R"("intent_vector":null,"intent_vector_model":null,"env_fingerprint":null,"scope":null})");
  // This timestamp is 2^64 - 1, the largest the field can hold. Reading it by way of a double
  // would round it, so the exact comparison shows it stays an integer.
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->timestamp, 18446744073709551615ULL);
  EXPECT_FALSE(ok->scope);
}

// Values below 10^12 count as seconds and are multiplied by 1000; from 10^12 on they are taken as
// milliseconds already. The second and third checks sit on either side of that limit.
TEST(CkptRecord, NormalisedTimeOrdersSecondsAmongMilliseconds) {
  EXPECT_EQ(normalized_ms(1'700'000'000ULL), 1'700'000'000'000ULL);
  EXPECT_EQ(normalized_ms(999'999'999'999ULL), 999'999'999'999'000ULL);
  EXPECT_EQ(normalized_ms(1'000'000'000'000ULL), 1'000'000'000'000ULL);

  std::vector<CheckpointData> list = {
      make_checkpoint("before", 1'700'000'000'000ULL - 1), make_checkpoint("secs", 1'700'000'000ULL),
      make_checkpoint("after", 1'700'000'000'001ULL),      make_checkpoint("tie1", 1'700'000'000'000ULL),
  };
  auto newest = list;
  sort_newest_first(newest);
  // `secs` normalises to 1'700'000'000'000, the same instant as `tie1`, with `before` and `after`
  // one millisecond either side. Equal times keep their order in the list, so `secs` stays ahead
  // of `tie1`.
  EXPECT_EQ(ids_of(newest), (std::vector<std::string>{"after", "secs", "tie1", "before"}));
  auto oldest = list;
  sort_oldest_first(oldest);
  // The tie is again in list order, so oldest first is not simply newest first reversed.
  EXPECT_EQ(ids_of(oldest), (std::vector<std::string>{"before", "secs", "tie1", "after"}));
}

}  // namespace
}  // namespace zelk::checkpoint
