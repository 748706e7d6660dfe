/*
 * Builds one timeline out of three on-disk sources: a log with one JSON record per line, a
 * directory of JSON messages and the names of snapshot files. recall fixes a single now and window
 * start, hands both to three readers that append to one shared vector, then filters, sorts, counts
 * and cuts that vector before narrating it. Filter and count come before the cut, so total_events
 * includes matches that the limit drops. A reader skips what it cannot use and reports no error,
 * so a missing source looks the same as an empty one.
 */
#include "memory/episodic/episodic.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::memory::episodic {

namespace stdfs = std::filesystem;

// Rounds down to a whole unit: 3599 seconds gives "59m ago" and 90000 seconds gives "1d ago".
std::string humanize_age(std::uint64_t now, std::uint64_t ts) {
  // The ts > now test has to come first: the subtraction is unsigned, so a stamp from the future
  // would wrap round to a huge age.
  if (ts > now || now - ts < 60) return "just now";
  const std::uint64_t age = now - ts;
  if (age < 3600) return fmt::format("{}m ago", age / 60);
  if (age < 86400) return fmt::format("{}h ago", age / 3600);
  return fmt::format("{}d ago", age / 86400);
}

std::string truncate(std::string_view text) {
  std::size_t chars = 0, i = 0;
  // i is a byte offset while chars counts characters, so the cut falls between characters and
  // never inside a multi-byte one.
  for (; i < text.size() && chars < 280; ++chars) i = text::utf8_next(text, i);
  // Text of exactly 280 characters also ends up here and gets no ellipsis.
  if (i >= text.size()) return std::string(text);
  return std::string(text.substr(0, i)) + "…";
}

Json RecallResult::to_json() const {
  Json list = Json::array();
  for (const auto& e : events)
    list.push_back(Json{{"ts", e.ts},
                        {"age_label", e.age_label},
                        {"event_type", e.event_type},
                        {"agent", e.agent},
                        {"summary", e.summary},
                        {"refs_file", e.refs_file}});
  return Json{{"window_hours", window_hours}, {"now_ts", now_ts}, {"total_events", total_events},
              {"returned", returned},         {"events", list},    {"narration", narration}};
}

namespace {

// Takes only a value held as an unsigned integer; a string, float or negative timestamp gives
// nullopt and the readers then drop the record.
std::optional<std::uint64_t> stamp_of(const Json& v) {
  auto it = v.find("timestamp");
  if (it == v.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::string string_or(const Json& v, const char* key, std::string fallback) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A damaged line is skipped alone, but a log that is not UTF-8 as a whole contributes nothing.
void read_intent_log(const stdfs::path& file, std::uint64_t start, std::uint64_t now, std::vector<EpisodicEvent>& out) {
  auto text = fs::read_file(file);
  if (!text || !text::is_utf8(*text)) return;
  for (auto line : text::split_lines(*text)) {
    auto v = json::parse(line);
    if (!v || !v->is_object()) continue;
    auto ts = stamp_of(*v);
    auto intent = v->find("intent");
    if (!ts || *ts < start || intent == v->end() || !intent->is_string() || intent->get<std::string>().empty()) continue;
    std::string agent = "unknown";
    // The key's presence decides, not its type: a non-string agent_id gives "unknown" without a
    // look at agent.
    if (v->contains("agent_id")) agent = string_or(*v, "agent_id", "unknown");
    else if (v->contains("agent")) agent = string_or(*v, "agent", "unknown");
    out.push_back({*ts, humanize_age(now, *ts), "intent", agent, truncate(intent->get<std::string>()), {}});
  }
}

// The error_code overloads keep a missing directory from throwing: the loop just ends, and the
// files found so far are returned in no set order.
std::vector<stdfs::path> json_files(const stdfs::path& dir) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json") out.push_back(it->path());
  return out;
}

// One file holds one message. Unlike an intent, a message without content is kept, with an empty
// summary.
void read_sentinel_messages(const stdfs::path& dir, std::uint64_t start, std::uint64_t now,
                            std::vector<EpisodicEvent>& out) {
  for (const auto& file : json_files(dir)) {
    auto text = fs::read_file(file, {.max_bytes = std::size_t{1} << 20});
    if (!text) continue;
    auto v = json::parse(*text);
    if (!v || !v->is_object()) continue;
    auto ts = stamp_of(*v);
    if (!ts || *ts < start) continue;
    out.push_back({*ts, humanize_age(now, *ts), "sentinel", string_or(*v, "from_agent", "unknown"),
                   truncate(string_or(*v, "content", "")), {}});
  }
}

// Works from the file name alone and does not open the snapshot: "src__a.cpp__1700000000000.json"
// gives the path src/a.cpp and the time 1700000000.
void read_snapshots(const stdfs::path& dir, std::uint64_t start, std::uint64_t now, std::vector<EpisodicEvent>& out) {
  for (const auto& file : json_files(dir)) {
    const std::string name = json::utf8_lossy(file.filename().string());
    if (!name.ends_with(".json")) continue;
    const std::string stem = name.substr(0, name.size() - 5);
    // The path part uses "__" for its separators too, so only the last one marks where the
    // milliseconds start.
    const auto cut = stem.rfind("__");
    if (cut == std::string::npos) continue;
    std::string_view digits = std::string_view(stem).substr(cut + 2);
    // from_chars does not accept a leading plus sign, so it is taken off first.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t millis = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), millis);
    // from_chars stops at the first non-digit, so "12ab" would pass as 12 without the check that p
    // reached the end; a number too large for 64 bits shows up in ec.
    if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size()) continue;
    const std::uint64_t ts = millis / 1000;
    if (ts < start) continue;
    std::string path = stem.substr(0, cut);
    for (std::size_t at; (at = path.find("__")) != std::string::npos;) path.replace(at, 2, "/");
    out.push_back({ts, humanize_age(now, ts), "snapshot", "zelk", "pre-edit snapshot of " + path, {path}});
  }
}

std::string lower_ascii(std::string_view s) { return text::to_lower_ascii(s); }

}  // namespace

RecallResult recall(const repo::Context& context, std::optional<std::uint64_t> window_hours,
                    const std::optional<std::string>& focus_file, std::optional<std::size_t> limit) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(context.now().time_since_epoch()).count();
  // A clock set before 1970 counts as 0 instead of wrapping when made unsigned.
  const std::uint64_t now = secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
  const std::uint64_t window = window_hours.value_or(kDefaultWindowHours);
  // Saturates instead of overflowing. With now at 1000000 and a window of 168 hours, span is
  // 604800 and start 395200; a span that reaches back past the epoch gives start 0, which admits
  // every timestamp.
  const std::uint64_t span = window > UINT64_MAX / 3600 ? UINT64_MAX : window * 3600;
  const std::uint64_t start = span >= now ? 0 : now - span;
  const std::size_t cap = limit.value_or(kDefaultLimit);

  const repo::Layout layout(worktree_paths::repo_root_from(context.cwd).value_or(context.cwd));
  std::vector<EpisodicEvent> events;
  read_intent_log(layout.intent_log(), start, now, events);
  read_sentinel_messages(layout.dir() / "sentinel" / "messages", start, now, events);
  read_snapshots(layout.snapshots(), start, now, events);

  if (focus_file) {
    const std::string focus = lower_ascii(*focus_file);
    // An event stays if the focus text occurs in a referenced path or in its summary, ignoring
    // ASCII case. Only snapshots carry paths, so intents and messages match on their already
    // truncated summary.
    std::erase_if(events, [&](const EpisodicEvent& e) {
      for (const auto& r : e.refs_file)
        if (lower_ascii(r).find(focus) != std::string::npos) return false;
      return lower_ascii(e.summary).find(focus) == std::string::npos;
    });
  }
  // A stable sort keeps the reading order for equal times: intents, then messages, then snapshots.
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.ts > b.ts; });
  RecallResult r;
  r.window_hours = window;
  r.now_ts = now;
  r.total_events = events.size();
  if (events.size() > cap) events.resize(cap);
  r.returned = events.size();
  std::size_t intents = 0, messages = 0, snapshots = 0;
  // Runs after the cut, so the three counts add up to returned and not to total_events.
  for (const auto& e : events) {
    if (e.event_type == "intent") ++intents;
    else if (e.event_type == "sentinel") ++messages;
    else ++snapshots;
  }
  if (r.returned != 0)
    r.narration = fmt::format(
        "{} events in the last {}h{}: {} intents, {} agent-to-agent messages, {} file snapshots. Latest: {} at {}.",
        r.returned, window, focus_file ? fmt::format(" focused on '{}'", *focus_file) : "", intents, messages,
        snapshots, events.front().event_type, events.front().age_label);
  else
    r.narration = fmt::format("No episodic events in the last {} hours{}.", window,
                              focus_file ? fmt::format(" matching '{}'", *focus_file) : "");
  // Has to follow the narration, which still reads events.front(), the newest event after the
  // sort.
  r.events = std::move(events);
  return r;
}

}  // namespace zelk::memory::episodic
