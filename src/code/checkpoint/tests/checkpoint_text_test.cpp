// The direct checkpoint text form against the straightforward one: the
// pretty writer over to_json, and the strict reader over a parsed tree.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "code/checkpoint/checkpoint.hpp"
#include "code/checkpoint/checkpoint_text.hpp"
#include "code/checkpoint/tests/test_repo.hpp"
#include "zelk/json.hpp"

namespace zelk::checkpoint {
namespace {

using testing::make_checkpoint;
using testing::make_node;

std::string straightforward_text(const CheckpointData& cp) { return json::dump_pretty(to_json(cp)); }

Result<CheckpointData> strict_read(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return checkpoint_from_node(*node);
}

// The text handed to the piecewise reader `piece` bytes at a time.
std::optional<CheckpointData> read_in_pieces(std::string_view text, std::size_t piece, std::size_t size_hint,
                                             const NodeFilter* keep = nullptr) {
  std::size_t at = 0;
  const text_form::Pieces more = [&](std::string& buf) {
    if (at >= text.size()) return false;
    const std::size_t n = std::min(piece, text.size() - at);
    buf.append(text.substr(at, n));
    at += n;
    return true;
  };
  return text_form::read_pretty_pieces(more, size_hint, keep);
}

// Piece sizes that cut the text everywhere, mid-mark too, and one that is the whole text.
constexpr std::size_t kPieceSizes[] = {3, 97, std::size_t{1} << 30};

CheckpointData rich_record() {
  CheckpointData cp = make_checkpoint("6f1c2f1e-3b2a-4c1d-9e8f-0a1b2c3d4e5f", 1'700'000'000'123ULL);
  cp.intent = "fix \"quoted\" path\\to\\file\n\ttabbed \x01\x1f \b\f\r é日本🙂";
  cp.agent_id = "Claude Code (CLI)";
  auto a = make_node("node1_00000000000000aa", "load", "src/a.rs", 3, 9);
  a.children = {"node1_1", "node1_2"};
  a.dependencies = {{"db::open", std::string("system://import")}, {"use std::io;", std::nullopt}};
  a.signature = "fn load(path: &str) -> Result<()>";
  a.doc_comment = "/// Loads.\n/// Twice.";
  a.derived_from = "node1_0";
  a.contains_secret = true;
  a.is_stub = true;
  a.top_level = false;
  a.confidence = 0.85f;
  auto b = make_node("node1_00000000000000bb", "def", "lib/ü.py", std::numeric_limits<std::uint32_t>::max(), 0);
  b.identifier.reset();
  b.file_path.reset();
  b.confidence = 1e-7f;
  auto c = make_node("node1_cc", "fn", "x.go");
  c.confidence = -0.0f;
  auto d = make_node("node1_dd", "fn", "bad\xff" "bytes.c");  // written as U+FFFD
  d.confidence = 3e38f;
  cp.ast_nodes = {a, b, c, d};
  cp.intent_vector = std::vector<float>{0.85f, -1.0f, 0.0f, 1e21f, 0.1f};
  cp.intent_vector_model = "text-embedding-3-small";
  cp.env_fingerprint = "env1_abc";
  cp.file_oids = {{"src/a.rs", "v3:" + std::string(40, 'a')}, {"b.py", "v3:" + std::string(40, 'b')},
                  {"c \"q\".h", "v3:x"}};
  cp.scope = Json::parse(R"({"repo":{"name":"r","remote":null,"tags":[]},"agents":[1,-2,2.5,"x\ny",{}],"n":1e21})");
  return cp;
}

// Records of every shape the text takes: nothing optional, every field, an
// empty vector and list, a scope that is a bare value.
std::vector<CheckpointData> record_cases() {
  std::vector<CheckpointData> cases;
  cases.push_back(make_checkpoint("a1", 5));  // nothing optional, no nodes
  cases.push_back(rich_record());
  {
    CheckpointData empty_vector = make_checkpoint("a2", 1'600'000'000ULL, {make_node("n", "f", "a.c")});
    empty_vector.intent_vector = std::vector<float>{};
    empty_vector.scope = Json::parse("[]");
    cases.push_back(empty_vector);
  }
  {
    CheckpointData scalar_scope = make_checkpoint("a3", 0);
    scalar_scope.scope = Json("just text");
    cases.push_back(scalar_scope);
  }
  return cases;
}

TEST(CkptText, WriterGivesTheStraightforwardBytesAndReaderTakesThemBack) {
  for (const auto& cp : record_cases()) {
    SCOPED_TRACE(cp.id);
    auto text = to_pretty_text(cp);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, straightforward_text(cp));
    auto direct = text_form::read_pretty(*text);
    ASSERT_TRUE(direct) << "the writer's own text is read directly:\n" << *text;
    auto strict = strict_read(*text);
    ASSERT_TRUE(strict) << strict.error().message;
    EXPECT_EQ(*direct, *strict);
    auto again = to_pretty_text(*direct);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *text);
  }
  // Values the text cannot hold come back as the strict reader gives them.
  auto text = to_pretty_text(rich_record());
  ASSERT_TRUE(text);
  auto back = parse_checkpoint(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ast_nodes[3].file_path, "bad\xEF\xBF\xBD" "bytes.c");
  EXPECT_TRUE(std::signbit(back->ast_nodes[2].confidence));
}

// A node list made into text apart from its record, and joined to the rest
// of the record later, gives the very bytes of the record written whole; the
// record's own node list is not read when the list is given as text.
TEST(CkptText, ANodeListWrittenApartJoinsItsRecordByteForByte) {
  for (const auto& cp : record_cases()) {
    SCOPED_TRACE(cp.id);
    const auto whole = to_pretty_text(cp);
    ASSERT_TRUE(whole);
    const std::string nodes = text_form::pretty_nodes(cp.ast_nodes);
    EXPECT_LE(nodes.size(), text_form::pretty_nodes_size_hint(cp.ast_nodes));
    CheckpointData without = cp;
    without.ast_nodes = {make_node("elsewhere", "fn", "other.c")};
    EXPECT_EQ(text_form::pretty_with_nodes(without, nodes), *whole);
  }
}

// Text that is a record but not in the writer's form is left to the strict
// reader, whose answer (record or error) parse_checkpoint gives unchanged.
TEST(CkptText, OtherTextIsLeftToTheStrictReader) {
  CheckpointData base = make_checkpoint("b1", 1'700'000'000'000ULL, {make_node("node1_a", "alpha", "a.py", 1, 2)});
  base.file_oids = {{"a.py", "v3:1"}, {"b.py", "v3:2"}};
  base.scope = Json::parse(R"({"k":1})");
  const std::string canonical = *to_pretty_text(base);
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string t = canonical;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  const std::vector<std::pair<std::string, std::string>> variants = {
      {"compact", json::dump(to_json(base))},
      {"final newline", canonical + "\n"},
      {"space before a colon", replaced("\"id\": ", "\"id\" : ")},
      {"members reordered", replaced("\"id\": \"b1\",\n  \"agent_id\": \"tester\"", "\"agent_id\": \"tester\",\n  \"id\": \"b1\"")},
      {"member twice", replaced("\"agent_id\": \"tester\",", "\"agent_id\": \"tester\",\n  \"agent_id\": \"other\",")},
      {"unknown member", replaced("\"timestamp\"", "\"extra\": 1,\n  \"timestamp\"")},
      {"escaped letter", replaced("\"alpha\"", "\"\\u0061lpha\"")},
      {"escaped slash", replaced("\"a.py\",\n      \"start_line\"", "\"a\\/.py\",\n      \"start_line\"")},
      {"integer confidence", replaced("\"confidence\": 1.0", "\"confidence\": 1")},
      {"long confidence", replaced("\"confidence\": 1.0", "\"confidence\": 0.8500000238418579")},
      {"leading zero", replaced("\"start_line\": 1,", "\"start_line\": 01,")},
      {"line out of range", replaced("\"start_line\": 1,", "\"start_line\": 4294967296,")},
      {"null confidence", replaced("\"confidence\": 1.0", "\"confidence\": null")},
      {"oids out of order", replaced("\"a.py\": \"v3:1\",\n    \"b.py\": \"v3:2\"", "\"b.py\": \"v3:2\",\n    \"a.py\": \"v3:1\"")},
      {"oid twice", replaced("\"b.py\": \"v3:2\"", "\"a.py\": \"v3:9\"")},
      {"scope member twice", replaced("\"k\": 1", "\"k\": 1,\n    \"k\": 2")},
      {"scope compact", replaced("{\n    \"k\": 1\n  }", "{\"k\":1}")},
      {"not UTF-8", replaced("\"tester\"", "\"te\xffster\"")},
      {"cut short", canonical.substr(0, canonical.size() / 2)},
  };
  for (const auto& [name, text] : variants) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(text_form::read_pretty(text));
    for (std::size_t piece : kPieceSizes) EXPECT_FALSE(read_in_pieces(text, piece, text.size())) << piece;
    auto got = parse_checkpoint(text);
    auto want = strict_read(text);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (got) EXPECT_EQ(*got, *want);
    else EXPECT_EQ(got.error().message, want.error().message);
  }
}

// The reader of a text in pieces gives what the reader of the whole text
// gives, wherever the pieces are cut and whatever length it is told; a list
// long enough to have its length judged from its first nodes, whether that
// judgement comes out short or long, is read whole.
TEST(CkptText, ATextInPiecesReadsAsTheWholeText) {
  std::vector<CheckpointData> cases = record_cases();
  {
    CheckpointData many = make_checkpoint("a4", 7);
    for (int i = 0; i < 400; ++i) {
      auto n = make_node(fmt::format("node1_{:04}", i), fmt::format("f{}", i), fmt::format("src/{}.c", i % 9), 1, 2);
      // Nodes past the first few hundred are longer: judged from the first ones, the list seems longer than it is.
      if (i > 300) n.doc_comment = std::string(static_cast<std::size_t>(i / 4), 'd');
      many.ast_nodes.push_back(std::move(n));
    }
    cases.push_back(many);
  }
  const NodeFilter even = [](const models::AstNode& n) { return n.node_id.back() % 2 == 0; };
  for (const auto& cp : cases) {
    SCOPED_TRACE(cp.id);
    const std::string text = *to_pretty_text(cp);
    const auto whole = text_form::read_pretty(text);
    ASSERT_TRUE(whole);
    const auto filtered = text_form::read_pretty(text, even);
    ASSERT_TRUE(filtered);
    for (std::size_t piece : kPieceSizes)
      for (std::size_t hint : {std::size_t{0}, text.size() / 3, text.size() * 4}) {
        SCOPED_TRACE(fmt::format("pieces of {}, told {} bytes", piece, hint));
        const auto got = read_in_pieces(text, piece, hint);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, *whole);
        const auto kept = read_in_pieces(text, piece, hint, &even);
        ASSERT_TRUE(kept);
        EXPECT_EQ(*kept, *filtered);
      }
  }
}

TEST(CkptText, StoredRecordKeepsTheWrittenTextAndRewritesAnyOther) {
  const CheckpointData cp = rich_record();
  const std::string canonical = *to_pretty_text(cp);
  auto kept = read_stored(canonical);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text, canonical);
  EXPECT_EQ(kept->checkpoint, *parse_checkpoint(canonical));

  auto rewritten = read_stored(json::dump(to_json(cp)));
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->text, canonical);

  auto broken = read_stored("{\"id\": 1}");
  EXPECT_FALSE(broken);
}

}  // namespace
}  // namespace zelk::checkpoint
