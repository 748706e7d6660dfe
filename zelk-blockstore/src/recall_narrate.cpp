/*
 * Reads JSON block files from a directory and turns them into a report of counts and lists, as
 * JSON or as prose. narrate_recent_blocks_prose runs the whole path: read_blocks_dir loads the
 * files that parse, parse_block_summary flattens each one, build_block_narration_typed filters,
 * counts and sorts, and to_prose prints the result. Bad files and blocks without a string id drop
 * out along the way instead of failing the report. The functions share no state beyond their
 * arguments, and the present time comes in as now_ms, so equal files and arguments give equal
 * text.
 */
#include "zelk_blockstore/recall_narrate.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <system_error>

#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk_blocks/ids.hpp"

namespace zelk_blockstore::recall_narrate {

namespace fs = std::filesystem;
using zelk::Json;

namespace {

// Block files come with the repository: read only plain files, never through a
// link, and none larger than any block could be.
constexpr off_t kMaxBlockFileBytes = 16 * 1024 * 1024;

std::optional<std::string> read_block_file(const fs::path& path) {
  // O_NOFOLLOW makes the open fail if the last path component is a link, and O_NONBLOCK keeps the
  // open from waiting for a writer when the name belongs to a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  // The checks run on the open descriptor, so they describe the very file that is read even if the
  // name is replaced meanwhile. A file of exactly 16777216 bytes still passes.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxBlockFileBytes) {
    std::string text;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      // A signal can interrupt a read before any data arrives; that is not an error, so the read
      // is repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      // Only a clean end of file fills out. A read error or an oversized file leaves it empty, so
      // a caller does not get partial text.
      if (n == 0) {
        out = std::move(text);
        break;
      }
      text.append(buf, static_cast<std::size_t>(n));
      // The size from fstat can be stale if the file grows during the read, so the limit is
      // checked again on the bytes received.
      if (text.size() > static_cast<std::size_t>(kMaxBlockFileBytes)) break;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

// Returns the parsed values in file name order. A directory that cannot be examined, such as a
// missing one, gives an empty list, while one that exists but cannot be opened for listing gives
// an error. Single files that are unreadable, not valid UTF-8 or not valid JSON are skipped
// without a report.
zelk::Result<std::vector<Json>> read_blocks_dir(const fs::path& dir) {
  std::error_code ec;
  (void)fs::status(dir, ec);
  if (ec) return std::vector<Json>{};
  fs::directory_iterator it(dir, ec);
  if (ec) return zelk::fail(fmt::format("read {}: {}", dir.string(), ec.message()));
  // Sorted by file name, so equal times and the failed list come out the same on every machine.
  std::vector<fs::path> files;
  for (const auto& entry : it) {
    std::error_code type_ec;
    // is_regular_file follows links, so a link to a plain file would pass it; the separate
    // is_symlink test rejects that.
    if (!entry.is_regular_file(type_ec) || type_ec || entry.is_symlink(type_ec)) continue;
    if (entry.path().extension() != ".json") continue;
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  std::vector<Json> values;
  for (const auto& file : files) {
    auto text = read_block_file(file);
    if (!text || !zelk::json::is_valid_utf8(*text)) continue;
    auto value = zelk::json::parse(*text);
    if (!value) continue;
    values.push_back(std::move(*value));
  }
  return values;
}

namespace {

// Returns the value at a JSON pointer, or nullptr if the path is absent or malformed. The result
// points into root, so it is valid only while root lives unchanged. A JSON null at the path still
// counts as found.
const Json* pointer(const Json& root, const char* ptr) {
  try {
    Json::json_pointer p(ptr);
    if (!root.contains(p)) return nullptr;
    return &root.at(p);
  } catch (const Json::exception&) {
    return nullptr;
  }
}

std::optional<std::string> string_at(const Json& root, const char* ptr) {
  const Json* v = pointer(root, ptr);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// ---- ISO 8601 ----

struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  bool done() const { return i >= s.size(); }
  bool peek(char c) const { return i < s.size() && s[i] == c; }
  bool eat(char c) {
    if (peek(c)) {
      ++i;
      return true;
    }
    return false;
  }
  // Reads exactly n digits and ignores further ones, so callers that care about the length of the
  // run ask digit_run first. On failure neither i nor out changes.
  bool digits(std::size_t n, int& out) {
    if (i + n > s.size()) return false;
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i += n;
    out = v;
    return true;
  }
  std::size_t digit_run() const {
    std::size_t k = i;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
    return k - i;
  }
};

// A fraction of one unit, in nanoseconds of that unit scaled by `unit_ns`.
bool fraction(Cursor& c, std::int64_t unit_ns, std::int64_t& out) {
  out = 0;
  // The fraction is optional: without a separator this succeeds with out at 0. A separator with no
  // digit after it is an error.
  if (!(c.eat('.') || c.eat(','))) return true;
  std::size_t n = c.digit_run();
  if (n == 0) return false;
  // Exact to the nanosecond: value = 0.d1d2... * unit_ns.
  std::int64_t acc = 0;
  std::int64_t scale = unit_ns;
  for (std::size_t k = 0; k < n; ++k) {
    int d = c.s[c.i + k] - '0';
    // Each digit is worth a tenth of the one before. For .25 of a minute, scale goes from 60e9 to
    // 6e9 and then 6e8, so acc is 12e9 + 30e8 = 15e9 ns, or 15 seconds. Once scale drops below 10,
    // further digits are consumed but add nothing, which also stops a long fraction from
    // overflowing.
    if (scale >= 10) {
      scale /= 10;
      acc += d * scale;
    }
  }
  c.i += n;
  out = acc;
  return true;
}

}  // namespace

// Parses an ISO 8601 date and time to milliseconds since the Unix epoch. The date may be a
// calendar, week or ordinal date, with or without separators, and a time is required. The whole
// text must match; leftover characters give nullopt.
std::optional<std::int64_t> parse_iso8601_ms(std::string_view text) {
  using namespace std::chrono;
  Cursor c{text};
  int year = 0;
  // A signed year has exactly six digits and an unsigned one exactly four, so the digits after the
  // year are not mistaken for part of it.
  if (c.peek('+') || c.peek('-')) {
    bool neg = c.s[c.i] == '-';
    ++c.i;
    if (!c.digits(6, year)) return std::nullopt;
    if (neg) year = -year;
  } else if (!c.digits(4, year)) {
    return std::nullopt;
  }
  // std::chrono::year holds only -32767 to 32767, so the check must come before a year is
  // constructed.
  if (year < -32767 || year > 32767) return std::nullopt;
  // A dash after the year commits the text to the extended form: the week and calendar branches
  // then require their second dash too.
  bool extended = c.eat('-');
  sys_days day{};
  const year_month_day jan1{std::chrono::year{year}, January, std::chrono::day{1}};
  if (c.eat('W')) {
    int week = 0;
    int weekday = 0;
    if (!c.digits(2, week)) return std::nullopt;
    if (extended && !c.eat('-')) return std::nullopt;
    if (!c.digits(1, weekday)) return std::nullopt;
    if (week < 1 || week > 53 || weekday < 1 || weekday > 7) return std::nullopt;
    // ISO week 1 is the week that contains 4 January. For 2020 that day is a Saturday, encoded 6,
    // so going back 5 days gives Monday 30 December 2019.
    auto week_one_monday = [](int y) {
      sys_days jan4 = sys_days{year_month_day{std::chrono::year{y}, January, std::chrono::day{4}}};
      unsigned wd = std::chrono::weekday{jan4}.iso_encoding();
      return jan4 - days{wd - 1};
    };
    sys_days start = week_one_monday(year);
    // Week 53 exists only if the next year's week 1 starts later than 52 weeks after this one.
    // 2020 has it, since 30 December 2019 plus 364 days is 28 December 2020 and the next start is
    // 4 January 2021. For 2021 both dates are 3 January 2022, so W53 is refused.
    if (week == 53 && week_one_monday(year + 1) <= start + days{52 * 7}) return std::nullopt;
    day = start + days{(week - 1) * 7 + (weekday - 1)};
  } else {
    std::size_t run = c.digit_run();
    if (run == 3) {  // ordinal day; a calendar month-day has two or four digits here
      int ordinal = 0;
      if (!c.digits(3, ordinal)) return std::nullopt;
      int len = std::chrono::year{year}.is_leap() ? 366 : 365;
      if (ordinal < 1 || ordinal > len) return std::nullopt;
      // Day 1 is 1 January itself, hence the minus one: ordinal 60 in 2024 is 1 January plus 59
      // days, 29 February.
      day = sys_days{jan1} + days{ordinal - 1};
    } else {
      int month = 0;
      int dom = 0;
      if (!c.digits(2, month)) return std::nullopt;
      if (extended && !c.eat('-')) return std::nullopt;
      if (!c.digits(2, dom)) return std::nullopt;
      year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                         std::chrono::day{static_cast<unsigned>(dom)}};
      // ok() rejects dates such as month 13 or 30 February, which sys_days would otherwise convert
      // without complaint.
      if (!ymd.ok()) return std::nullopt;
      day = sys_days{ymd};
    }
  }
  if (!c.eat('T')) return std::nullopt;  // a date alone has no time
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int64_t frac_ns = 0;
  if (!c.digits(2, hour)) return std::nullopt;
  // Minutes and seconds follow with colons (extended) or without (basic), the same way each time.
  std::optional<bool> with_colon;
  // Reads the next two-digit unit, or puts the cursor back and returns false if there is none. The
  // first success fixes the separator style, so 10:3015 is refused: the second call sees no colon,
  // backs off, and the leftover digits fail the final done check.
  auto next_unit = [&](int& out) {
    std::size_t save = c.i;
    bool colon = c.eat(':');
    if ((with_colon && *with_colon != colon) || c.digit_run() < 2) {
      c.i = save;
      return false;
    }
    with_colon = colon;
    c.digits(2, out);
    return true;
  };
  // A fraction belongs to the smallest unit present: T10.5 is 10:30:00 and T10:30.5 is 10:30:30.
  if (!next_unit(minute)) {
    if (!fraction(c, 3'600'000'000'000LL, frac_ns)) return std::nullopt;
  } else if (!next_unit(second)) {
    if (!fraction(c, 60'000'000'000LL, frac_ns)) return std::nullopt;
  } else if (!fraction(c, 1'000'000'000LL, frac_ns)) {
    return std::nullopt;
  }
  // Neither hour 24 nor a leap second 60 is accepted.
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // An offset is validated, not applied.
  if (c.eat('Z')) {
  } else if (c.peek('+') || c.peek('-')) {
    ++c.i;
    int oh = 0;
    int om = 0;
    if (!c.digits(2, oh)) return std::nullopt;
    bool oc = c.eat(':');
    // Offset minutes may be left out, so +02, +0200 and +02:00 pass, but a colon with nothing
    // after it does not.
    if (!c.done()) {
      if (!c.digits(2, om)) return std::nullopt;
    } else if (oc) {
      return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
  }
  if (!c.done()) return std::nullopt;
  std::int64_t ns = duration_cast<nanoseconds>(day.time_since_epoch()).count() +
                    (static_cast<std::int64_t>(hour) * 3600 + minute * 60 + second) * 1'000'000'000LL + frac_ns;
  // Integer division drops the part below a millisecond, rounding toward zero.
  return ns / 1'000'000;
}

// Flattens one block into a summary. Only a string id is required; any other field that is missing
// or of the wrong type keeps the default of BlockSummary. Two shapes are accepted for kind, actor
// and created_at.
std::optional<BlockSummary> parse_block_summary(const Json& block) {
  if (!block.is_object()) return std::nullopt;
  auto id = string_at(block, "/id");
  if (!id) return std::nullopt;
  BlockSummary s;
  s.id = *id;
  if (auto it = block.find("kind"); it != block.end()) {
    if (it->is_string()) {
      s.kind = it->get<std::string>();
    } else if (it->is_object()) {
      if (auto k = string_at(*it, "/kind")) s.kind = *k;
    }
  }
  if (auto v = string_at(block, "/state")) s.state = *v;
  if (auto v = string_at(block, "/intent/summary")) s.intent_summary = *v;
  // The actor may be an object with an id or a plain string. The object form is tried first, and a
  // string actor has no /id below it, so it falls through to the second test.
  if (auto v = string_at(block, "/provenance/actor/id")) {
    s.actor = *v;
  } else if (auto w = string_at(block, "/provenance/actor")) {
    s.actor = *w;
  }
  std::string anchor_kind = string_at(block, "/anchor/kind").value_or("none");
  std::string anchor_id = string_at(block, "/anchor/id").value_or("");
  // The anchor is written as kind:id only when both parts mean something; otherwise the default
  // stays.
  if (anchor_kind != "none" && !anchor_id.empty()) s.anchor = anchor_kind + ":" + anchor_id;
  if (auto it = block.find("created_at"); it != block.end()) {
    if (it->is_string()) {
      s.created_at = it->get<std::string>();
      std::string_view t = s.created_at;
      if (t.ends_with('Z')) t.remove_suffix(1);
      // Text that does not parse stays in created_at for display but leaves created_ms empty. Such
      // a block passes the time window and sorts last in the narration.
      s.created_ms = parse_iso8601_ms(t);
    } else if (it->is_array()) {
      // The block format's own nine-integer timestamp.
      auto ts = zelk_blocks::block::read_timestamp(zelk::json::from_json(*it));
      if (ts) {
        using namespace std::chrono;
        auto tp = ts->to_time_point();
        // floor, unlike a cast, rounds down before 1970 too, which keeps the printed milliseconds
        // within 0 to 999. One millisecond before the epoch has secs -1 and a rest of 999, and
        // prints as 1969-12-31T23:59:59.999Z.
        auto ms = floor<milliseconds>(tp);
        auto secs = floor<seconds>(ms);
        s.created_ms = ms.time_since_epoch().count();
        s.created_at = fmt::format("{:%FT%H:%M:%S}.{:03}Z", secs, (ms - secs).count());
      }
    }
  }
  // Presence alone decides this; the signature is neither decoded nor verified.
  s.has_signature = pointer(block, "/provenance/signature/sig_b64") != nullptr;
  if (auto v = string_at(block, "/payload/body/intent_type")) s.intent_type = *v;
  return s;
}

// Counts equal strings and returns the n most frequent, highest first. Ties come out in name
// order, because the map yields sorted names and the stable sort keeps that order: b, c, a, b with
// n = 2 gives b (2), a (1).
std::vector<CountPair> top_count_pairs(const std::vector<std::string>& texts, std::size_t n) {
  std::map<std::string, std::uint64_t> counts;  // byte order
  for (const auto& t : texts) ++counts[t];
  std::vector<CountPair> pairs;
  for (auto& [name, count] : counts) pairs.push_back({name, count});
  std::stable_sort(pairs.begin(), pairs.end(), [](const CountPair& a, const CountPair& b) { return a.count > b.count; });
  if (pairs.size() > n) pairs.resize(n);
  return pairs;
}

std::string fmt_count_pairs(const std::vector<CountPair>& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("{} ({})", pairs[i].name, pairs[i].count);
  }
  return out;
}

// Shortens text to at most n code points, the ellipsis included: abcdef with n = 4 becomes abc and
// the ellipsis. Cutting at a recorded start keeps multibyte characters whole.
std::string truncate(std::string_view text, std::size_t n) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    std::size_t len = zelk::json::utf8_sequence_length(text.substr(i));
    // A reported length of 0 advances one byte, since otherwise the loop would not end.
    i += len == 0 ? 1 : len;
  }
  if (starts.size() <= n) return std::string(text);
  if (n == 0) return "\u2026";
  return std::string(text.substr(0, starts[n - 1])) + "\u2026";
}

// Filters the summaries, counts over all matches, and copies out the failed and the newest ones.
// An empty kinds list or an absent optional switches that filter off, and since_hours of 0 or less
// means no time limit.
BlockNarration build_block_narration_typed(const std::vector<BlockSummary>& summaries, std::int64_t now_ms,
                                           std::int64_t since_hours, const std::vector<std::string>& kinds,
                                           const std::optional<std::string>& actor,
                                           const std::optional<std::string>& intent_type, std::size_t list_limit) {
  BlockNarration n;
  n.since_hours = since_hours;
  if (since_hours > 0) {
    constexpr std::int64_t kHour = 3'600'000;
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    // The cap avoids overflow in the multiplication for huge windows; 24 hours gives 86400000 ms.
    // The subtraction below can underflow only for a negative now_ms, and testing that sign first
    // also keeps now_ms - lo within range.
    std::int64_t span = since_hours > hi / kHour ? hi : since_hours * kHour;
    // now_ms - span, saturating at the smallest value.
    n.since_ms = (now_ms < 0 && span > now_ms - lo) ? lo : now_ms - span;
  }
  std::vector<std::string> kind_filters;
  for (const auto& k : kinds) kind_filters.push_back(zelk::text::to_lower(k));
  std::optional<std::string> actor_filter;
  if (actor) actor_filter = zelk::text::to_lower(*actor);

  std::vector<const BlockSummary*> matched;
  for (const auto& s : summaries) {
    // The lower bound is inclusive, and blocks without a parsed time are kept rather than dropped.
    // Nothing limits times after now_ms.
    if (n.since_ms && s.created_ms && *s.created_ms < *n.since_ms) continue;
    if (!kind_filters.empty()) {
      auto k = zelk::text::to_lower(s.kind);
      if (std::find(kind_filters.begin(), kind_filters.end(), k) == kind_filters.end()) continue;
    }
    // The actor filter matches any part of the name, ignoring case, whereas kinds must match in
    // full and intent_type must match exactly, case included.
    if (actor_filter && zelk::text::to_lower(s.actor).find(*actor_filter) == std::string::npos) continue;
    if (intent_type && (!s.intent_type || *s.intent_type != *intent_type)) continue;
    matched.push_back(&s);
  }
  n.matched = matched.size();
  std::vector<std::string> kinds_v, states_v, actors_v, anchors_v, types_v;
  for (const auto* s : matched) {
    if (s->has_signature) ++n.signed_count;
    if (!s->intent_type) ++n.untyped;
    kinds_v.push_back(s->kind);
    states_v.push_back(s->state);
    actors_v.push_back(s->actor);
    anchors_v.push_back(s->anchor);
    if (s->intent_type) types_v.push_back(*s->intent_type);
    // Every failed match is kept, whatever list_limit says, and in input order, because this loop
    // runs before the sort below.
    if (s->state == "failed" || s->state == "denied" || s->state == "rolled_back") n.failed.push_back(*s);
  }
  // Counted over all matches, because by_actor is cut to five names and could not give this
  // number.
  n.distinct_actors = std::set<std::string>(actors_v.begin(), actors_v.end()).size();
  n.by_kind = top_count_pairs(kinds_v, 8);
  n.by_state = top_count_pairs(states_v, 8);
  n.by_actor = top_count_pairs(actors_v, 5);
  n.by_anchor = top_count_pairs(anchors_v, 5);
  n.by_intent_type = top_count_pairs(types_v, 7);
  // Newest first, with undated blocks at the end. The stable sort leaves equal times in input
  // order, which for read_blocks_dir is file name order.
  std::stable_sort(matched.begin(), matched.end(), [](const BlockSummary* a, const BlockSummary* b) {
    if (a->created_ms && b->created_ms) return *a->created_ms > *b->created_ms;
    return a->created_ms.has_value() && !b->created_ms.has_value();
  });
  for (std::size_t i = 0; i < matched.size() && i < list_limit; ++i) n.listed.push_back(*matched[i]);
  return n;
}

zelk::Json block_summary_to_json(const BlockSummary& s) {
  Json o = Json::object();
  o["id"] = s.id;
  o["kind"] = s.kind;
  o["state"] = s.state;
  o["intent_summary"] = s.intent_summary;
  o["actor"] = s.actor;
  o["anchor"] = s.anchor;
  o["created_at"] = s.created_at;
  o["has_signature"] = s.has_signature;
  // The key is left out, not set to null, when the block has no intent type.
  if (s.intent_type) o["intent_type"] = *s.intent_type;
  return o;
}

namespace {

Json pairs_json(const std::vector<CountPair>& pairs) {
  Json a = Json::array();
  for (const auto& p : pairs) {
    Json o = Json::object();
    o["name"] = p.name;
    o["count"] = p.count;
    a.push_back(std::move(o));
  }
  return a;
}

std::string summary_line(const BlockSummary& s) {
  std::string intent = s.intent_summary.empty() ? "(no intent)" : truncate(s.intent_summary, 80);
  return fmt::format("[{}/{}] {} (actor={}, anchor={}, at={})", s.kind, s.state, intent, truncate(s.actor, 40),
                     truncate(s.anchor, 30), s.created_at);
}

}  // namespace

zelk::Json BlockNarration::to_json() const {
  Json o = Json::object();
  o["matched"] = matched;
  o["since_hours"] = since_hours;
  o["signed"] = signed_count;
  o["by_kind"] = pairs_json(by_kind);
  o["by_state"] = pairs_json(by_state);
  o["by_actor"] = pairs_json(by_actor);
  o["by_anchor"] = pairs_json(by_anchor);
  o["by_intent_type"] = pairs_json(by_intent_type);
  o["untyped"] = untyped;
  Json f = Json::array();
  for (const auto& s : failed) f.push_back(block_summary_to_json(s));
  o["failed"] = std::move(f);
  Json l = Json::array();
  for (const auto& s : listed) l.push_back(block_summary_to_json(s));
  o["listed"] = std::move(l);
  return o;
}

std::string BlockNarration::to_prose() const {
  if (matched == 0) return fmt::format("Block window summary (last {}h): no blocks matched.\n", since_hours);
  const std::uint64_t distinct = distinct_actors;
  std::string out = fmt::format("Block window summary (last {}h): {} block{} across {} actor{}, {} signed.\n",
                                since_hours, matched, matched == 1 ? "" : "s", distinct, distinct == 1 ? "" : "s",
                                signed_count);
  if (!by_kind.empty()) out += "  Kinds: " + fmt_count_pairs(by_kind) + "\n";
  if (!by_state.empty()) out += "  States: " + fmt_count_pairs(by_state) + "\n";
  if (!by_actor.empty()) out += "  Top actors: " + fmt_count_pairs(by_actor) + "\n";
  if (!by_anchor.empty()) out += "  Top anchors: " + fmt_count_pairs(by_anchor) + "\n";
  if (!by_intent_type.empty()) {
    // The typed number is taken from the totals, so it also covers types that the seven-entry list
    // leaves out.
    out += "  Intent types: " + fmt_count_pairs(by_intent_type) +
           fmt::format(" ({} typed; {} untyped)\n", matched - untyped, untyped);
  } else if (untyped > 0) {
    out += fmt::format("  Intent types: 0 typed; {} untyped\n", untyped);
  }
  if (!failed.empty()) {
    out += fmt::format("  Failed ({}):\n", failed.size());
    for (const auto& s : failed) out += "    - " + summary_line(s) + "\n";
  }
  if (!listed.empty()) {
    out += fmt::format("  Recent intents (newest first, top {}):\n", listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) out += fmt::format("    {}. ", i + 1) + summary_line(listed[i]) + "\n";
  }
  return out;
}

// Returns nullopt rather than a text when the directory cannot be read, holds no usable block or
// has none in the window, so the caller can leave the section out.
std::optional<std::string> narrate_recent_blocks_prose(const fs::path& dir, std::int64_t since_hours,
                                                       std::size_t list_limit, std::int64_t now_ms) {
  auto values = read_blocks_dir(dir);
  if (!values || values->empty()) return std::nullopt;
  std::vector<BlockSummary> summaries;
  for (const auto& v : *values) {
    if (auto s = parse_block_summary(v)) summaries.push_back(std::move(*s));
  }
  auto n = build_block_narration_typed(summaries, now_ms, since_hours, {}, std::nullopt, std::nullopt, list_limit);
  if (n.matched == 0) return std::nullopt;
  return n.to_prose();
}

}  // namespace zelk_blockstore::recall_narrate
