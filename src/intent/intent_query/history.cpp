#include "intent/intent_query/history.hpp"

#include <ctime>
#include <deque>
#include <limits>

#include <nlohmann/json.hpp>

#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_query/stream.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::intent_query {

namespace {

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The row a line gives, if it is one the timeline takes.
std::optional<TimelineRow> read_row(std::string_view line, const std::optional<std::string>& file) {
  line = without_cr(line);
  if (file) {
    // The typed query's test: cheap on the raw bytes first, then the row.
    if (!RawLine(line).may_hold_value(*file)) return std::nullopt;
    const auto row = intent_log::parse_intent_line(line);
    if (!row || row->file != *file) return std::nullopt;
  }
  auto value = json::parse(line);
  if (!value) return std::nullopt;
  TimelineRow out;
  if (value->is_object()) {
    if (auto it = value->find("agent_id"); it != value->end() && it->is_string()) out.agent_id = it->get<std::string>();
    if (auto it = value->find("intent"); it != value->end() && it->is_string()) out.intent = it->get<std::string>();
    if (auto it = value->find("timestamp"); it != value->end() && it->is_number_unsigned())
      out.timestamp = it->get<std::uint64_t>();
  }
  return out;
}

}  // namespace

std::optional<std::vector<TimelineRow>> timeline(const std::filesystem::path& log_file,
                                                 const std::optional<std::string>& file, std::uint64_t limit) {
  std::vector<TimelineRow> rows;
  if (limit == 0) {
    // Nothing is shown, but a log that cannot be opened still says so.
    if (!fs::open_for_reading(log_file)) return std::nullopt;
    return rows;
  }
  const BackwardWalk walk = for_each_line_backward(log_file, [&](std::string_view line, std::uint64_t) {
    if (auto row = read_row(line, file)) rows.push_back(std::move(*row));
    return rows.size() < limit;
  });
  if (walk == BackwardWalk::done) return rows;
  if (walk == BackwardWalk::failed && rows.empty()) return std::nullopt;
  // A line past the backward reader's cap: read forwards as every reader
  // does, holding only the last `limit` rows.
  std::deque<TimelineRow> last;
  const bool read = for_each_line_at(log_file, [&](std::string_view line, std::uint64_t) {
    auto row = read_row(line, file);
    if (!row) return;
    last.push_back(std::move(*row));
    if (last.size() > limit) last.pop_front();
  });
  if (!read) return std::nullopt;
  return std::vector<TimelineRow>(std::make_move_iterator(last.rbegin()), std::make_move_iterator(last.rend()));
}

std::string timeline_time(std::uint64_t seconds) {
  if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max())) return "?";
  const auto tt = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // The calendar's range ends with the year 262142.
  if (!gmtime_r(&tt, &tm) || tm.tm_year + 1900L > 262'142) return "?";
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm) == 0) return "?";
  return buf;
}

}  // namespace zelk::intent_query
