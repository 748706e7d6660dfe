/*
 * Counts the log rows of a time window by intent type, keeps the newest few intents of each type
 * as samples, and renders the result as JSON or prose. The log is read in parts that may run at
 * the same time: each part gathers its own counts and samples, and these are merged by type once
 * reading has ended. The rest turns counts already held in JSON values into short text, with no
 * access to the log. Those formatters return nothing when no entry is usable, so a caller can
 * leave the line out.
 */
#include "intent/intent_query/summary.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "intent/intent_query/intent_query.hpp"
#include "intent/intent_query/newest.hpp"
#include "intent/intent_query/stream.hpp"
#include "zelk/text.hpp"

namespace zelk::intent_query {

namespace {

// Only JSON integers convert: a float such as 3.0, a string or a bool gives nothing, and the
// caller picks the fallback.
std::optional<std::int64_t> as_i64(const Json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

// The caller must have checked that `name_key` is there and holds a string, since at() and get()
// throw otherwise. A count that is missing or not an integer prints as 0.
std::string name_count(const Json& element, const char* name_key) {
  std::int64_t count = 0;
  if (auto it = element.find("count"); it != element.end()) count = as_i64(*it).value_or(0);
  return fmt::format("{}={}", element.at(name_key).get<std::string>(), count);
}

}  // namespace

// The limit is in bytes, and the result never exceeds 80 of them: at most 77 of text and three
// dots. The cut falls between characters: for 30 characters of three bytes each, 25 fit in 75
// bytes, the next would end at 78, so the result is 78 bytes long.
std::string shorten_sample(std::string_view t) {
  if (t.size() <= 80) return std::string(t);
  std::size_t end = 0;
  while (end < t.size()) {
    std::size_t next = text::utf8_next(t, end);
    if (next > 77) break;
    end = next;
  }
  return std::string(t.substr(0, end)) + "...";
}

Json TypedIntentSummary::to_json() const {
  Json o = Json::object();
  o["since_hours"] = since_hours;
  o["typed_total"] = typed_total;
  o["untyped"] = untyped;
  o["type_count"] = buckets.size();
  Json list = Json::array();
  for (const auto& b : buckets) {
    Json e = Json::object();
    e["intent_type"] = b.intent_type;
    e["count"] = b.count;
    e["samples"] = b.samples;
    list.push_back(std::move(e));
  }
  o["buckets"] = std::move(list);
  return o;
}

std::optional<TypedIntentSummary> build_typed_intent_summary(const std::filesystem::path& log_file,
                                                             std::int64_t since_hours, std::size_t samples_per_type,
                                                             std::uint64_t now) {
  const std::uint64_t cutoff = window_start(since_hours, now);
  // `count` covers every row of the type in the window, while `newest` holds no more than
  // `samples_per_type` of them.
  struct Bucket {
    std::uint64_t count = 0;
    Newest newest;
  };
  // What each part of the log gives.
  struct Part {
    std::map<std::string, Bucket, std::less<>> groups;  // by name
    std::uint64_t typed = 0;
    std::uint64_t untyped = 0;
    intent_log::RowKeys keys;
    // Whether the last row read lay outside the window: rows are written in
    // time order, so the next likely does too, and its bytes are judged
    // first only then (after a row inside, they would only say it may be
    // inside too).
    bool outside = true;
  };
  // Needs no lock: the vector gets its size before any line is handed out, and each part's lines
  // then touch only that part's element.
  std::vector<Part> parts;
  // A row is counted from its keys; one its type's bucket could keep as a
  // sample gives it its intent, all a sample shows, without the row being
  // read whole (in a log whose rows stand newest first, read from the end,
  // every row is one).
  auto take = [&](Part& part, std::string_view line, std::uint64_t position) {
    // A cutoff of 0 means no lower bound, so nothing is skipped. Otherwise a row without a
    // timestamp counts as stamped 0 and falls outside.
    if (cutoff != 0 && part.outside &&
        !RawLine(line).may_be_stamped_within(cutoff, std::numeric_limits<std::uint64_t>::max()))
      return;
    intent_log::RowKeys& keys = part.keys;
    if (!intent_log::read_row_keys(line, keys)) return;
    part.outside = cutoff != 0 && keys.timestamp < cutoff;
    if (part.outside) return;
    if (!keys.has_intent_type) {
      ++part.untyped;
      return;
    }
    auto it = part.groups.find(keys.intent_type);
    if (it == part.groups.end())
      it = part.groups.emplace(keys.intent_type, Bucket{0, Newest(samples_per_type, Ties::later_line_first)}).first;
    ++it->second.count;
    ++part.typed;
    // Asked after counting, so a refused row still counts, and before the intent is copied, so
    // that a row too old to be kept costs no string.
    if (!it->second.newest.might_take(keys.timestamp, position)) return;
    IntentRow sample;
    sample.timestamp = keys.timestamp;
    sample.intent.assign(keys.intent);
    it->second.newest.offer(std::move(sample), position);
  };
  // Each part from its end: the newest rows come first, so each bucket's
  // samples are found early and the rows before them are only counted.
  for_each_line_in_parts(
      log_file,
      [&](std::size_t n) {
        // This can run a second time, with 1, when reading in parts is given up. Without the
        // clear, rows of the first attempt would be counted twice.
        parts.clear();
        parts.resize(n);
        for (Part& part : parts) part.keys.with_intent = true;
      },
      [&](std::size_t k, std::string_view line, std::uint64_t position) { take(parts[k], line, position); });
  std::map<std::string, Bucket, std::less<>> groups;  // by name
  std::uint64_t typed = 0;
  std::uint64_t untyped = 0;
  for (Part& part : parts) {
    typed += part.typed;
    untyped += part.untyped;
    for (auto& [type, bucket] : part.groups) {
      auto it = groups.find(type);
      // The limit and tie rule must match those of the parts' buckets, or absorb() would not keep
      // the newest of all. Positions are offsets in the whole file, so equal timestamps from
      // different parts still compare rightly.
      if (it == groups.end()) it = groups.emplace(type, Bucket{0, Newest(samples_per_type, Ties::later_line_first)}).first;
      it->second.count += bucket.count;
      it->second.newest.absorb(std::move(bucket.newest));
    }
  }
  // A window holding only untyped rows also gives nothing, so their count is not reported then.
  if (typed == 0) return std::nullopt;
  TypedIntentSummary s;
  s.since_hours = since_hours;
  s.typed_total = typed;
  s.untyped = untyped;
  for (auto& [type, bucket] : groups) {  // name order; the stable sort keeps it for equal counts
    TypedIntentBucket b;
    b.intent_type = type;
    b.count = bucket.count;
    for (const IntentRow& r : bucket.newest.take()) b.samples.push_back(shorten_sample(r.intent));
    s.buckets.push_back(std::move(b));
  }
  std::stable_sort(s.buckets.begin(), s.buckets.end(),
                   [](const TypedIntentBucket& a, const TypedIntentBucket& b) { return a.count > b.count; });
  return s;
}

// A type with two samples reads `  - fix ×3 — latest: "b" / "a"`, newest first; without samples
// the line ends after the count.
std::string narrate(const TypedIntentSummary& s) {
  std::string out = fmt::format("Typed intent summary (last {}h): {} typed across {} type(s); {} untyped.\n",
                                s.since_hours, s.typed_total, s.buckets.size(), s.untyped);
  for (const auto& b : s.buckets) {
    out += fmt::format("  - {} ×{}", b.intent_type, b.count);
    if (!b.samples.empty()) {
      std::vector<std::string> quoted;
      for (const auto& q : b.samples) quoted.push_back("\"" + q + "\"");
      out += " — latest: " + text::join(quoted, " / ");
    }
    out += "\n";
  }
  return out;
}

std::optional<std::string> narrate_typed_intents_prose(const std::filesystem::path& log_file,
                                                       std::int64_t since_hours, std::size_t samples_per_type,
                                                       std::uint64_t now) {
  auto s = build_typed_intent_summary(log_file, since_hours, samples_per_type, now);
  if (!s) return std::nullopt;
  return narrate(*s);
}

// Takes an object of name to count and drops entries that are not positive integers. Equal counts
// are ordered by name, so {"b":2,"a":2,"c":5,"d":0} gives c 5, a 2, b 2.
std::optional<std::vector<std::pair<std::string, std::int64_t>>> collect_intent_histogram(
    const std::optional<Json>& value) {
  if (!value || !value->is_object()) return std::nullopt;
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const auto& [k, v] : value->items()) {
    auto n = as_i64(v);
    if (n && *n > 0) out.emplace_back(k, *n);
  }
  if (out.empty()) return std::nullopt;
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  return out;
}

std::optional<std::string> format_intent_histogram(const std::optional<Json>& value) {
  auto pairs = collect_intent_histogram(value);
  if (!pairs) return std::nullopt;
  std::vector<std::string> items;
  for (const auto& [name, count] : *pairs) items.push_back(fmt::format("{}={}", name, count));
  return "intent_types: " + text::join(items, ", ");
}

// Unlike the histogram, this keeps the array's order and its zero counts: with label "refs",
// [{"name":"x","count":2},{"name":"y"},7] gives "refs: x=2, y=0".
std::optional<std::string> format_ref_count_line(std::string_view label, const std::optional<Json>& value) {
  if (!value || !value->is_array() || value->empty()) return std::nullopt;
  std::vector<std::string> items;
  for (const Json& e : *value) {
    if (!e.is_object()) continue;
    auto it = e.find("name");
    if (it == e.end() || !it->is_string()) continue;
    items.push_back(name_count(e, "name"));
  }
  if (items.empty()) return std::nullopt;
  return fmt::format("{}: {}", label, text::join(items, ", "));
}

// The checks on "day" come first because name_count throws without a string there.
std::optional<std::string> format_day_item(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("day");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return name_count(value, "day");
}

}  // namespace zelk::intent_query
