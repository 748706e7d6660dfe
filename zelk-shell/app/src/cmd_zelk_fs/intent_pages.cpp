/*
 * Reads the intent log, one JSON object per line, and answers four questions: all rows, one page
 * from the end, how many since a time, and why a file was changed. The first three load the file
 * through log_text on each call, while reason_for works on text its caller has loaded. read_all
 * and read_page build rows with entry_of, so a line gets the same id in both. count_since and
 * reason_for do not build such rows and pass over lines that do not fit their question.
 */
#include "cmd_zelk_fs/intent_pages.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "cmd_files/paths.hpp"
#include "zelk/fs.hpp"
#include "zelk/json_record.hpp"
#include "zelk/text.hpp"

namespace zelk_shell::intent_pages {
namespace {

namespace stdfs = std::filesystem;
namespace json = zelk::json;
using json::Node;

struct IntentEntry {
  std::string id;
  std::int64_t timestamp = 0;
  std::string agent, agent_id, intent, branch, commit, status;
  zelk::Json changeset;  // null: left out
};

// A text member; null reads as absent.
zelk::Result<std::string> text_or_null(const Node& n) {
  if (n.kind == Node::Kind::Null) return std::string();
  return json::as_text(n);
}
// Null reads as 0, the same value a row has when it carries no time.
zelk::Result<std::int64_t> i64_or_null(const Node& n) {
  if (n.kind == Node::Kind::Null) return std::int64_t{0};
  return json::as_i64(n);
}
zelk::Result<zelk::Json> any_value(const Node& n) { return json::to_json(n); }

const json::Record<IntentEntry>& entry_record() {
  static const json::Record<IntentEntry> record{
      {.type_name = "struct IntentEntry"},
      {
          json::field("id", &IntentEntry::id, text_or_null),
          json::field("timestamp", &IntentEntry::timestamp, i64_or_null),
          json::field("agent", &IntentEntry::agent, text_or_null),
          json::field("agent_id", &IntentEntry::agent_id, text_or_null),
          json::field("intent", &IntentEntry::intent, text_or_null),
          json::field("branch", &IntentEntry::branch, text_or_null),
          json::field("commit", &IntentEntry::commit, text_or_null),
          json::field("status", &IntentEntry::status, text_or_null),
          json::field("changeset", &IntentEntry::changeset, any_value),
      }};
  return record;
}

std::optional<IntentEntry> parse_entry(std::string_view line) {
  auto node = json::parse_node(line);
  if (!node || node->kind != Node::Kind::Object) return std::nullopt;
  auto e = entry_record().read(*node);
  if (!e) return std::nullopt;
  // Only a missing "agent" member falls back to agent_id. One that is present but empty or null
  // stays empty, which is why the node is asked as well as the value.
  if (e->agent.empty() && !node->find("agent")) e->agent = e->agent_id;
  return std::move(*e);
}

// The row a line shows as: a line that does not read, or a row without an
// id, is named by its index among all lines.
IntentEntry entry_of(std::string_view line, std::size_t index) {
  // A line that does not read still shows, with its trimmed text as the intent. Its timestamp
  // stays 0, so read_all puts it behind rows with a later time.
  IntentEntry e;
  if (auto parsed = parse_entry(line)) e = std::move(*parsed);
  else e.intent = std::string(zelk::text::trim(line));
  // The index starts at 0 and counts blank lines too, so the third line of the file becomes "i2".
  // Appending to the log does not change the ids already given.
  if (e.id.empty()) e.id = "i" + std::to_string(index);
  return e;
}

zelk::Json to_json(const IntentEntry& e) {
  zelk::Json j{{"id", e.id},         {"timestamp", e.timestamp}, {"agent", e.agent},   {"intent", e.intent},
               {"branch", e.branch}, {"commit", e.commit},       {"status", e.status}};
  if (!e.changeset.is_null()) j["changeset"] = e.changeset;
  return j;
}

bool blank(std::string_view s) { return zelk::text::trim(s).empty(); }

// The integer after the first `"timestamp"` of a line, blanks and colons
// skipped; nullopt when there is no such word or no number after it.
std::optional<std::int64_t> quick_timestamp(std::string_view line) {
  const std::size_t at = line.find("\"timestamp\"");
  if (at == std::string_view::npos) return std::nullopt;
  // 11 is the length of the word with its two quotes.
  std::size_t i = at + 11;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == ':')) ++i;
  std::size_t j = i;
  while (j < line.size() && ((line[j] >= '0' && line[j] <= '9') || line[j] == '-')) ++j;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(line.data() + i, line.data() + j, v);
  // The digits found must form one whole number. `"timestamp": 1700` gives 1700, while a quoted
  // value stops the scan at once, leaves i equal to j and gives nullopt, which sends count_since
  // to the full parser.
  if (ec != std::errc() || end != line.data() + j || i == j) return std::nullopt;
  return v;
}

// Backslashes are turned first, so that ".\" at the front is then seen as "./". The loop strips
// mixed prefixes: "/./src/a.cpp" becomes "src/a.cpp".
std::string normalised(std::string_view p) {
  std::string s(p);
  std::replace(s.begin(), s.end(), '\\', '/');
  for (;;) {
    if (s.starts_with("./")) s.erase(0, 2);
    else if (s.starts_with("/")) s.erase(0, 1);
    else return s;
  }
}

// Text counts when all of it is a number, with an optional plus: "+15" gives 15 and "15s" gives 0.
// Other kinds give 0 too; nullopt is kept for an unsigned value beyond the signed range.
std::optional<std::int64_t> seconds_of(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Unsigned: return n.u > INT64_MAX ? std::nullopt : std::optional<std::int64_t>(n.u);
    case Node::Kind::Signed: return n.i;
    case Node::Kind::String: {
      std::string_view s = n.s;
      if (s.starts_with('+')) s.remove_prefix(1);
      std::int64_t v = 0;
      const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return v;
      return 0;
    }
    default: return 0;
  }
}

}  // namespace

std::expected<std::optional<std::string>, std::string> log_text(const stdfs::path& root) {
  auto text = zelk::fs::read_file(root / ".zelk" / "intent_log.jsonl");
  if (text) return std::optional<std::string>(std::move(*text));
  // These reasons mean there is no log to read and give an empty optional. Anything else is an
  // error, so callers can tell "no entries" from "could not look".
  switch (text.error().reason) {
    case zelk::Reason::not_found:
    case zelk::Reason::not_directory:
    case zelk::Reason::link:
    case zelk::Reason::not_regular: return std::optional<std::string>();
    default: return std::unexpected(zelk_shell_lib::cmd_files::os_text_of(text.error()));
  }
}

std::expected<zelk::Json, std::string> read_all(const stdfs::path& root) {
  auto text = log_text(root);
  if (!text) return std::unexpected(text.error());
  zelk::Json out = zelk::Json::array();
  if (!*text) return out;
  std::vector<IntentEntry> rows;
  // The lines are used while `text` is still alive, and `i` runs over blank lines too so that the
  // ids match those of read_page.
  const auto lines = zelk::text::split_lines(**text);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!blank(lines[i])) rows.push_back(entry_of(lines[i], i));
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
  for (const auto& e : rows) out.push_back(to_json(e));
  return out;
}

std::expected<zelk::Json, std::string> read_page(const stdfs::path& root, std::uint64_t limit,
                                                 std::optional<std::int64_t> before_ts,
                                                 const std::optional<std::string>& agent) {
  auto text = log_text(root);
  if (!text) return std::unexpected(text.error());
  zelk::Json entries = zelk::Json::array();
  bool has_more = false;
  std::int64_t oldest = 0;
  const std::uint64_t cap = limit == 0 ? 1 : limit;
  if (*text) {
    const auto lines = zelk::text::split_lines(**text);
    // Walks from the last line back without sorting, so the page follows file order, where
    // read_all sorts by timestamp. The test comes before the decrement, so k ends at 0 and an
    // empty log skips the loop.
    for (std::size_t k = lines.size(); k-- > 0;) {
      if (blank(lines[k])) continue;
      IntentEntry e = entry_of(lines[k], k);
      if (before_ts && e.timestamp >= *before_ts) continue;
      if (agent && e.agent != *agent) continue;
      // Comes after the filters, so has_more is set only when one more matching row really exists.
      // With a cap of 2, the third match sets it and ends the walk.
      if (entries.size() >= cap) {
        has_more = true;
        break;
      }
      // The time of the last row added, which a caller can pass back as before_ts; it stays 0 on
      // an empty page.
      oldest = e.timestamp;
      entries.push_back(to_json(e));
    }
  }
  return zelk::Json{{"entries", std::move(entries)}, {"has_more", has_more}, {"oldest_ts", oldest}};
}

std::expected<std::uint32_t, std::string> count_since(const stdfs::path& root, std::int64_t since,
                                                      const std::optional<std::string>& agent) {
  auto text = log_text(root);
  if (!text) return std::unexpected(text.error());
  std::uint32_t n = 0;
  if (!*text) return n;
  for (std::string_view line : zelk::text::split_lines(**text)) {
    if (blank(line)) continue;
    std::optional<IntentEntry> parsed;
    std::int64_t at = 0;
    // The quick scan spares most of the work, as a line older than `since` can be dropped without
    // parsing it as JSON.
    if (auto quick = quick_timestamp(line)) {
      at = *quick;
    } else {
      parsed = parse_entry(line);
      at = parsed ? parsed->timestamp : 0;
    }
    // A time equal to `since` counts, unlike before_ts in read_page, which leaves equal times out.
    if (at < since) continue;
    if (agent) {
      // A line already parsed for its time is not parsed again. With an agent given, a line that
      // does not read cannot match and is not counted.
      if (!parsed) parsed = parse_entry(line);
      if (!parsed || parsed->agent != *agent) continue;
    }
    if (n < UINT32_MAX) ++n;
  }
  return n;
}

// Looks for the row about the same file whose time is nearest to at_ms, at most two minutes away
// on either side. Rows without a text "change", "file" and "intent" are passed over.
std::optional<std::string> reason_for(std::string_view log_text, std::string_view file, std::int64_t at_ms) {
  const std::string want = normalised(file);
  std::optional<std::string> best;
  std::int64_t best_gap = 0;
  for (std::string_view line : zelk::text::split_lines(log_text)) {
    if (blank(line)) continue;
    auto node = json::parse_node(line);
    if (!node || node->kind != Node::Kind::Object) continue;
    const Node* change = node->find("change");
    const Node* row_file = node->find("file");
    const Node* intent = node->find("intent");
    if (!change || change->kind != Node::Kind::String || !row_file || row_file->kind != Node::Kind::String) continue;
    const std::string have = normalised(row_file->s);
    // Either path may be the longer one, as when one side is absolute and the other relative to
    // the repository: "home/repo/src/a.cpp" ends with "src/a.cpp".
    if (!have.ends_with(want) && !want.ends_with(have)) continue;
    if (!intent || intent->kind != Node::Kind::String) continue;
    const std::string text(zelk::text::trim(intent->s));
    if (text.empty() || text.find("no reason was stated") != std::string::npos) continue;
    // The time the reason was stated goes before the time of the row, which is used only when the
    // first is absent.
    const Node* when = node->find("why_stated_at");
    if (!when) when = node->find("timestamp");
    const std::int64_t secs = when ? seconds_of(*when).value_or(0) : 0;
    std::int64_t ms = 0, gap = 0;
    // The log counts seconds and the save point milliseconds. A time of 1000 against an at_ms of
    // 1030000 gives 1000000 and a gap of -30000, kept as 30000. A row whose time overflows either
    // step is passed over.
    if (__builtin_mul_overflow(secs, std::int64_t{1000}, &ms) || __builtin_sub_overflow(ms, at_ms, &gap)) continue;
    // INT64_MIN has no positive counterpart, so it is replaced by the largest value, which the
    // next test then drops.
    if (gap < 0) gap = gap == INT64_MIN ? INT64_MAX : -gap;
    if (gap > 120'000) continue;
    // Strictly smaller, so of two rows equally near the earlier line in the log wins.
    if (!best || gap < best_gap) {
      best = text;
      best_gap = gap;
    }
  }
  return best;
}

}  // namespace zelk_shell::intent_pages
