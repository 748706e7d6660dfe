// The reading loop of declarative records.

#include <string>
#include <utility>

#include <fmt/format.h>

#include "zelk/json_record.hpp"

namespace zelk::json {

namespace {

// The path of the failure on its way out, innermost segment first written
// last: each level puts its own segment in front.
struct PathState {
  // Counts the KeyPath objects alive on this thread. While it is 0, note_key and note_index do
  // nothing, so readers outside such a scope build no path.
  int scopes = 0;
  std::string path;
};
thread_local PathState t_path;

}  // namespace

// Only the outermost scope clears the path; nested ones share it, so segments noted inside them
// survive.
KeyPath::KeyPath() {
  if (t_path.scopes++ == 0) t_path.path.clear();
}
KeyPath::~KeyPath() {
  if (--t_path.scopes == 0) t_path.path.clear();
}
// Leaves the path empty, so a second call returns nothing and a later failure starts anew.
std::string KeyPath::take() { return std::exchange(t_path.path, std::string()); }
Error KeyPath::prefixed(Error error) {
  std::string path = take();
  if (!path.empty()) error.message = path + ": " + error.message;
  return error;
}

void note_list_index(std::size_t index) { record_detail::note_index(index); }

namespace record_detail {

// Called while a failure unwinds, innermost level first. For item 2 of b inside a, the path grows
// from [2] to b[2] to a.b[2]; a dot is needed only before another key.
void note_key(std::string_view key) {
  if (t_path.scopes == 0) return;
  std::string& p = t_path.path;
  if (p.empty() || p.front() == '[') p.insert(0, key);
  else p.insert(0, std::string(key) + ".");
}

void note_index(std::size_t index) {
  if (t_path.scopes == 0) return;
  std::string& p = t_path.path;
  p.insert(0, fmt::format("[{}]{}", index, p.empty() || p.front() == '[' ? "" : "."));
}

namespace {

Result<void> read_values(const Node& node, const RecordShape& shape, const std::vector<Key>& keys,
                         const ReadAt& read_at) {
  const std::size_t n = node.items.size();
  // Without min_values, an item is needed for each key.
  const std::size_t min = shape.min_values.value_or(keys.size());
  const Position where = shape.lengths_at_start ? node.pos : node.end;
  if (n < min || (n > keys.size() && shape.surplus_like_short))
    return std::unexpected(at(Error{fmt::format("invalid length {}, expected {} with {} element{}", n,
                                                shape.type_name, keys.size(), keys.size() == 1 ? "" : "s"),
                                    {}},
                              where));
  // This check comes before the general surplus check, so its error wins even when ignore_surplus
  // is set; it points at the first item beyond the keys.
  if (n > keys.size() && shape.surplus_is_trailing)
    return std::unexpected(at(Error{"trailing characters", Reason::parse}, node.items[keys.size()].pos));
  if (n > keys.size() && !shape.ignore_surplus) {
    std::string message = shape.lengths_at_start
                              ? fmt::format("invalid length {}, expected fewer elements in array", n)
                              : fmt::format("invalid length {}, expected {} elements in sequence", n, keys.size());
    return std::unexpected(at(Error{std::move(message), {}}, where));
  }
  // Stops at the shorter of the two lengths, so keys without an item are not read and ignored
  // surplus items are skipped.
  for (std::size_t i = 0; i < n && i < keys.size(); ++i)
    if (auto r = read_at(i, node.items[i]); !r) {
      note_index(i);
      return r;
    }
  return {};
}

}  // namespace

Result<void> read_record(const Node& node, const RecordShape& shape, const std::vector<Key>& keys,
                         const ReadAt& read_at, const Unknown* unknown) {
  if (node.kind == Node::Kind::Array && shape.array_form) return read_values(node, shape, keys, read_at);
  if (node.kind != Node::Kind::Object) return std::unexpected(invalid_type(node, shape.type_name));
  // Checks the whole object before any value is read, and unknown keys as well; the seen check
  // below covers known keys only.
  if (shape.refuse_every_repeat) {
    if (auto f = Fields::of(node, shape.type_name, Duplicates::error); !f) return std::unexpected(f.error());
  }
  std::vector<bool> seen(keys.size(), false);
  for (std::size_t m = 0; m < node.members.size(); ++m) {
    const auto& [key, value] = node.members[m];
    std::size_t i = 0;
    while (i < keys.size() && keys[i].key != key) ++i;
    if (i == keys.size()) {
      if (unknown) (*unknown)(key, value);
      continue;
    }
    // Skips a member if its key comes again later, so just the last one is read and seen is not
    // yet set when it arrives.
    if (shape.repeats_keep_later) {
      bool later = false;
      for (std::size_t k = m + 1; k < node.members.size() && !later; ++k) later = node.members[k].first == key;
      if (later) continue;
    }
    if (seen[i]) return std::unexpected(at(Error{fmt::format("duplicate field `{}`", key), {}}, value.pos));
    seen[i] = true;
    if (auto r = read_at(i, value); !r) {
      note_key(keys[i].key);
      return r;
    }
  }
  // Runs after the members, so a bad value is reported before a missing key; among missing keys,
  // the first in keys order wins.
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i].required && !seen[i])
      return std::unexpected(
          at(Error{fmt::format("missing field `{}`", keys[i].key), {}}, node.end.line ? node.end : node.pos));
  return {};
}

}  // namespace record_detail

Result<std::vector<std::string>> text_list(const Node& node) {
  return as_list(node, [](const Node& n) { return as_text(n); });
}

}  // namespace zelk::json
