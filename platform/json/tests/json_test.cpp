/*
 * Checks JSON text on its way in and out: parsing into nodes with positions, typed reading of
 * those nodes, writing them back, and the UTF-8 helpers beneath. Many tests run a table of cases
 * through one loop and stream the input into the failure text, so a broken row can be found. Error
 * messages are compared in full, which makes their wording and their line and column part of the
 * contract. The helpers node_of and parse_error turn text into a node or into an error message for
 * the tests that follow. One UTF-8 test starts python3 through the shell and uses a temporary
 * file, so it needs a POSIX system with Python installed.
 */
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "zelk/json.hpp"

namespace zj = zelk::json;
using zelk::Json;
using Kind = zj::Node::Kind;

namespace {

// Parses text that a test expects to be good. On failure it records the error and returns an empty
// node, so the caller goes on and may report further mismatches.
zj::Node node_of(std::string_view text) {
  auto n = zj::parse_node(text);
  // The streamed part is evaluated only when the check fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(n) << text << ": " << n.error().message;
  return n ? *n : zj::Node{};
}

// Returns the error message, or the marker "<parsed>" on success, so that both outcomes can be
// compared as strings.
std::string parse_error(std::string_view text, zj::ParseOptions options = {}) {
  auto n = zj::parse_node(text, options);
  if (n) return "<parsed>";
  return n.error().message;
}

}  // namespace

// ---- parsing ---------------------------------------------------------------

TEST(JsonParse, NumberKinds) {
  // Only the member that matches kind is compared below; the other numbers in a row are fillers.
  struct Case {
    const char* text;
    Kind kind;
    std::uint64_t u;
    std::int64_t i;
    double f;
  };
  // The rows sit on both sides of the integer limits: 18446744073709551615 still fits an unsigned
  // 64-bit integer, and one more becomes a Float. A fraction or an exponent makes a Float even for
  // whole values such as 1.0, and numbers too small for a double become zero rather than an error.
  const Case cases[] = {
      {"0", Kind::Unsigned, 0, 0, 0},
      {"42", Kind::Unsigned, 42, 0, 0},
      {"18446744073709551615", Kind::Unsigned, std::numeric_limits<std::uint64_t>::max(), 0, 0},
      {"18446744073709551616", Kind::Float, 0, 0, 18446744073709551616.0},
      {"-1", Kind::Signed, 0, -1, 0},
      {"-9223372036854775808", Kind::Signed, 0, std::numeric_limits<std::int64_t>::min(), 0},
      {"-9223372036854775809", Kind::Float, 0, 0, -9223372036854775809.0},
      {"1.0", Kind::Float, 0, 0, 1.0},
      {"-2.5e3", Kind::Float, 0, 0, -2500.0},
      {"1E2", Kind::Float, 0, 0, 100.0},
      {"1e+2", Kind::Float, 0, 0, 100.0},
      {"0.1", Kind::Float, 0, 0, 0.1},
      {"1e-400", Kind::Float, 0, 0, 0.0},
      {"0.0000001e-99999999999999999999", Kind::Float, 0, 0, 0.0},
      {"0e999999", Kind::Float, 0, 0, 0.0},
      {"123456789012345678901234567890", Kind::Float, 0, 0, 123456789012345678901234567890.0},
      {"5e-324", Kind::Float, 0, 0, 5e-324},
      {"1.7976931348623157e308", Kind::Float, 0, 0, 1.7976931348623157e308},
  };
  for (const auto& c : cases) {
    zj::Node n = node_of(c.text);
    EXPECT_EQ(n.kind, c.kind) << c.text;
    if (c.kind == Kind::Unsigned) {
      EXPECT_EQ(n.u, c.u) << c.text;
    }
    if (c.kind == Kind::Signed) {
      EXPECT_EQ(n.i, c.i) << c.text;
    }
    if (c.kind == Kind::Float) {
      // Exact equality is intended: the reader must give the same double as the compiler does for
      // the literal.
      EXPECT_EQ(n.f, c.f) << c.text;
    }
  }
  // "-0" and tiny negative numbers keep their sign.
  zj::Node neg_zero = node_of("-0");
  // An integer cannot hold a negative zero, so "-0" has to be a Float. The sign is tested with
  // signbit, because -0.0 == 0.0 is true.
  EXPECT_EQ(neg_zero.kind, Kind::Float);
  EXPECT_TRUE(std::signbit(neg_zero.f));
  EXPECT_TRUE(std::signbit(node_of("-1e-400").f));
}

TEST(JsonParse, Strings) {
  // Both members are std::string because one expected value contains a NUL byte, at which a C
  // string would end.
  struct Case {
    std::string text;
    std::string value;
  };
  const Case cases[] = {
      {R"("")", ""},
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {"\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\"", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      {"\"\x7F\"", "\x7F"},
  };
  for (const auto& c : cases) {
    zj::Node n = node_of(c.text);
    EXPECT_EQ(n.kind, Kind::String) << c.text;
    EXPECT_EQ(n.s, c.value) << c.text;
  }
}

TEST(JsonParse, ErrorTextsWithPositions) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("ab\)", "EOF while parsing a string at line 1 column 4"},
      {R"("a\qb")", "invalid escape at line 1 column 4"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1e99999999999999999999]", "number out of range at line 1 column 23"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      {"NaN", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      {"[]]", "trailing characters at line 1 column 3"},
      {"\"\xC0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE0\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"a\xED\xA0\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xC3\"", "invalid unicode code point at line 1 column 2"},
      {"\"\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xF8\x88\x80\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE2\x82", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.error) << "input: " << c.text;
    // parse must fail with the same message as parse_node, so callers see one set of errors
    // whichever of the two they use.
    auto j = zj::parse(c.text);
    EXPECT_EQ(j ? std::string("<parsed>") : j.error().message, c.error) << "input: " << c.text;
  }
}

TEST(JsonParse, WhitespaceAroundValuesIsAccepted) {
  // Covers the four JSON whitespace characters: space, tab, carriage return and line feed, both
  // around and inside the containers.
  for (const char* text : {" 1 ", "\t[ 1 , 2 ]\r\n", "{ \"a\" : 1 }\n"}) {
    EXPECT_EQ(parse_error(text), "<parsed>") << text;
  }
}

TEST(JsonParse, PositionsOfEveryValue) {
  const std::string text = "{\n  \"a\": [1, \"xy\"],\n  \"b\": {}\n}";
  zj::Node root = node_of(text);
  // Takes the line and column of the first character, then those of the last one. The end is
  // inclusive, so a one-digit number starts and ends at the same column.
  auto expect_at = [](const zj::Node& n, std::size_t l0, std::size_t c0, std::size_t l1, std::size_t c1) {
    EXPECT_EQ(n.pos.line, l0);
    EXPECT_EQ(n.pos.column, c0);
    EXPECT_EQ(n.end.line, l1);
    EXPECT_EQ(n.end.column, c1);
  };
  expect_at(root, 1, 1, 4, 1);
  // An ASSERT, because the lines below index into members and must not run if it has the wrong
  // size.
  ASSERT_EQ(root.members.size(), 2u);
  const zj::Node& a = root.members[0].second;
  expect_at(a, 2, 8, 2, 16);
  expect_at(a.items[0], 2, 9, 2, 9);
  // The positions of a string include its quotes: "xy" takes up columns 12 to 15.
  expect_at(a.items[1], 2, 12, 2, 15);
  expect_at(root.members[1].second, 3, 8, 3, 9);
}

TEST(JsonParse, NestingCap) {
  // Gives depth opening brackets followed by as many closing ones, so column n of the text is the
  // bracket that opens level n.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(parse_error(nested(128)), "<parsed>");
  // The default cap is 128 levels. The error points at the bracket that goes one level too deep,
  // here the 129th character.
  EXPECT_EQ(parse_error(nested(129)), "recursion limit exceeded at line 1 column 129");
  // Objects count like arrays.
  EXPECT_EQ(parse_error(R"({"a":[{"b":1}]})", {.max_depth = 2}), "recursion limit exceeded at line 1 column 7");
  EXPECT_EQ(parse_error("[[1]]", {.max_depth = 1}), "recursion limit exceeded at line 1 column 2");
  // A cap of 0 refuses even an empty container, while the scalar on the next line still parses
  // because it opens no level.
  EXPECT_EQ(parse_error("[]", {.max_depth = 0}), "recursion limit exceeded at line 1 column 1");
  EXPECT_EQ(parse_error("7", {.max_depth = 0}), "<parsed>");
  // The reader keeps its own stack: an absurd cap does not turn deep input into a crash.
  std::string deep(200000, '[');
  // With the cap out of the way, 200000 open brackets must end in the ordinary error for
  // unfinished input.
  EXPECT_EQ(parse_error(deep, {.max_depth = std::numeric_limits<std::size_t>::max()}),
            "EOF while parsing a list at line 1 column 200000");
}

TEST(JsonParse, DuplicatesKeptInNodeLaterWinsInJson) {
  const char* text = R"({"a":1,"b":2,"a":3})";
  zj::Node n = node_of(text);
  // The node keeps each member as written, the repeated key included, which is what lets Fields
  // detect duplicates later.
  ASSERT_EQ(n.members.size(), 3u);
  // find returns the later of two equal keys, in line with the value that survives in Json below.
  EXPECT_EQ(n.find("a")->u, 3u);
  EXPECT_EQ(n.find("zz"), nullptr);
  auto j = zj::parse(text);
  ASSERT_TRUE(j);
  // The later value 3 takes the place of the first "a", so the key order stays a, b.
  EXPECT_EQ(zj::dump(*j), R"({"a":3,"b":2})");

  // Large objects too: the later value, in the place of the first.
  std::string big = "{";
  std::string expected = "{";
  // Builds the input and the expected output side by side. The expected text already has the
  // replaced values for k3 and k45 in their first places, while the input gets them as extra
  // members at the end.
  for (int k = 0; k < 50; ++k) {
    big += "\"k" + std::to_string(k) + "\":" + std::to_string(k) + ",";
    expected += "\"k" + std::to_string(k) + "\":" + (k == 3 ? "\"new\"" : k == 45 ? "\"last\"" : std::to_string(k)) + ",";
  }
  big += "\"k3\":\"new\",\"k45\":\"last\"}";
  // Turns the trailing comma into the closing brace; the input needs no such step because its last
  // two members are added together with a brace.
  expected.back() = '}';
  auto bj = zj::parse(big);
  ASSERT_TRUE(bj);
  EXPECT_EQ(zj::dump(*bj), expected);
}

TEST(JsonParse, ConversionsKeepNumberKinds) {
  auto j = zj::parse(R"([1,-1,1.5,18446744073709551615,"s",true,null,{"k":[]}])");
  ASSERT_TRUE(j);
  EXPECT_TRUE((*j)[0].is_number_unsigned());
  // In nlohmann's library is_number_integer is also true for unsigned numbers, so the second half
  // is needed to tell the two apart.
  EXPECT_TRUE((*j)[1].is_number_integer() && !(*j)[1].is_number_unsigned());
  EXPECT_TRUE((*j)[2].is_number_float());
  EXPECT_EQ((*j)[3].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());

  zj::Node back = zj::from_json(*j);
  EXPECT_EQ(back.pos.line, 0u);
  EXPECT_EQ(back.items[0].kind, Kind::Unsigned);
  EXPECT_EQ(back.items[1].kind, Kind::Signed);
  EXPECT_EQ(back.items[2].kind, Kind::Float);
  // Comparing the written forms checks the whole tree at once, including the largest unsigned
  // value, which would change if it went through a double.
  EXPECT_EQ(zj::dump(zj::to_json(back)), zj::dump(*j));
  // A non-negative signed integer built in code reads like one parsed from text.
  EXPECT_EQ(zj::from_json(Json(std::int64_t{5})).kind, Kind::Unsigned);
}

// ---- typed readers ---------------------------------------------------------

TEST(JsonRead, DescribeAndReaderErrors) {
  using Reader = std::function<std::string(const zj::Node&)>;
  // Wraps a typed reader in a function that returns its error message or "<ok>". The readers
  // return different result types, and this gives them one signature so they can share a table.
  auto err = [](auto f) -> Reader {
    return [f](const zj::Node& n) {
      auto r = f(n);
      return r ? std::string("<ok>") : r.error().message;
    };
  };
  const Reader text = err(zj::as_text), boolean = err(zj::as_bool), u64 = err(zj::as_u64), u32 = err(zj::as_u32),
               i64 = err(zj::as_i64), i32 = err(zj::as_i32), f64 = err(zj::as_f64);
  struct Case {
    const char* text;
    // Points at one of the local Reader objects above, which outlive the table.
    const Reader* read;
    const char* error;
  };
  // Shows the split between the two messages: the wrong kind of value gives "invalid type", an
  // integer outside the range gives "invalid value". A float is an invalid type for an integer
  // reader even when it is whole, and 1e2 is quoted as 100.0 because describe prints the number
  // and not the source text. Scalars are reported at their last character, containers at their
  // opening bracket.
  const Case cases[] = {
      {"null", &boolean, "invalid type: null, expected a boolean at line 1 column 4"},
      {"true", &text, "invalid type: boolean `true`, expected a string at line 1 column 4"},
      {"false", &u64, "invalid type: boolean `false`, expected u64 at line 1 column 5"},
      {"5", &text, "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"-3", &text, "invalid type: integer `-3`, expected a string at line 1 column 2"},
      {"1.5", &text, "invalid type: floating point `1.5`, expected a string at line 1 column 3"},
      {R"("abc")", &boolean, "invalid type: string \"abc\", expected a boolean at line 1 column 5"},
      {R"("a\"b\n")", &f64, "invalid type: string \"a\\\"b\\n\", expected f64 at line 1 column 8"},
      {"[1]", &text, "invalid type: sequence, expected a string at line 1 column 1"},
      {" {}", &f64, "invalid type: map, expected f64 at line 1 column 2"},
      {"1.0", &u32, "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
      {"1e2", &u64, "invalid type: floating point `100.0`, expected u64 at line 1 column 3"},
      {"-3", &u64, "invalid value: integer `-3`, expected u64 at line 1 column 2"},
      {"5000000000", &u32, "invalid value: integer `5000000000`, expected u32 at line 1 column 10"},
      {"-1", &u32, "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"9223372036854775808", &i64, "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"-2147483649", &i32, "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {"2147483648", &i32, "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {"\"1\"", &f64, "invalid type: string \"1\", expected f64 at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ((*c.read)(node_of(c.text)), c.error) << c.text;

  // The limits themselves must be accepted; for i32 and for the upper end of i64, the table above
  // holds the first number beyond them.
  EXPECT_EQ(*zj::as_u64(node_of("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(*zj::as_u32(node_of("4294967295")), 4294967295u);
  EXPECT_EQ(*zj::as_i64(node_of("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(*zj::as_i64(node_of("7")), 7);
  EXPECT_EQ(*zj::as_i32(node_of("-2147483648")), std::numeric_limits<std::int32_t>::min());
  // Integers are valid input for as_f64, whereas the integer readers refuse a float.
  EXPECT_EQ(*zj::as_f64(node_of("5")), 5.0);
  EXPECT_EQ(*zj::as_f64(node_of("-2")), -2.0);
  EXPECT_EQ(*zj::as_f64(node_of("0.25")), 0.25);
  EXPECT_EQ(*zj::as_text(node_of(R"("hi")")), "hi");
  EXPECT_FALSE(*zj::as_bool(node_of("false")));

  // JSON text cannot express NaN, so the node is built from a Json value in code.
  EXPECT_EQ(zj::describe(zj::from_json(Json(std::numeric_limits<double>::quiet_NaN()))), "floating point `NaN`");
  // Values built in code have no position, so no suffix.
  EXPECT_EQ(zj::as_bool(zj::from_json(Json(nullptr))).error().message, "invalid type: null, expected a boolean");
  EXPECT_EQ(zj::at(zelk::Error{"x", {}}, {}).message, "x");
  EXPECT_EQ(zj::at(zelk::Error{"x", {}}, {2, 3}).message, "x at line 2 column 3");
}

TEST(JsonRead, Variants) {
  struct Case {
    // The vector keeps the names alive while as_variant looks at them through a span.
    std::vector<std::string_view> names;
    const char* error;
  };
  const Case cases[] = {
      {{"a"}, "unknown variant `y`, expected `a` at line 1 column 3"},
      {{"a", "b"}, "unknown variant `y`, expected `a` or `b` at line 1 column 3"},
      {{"a", "b", "c"}, "unknown variant `y`, expected one of `a`, `b`, `c` at line 1 column 3"},
      {{}, "unknown variant `y`, there are no variants at line 1 column 3"},
  };
  for (const auto& c : cases) {
    // Column 3 is the closing quote of "y", as errors about a string point at its last character.
    EXPECT_EQ(zj::as_variant(node_of(R"("y")"), c.names).error().message, c.error);
  }
  std::vector<std::string_view> names{"a", "y"};
  EXPECT_EQ(*zj::as_variant(node_of(R"("y")"), names), "y");
  // The kind is checked before the variants are, so a number gives the type error and no list of
  // names.
  EXPECT_EQ(zj::as_variant(node_of("1"), names).error().message,
            "invalid type: integer `1`, expected a string at line 1 column 1");
}

TEST(JsonRead, Lists) {
  // as_list takes the reader for one element as an argument and gives a vector of what that reader
  // returns.
  auto ok = zj::as_list(node_of("[1,2,3]"), zj::as_u32);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::uint32_t>{1, 2, 3}));
  // An error of the element reader comes out unchanged: it names the element's own type and
  // position, not those of the list.
  EXPECT_EQ(zj::as_list(node_of("[1,\"x\"]"), zj::as_u32).error().message,
            "invalid type: string \"x\", expected u32 at line 1 column 6");
  EXPECT_EQ(zj::as_list(node_of("{}"), zj::as_u32).error().message,
            "invalid type: map, expected a sequence at line 1 column 1");
}

TEST(JsonFields, RequiredOptionalAndMissing) {
  const std::string text = R"({"name":"n","count":3,"ratio":1,"flag":true,"off":-4,"gone":null,"extra":[1]})";
  // The node has a name of its own because f only points to it and is used until the end of the
  // test.
  zj::Node n = node_of(text);
  auto f = zj::Fields::of(n);
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(*f->text("name"), "n");
  EXPECT_EQ(*f->u64("count"), 3u);
  EXPECT_EQ(*f->u32("count"), 3u);
  // The text has the integer 1; the f64 getter converts it, as as_f64 does.
  EXPECT_EQ(*f->f64("ratio"), 1.0);
  EXPECT_TRUE(*f->boolean("flag"));
  EXPECT_EQ(*f->i64("off"), -4);
  EXPECT_TRUE(f->has("extra"));
  EXPECT_FALSE(f->has("nope"));

  // The star unwraps the Result, which leaves the optional to compare. An error would be a failed
  // Result and is thus distinct from an empty optional.
  EXPECT_EQ(*f->opt_text("name"), std::optional<std::string>("n"));
  // A member that is null and one that is absent, as on the next line, give the same empty
  // optional.
  EXPECT_EQ(*f->opt_text("gone"), std::nullopt);
  EXPECT_EQ(*f->opt_text("absent"), std::nullopt);
  EXPECT_EQ(*f->opt_u64("count"), std::optional<std::uint64_t>(3));
  EXPECT_EQ(*f->opt_i64("absent"), std::nullopt);
  EXPECT_EQ(*f->opt_f64("gone"), std::nullopt);
  EXPECT_EQ(*f->opt_boolean("flag"), std::optional<bool>(true));
  // Optional does not mean lenient: a member that is present with the wrong kind is still an
  // error, placed at the end of its value.
  EXPECT_EQ(f->opt_boolean("name").error().message,
            "invalid type: string \"n\", expected a boolean at line 1 column 11");

  // The text is a single line, so its size is also the column of the closing brace, where missing
  // members are reported.
  const auto end = " at line 1 column " + std::to_string(text.size());
  EXPECT_EQ(f->text("missing").error().message, "missing field `missing`" + end);
  EXPECT_EQ(f->u64("x").error().message, "missing field `x`" + end);
  // A required member that is null is present, so the complaint is about its type, at the last
  // letter of null.
  EXPECT_EQ(f->text("gone").error().message, "invalid type: null, expected a string at line 1 column 64");
  EXPECT_EQ(f->field("x", zj::as_text).error().message, "missing field `x`" + end);

  // field accepts any callable that takes a node, which is how a list or a nested record is read
  // in place.
  auto list = f->field("extra", [](const zj::Node& v) { return zj::as_list(v, zj::as_u64); });
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
  EXPECT_EQ(*f->opt_field("gone", zj::as_text), std::nullopt);
  EXPECT_EQ(*f->opt_field("name", zj::as_text), std::optional<std::string>("n"));
  EXPECT_EQ(*f->field_or("absent", zj::as_u64, std::uint64_t{9}), 9u);
  EXPECT_EQ(*f->field_or("count", zj::as_u64, std::uint64_t{9}), 3u);
  // The fallback is for an absent member only. A null is passed to the reader, which refuses it.
  EXPECT_FALSE(f->field_or("gone", zj::as_u64, std::uint64_t{9}));

  // Missing members of an object spanning lines point at its closing brace.
  zj::Node multi = node_of("{\n  \"a\": 1\n}");
  EXPECT_EQ(zj::Fields::of(multi)->text("b").error().message, "missing field `b` at line 3 column 1");
  // The temporary node lives until the end of the full expression, so the pointer inside Fields
  // stays valid for this chain of calls; storing the Fields for later would not work.
  EXPECT_EQ(zj::Fields::of(node_of("{}"))->text("x").error().message, "missing field `x` at line 1 column 2");
  // Without positions there is no suffix.
  zj::Node built = zj::from_json(Json::object());
  EXPECT_EQ(zj::Fields::of(built)->text("x").error().message, "missing field `x`");
}

TEST(JsonFields, NotAnObject) {
  // Without an expected text the message says "a map"; the next check passes the name of a record
  // instead.
  EXPECT_EQ(zj::Fields::of(node_of("[]")).error().message, "invalid type: sequence, expected a map at line 1 column 1");
  EXPECT_EQ(zj::Fields::of(node_of("\"s\""), "struct Settings").error().message,
            "invalid type: string \"s\", expected struct Settings at line 1 column 3");
}

TEST(JsonFields, Duplicates) {
  zj::Node n = node_of(R"({"a":1,"b":2,"a":3})");
  // Duplicates are an error by default. Column 18 is the value of the second "a".
  EXPECT_EQ(zj::Fields::of(n).error().message, "duplicate field `a` at line 1 column 18");
  auto later = zj::Fields::of(n, "a map", zj::Duplicates::later_wins);
  ASSERT_TRUE(later);
  // With later_wins nothing is checked up front, and the getter sees the last value through find.
  EXPECT_EQ(*later->u64("a"), 3u);

  // Large objects take another path to find duplicates; same result.
  std::string big = "{";
  // Forty members are above the limit of 16 at which Fields::of changes from comparing pairs to a
  // hash set.
  for (int k = 0; k < 40; ++k) big += "\"k" + std::to_string(k) + "\":" + std::to_string(k) + ",";
  // Must be built before the next line, while big still ends in a comma. Its last two characters
  // are the repeated value and the closing brace, hence size() - 1 as the expected column.
  std::string dup = big + "\"k7\":0}";
  big.back() = '}';
  EXPECT_TRUE(zj::Fields::of(node_of(big)));
  EXPECT_EQ(zj::Fields::of(node_of(dup)).error().message,
            "duplicate field `k7` at line 1 column " + std::to_string(dup.size() - 1));
  // Nested records are checked when they are read, not before.
  EXPECT_TRUE(zj::Fields::of(node_of(R"({"in":{"x":1,"x":2}})")));
}

TEST(JsonFields, RecordsGivenAsArrays) {
  // Fields keeps a view of this array, so it needs storage that outlives the Fields; static
  // constexpr provides that.
  static constexpr std::string_view names[] = {"name", "count", "note"};
  struct Case {
    const char* text;
    const char* error;  // of the required "count", or nullptr when it reads 7
  };
  // An array may be shorter than the list of names, and creating Fields still succeeds. The row
  // with one item fails only when "count", the second name, is read, and the message gives the
  // length because an array has no keys to name.
  const Case cases[] = {
      {R"(["a",7])", nullptr},
      {R"(["a",7,"n"])", nullptr},
      {R"({"count":7,"name":"a"})", nullptr},
      {R"(["a"])", "invalid length 1, expected struct Item with 3 elements at line 1 column 5"},
      {R"({"name":"a"})", "missing field `count` at line 1 column 12"},
  };
  for (const auto& c : cases) {
    zj::Node n = node_of(c.text);
    auto f = zj::Fields::of(n, names, "struct Item");
    ASSERT_TRUE(f) << c.text << ": " << f.error().message;
    auto count = f->u64("count");
    if (c.error) {
      EXPECT_EQ(count ? std::string("<ok>") : count.error().message, c.error) << c.text;
    } else {
      // value_or(0) makes a failed read show up as a mismatch with 7 instead of dereferencing an
      // error.
      EXPECT_EQ(count.value_or(0), 7u) << c.text;
      EXPECT_EQ(*f->text("name"), "a");
    }
  }
  zj::Node two = node_of(R"(["a",7])");
  auto f = zj::Fields::of(two, names, "struct Item");
  // The array has two items and "note" is the third name, so it counts as absent.
  EXPECT_EQ(*f->opt_text("note"), std::nullopt);
  EXPECT_FALSE(f->has("unknown"));
  // More items than names are refused when Fields is created, before any member is read. The error
  // points at the closing bracket.
  EXPECT_EQ(zj::Fields::of(node_of(R"(["a",7,"n",1])"), names, "struct Item").error().message,
            "invalid length 4, expected struct Item with 3 elements at line 1 column 13");
  EXPECT_EQ(zj::Fields::of(node_of("1"), names, "struct Item").error().message,
            "invalid type: integer `1`, expected struct Item at line 1 column 1");
  // An object given to this overload goes through the same duplicate check as in the other one;
  // column 20 is where the second value starts.
  EXPECT_EQ(zj::Fields::of(node_of(R"({"name":"a","name":"b"})"), names, "struct Item").error().message,
            "duplicate field `name` at line 1 column 20");
}

// ---- writers ---------------------------------------------------------------

TEST(JsonWrite, FloatForms) {
  struct Case {
    double value;
    const char* text;
  };
  // Rows on each side of the layout limits: 1e15 is written out in full and 1e16 is scientific,
  // 0.00001 is plain and 0.000001 becomes 1e-6. For 12.34 the digits are 1234 with the point after
  // the second. 1234567890123456.7 ends in .8 because the nearest double is ...456.75 and one
  // decimal is enough to identify it.
  const Case cases[] = {
      {5.0, "5.0"},
      {0.85, "0.85"},
      {1e21, "1e21"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e-7, "1e-7"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {4.5e15, "4500000000000000.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {0.0000015, "1.5e-6"},
      {123456.0, "123456.0"},
      {1.5e300, "1.5e300"},
      {12.34, "12.34"},
      {-1.5e-10, "-1.5e-10"},
      {12345678901234567.0, "1.2345678901234568e16"},
      {1234567890123456.7, "1234567890123456.8"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(zj::format_float(c.value), c.text) << c.text;
  // NaN and the infinities have no JSON form, so the writer puts null in their place and the array
  // keeps its length.
  Json j = {1.5, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()};
  EXPECT_EQ(zj::dump(j), "[1.5,null,null]");
}

TEST(JsonWrite, FloatsRoundTripExactly) {
  // The fixed seed gives the same sequence in each run, so a failure can be repeated.
  std::mt19937_64 rng(12345);
  for (int k = 0; k < 20000; ++k) {
    // Random bits rather than random numbers spread the values over the whole range of exponents,
    // from the tiniest to the largest; patterns that are NaN or infinite are skipped because they
    // are written as null.
    double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    std::string text = zj::format_float(d);
    auto n = zj::parse_node(text);
    ASSERT_TRUE(n) << text << ": " << n.error().message;
    // The text must come back as a Float: without a point or an exponent, a whole number such as
    // 5.0 would return as an integer.
    ASSERT_EQ(n->kind, Kind::Float) << text;
    // Compares the bits, so a difference in the last place counts, and so does the sign of a zero.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(n->f), std::bit_cast<std::uint64_t>(d)) << text;
  }
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      // Malformed UTF-8 is replaced so the output parses again.
      {"a\xFF" "b\xC3", "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    // quote works on plain text and dump on a Json value; both must produce the same string form.
    EXPECT_EQ(zj::quote(c.in), c.out);
    EXPECT_EQ(zj::dump(Json(c.in)), c.out);
  }
}

TEST(JsonWrite, CompactAndPrettyRoundTrip) {
  // The key "u" stands before "i" on purpose: the compact writer keeps the stored order, so
  // sorting the keys would fail the comparison.
  const std::string compact =
      R"({"a":[1,{},[],-2,0.5,"x\n"],"b":{"c":[]},"d":null,"e":true,"u":18446744073709551615,"i":-9223372036854775808})";
  auto j = zj::parse(compact);
  ASSERT_TRUE(j);
  EXPECT_EQ(zj::dump(*j), compact);
  const std::string pretty = zj::dump_pretty(*j);
  // Two spaces for each level, one member on each line, and empty containers kept on a single
  // line.
  EXPECT_EQ(pretty, R"({
  "a": [
    1,
    {},
    [],
    -2,
    0.5,
    "x\n"
  ],
  "b": {
    "c": []
  },
  "d": null,
  "e": true,
  "u": 18446744073709551615,
  "i": -9223372036854775808
})");
  // Parsing the pretty text and writing it compactly must lead back to the starting text, so the
  // layout changes whitespace and nothing else.
  auto again = zj::parse(pretty);
  ASSERT_TRUE(again);
  EXPECT_EQ(zj::dump(*again), compact);
  EXPECT_EQ(zj::dump_pretty(Json::array()), "[]");
  EXPECT_EQ(zj::dump_pretty(Json::object()), "{}");
  EXPECT_EQ(zj::dump_pretty(Json(3)), "3");
}

// The writer of signed bytes never replaces text: what is not UTF-8 is an
// error naming the place, and nothing of the failing value is appended.
TEST(JsonWrite, CanonicalRefusesTextThatIsNotUtf8) {
  // The byte 0xC3 starts a two-byte sequence, but the parenthesis after it is not a continuation
  // byte.
  const std::string bad = "a\xc3(";
  struct Case {
    Json value;
    const char* message;
  };
  // The place is a JSON pointer: /1/k~0~1 is item 1, then the key k~/ with its tilde written as ~0
  // and its slash as ~1. A faulty value at the top has no place to name, and a faulty key appears
  // in the pointer with U+FFFD for its bad byte.
  const Case cases[] = {
      {Json(bad), "string is not valid UTF-8"},
      {Json::array({1, Json::object({{"k~/", bad}})}), "string is not valid UTF-8 at /1/k~0~1"},
      {Json::object({{"x", 1}, {bad, 2}}), "key is not valid UTF-8 at /a\xef\xbf\xbd("},
  };
  for (const Case& c : cases) {
    // The text already in the buffer shows that a failure cuts the output back to its former
    // length, even when part of the value had been written.
    std::string out = "kept";
    auto r = zj::append_canonical(out, c.value);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().reason, zelk::Reason::not_utf8);
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(zj::canonical(c.value));
  }
  // The other writers keep their promise to always give parseable text.
  EXPECT_EQ(zj::dump(Json(bad)), "\"a\xef\xbf\xbd(\"");

  // With integers_only a float is refused, and the message is just the number as it would be
  // written, without the pointer used for text errors.
  auto floats = zj::canonical(Json::array({1, 0.75}), zj::CanonicalOptions{.integers_only = true});
  ASSERT_FALSE(floats);
  EXPECT_EQ(floats.error().reason, zelk::Reason::non_integer);
  EXPECT_EQ(floats.error().message, "0.75");
  EXPECT_EQ(*zj::canonical(Json::array({1, 0.75})), "[1,0.75]");
}

TEST(JsonWrite, CanonicalSortsKeysByUtf16) {
  // U+FB01 sorts after U+1F600 in UTF-16 (0xFB01 > 0xD83D) though before it in UTF-8.
  const std::string fi = "\xEF\xAC\x81";
  // U+1F600 is stored in UTF-16 as two units, and the first of them, 0xD83D, decides its order
  // here.
  const std::string smile = "\xF0\x9F\x98\x80";
  Json j = Json::object();
  j[fi] = 1;
  j[smile] = 2;
  j["ab"] = 3;
  j["a"] = 4;
  // Nested objects check that the keys are sorted at each level, also inside an array, while the
  // array's items keep their order.
  j["B"] = Json{{"z", 1}, {"y", Json::array({Json{{"d", 1.0}, {"c", 2}}})}};
  j[""] = 0;
  // The empty key comes first, then capitals before small letters, "a" before its extension "ab",
  // and the emoji before U+FB01.
  EXPECT_EQ(*zj::canonical(j), "{\"\":0,\"B\":{\"y\":[{\"c\":2,\"d\":1.0}],\"z\":1},\"a\":4,\"ab\":3,\"" + smile +
                                  "\":2,\"" + fi + "\":1}");

  struct Case {
    std::string a, b;
    bool less;
  };
  // Equal strings must give false in either order, because std::sort needs a strict ordering.
  const Case cases[] = {
      {"a", "b", true},     {"b", "a", false},  {"a", "ab", true}, {"ab", "a", false},
      {"a", "a", false},    {"Z", "a", true},   {smile, fi, true}, {fi, smile, false},
      {"\xEE\x80\x80", smile, false},  // U+E000 after any supplementary character
      {"\xED\x9F\xBF", smile, true},   // U+D7FF before them
  };
  for (const auto& c : cases) EXPECT_EQ(zj::utf16_less(c.a, c.b), c.less) << c.a << " vs " << c.b;
}

TEST(JsonUtf8, ValidityAndLossyDecoding) {
  struct Case {
    std::string text;
    bool valid;
    std::string lossy;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // One replacement stands for a lead byte together with the continuation bytes that fit it. E2 82
  // cut short is therefore one U+FFFD, while E0 80 AF gives three: after E0 the second byte must
  // be at least A0, so 80 does not belong to it and each byte stands alone.
  const Case cases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € 😀
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},                                     // U+10FFFF
      {"\xED\x9F\xBF", true, "\xED\x9F\xBF"},                                             // U+D7FF
      {"a\x80z", false, "a" + fffd + "z"},              // lone continuation byte
      {"\xC0\xAF", false, fffd + fffd},                 // overlong '/'
      {"\xE0\x80\xAF", false, fffd + fffd + fffd},      // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", false, fffd + fffd + fffd + fffd},  // overlong four-byte form
      {"\xED\xA0\x80", false, fffd + fffd + fffd},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF5\x80", false, fffd + fffd},
      {"\xE2\x82", false, fffd},                        // cut short: one maximal subpart
      {"x\xF0\x9F\x98", false, "x" + fffd},
      {"\xE2\x82x", false, fffd + "x"},
  };
  for (const Case& c : cases) {
    // PrintToString shows the bytes in a readable form, since malformed text would garble the
    // failure message.
    EXPECT_EQ(zelk::json::is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
    EXPECT_EQ(zelk::json::utf8_lossy(c.text), c.lossy) << testing::PrintToString(c.text);
  }
  EXPECT_EQ(zelk::json::utf8_sequence_length(""), 0u);
  // Only the first sequence is looked at, so the bad byte after the "a" does not matter.
  EXPECT_EQ(zelk::json::utf8_sequence_length("a\x80"), 1u);
  EXPECT_EQ(zelk::json::utf8_sequence_length("\xE2\x82\xAC!"), 3u);
  // A malformed start gives 0, the same as empty text, so a caller that steps by this length must
  // handle 0 or it will not advance.
  EXPECT_EQ(zelk::json::utf8_sequence_length("\x80"), 0u);
}

// Python's decoder ("replace" errors) is the judge of the lossy form: one
// U+FFFD per maximal ill-formed subpart, as Unicode recommends.
TEST(JsonUtf8, LossyDecodingAgreesWithPython) {
  const std::string cases[] = {
      "\xE2\x82x",          "\xE2\x82",          "x\xF0\x9F\x98",     "\xF0\x9F\x98" "A",
      "\xC0\xAF",           "\xC1\xBF",          "\xE0\x80\xAF",      "\xE0\x9F\xBF",
      "\xF0\x8F\xBF\xBF",   "\xED\xA0\x80",      "\xED\xBF\xBFz",     "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",   "\xF8\x88\x80\x80\x80", "\xFF\xFE",      "\x80\x80",
      "\xC2",               "\xC2\x41",          "\xE0\xA0",          "\xF0\x90\x80" "A",
      "\xF4\x8F\xBF",       "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41",
      "a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
      "ok \xC3\xA9 \xF0\x9F\x98\x80 \xF0\x9F\x98 \xE2\x82\xAC",
  };
  // Bytes travel to Python and back as hex, so that neither the shell nor the line splitting can
  // alter them.
  auto hex = [](std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
  };
  // Must be a writable array, because mkstemp replaces the six X characters with the name it
  // picks.
  char input[] = "/tmp/zelk-lossy-XXXXXX";
  const int fd = ::mkstemp(input);
  ASSERT_GE(fd, 0);
  std::string lines;
  for (const auto& c : cases) lines += hex(c) + "\n";
  // A short write would drop cases, so the full length is required.
  ASSERT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ::close(fd);
  // The \n is a real line break inside the quoted script: Python does not allow a for statement
  // after a semicolon on the same line as the import. The script prints one line of hex for each
  // word it reads.
  const std::string command = fmt::format(
      "python3 -c \"import sys\nfor l in sys.stdin.read().split(): "
      "print(bytes.fromhex(l).decode('utf-8', 'replace').encode('utf-8').hex())\" < {}",
      input);
  std::FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  // fread returns 0 at the end of the output, which ends the loop; the data may arrive in several
  // pieces.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // pclose returns the exit status of the command, so a missing python3 or an error in the script
  // stops the test here.
  ASSERT_EQ(::pclose(p), 0);
  ::unlink(input);
  std::vector<std::string> want;
  // Cuts the output at each line break; print ends its lines with one, so no result is left over
  // at the end.
  for (std::size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
    want.push_back(out.substr(at, nl - at));
  // The counts must match before results are paired with cases by index.
  ASSERT_EQ(want.size(), std::size(cases));
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(hex(zelk::json::utf8_lossy(cases[i])), want[i]) << hex(cases[i]);
}

TEST(JsonUtf8, AppendEncodesEachLengthAtItsBounds) {
  // Each row sits at an edge: 0x7F is the last one-byte code point and 0x80 the first with two,
  // and likewise at 0x7FF and 0xFFFF, up to the highest code point, 0x10FFFF. The NUL needs the
  // counted string constructor, since "\0" as a literal would give an empty string.
  const std::pair<char32_t, std::string> cases[] = {
      {U'\0', std::string(1, '\0')}, {0x7F, "\x7F"},         {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},          {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [cp, bytes] : cases) {
    // The leading x shows that the function appends and leaves earlier content alone.
    std::string out = "x";
    zelk::json::append_utf8(out, cp);
    EXPECT_EQ(out, "x" + bytes) << static_cast<std::uint32_t>(cp);
    EXPECT_TRUE(zelk::json::is_valid_utf8(out));
  }
}

TEST(JsonStringMember, ATextOrNothing) {
  const Json object = Json::parse(R"({"name": "zelk", "empty": "", "count": 3, "none": null, "list": ["a"]})");
  // The result is an optional, and comparing it with plain text is true only if it holds a value
  // equal to that text.
  EXPECT_EQ(zelk::json::string_member(object, "name"), "zelk");
  // An empty string is still a string, so it is returned and not treated as absent.
  EXPECT_EQ(zelk::json::string_member(object, "empty"), "");
  for (const char* key : {"count", "none", "list", "missing"}) {
    EXPECT_EQ(zelk::json::string_member(object, key), std::nullopt) << key;
  }
  // Values that are not objects have no members: the array and the string both contain "name", but
  // not as a key.
  for (const Json& other : {Json::parse(R"(["name"])"), Json("name"), Json(nullptr), Json(1)}) {
    EXPECT_EQ(zelk::json::string_member(other, "name"), std::nullopt) << other.dump();
  }
}
