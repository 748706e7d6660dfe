#include "intent/intent_query/intent_query.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "intent/intent_query/newest.hpp"
#include "intent/intent_query/stream.hpp"
#include "zelk/text.hpp"

namespace zelk::intent_query {

std::optional<std::string> canonicalize_intent_type(std::string_view text) {
  const std::string_view t = text::trim(text);
  for (std::string_view name : kIntentTypes) {
    if (text::equals_ascii_ci(t, name)) return std::string(name);
  }
  return std::nullopt;
}

bool is_canonical_intent_type(std::string_view text) {
  return std::find(std::begin(kIntentTypes), std::end(kIntentTypes), text) != std::end(kIntentTypes);
}

std::string invalid_intent_type_message(std::string_view text) {
  return fmt::format("unknown intent type '{}' — dropped. Use one of: {}", text::trim(text),
                     fmt::join(kIntentTypes, ", "));
}

std::uint64_t window_start(std::int64_t since_hours, std::uint64_t now) {
  if (since_hours <= 0) return 0;
  const auto hours = static_cast<std::uint64_t>(since_hours);
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t window = hours > max / 3600 ? max : hours * 3600;
  return window >= now ? 0 : now - window;
}

namespace {

// The same on a row's keys: what `matches` answers for the row.
bool keys_match(const intent_log::RowKeys& k, const IntentFilter& f, std::uint64_t cutoff) {
  if (cutoff != 0 && k.timestamp < cutoff) return false;
  if (f.intent_type && !(k.has_intent_type && k.intent_type == *f.intent_type)) return false;
  if (f.file && !(k.has_file && k.file == *f.file)) return false;
  if (f.session_id && !(k.has_session_id && k.session_id == *f.session_id)) return false;
  return true;
}

bool matches(const IntentRow& r, const IntentFilter& f, std::uint64_t cutoff) {
  if (cutoff != 0 && r.timestamp < cutoff) return false;
  if (f.intent_type && r.intent_type != f.intent_type) return false;
  if (f.file && r.file != f.file) return false;
  if (f.session_id && r.session_id != f.session_id) return false;
  return true;
}

// The result of a query: the rows kept and the count of all that matched.
IntentQueryResult finish(Newest& newest, std::uint64_t total, IntentFilter filter) {
  IntentQueryResult result;
  result.entries = newest.take();
  result.total_matches = total;
  result.intent_type = std::move(filter.intent_type);
  result.since_hours = filter.since_hours;
  return result;
}

}  // namespace

IntentQueryResult query_rows(std::vector<IntentRow> rows, IntentFilter filter, std::uint64_t limit,
                             std::uint64_t now) {
  const std::uint64_t cutoff = window_start(filter.since_hours, now);
  Newest newest(limit, Ties::later_line_first);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!matches(rows[i], filter, cutoff)) continue;
    ++total;
    newest.offer(std::move(rows[i]), i);
  }
  return finish(newest, total, std::move(filter));
}

IntentQueryResult query_rows(std::vector<IntentRow> rows, std::optional<std::string> intent_type,
                             std::int64_t since_hours, std::uint64_t limit, std::uint64_t now) {
  IntentFilter filter;
  filter.intent_type = std::move(intent_type);
  filter.since_hours = since_hours;
  return query_rows(std::move(rows), std::move(filter), limit, now);
}

IntentQueryResult query_log(const std::filesystem::path& log_file, IntentFilter filter, std::uint64_t limit,
                            std::uint64_t now) {
  const std::uint64_t cutoff = window_start(filter.since_hours, now);
  std::vector<std::string_view> values;
  for (const auto* value : {&filter.intent_type, &filter.file, &filter.session_id}) {
    if (*value) values.push_back(**value);
  }
  // What each part of the log gives: its newest matching rows and its count.
  struct Part {
    Newest newest;
    std::uint64_t total = 0;
    intent_log::RowKeys keys;
    // Whether the last row read lay outside the window: rows are written in
    // time order, so the next one likely does too, and judging its bytes
    // first spares reading it; after a row inside the window the next is
    // read at once (the bytes would only say it may be inside too).
    bool outside = true;
  };
  std::vector<Part> parts;
  // A line whose bytes show that it cannot match is skipped; one that matches
  // but cannot be kept is only counted, and read whole only when the filter
  // asks more of it than its timestamp.
  auto take = [&](Part& part, std::string_view line, std::uint64_t position) {
    if (values.empty()) {
      // Only the window filters: the row's own timestamp, which counting it
      // needs anyway, says whether it could be kept, so a line is judged
      // from its bytes only when that saves reading it whole.
      if (cutoff != 0 && part.outside &&
          !RawLine(line).may_be_stamped_within(cutoff, std::numeric_limits<std::uint64_t>::max()))
        return;
      const std::optional<std::uint64_t> stamp = intent_log::row_timestamp(line);
      if (stamp) part.outside = cutoff != 0 && *stamp < cutoff;
      if (!stamp || (cutoff != 0 && *stamp < cutoff)) return;
      if (!part.newest.might_take(*stamp, position)) {
        ++part.total;
        return;
      }
      std::optional<IntentRow> row = parse_intent_line(line);
      if (!row) return;
      ++part.total;
      part.newest.offer(std::move(*row), position);
      return;
    }
    const RawLine raw(line);
    for (std::string_view v : values)
      if (!raw.may_hold_value(v)) return;
    if (!raw.may_be_stamped_within(cutoff, std::numeric_limits<std::uint64_t>::max())) return;
    if (!part.newest.might_take(raw.latest_possible_stamp(), position)) {
      // Only counted: the members the filter tests are enough.
      if (intent_log::read_row_keys(line, part.keys) && keys_match(part.keys, filter, cutoff)) ++part.total;
      return;
    }
    std::optional<IntentRow> row = parse_intent_line(line);
    if (!row || !matches(*row, filter, cutoff)) return;
    ++part.total;
    part.newest.offer(std::move(*row), position);
  };
  // Each part from its end: the newest rows come first, so few of the lines
  // before them are read whole.
  for_each_line_in_parts(
      log_file,
      [&](std::size_t n) {
        parts.clear();
        for (std::size_t i = 0; i < n; ++i) parts.push_back(Part{Newest(limit, Ties::later_line_first), 0, {}, true});
      },
      [&](std::size_t k, std::string_view line, std::uint64_t position) { take(parts[k], line, position); });
  Newest newest(limit, Ties::later_line_first);
  std::uint64_t total = 0;
  for (Part& part : parts) {
    newest.absorb(std::move(part.newest));
    total += part.total;
  }
  return finish(newest, total, std::move(filter));
}

std::vector<IntentRow> latest_rows(const std::filesystem::path& log_file, std::uint64_t since, std::uint64_t limit,
                                   Ties ties) {
  Newest newest(limit, ties);
  auto take = [&](std::string_view line, std::uint64_t position) {
    const RawLine raw(line);
    if (!raw.may_be_stamped_within(since, std::numeric_limits<std::uint64_t>::max())) return true;
    if (!newest.might_take(raw.latest_possible_stamp(), position)) return true;
    std::optional<IntentRow> row = parse_intent_line(line);
    if (row && row->timestamp >= since) newest.offer(std::move(*row), position);
    return true;
  };
  if (for_each_line_backward(log_file, take) != BackwardWalk::done) {
    newest = Newest(limit, ties);
    for_each_line_at(log_file, [&](std::string_view line, std::uint64_t position) { take(line, position); });
  }
  return newest.take();
}

Json IntentQueryResult::to_json() const {
  Json out = Json::object();
  out["since_hours"] = since_hours;
  out["total_matches"] = total_matches;
  out["returned"] = entries.size();
  Json list = Json::array();
  for (const IntentRow& r : entries) list.push_back(r.to_json());
  out["entries"] = std::move(list);
  if (intent_type) out["intent_type"] = *intent_type;
  return out;
}

}  // namespace zelk::intent_query
