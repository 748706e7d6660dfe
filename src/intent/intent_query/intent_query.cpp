#include "intent/intent_query/intent_query.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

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

namespace {

// The oldest timestamp a window of `since_hours` takes at `now`; 0 for all.
std::uint64_t cutoff_of(std::int64_t since_hours, std::uint64_t now) {
  if (since_hours <= 0) return 0;
  const auto hours = static_cast<std::uint64_t>(since_hours);
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t window = hours > max / 3600 ? max : hours * 3600;
  return window >= now ? 0 : now - window;
}

bool matches(const IntentRow& r, const IntentFilter& f, std::uint64_t cutoff) {
  if (cutoff != 0 && r.timestamp < cutoff) return false;
  if (f.intent_type && r.intent_type != f.intent_type) return false;
  if (f.file && r.file != f.file) return false;
  if (f.session_id && r.session_id != f.session_id) return false;
  return true;
}

// The newest `limit` rows of those offered, by timestamp and then by position
// (a later line first): a heap of small keys whose top is the one to drop
// first; the rows stay in their slots and a newer one takes the slot of the
// row it drops.
class Newest {
 public:
  explicit Newest(std::uint64_t limit) : limit_(limit) {}

  void offer(IntentRow row, std::size_t position) {
    ++total_;
    if (limit_ == 0) return;
    Key k{row.timestamp, position, 0};
    if (heap_.size() < limit_) {
      k.slot = rows_.size();
      rows_.push_back(std::move(row));
      heap_.push_back(k);
      std::push_heap(heap_.begin(), heap_.end(), newer);
      return;
    }
    if (!newer(k, heap_.front())) return;
    std::pop_heap(heap_.begin(), heap_.end(), newer);
    k.slot = heap_.back().slot;
    rows_[k.slot] = std::move(row);
    heap_.back() = k;
    std::push_heap(heap_.begin(), heap_.end(), newer);
  }

  IntentQueryResult finish(IntentFilter filter) {
    std::sort(heap_.begin(), heap_.end(), newer);
    IntentQueryResult result;
    result.total_matches = total_;
    result.entries.reserve(heap_.size());
    for (const Key& k : heap_) result.entries.push_back(std::move(rows_[k.slot]));
    result.intent_type = std::move(filter.intent_type);
    result.since_hours = filter.since_hours;
    return result;
  }

 private:
  struct Key {
    std::uint64_t timestamp;
    std::size_t position;
    std::size_t slot;
  };
  // As a heap order: the top is the oldest kept.
  static bool newer(const Key& a, const Key& b) {
    if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
    return a.position > b.position;
  }

  std::uint64_t limit_;
  std::uint64_t total_ = 0;
  std::vector<Key> heap_;
  std::vector<IntentRow> rows_;
};

// The text a line holds when a string member has the value, for a line
// without a \u escape: the other escapes write only quotes, backslashes,
// slashes and control characters, so a value without those stands in such a
// line as it is.
std::optional<std::string> quoted(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  for (char c : *value) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '/' || u < 0x20 || u == 0x7f) return std::nullopt;  // may be escaped
  }
  return "\"" + *value + "\"";
}

}  // namespace

IntentQueryResult query_rows(std::vector<IntentRow> rows, IntentFilter filter, std::uint64_t limit,
                             std::uint64_t now) {
  const std::uint64_t cutoff = cutoff_of(filter.since_hours, now);
  Newest newest(limit);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (matches(rows[i], filter, cutoff)) newest.offer(std::move(rows[i]), i);
  }
  return newest.finish(std::move(filter));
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
  const std::uint64_t cutoff = cutoff_of(filter.since_hours, now);
  std::vector<std::string> needles;
  for (const auto* value : {&filter.intent_type, &filter.file, &filter.session_id}) {
    if (auto q = quoted(*value)) needles.push_back(std::move(*q));
  }
  Newest newest(limit);
  auto take = [&](std::string_view line, std::uint64_t position) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    // A line without a \u escape writes every wanted value as it is: when it
    // lacks one, no member of it can hold that value.
    if (!needles.empty() && (std::memchr(line.data(), '\\', line.size()) == nullptr ||
                             ::memmem(line.data(), line.size(), "\\u", 2) == nullptr)) {
      for (const std::string& n : needles)
        if (::memmem(line.data(), line.size(), n.data(), n.size()) == nullptr) return;
    }
    std::optional<IntentRow> row = parse_intent_line(line);
    if (row && matches(*row, filter, cutoff)) newest.offer(std::move(*row), position);
  };
  const std::string first = needles.empty() ? std::string() : needles.front();
  // Rows are ordered by their offset in the file. With a wanted value, only
  // the lines that hold its text or a backslash are looked at: a search over
  // the whole text finds them.
  intent_log::for_each_lines(log_file, [&](std::string_view text, std::uint64_t offset) {
    auto line_at = [&](std::size_t at) {
      const std::size_t nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
      const std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
      const std::size_t end_nl = text.find('\n', at);
      const std::size_t end = end_nl == std::string_view::npos ? text.size() : end_nl + 1;
      return std::pair{begin, end};
    };
    if (needles.empty()) {
      for (std::size_t begin = 0; begin < text.size();) {
        const auto [b, e] = line_at(begin);
        take(text.substr(b, e - b), offset + b);
        begin = e;
      }
      return;
    }
    auto find_from = [&](std::size_t from, bool backslash) -> std::size_t {
      if (from >= text.size()) return text.size();
      if (backslash) {
        const void* hit = std::memchr(text.data() + from, '\\', text.size() - from);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
      }
      const void* hit = ::memmem(text.data() + from, text.size() - from, first.data(), first.size());
      return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
    };
    std::size_t pos = 0;
    std::size_t next_value = find_from(0, false), next_backslash = find_from(0, true);
    while (pos < text.size()) {
      if (next_value < pos) next_value = find_from(pos, false);
      if (next_backslash < pos) next_backslash = find_from(pos, true);
      const std::size_t hit = std::min(next_value, next_backslash);
      if (hit >= text.size()) break;
      const auto [b, e] = line_at(hit);
      take(text.substr(b, e - b), offset + b);
      pos = e;
    }
  });
  return newest.finish(std::move(filter));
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
