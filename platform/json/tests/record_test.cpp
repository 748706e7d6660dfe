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
  // The 7 is not zero, so a member that kept its default can be told from one that was reset to
  // zero.
  std::int64_t x = 7;
  std::optional<std::string> label;
  std::optional<std::string> note;
};

// The member list stays fixed while the caller picks the shape, so two records made here differ
// just in how they treat repeats and arrays. List order matters: it is the order of the written
// members and the position of each value in the array form, so `x` is element 1.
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
  // Here `label` is null and `note` is missing, and both read as empty. The repeated `extra`
  // passes because this shape does not refuse repeats of a key outside the member list.
  auto p = record.read(*parse_node(R"({"label":null,"name":"a","extra":[1],"extra":2})"));
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->name, "a");
  EXPECT_EQ(p->x, 7) << "an absent member keeps its default";
  EXPECT_FALSE(p->label);
  // Both optionals are empty, yet `label` is written as null while `note` is left out, which is
  // the effect of `Absent::omitted`.
  EXPECT_EQ(dump(record.write(*p)), R"({"name":"a","x":7,"label":null})");
  p->note = "n";
  EXPECT_EQ(dump(record.write(*p)), R"({"name":"a","x":7,"label":null,"note":"n"})");

  std::vector<std::string> unknown;
  Point q;
  // The callback receives the keys that the member list does not name, in text order rather than
  // sorted, hence `z` before `y`.
  ASSERT_TRUE(record.read_into(*parse_node(R"({"z":1,"name":"b","y":2})"), q,
                               [&](const std::string& key, const Node&) { unknown.push_back(key); }));
  EXPECT_EQ(unknown, (std::vector<std::string>{"z", "y"}));
  EXPECT_TRUE(record.knows("note"));
  EXPECT_FALSE(record.knows("z"));
}

TEST(JsonRecord, ErrorsNameTheFault) {
  const auto plain = point({.type_name = "struct Point"});
  // With `min_values` at 2 and four members listed, an array may hold two to four values.
  const auto strict = point({.type_name = "struct Point", .refuse_every_repeat = true, .array_form = true,
                             .min_values = 2});
  struct Case {
    const Record<Point>* record;
    const char* text;
    const char* message;
  };
  // Columns follow the kind of fault. A missing field points at the closing brace, so `{"x":1}`
  // gives 7; a duplicate points at the start of the second value; a wrong array length points at
  // the closing bracket. The text with `x` as "1" and then 2 shows the order of checks: the plain
  // record reports the bad first value at column 8, the strict one reports the repeat at column
  // 14.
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
  // Three values lie within the range of two to four. The fourth member, `note`, gets no value and
  // stays empty.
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
  // The faulty value now comes last, so it is the one that gets read, and the good 1 before it
  // does not rescue the field.
  auto r = later.read(*parse_node(R"({"x":1,"x":"bad","name":"a"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid type: string \"bad\", expected i64 at line 1 column 16");
}

}  // namespace
}  // namespace zelk::json

namespace zelk::json {
namespace {

struct Change {
  std::string name;
  std::string kind;
  // Null reads as an empty optional, which stays distinct from a list with no elements.
  std::optional<std::vector<std::string>> deps;
};
struct Event {
  std::string branch;
  std::vector<Change> changes;
};
struct Batch {
  std::string repo;
  std::vector<Event> events;
};

template <class R>
Json write_all(const Record<R>& record, const std::vector<R>& values) {
  // Starting from an explicit array makes an empty vector come out as `[]`; a default-constructed
  // value would be null.
  Json out = Json::array();
  for (const R& v : values) out.push_back(record.write(v));
  return out;
}

// The static is built on the first call and shared afterwards. The enclosing records call this
// function from inside their lambdas, so it runs when a change is read or written, not when they
// are built.
const Record<Change>& change_record() {
  static const Record<Change> r{{.type_name = "struct Change", .array_form = true},
                                {field("name", &Change::name, as_text, Need::required),
                                 field("kind", &Change::kind, as_text, Need::required),
                                 nullable("deps", &Change::deps, text_list)}};
  return r;
}
const Record<Event>& event_record() {
  // `changes` needs its own reader and writer because its elements are records: `as_list` hands
  // each element to the change record, and `write_all` does the reverse.
  static const Record<Event> r{
      {.type_name = "struct Event", .array_form = true},
      {field("branch", &Event::branch, as_text, Need::required),
       field("changes", &Event::changes,
             [](const Node& n) { return as_list(n, [](const Node& c) { return change_record().read(c); }); },
             Need::required, [](const std::vector<Change>& v) { return write_all(change_record(), v); })}};
  return r;
}
// In array form `repo` is element 0 and `events` element 1. Reading descends from here through the
// event record to the change record.
const Record<Batch>& batch_record() {
  static const Record<Batch> r{
      {.type_name = "struct Batch", .array_form = true},
      {field("repo", &Batch::repo, as_text, Need::required),
       field("events", &Batch::events,
             [](const Node& n) { return as_list(n, [](const Node& e) { return event_record().read(e); }); },
             Need::required, [](const std::vector<Event>& v) { return write_all(event_record(), v); })}};
  return r;
}

// The failure text of reading `text` inside a KeyPath, or "" when it reads.
std::string failure(std::string_view text) {
  // A syntax error returns early with its own prefix, so it cannot be mistaken for a failure of
  // the record.
  auto node = parse_node(text);
  if (!node) return "parse: " + node.error().message;
  // The path must exist before the read starts. `read` takes no path argument; a KeyPath being
  // alive during the call is what lets the nested readers note where they failed.
  KeyPath path;
  auto value = batch_record().read(*node);
  if (value) return "";
  // An empty path adds nothing in front, so a failure of the top record keeps its plain message.
  return path.prefixed(value.error()).message;
}

TEST(JsonKeyPath, NamesWhereANestedFailureLies) {
  struct Case {
    const char* body;
    const char* failure;
  };
  // Paths count from zero and mirror the text's form. Object members appear by name, but
  // array-form records give positions: `events[0][1][0][1]` is the first event, its second value
  // `changes`, the first change, and its second value `kind`. The last entry expects an empty
  // string because unknown members are skipped whatever they contain.
  const Case cases[] = {
      // A member of the wrong type: the path ends at that member.
      {R"({"repo":"r","events":[{"branch":"b","changes":[{"name":"f","kind":"k"},{"name":"g","kind":"k"},)"
       R"({"name":"h","kind":3}]}]})",
       "events[0].changes[2].kind: invalid type: integer `3`, expected a string at line 1 column 115"},
      // A record that lacks a member carries the record's own path.
      {R"({"repo":"r","events":[{"changes":[]}]})", "events[0]: missing field `branch` at line 1 column 36"},
      {R"({"repo":"r","events":[{"branch":"a","changes":[]},{"branch":"b","branch":"c","changes":[]}]})",
       "events[1]: duplicate field `branch` at line 1 column 74"},
      // A list of texts names the element; an array-form record its position.
      {R"({"repo":"r","events":[{"branch":"b","changes":[{"name":"f","kind":"k","deps":["a",null]}]}]})",
       "events[0].changes[0].deps[1]: invalid type: null, expected a string at line 1 column 86"},
      {R"({"repo":"r","events":[["b",[["f",5,null]]]]})",
       "events[0][1][0][1]: invalid type: integer `5`, expected a string at line 1 column 34"},
      {R"({"repo":"r","events":"x"})", "events: invalid type: string \"x\", expected a sequence at line 1 column 24"},
      // The top record's own failures have no path in front.
      {R"({"events":[]})", "missing field `repo` at line 1 column 13"},
      {R"("x")", "invalid type: string \"x\", expected struct Batch at line 1 column 3"},
      {R"({"repo":"r","events":[{"branch":"b","changes":[],"extra":{"deep":[1,2]}}]})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.body), c.failure) << c.body;
}

TEST(JsonKeyPath, ReadersOutsideAKeyPathKeepTheirTextAndAPathDoesNotLinger) {
  auto node = parse_node(R"({"repo":"r","events":[{"branch":1,"changes":[]}]})");
  ASSERT_TRUE(node);
  // No KeyPath is alive here, so the message carries the column but no `events[0].branch` in
  // front.
  auto plain = batch_record().read(*node);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "invalid type: integer `1`, expected a string at line 1 column 33");
  {
    KeyPath path;
    auto first = batch_record().read(*node);
    ASSERT_FALSE(first);
    // `take` hands over the bare path without the message, and it is called before the next read
    // starts.
    EXPECT_EQ(path.take(), "events[0].branch");
    // A second failing read in the same scope starts from an empty path.
    auto again = batch_record().read(*parse_node(R"({"events":[]})"));
    ASSERT_FALSE(again);
    // A missing `repo` belongs to the top record, so its path is empty. Anything left from the
    // first read would show up here as `events[0].branch`.
    EXPECT_EQ(path.take(), "");
  }
}

}  // namespace
}  // namespace zelk::json
