#pragma once
// Declarative records: every member of a record type is declared once, with
// its key, whether it must be present, how its value is read and how it is
// written, and one table reads and writes the whole record from that list.
//
//   static const json::Record<Lease> lease{
//       {.type_name = "struct Lease"},
//       {json::field("holder", &Lease::holder, json::as_text, json::Need::required),
//        json::nullable("note", &Lease::note, json::as_text)}};
//   auto value = lease.read(node);   // Result<Lease>
//   Json j = lease.write(*value);    // members in declaration order
//
// Reading an object: members are read in the order they stand in the text;
// unknown members are skipped (or handed to a callback); a known member given
// twice is "duplicate field `k`" at its second value; then the first absent
// required member, in declaration order, is "missing field `k`" at the end of
// the object (at its start when the end is not known). Members left absent
// keep the value the record starts with.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk::json {

enum class Need { required, optional };
// How a writer spells an empty optional member: as null, or not at all.
enum class Absent { null, omitted };

template <class R>
struct Member {
  std::string_view key;
  Need need = Need::optional;
  // Reads the member's value (null included) into the record.
  std::function<Result<void>(const Node&, R&)> read;
  // Puts the member into the record's object; it may leave it out.
  std::function<void(const R&, Json&)> write;
};

struct RecordShape {
  // Names the record in errors: "invalid type: null, expected struct Lease".
  std::string_view type_name;
  // Refuse any key given twice, unknown ones included, before anything is
  // read; otherwise only the record's own keys are checked, as they come.
  bool refuse_every_repeat = false;
  // A member given twice counts once, with its later value; the earlier
  // values are not read at all.
  bool repeats_keep_later = false;
  // Also accept an array of the values in member order: at least
  // `min_values` of them (unset: all), at most one per member. Too few is
  // "invalid length N, expected <type_name> with M elements", too many
  // "invalid length N, expected M elements in sequence".
  bool array_form = false;
  std::optional<std::size_t> min_values = std::nullopt;
  // The array form as some readers spell it: length errors at the start of
  // the array, too many values "invalid length N, expected fewer elements in
  // array" or, with `ignore_surplus`, values past the last member skipped.
  bool lengths_at_start = false;
  bool ignore_surplus = false;
  // Too many values worded like too few: "invalid length N, expected
  // <type_name> with M elements".
  bool surplus_like_short = false;
  // Too many values read as text after the record's end: "trailing
  // characters" at the first surplus value, with Reason::parse, so a reader
  // can report it among the syntax failures.
  bool surplus_is_trailing = false;
};

// ---- key paths -------------------------------------------------------------
// While a KeyPath lives on this thread, a failure met inside a record member
// or a list element gains the place where it lies, "events[0].changes[2].kind",
// which take() hands back once the read has failed. A failure of a record as
// a whole (missing or duplicate member, wrong type) carries the record's own
// path; one in the top record carries none. Readers outside a KeyPath are
// unchanged.
class KeyPath {
 public:
  KeyPath();
  ~KeyPath();
  KeyPath(const KeyPath&) = delete;
  KeyPath& operator=(const KeyPath&) = delete;
  // The path of the failure just returned ("" for the top record).
  std::string take();
  // The failure text with its path in front: "path: message".
  Error prefixed(Error error);
};

namespace record_detail {
// Adds the key or the list position to the path of a failure on its way out.
void note_key(std::string_view key);
void note_index(std::size_t index);
// The key of each member and whether it is required, for the shared reading loop.
struct Key {
  std::string_view key;
  bool required;
};
using ReadAt = std::function<Result<void>(std::size_t index, const Node& value)>;
using Unknown = std::function<void(const std::string& key, const Node& value)>;
Result<void> read_record(const Node& node, const RecordShape& shape, const std::vector<Key>& keys,
                         const ReadAt& read_at, const Unknown* unknown);
}  // namespace record_detail

template <class R>
class Record {
 public:
  Record(RecordShape shape, std::vector<Member<R>> members) : shape_(shape), members_(std::move(members)) {
    keys_.reserve(members_.size());
    for (const auto& m : members_) keys_.push_back({m.key, m.need == Need::required});
  }

  // Reads into `out`, which holds the values of absent members.
  Result<void> read_into(const Node& node, R& out) const { return read_impl(node, out, nullptr); }
  // The same, handing every unknown member of an object to `unknown`.
  Result<void> read_into(const Node& node, R& out, const record_detail::Unknown& unknown) const {
    return read_impl(node, out, &unknown);
  }
  Result<R> read(const Node& node) const {
    R out{};
    if (auto r = read_into(node, out); !r) return std::unexpected(std::move(r.error()));
    return out;
  }

  // An object with the members in declaration order.
  Json write(const R& record) const {
    Json j = Json::object();
    for (const auto& m : members_) m.write(record, j);
    return j;
  }

  bool knows(std::string_view key) const {
    for (const auto& m : members_)
      if (m.key == key) return true;
    return false;
  }

 private:
  Result<void> read_impl(const Node& node, R& out, const record_detail::Unknown* unknown) const {
    return record_detail::read_record(
        node, shape_, keys_, [&](std::size_t i, const Node& value) { return members_[i].read(value, out); },
        unknown);
  }

  RecordShape shape_;
  std::vector<Member<R>> members_;
  std::vector<record_detail::Key> keys_;
};

// ---- member builders -------------------------------------------------------
// `read` is a value reader `Result<T> read(const Node&)`; `write` turns the
// value into its Json (by default Json(value)).

struct AsJson {
  template <class T>
  Json operator()(const T& value) const {
    return Json(value);
  }
};

// A member always written; null is handed to `read` like any value.
template <class R, class T, class F, class W = AsJson>
Member<R> field(std::string_view key, T R::*member, F read, Need need = Need::optional, W write = {}) {
  return Member<R>{
      key, need,
      [member, read](const Node& n, R& r) -> Result<void> {
        auto v = read(n);
        if (!v) return std::unexpected(std::move(v.error()));
        r.*member = std::move(*v);
        return {};
      },
      [member, write, key](const R& r, Json& j) { j[std::string(key)] = write(r.*member); }};
}

// An optional value: null and absence both leave it empty; when empty it is
// written as null or left out.
template <class R, class T, class F, class W = AsJson>
Member<R> nullable(std::string_view key, std::optional<T> R::*member, F read, W write = {},
                   Absent absent = Absent::null) {
  return Member<R>{
      key, Need::optional,
      [member, read](const Node& n, R& r) -> Result<void> {
        if (n.kind == Node::Kind::Null) {
          (r.*member).reset();
          return {};
        }
        auto v = read(n);
        if (!v) return std::unexpected(std::move(v.error()));
        r.*member = std::move(*v);
        return {};
      },
      [member, write, key, absent](const R& r, Json& j) {
        const auto& v = r.*member;
        if (v) j[std::string(key)] = write(*v);
        else if (absent == Absent::null) j[std::string(key)] = nullptr;
      }};
}

// A list of texts, the common value reader of list members.
Result<std::vector<std::string>> text_list(const Node& node);

// A member that is itself a record, or a list of such records, read and
// written through the table of the nested record, which must outlive the
// member's (a function's static table does).
template <class R>
auto record_reader(const Record<R>& item) {
  return [&item](const Node& node) { return item.read(node); };
}
template <class R>
auto record_writer(const Record<R>& item) {
  return [&item](const R& value) { return item.write(value); };
}
template <class R>
auto list_reader(const Record<R>& item) {
  return [&item](const Node& node) { return as_list(node, record_reader(item)); };
}
template <class R>
auto list_writer(const Record<R>& item) {
  return [&item](const std::vector<R>& items) {
    Json out = Json::array();
    for (const R& value : items) out.push_back(item.write(value));
    return out;
  };
}

}  // namespace zelk::json
