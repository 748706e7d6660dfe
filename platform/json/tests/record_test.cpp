// Declarative records: one member list reads the object and the array form
// and writes the object.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk/json_record.hpp"

namespace zelk::json {
namespace {

struct Point {
  std::string name;
  std::int64_t x = 7;
  std::optional<std::string> label;
  std::optional<std::string> note;
};

Record<Point> point(RecordShape shape) {
  return Record<Point>{shape,
                       {
                           field("name", &Point::name, as_text, Need::required),
                           field("x", &Point::x, as_i64),
                           nullable("label", &Point::label, as_text),
                           nullable("note", &Point::note, as_text, AsJson{}, Absent::omitted),
                       }};
}

TEST(JsonRecord, ReadsAndWritesByTheMemberList) {
  const auto record = point({.type_name = "struct Point"});
  auto p = record.read(*parse_node(R"({"label":null,"name":"a","extra":[1],"extra":2})"));
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->name, "a");
  EXPECT_EQ(p->x, 7) << "an absent member keeps its default";
  EXPECT_FALSE(p->label);
  EXPECT_EQ(dump(record.write(*p)), R"({"name":"a","x":7,"label":null})");
  p->note = "n";
  EXPECT_EQ(dump(record.write(*p)), R"({"name":"a","x":7,"label":null,"note":"n"})");

  std::vector<std::string> unknown;
  Point q;
  ASSERT_TRUE(record.read_into(*parse_node(R"({"z":1,"name":"b","y":2})"), q,
                               [&](const std::string& key, const Node&) { unknown.push_back(key); }));
  EXPECT_EQ(unknown, (std::vector<std::string>{"z", "y"}));
  EXPECT_TRUE(record.knows("note"));
  EXPECT_FALSE(record.knows("z"));
}

TEST(JsonRecord, ErrorsNameTheFault) {
  const auto plain = point({.type_name = "struct Point"});
  const auto strict = point({.type_name = "struct Point", .refuse_every_repeat = true, .array_form = true,
                             .min_values = 2});
  struct Case {
    const Record<Point>* record;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {&plain, R"({"x":1})", "missing field `name` at line 1 column 7"},
      {&plain, R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 20"},
      {&plain, R"({"x":"1","x":2})", "invalid type: string \"1\", expected i64 at line 1 column 8"},
      {&plain, R"(["a",1])", "invalid type: sequence, expected struct Point at line 1 column 1"},
      {&strict, R"({"x":"1","x":2,"name":"a"})", "duplicate field `x` at line 1 column 14"},
      {&strict, R"({"name":"a","q":1,"q":2})", "duplicate field `q` at line 1 column 23"},
      {&strict, R"(["a"])", "invalid length 1, expected struct Point with 4 elements at line 1 column 5"},
      {&strict, R"(["a",1,null,"n",5])", "invalid length 5, expected 4 elements in sequence at line 1 column 18"},
  };
  for (const Case& c : cases) {
    auto r = c.record->read(*parse_node(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
  auto values = strict.read(*parse_node(R"(["a",3,null])"));
  ASSERT_TRUE(values) << values.error().message;
  EXPECT_EQ(values->x, 3);
  EXPECT_FALSE(values->note);
}

TEST(JsonRecord, RepeatsKeepTheLaterValueWhenAsked) {
  const auto later = point({.type_name = "struct Point", .repeats_keep_later = true});
  // Only the last value of a key is read: an earlier faulty one does not matter.
  auto p = later.read(*parse_node(R"({"x":"bad","name":"a","x":2,"name":"b"})"));
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->name, "b");
  EXPECT_EQ(p->x, 2);
  auto r = later.read(*parse_node(R"({"x":1,"x":"bad","name":"a"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid type: string \"bad\", expected i64 at line 1 column 16");
}

}  // namespace
}  // namespace zelk::json
