#include "zelk_toon/toon.hpp"

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using zelk::Json;
using zelk_toon::encode;

Json parse(const char* text) { return Json::parse(text); }

TEST(ToonEncode, ObjectWithArraysTablesAndNesting) {
  Json v = parse(R"({"name":"Ada","tags":["x","y"],"items":[{"id":1,"qty":2},{"id":2,"qty":5}],"meta":{"ok":true}})");
  EXPECT_EQ(encode(v),
            "name: Ada\n"
            "tags[2]: x,y\n"
            "items[2]{id,qty}:\n"
            "  1,2\n"
            "  2,5\n"
            "meta:\n"
            "  ok: true");
}

TEST(ToonEncode, RootValues) {
  struct Case {
    Json value;
    std::string expected;
  };
  const Case cases[] = {
      {Json::object(), ""},
      {Json("hello"), "hello"},
      {Json("42"), "\"42\""},
      {Json::array(), "[0]: "},
      {Json(nullptr), "null"},
      {Json(false), "false"},
      {parse(R"([1,"a",null])"), "[3]: 1,a,null"},
      {parse(R"([{},{}])"), "[2]{}:\n  \n  "},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.value), c.expected) << c.value.dump();
}

TEST(ToonEncode, EmptyContainersAsMembers) {
  EXPECT_EQ(encode(parse(R"({"a":[],"b":{},"c":1})")), "a[0]: \nb: \nc: 1");
}

TEST(ToonEncode, Numbers) {
  struct Case {
    Json value;
    std::string expected;
  };
  const Case cases[] = {
      {Json(5), "5"},
      {Json(-7), "-7"},
      {Json(5.0), "5"},
      {Json(-0.0), "0"},
      {Json(2.5), "2.5"},
      {Json(3.0), "3"},
      {Json(-2.0), "-2"},
      {Json(0.1), "0.1"},
      {Json(1e-7), "0.0000001"},
      {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Json(std::numeric_limits<double>::infinity()), "null"},
      {Json(std::nan("")), "null"},
      // 2^63 is whole but outside a signed 64-bit integer: shortest digits, positional.
      {Json(9223372036854775808.0), "9223372036854776000"},
      {Json(1e21), "1000000000000000000000"},
      {Json(123.456), "123.456"},
      {Json(-0.00125), "-0.00125"},
      {Json(1.7976931348623157e308), "17976931348623157" + std::string(292, '0')},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.value), c.expected) << c.value.dump();

  EXPECT_EQ(encode(Json(1e300)), "1" + std::string(300, '0'));
  // The shortest form still reads back as the same double.
  std::string tiny = encode(Json(5e-324));
  EXPECT_EQ(tiny.find('e'), std::string::npos);
  EXPECT_EQ(std::strtod(tiny.c_str(), nullptr), 5e-324);
}

TEST(ToonEncode, StringQuoting) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {" lead", R"(" lead")"},
      {"trail ", R"("trail ")"},
      {"true", R"("true")"},
      {"false", R"("false")"},
      {"null", R"("null")"},
      {"-1", R"("-1")"},
      {"-", R"("-")"},
      {"#tag", R"("#tag")"},
      {"a #b", "a #b"},
      {"007", R"("007")"},
      {"3.14", R"("3.14")"},
      {"2e5", R"("2e5")"},
      {"1E+5", R"("1E+5")"},
      {"12", R"("12")"},
      {"a,b", R"("a,b")"},
      {"k:v", R"("k:v")"},
      {"[x]", R"("[x]")"},
      {"{x}", R"("{x}")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nbreak", R"("line\nbreak")"},
      {"tab\there", R"("tab\there")"},
      {"cr\rhere", R"("cr\rhere")"},
      {"a-b", "a-b"},
      {"hello world", "hello world"},
      {"3.14abc", "3.14abc"},
      {"12.", "12."},
      {"1.5x", "1.5x"},
      {"True", "True"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      // Control characters other than the escaped ones pass through unchanged.
      {"bell\x07", "bell\x07"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(Json(c.in)), c.out) << c.in;
  // "0" alone is a number too, quoted by the numeric rule.
  EXPECT_EQ(encode(Json("0")), "\"0\"");
}

TEST(ToonEncode, KeyQuoting) {
  struct Case {
    const char* key;
    const char* line;
  };
  const Case cases[] = {
      {"user_id", "user_id: 1"},
      {"a.b", "a.b: 1"},
      {"_x9", "_x9: 1"},
      {"true", "true: 1"},
      {"user-id", R"("user-id": 1)"},
      {"2fa", R"("2fa": 1)"},
      {"123abc", R"("123abc": 1)"},
      {"", R"("": 1)"},
      {"has space", R"("has space": 1)"},
      {"q\"k", R"("q\"k": 1)"},
  };
  for (const auto& c : cases) {
    Json v = Json::object();
    v[c.key] = 1;
    EXPECT_EQ(encode(v), c.line) << c.key;
  }
  // Keys in a table header follow the same rule.
  EXPECT_EQ(encode(parse(R"([{"a-b":1,"c":"x y"}])")), "[1]{\"a-b\",c}:\n  1,x y");
}

TEST(ToonEncode, TableRowsQuoteAndKeepOrder) {
  Json v = parse(R"({"rows":[{"n":"a,b","v":null},{"n":"","v":1.5}]})");
  EXPECT_EQ(encode(v), "rows[2]{n,v}:\n  \"a,b\",null\n  \"\",1.5");
}

TEST(ToonEncode, NonUniformArraysBecomeListItems) {
  // Different key orders.
  EXPECT_EQ(encode(parse(R"({"xs":[{"a":1,"b":2},{"b":3,"a":4}]})")),
            "xs[2]:\n"
            "  - a: 1\n"
            "    b: 2\n"
            "  - b: 3\n"
            "    a: 4");
  // A nested value in one element.
  EXPECT_EQ(encode(parse(R"([{"a":1},{"a":[1,2]}])")),
            "[2]:\n"
            "  - a: 1\n"
            "  - a[2]: 1,2");
  // Mixed scalars, arrays and objects, including an empty object.
  EXPECT_EQ(encode(parse(R"([1,[2,3],{},"s",[]])")),
            "[5]:\n"
            "  - 1\n"
            "  - [2]: 2,3\n"
            "  - \n"
            "  - s\n"
            "  - [0]: ");
}

TEST(ToonEncode, ListItemMembersNestOneLevelBelowTheirKey) {
  // Members of an object nested in a list item sit one level deeper than the
  // item's own keys, whether the object is the first member or a later one;
  // rows of a nested table sit one level below the key that heads them.
  Json v = parse(R"([{"first":{"x":1,"y":2},"t":[{"k":1},{"k":2}],"later":{"z":3}},
                    {"tab":[{"k":1}],"list":[[1],{"q":1}],"s":"v"}, 7])");
  EXPECT_EQ(encode(v),
            "[3]:\n"
            "  - first:\n"
            "      x: 1\n"
            "      y: 2\n"
            "    t[2]{k}:\n"
            "      1\n"
            "      2\n"
            "    later:\n"
            "      z: 3\n"
            "  - tab[1]{k}:\n"
            "      1\n"
            "    list[2]:\n"
            "      - [1]: 1\n"
            "      - q: 1\n"
            "    s: v\n"
            "  - 7");
}

// An array that is itself a list item: its elements one level below the
// hyphen, as list items, since a header without a key has no field list
// below the root of a document.
TEST(ToonEncode, ArraysInsideListItemsFollowThePublishedDepths) {
  struct Case {
    const char* json;
    const char* toon;
  };
  const Case cases[] = {
      {R"([[{"x":1,"y":2}],[1,2]])", "[2]:\n  - [1]:\n    - x: 1\n      y: 2\n  - [2]: 1,2"},
      {R"({"a":[[{},{}]]})", "a[1]:\n  - [2]:\n    - \n    - "},
      {R"([[[{"k":[{"m":1},{"m":2}]}]]])", "[1]:\n  - [1]:\n    - [1]:\n      - k[2]{m}:\n          1\n          2"},
      {R"([{"a":[[1],[{"z":2}]]}])", "[1]:\n  - a[2]:\n      - [1]: 1\n      - [1]:\n        - z: 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(parse(c.json)), c.toon) << c.json;
}

TEST(ToonEncode, DeepObjectsAndNoEmptyLines) {
  Json v = parse(R"({"a":{"b":{"c":[{"d":{"e":[]}}],"f":{}}},"g":[[{"h":1}],[]]})");
  std::string out = encode(v);
  EXPECT_EQ(out,
            "a:\n"
            "  b:\n"
            "    c[1]:\n"
            "      - d:\n"
            "          e[0]: \n"
            "    f: \n"
            "g[2]:\n"
            "  - [1]:\n"
            "    - h: 1\n"
            "  - [0]: ");
  EXPECT_EQ(out.find("\n\n"), std::string::npos);
}

}  // namespace
