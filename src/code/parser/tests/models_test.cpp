/*
 * Checks the JSON form of AstNode both ways: to_json and json::dump write it, parse_ast_node reads
 * it back. Writing puts out every key, with empty lists and nulls where there is no value. Reading
 * insists on the required keys, fills in defaults for the others, skips unknown ones and reports
 * bad input through an error message.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "code/parser/models.hpp"
#include "zelk/json.hpp"

namespace zelk::models {
namespace {

// The flags, the confidence and top_level all differ from what the reader assumes for a missing
// key, so a key lost in the round trip breaks equality. The children and derived_from stay unset
// to show their empty forms.
AstNode sample() {
  AstNode n;
  n.node_id = "node1_0123456789abcdef";
  n.kind = "function_definition";
  n.identifier = "load";
  n.content_hash = "ast1_0123456789abcdef";
  n.dependencies = {{"self.read", "file:///w/unknown.rs"}, {"print", std::nullopt}};
  n.contains_secret = true;
  n.is_stub = true;
  n.confidence = 1.0f;
  n.file_path = "src/a.py";
  n.start_line = 3;
  n.end_line = 9;
  n.signature = "def load(self, path)";
  n.doc_comment = "Loads.";
  n.top_level = false;
  return n;
}

TEST(ParserAstNodeJson, WritesAllKeysInOrderAndRoundTrips) {
  AstNode n = sample();
  Json j = to_json(n);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Holds only while Json keeps insertion order; a sorted object would begin with "children".
  EXPECT_EQ(keys, (std::vector<std::string>{"node_id", "kind", "identifier", "content_hash", "children",
                                            "dependencies", "contains_secret", "is_stub", "derived_from",
                                            "confidence", "file_path", "start_line", "end_line", "signature",
                                            "doc_comment", "top_level"}));
  std::string text = json::dump(j);
  EXPECT_NE(text.find("\"children\":[]"), std::string::npos);
  EXPECT_NE(text.find("\"derived_from\":null"), std::string::npos);
  EXPECT_NE(text.find("\"confidence\":1.0"), std::string::npos);
  EXPECT_NE(text.find("{\"name\":\"print\",\"uri\":null}"), std::string::npos);
  auto back = parse_ast_node(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, n);
}

TEST(ParserAstNodeJson, ConfidenceKeepsItsShortFloatForm) {
  AstNode n = sample();
  n.confidence = 0.85f;
  // Widened to double, 0.85f would print as 0.8500000238418579. The comma in the searched text
  // rules out such further digits.
  EXPECT_NE(json::dump(to_json(n)).find("\"confidence\":0.85,"), std::string::npos);
}

TEST(ParserAstNodeJson, OnlyRequiredKeysGiveTheDefaults) {
  auto n = parse_ast_node(R"({"node_id":"a","kind":"k","content_hash":"h","children":[],"dependencies":[]})");
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_FALSE(n->identifier);
  EXPECT_FALSE(n->contains_secret);
  EXPECT_FALSE(n->is_stub);
  EXPECT_EQ(n->confidence, 0.0f);
  EXPECT_FALSE(n->start_line);
  EXPECT_FALSE(n->end_line);
  EXPECT_FALSE(n->signature);
  EXPECT_FALSE(n->doc_comment);
  EXPECT_FALSE(n->file_path);
  // The one flag whose default is true, so older or shorter input counts as top level.
  EXPECT_TRUE(n->top_level);
}

TEST(ParserAstNodeJson, ReadingErrors) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  // A key that may be left out may still refuse null: is_stub does, while identifier accepts it in
  // the test below. A repeated key is an error too, rather than the last value winning.
  const Case cases[] = {
      {R"({"kind":"k","content_hash":"h","children":[],"dependencies":[]})", "missing field `node_id`"},
      {R"({"node_id":"a","kind":"k","content_hash":"h","children":[]})", "missing field `dependencies`"},
      {R"({"node_id":"a","kind":"k","kind":"j","content_hash":"h","children":[],"dependencies":[]})",
       "duplicate field `kind`"},
      {R"({"node_id":null,"kind":"k","content_hash":"h","children":[],"dependencies":[]})", "invalid type: null"},
      {R"({"node_id":"a","kind":"k","content_hash":"h","children":[],"dependencies":[],"is_stub":null})",
       "invalid type: null"},
      {R"({"node_id":"a","kind":"k","content_hash":"h","children":[],"dependencies":[{"uri":"x"}]})",
       "missing field `name`"},
      {R"({"node_id":"a","kind":"k","content_hash":"h","children":[],"dependencies":[],"start_line":-1})",
       "expected u32"},
  };
  for (const Case& c : cases) {
    auto n = parse_ast_node(c.text);
    // Must be fatal, because the next line reads the error, which exists only after a failed
    // parse.
    ASSERT_FALSE(n) << c.text;
    EXPECT_NE(n.error().message.find(c.message_part), std::string::npos) << c.text << " -> " << n.error().message;
  }
}

TEST(ParserAstNodeJson, NullOptionalsAndUnknownKeysReadAsAbsent) {
  auto n = parse_ast_node(
      R"({"node_id":"a","kind":"k","identifier":null,"content_hash":"h","children":["c"],)"
      R"("dependencies":[{"name":"f"}],"signature":null,"extra":{"x":1},"start_line":4})");
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_FALSE(n->identifier);
  EXPECT_FALSE(n->signature);
  EXPECT_EQ(n->children, std::vector<std::string>{"c"});
  ASSERT_EQ(n->dependencies.size(), 1u);
  // A dependency needs only its name; a missing uri reads as no value, the same as the null that
  // the writer puts out.
  EXPECT_FALSE(n->dependencies[0].uri);
  EXPECT_EQ(n->start_line, 4u);
}

}  // namespace
}  // namespace zelk::models
