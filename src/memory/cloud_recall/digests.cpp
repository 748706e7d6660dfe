// The fixed-layout digests of the cloud's episodic replies.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "intent/intent_query/summary.hpp"
#include "memory/cloud_recall/cloud_recall.hpp"
#include "memory/store/records.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk_blockstore/recall_narrate.hpp"

namespace zelk::memory::cloud_recall {

namespace {

// Gives nullptr when `v` is not an object or lacks the key. A key holding JSON null still yields a
// pointer, and the pointer is valid only while `v` lives unchanged.
const Json* member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}
// A missing member and one that is not an integer both read as 0, so a total of 3.5 is shown as 0.
std::int64_t integer(const Json& v, const char* key) {
  const Json* m = member(v, key);
  return m ? json::int64_of(*m).value_or(0) : 0;
}
// The fallback covers a missing or non-string member. An empty string is returned as it is, so
// such a cell stays empty instead of showing "?" or "-".
std::string str(const Json& v, const char* key, const char* fallback) {
  const Json* m = member(v, key);
  return m && m->is_string() ? m->get<std::string>() : std::string(fallback);
}
// Copies the member, as the histogram helpers take an optional value. An explicit null arrives
// there as a JSON null, not as an absent value.
std::optional<Json> opt(const Json& v, const char* key) {
  const Json* m = member(v, key);
  if (!m) return std::nullopt;
  return *m;
}
// A member of the wrong type is treated like a missing one, so callers need a single null test
// before looping.
const Json* array(const Json& v, const char* key) {
  const Json* m = member(v, key);
  return m && m->is_array() ? m : nullptr;
}
// A cell: shortened to `width` characters, control characters replaced.
std::string cut(const std::string& s, std::size_t width) {
  // The ellipsis counts towards the width: thirty digits cut to 24 come out as 23 digits and "…".
  return printable(zelk_blockstore::recall_narrate::truncate(s, width));
}
// Counts UTF-8 characters, not bytes. The "…" that `cut` adds takes three bytes but one column, so
// padding by size() would leave shortened cells two spaces short.
std::size_t chars(const std::string& s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i = text::utf8_next(s, i)) ++n;
  return n;
}
// Pads without ever shortening, so callers cut first. The test also keeps the unsigned `w - n`
// from wrapping when the text is wider than the column.
std::string left(const std::string& s, std::size_t w) {
  const std::size_t n = chars(s);
  return n >= w ? s : s + std::string(w - n, ' ');
}
// Numbers are not cut: 123456 in a column of 5 is printed whole and pushes the rest of its row one
// place to the right.
std::string right(const std::string& s, std::size_t w) {
  const std::size_t n = chars(s);
  return n >= w ? s : std::string(w - n, ' ') + s;
}
// Adds nothing when the helper finds no counts to show, so a reply without a histogram leaves no
// empty caption behind.
void intent_line(const Json& reply, std::string& out) {
  if (auto t = intent_query::format_intent_histogram(opt(reply, "counts_by_intent_type"))) out += "  " + *t + "\n";
}
// Entries without a string `day` are skipped, while a missing count shows as 0.
// [{"day":"d1"},{"count":3}] therefore gives "by_day: d1=0", and a list with no usable entry gives
// no line.
void day_line(const Json& reply, std::string& out) {
  const Json* days = array(reply, "by_day");
  if (!days) return;
  std::vector<std::string> parts;
  for (const auto& d : *days)
    if (const Json* day = member(d, "day"); day && day->is_string())
      parts.push_back(fmt::format("{}={}", printable(day->get<std::string>()), integer(d, "count")));
  if (!parts.empty()) out += "  by_day: " + text::join(parts, ", ") + "\n";
}

}  // namespace

// The two numbers in the first line are the reply's own and are not counted from the rows, so they
// can differ from what is listed below.
std::string format_recall_events_table(const Json& reply) {
  std::string out = fmt::format("Episodic recall — total={} returned={}\n", integer(reply, "total"), integer(reply, "returned"));
  intent_line(reply, out);
  const Json* events = array(reply, "events");
  if (!events || events->empty()) return out + "  (no events)\n";
  // The widths here must match those passed to `cut` and `left` in the row loop, or headings and
  // cells drift apart. The last column is not padded, which avoids trailing spaces.
  out += fmt::format("  {}  {}  {}  {}  focus\n", left("ts", 24), left("event_type", 22), left("agent_id", 18),
                     left("intent_type", 11));
  for (const auto& e : *events) {
    const std::string fn = str(e, "focus_fn", ""), file = str(e, "focus_file", "");
    // Empty and missing parts are treated alike: "parse" and "src/a.rs" give "parse@src/a.rs", one
    // part alone stands by itself, and neither gives "-".
    const std::string focus = !fn.empty() && !file.empty() ? fn + "@" + file : !fn.empty() ? fn : !file.empty() ? file : "-";
    out += fmt::format("  {}  {}  {}  {}  {}\n", left(cut(str(e, "ts", "?"), 24), 24),
                       left(cut(str(e, "event_type", "?"), 22), 22), left(cut(str(e, "agent_id", "-"), 18), 18),
                       left(cut(str(e, "intent_type", "-"), 11), 11), cut(focus, 60));
  }
  return out;
}

std::string format_timeline_table(const Json& reply) {
  std::string out = fmt::format("Per-function timeline — function={} window_hours={} total={} returned={}\n",
                                printable(str(reply, "function_name", "?")), integer(reply, "window_hours"),
                                integer(reply, "total_events"), integer(reply, "returned"));
  intent_line(reply, out);
  day_line(reply, out);
  if (const Json* agents = array(reply, "agents_seen")) {
    std::vector<std::string> names;
    for (const auto& a : *agents)
      if (a.is_string()) names.push_back(printable(a.get<std::string>()));
    // The joined text is tested rather than the list, so a list with no strings, or with just one
    // empty string, prints no line.
    const std::string joined = text::join(names, ", ");
    if (!joined.empty()) out += "  agents_seen: " + joined + "\n";
  }
  const Json* events = array(reply, "events");
  if (!events || events->empty()) return out + "  (no events)\n";
  out += fmt::format("  {}  {}  {}  {}  summary\n", left("ts", 24), left("event_type", 22), left("agent_id", 18),
                     left("intent_type", 11));
  for (const auto& e : *events)
    out += fmt::format("  {}  {}  {}  {}  {}\n", left(cut(str(e, "ts", "?"), 24), 24),
                       left(cut(str(e, "event_type", "?"), 22), 22), left(cut(str(e, "agent_id", "-"), 18), 18),
                       left(cut(str(e, "intent_type", "-"), 11), 11), cut(str(e, "summary", "-"), 60));
  return out;
}

// The agent is named once in the first line, so the rows drop the agent_id column that the
// timeline has.
std::string format_agent_digest_table(const Json& reply) {
  std::string out = fmt::format("Per-agent digest — agent={} window_hours={} total={} returned={}\n",
                                printable(str(reply, "agent_id", "?")), integer(reply, "window_hours"),
                                integer(reply, "total_events"), integer(reply, "returned"));
  intent_line(reply, out);
  day_line(reply, out);
  // Each label serves both as the key looked up in the reply and as the caption, so renaming one
  // changes the other.
  for (const char* label : {"top_functions", "top_files"})
    if (auto t = intent_query::format_ref_count_line(label, opt(reply, label))) out += "  " + printable(*t) + "\n";
  const Json* events = array(reply, "events");
  if (!events || events->empty()) return out + "  (no events)\n";
  out += fmt::format("  {}  {}  {}  summary\n", left("ts", 24), left("event_type", 22), left("intent_type", 11));
  for (const auto& e : *events)
    out += fmt::format("  {}  {}  {}  {}\n", left(cut(str(e, "ts", "?"), 24), 24),
                       left(cut(str(e, "event_type", "?"), 22), 22), left(cut(str(e, "intent_type", "-"), 11), 11),
                       cut(str(e, "summary", "-"), 60));
  return out;
}

// `multi` changes two things that belong together: the first line lists `agent_ids` instead of a
// single `agent_id`, and the heading and rows gain a leading agent_id column. Everything after
// that column is shared.
std::string format_arc_segments_table(const Json& reply, bool multi) {
  std::string out;
  if (multi) {
    std::vector<std::string> ids;
    if (const Json* a = array(reply, "agent_ids"))
      for (const auto& x : *a)
        if (x.is_string()) ids.push_back(printable(x.get<std::string>()));
    out = fmt::format("Multi-agent arc — agents=[{}] window_hours={} gap_minutes={} segments={} events={}\n",
                      text::join(ids, ","), integer(reply, "window_hours"), integer(reply, "gap_minutes"),
                      integer(reply, "segment_count"), integer(reply, "total_events"));
  } else {
    out = fmt::format("Session arc — agent={} window_hours={} gap_minutes={} segments={} events={}\n",
                      printable(str(reply, "agent_id", "?")), integer(reply, "window_hours"),
                      integer(reply, "gap_minutes"), integer(reply, "segment_count"), integer(reply, "total_events"));
  }
  intent_line(reply, out);
  const Json* segments = array(reply, "segments");
  if (!segments || segments->empty()) return out + "  (no segments)\n";
  const std::string head = fmt::format("{}  {}  {}  {}  top_refs\n", left("start_ts", 24), left("end_ts", 24),
                                       right("evts", 5), left("intent_types", 28));
  out += multi ? "  " + left("agent_id", 22) + "  " + head : "  " + head;
  for (const auto& s : *segments) {
    // The dash stays when the helper returns no pairs, which also happens when the counts are all
    // zero, as in {"Docs":0}.
    std::string types = "-";
    if (auto pairs = intent_query::collect_intent_histogram(opt(s, "counts_by_intent_type"))) {
      std::vector<std::string> parts;
      for (const auto& [name, n] : *pairs) parts.push_back(fmt::format("{}={}", name, n));
      types = text::join(parts, ",");
    }
    // Neither the references nor the type names are cleaned one by one, because `cut` replaces
    // control characters in the joined text. A segment without references gets an empty last cell,
    // not a dash.
    std::vector<std::string> refs;
    if (const Json* r = array(s, "top_refs"))
      for (const auto& x : *r)
        if (x.is_string()) refs.push_back(x.get<std::string>());
    const std::string row = fmt::format("{}  {}  {}  {}  {}\n", left(cut(str(s, "start_ts", "?"), 24), 24),
                                        left(cut(str(s, "end_ts", "?"), 24), 24),
                                        right(std::to_string(integer(s, "event_count")), 5),
                                        left(cut(types, 28), 28), cut(text::join(refs, ","), 60));
    out += multi ? "  " + left(cut(str(s, "agent_id", "-"), 22), 22) + "  " + row : "  " + row;
  }
  return out;
}

std::string format_narrate_cloud(const Json& reply) {
  std::string out = fmt::format("Episodic narrate — window_hours={} event_count={} model_used={}\n",
                                integer(reply, "window_hours"), integer(reply, "event_count"),
                                printable(str(reply, "model_used", "?")));
  intent_line(reply, out);
  out += "\n";
  // The placeholder stands in for a missing or non-string narration; an empty string from the
  // cloud is printed as an empty line.
  const std::string narration = printable(str(reply, "narration", "(empty narration)"));
  out += narration;
  // Adds a line break only where the text lacks one, which keeps the rule that a digest ends with
  // a line break without doubling it.
  if (!narration.ends_with('\n')) out += "\n";
  return out;
}

}  // namespace zelk::memory::cloud_recall
