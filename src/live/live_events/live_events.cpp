/*
 * Converts function changes, live events and commit rationales to and from JSON lines, and finds
 * the newest written-out intent in the intent log. A static field table per record serves both
 * reading and writing, and the event table nests the change table through read_change and to_json.
 * For intents, latest_intent fetches ever larger tails of the log with tail_of and hands each to
 * walk_back, which goes from the last line up. The walk's three outcomes tell it whether to
 * answer, give up or fetch more. That early stop relies on the log being in time order, newest
 * last.
 */
#include "live/live_events/live_events.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <chrono>
#include <system_error>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "live/event_context/event_context.hpp"
#include "zelk/fs.hpp"
#include "zelk/json_record.hpp"
#include "zelk/text.hpp"
#include "zelk/uuid.hpp"

namespace zelk::live_events {

namespace {

namespace stdfs = std::filesystem;
using json::Need;
using json::Node;

// Indexed by ChangeType, so the order must match the enum; the same holds for the debug names,
// symbols and colours below.
constexpr std::array<std::string_view, 3> kTypeNames = {"added", "modified", "deleted"};

Result<ChangeType> read_type(const Node& node) {
  auto name = json::as_variant(node, kTypeNames);
  if (!name) return std::unexpected(name.error());
  // The position is the enum value: "modified" stands at index 1 and becomes ChangeType::modified.
  for (std::size_t i = 0; i < kTypeNames.size(); ++i)
    if (kTypeNames[i] == *name) return static_cast<ChangeType>(i);
  return std::unexpected(Error{"unknown change type"});
}

struct WriteType {
  Json operator()(ChangeType t) const { return Json(std::string(change_type_name(t))); }
};

// Keys are written in the order of this table. Both hashes may be missing from a line being read,
// though they are written as null when empty; dependencies must be present even if the list is
// empty.
const json::Record<FunctionChange>& change_record() {
  static const json::Record<FunctionChange> record{
      {.type_name = "struct FunctionChange"},
      {json::field("name", &FunctionChange::name, json::as_text, Need::required),
       json::field("kind", &FunctionChange::kind, json::as_text, Need::required),
       json::field("change_type", &FunctionChange::change_type, read_type, Need::required, WriteType{}),
       json::nullable("old_hash", &FunctionChange::old_hash, json::as_text),
       json::nullable("new_hash", &FunctionChange::new_hash, json::as_text),
       json::field("dependencies", &FunctionChange::dependencies, json::text_list, Need::required),
       json::nullable("content", &FunctionChange::content, json::as_text, json::AsJson{}, json::Absent::omitted),
       json::nullable("rationale", &FunctionChange::rationale, json::as_text, json::AsJson{}, json::Absent::omitted),
       json::nullable("summary", &FunctionChange::summary, json::as_text, json::AsJson{}, json::Absent::omitted)}};
  return record;
}

// Nested changes go through the same table as a change read alone, so both are held to the same
// rules.
Result<std::vector<FunctionChange>> read_changes(const Node& node) { return json::as_list(node, read_change); }

struct WriteChanges {
  Json operator()(const std::vector<FunctionChange>& changes) const {
    Json out = Json::array();
    for (const auto& c : changes) out.push_back(to_json(c));
    return out;
  }
};

const json::Record<LiveEvent>& event_record() {
  static const json::Record<LiveEvent> record{
      {.type_name = "struct LiveEvent"},
      {json::field("event_id", &LiveEvent::event_id, json::as_text, Need::required),
       json::field("timestamp", &LiveEvent::timestamp, json::as_u64, Need::required),
       json::field("user", &LiveEvent::user, json::as_text, Need::required),
       json::field("branch", &LiveEvent::branch, json::as_text, Need::required),
       json::field("repo", &LiveEvent::repo, json::as_text, Need::required),
       json::field("file_path", &LiveEvent::file_path, json::as_text, Need::required),
       json::field("changes", &LiveEvent::changes, read_changes, Need::required, WriteChanges{})}};
  return record;
}

const json::Record<CommitRationale>& rationale_record() {
  static const json::Record<CommitRationale> record{
      {.type_name = "struct CommitRationale"},
      {json::field("commit_sha", &CommitRationale::commit_sha, json::as_text, Need::required),
       json::field("timestamp", &CommitRationale::timestamp, json::as_u64, Need::required),
       json::field("function_name", &CommitRationale::function_name, json::as_text, Need::required),
       json::field("kind", &CommitRationale::kind, json::as_text, Need::required),
       json::nullable("rationale", &CommitRationale::rationale, json::as_text, json::AsJson{}, json::Absent::omitted),
       json::nullable("summary", &CommitRationale::summary, json::as_text, json::AsJson{}, json::Absent::omitted)}};
  return record;
}

// Syntax is checked first, then the fields against the table; the first error is handed back
// unchanged.
template <class R>
Result<R> parse_line(std::string_view line, const json::Record<R>& record) {
  auto node = json::parse_node(line);
  if (!node) return std::unexpected(node.error());
  return record.read(*node);
}

// "<count><blanks><word>" at the start: the automatic summaries of a change
// ("3 modified"), which say nothing of why.
bool automatic_summary(std::string_view s) {
  // The casts in these loops matter: isspace and isdigit are undefined for negative values, which
  // bytes of non-ASCII text can be where char is signed.
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  const std::size_t digits = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i == digits) return false;
  const std::size_t blanks = i;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  // At least one blank must follow the digits: "12 added" passes, while "12apples added" stops
  // here and counts as written out.
  if (i == blanks) return false;
  const std::string_view rest = s.substr(i);
  // Only the start of the rest is compared, so "3 modified files" is automatic too.
  for (std::string_view word : {"added", "modified", "removed", "changed", "deleted"})
    if (rest.starts_with(word)) return true;
  return false;
}

}  // namespace

std::string_view change_type_name(ChangeType t) { return kTypeNames[static_cast<std::size_t>(t)]; }
std::string_view change_type_debug(ChangeType t) {
  static constexpr std::array<std::string_view, 3> names = {"Added", "Modified", "Deleted"};
  return names[static_cast<std::size_t>(t)];
}
std::string_view change_type_symbol(ChangeType t) {
  static constexpr std::array<std::string_view, 3> symbols = {"+", "~", "-"};
  return symbols[static_cast<std::size_t>(t)];
}

Json to_json(const FunctionChange& c) { return change_record().write(c); }
Json to_json(const LiveEvent& e) { return event_record().write(e); }
Json to_json(const CommitRationale& r) { return rationale_record().write(r); }
std::string to_line(const LiveEvent& e) { return json::dump(to_json(e)); }
std::string to_line(const CommitRationale& r) { return json::dump(to_json(r)); }

Result<FunctionChange> read_change(const Node& node) { return change_record().read(node); }
Result<LiveEvent> parse_event(std::string_view line) { return parse_line(line, event_record()); }
Result<CommitRationale> parse_rationale(std::string_view line) { return parse_line(line, rationale_record()); }

std::string compact_form(const FunctionChange& c, bool colour) {
  static constexpr std::array<std::string_view, 3> colours = {"\x1b[32m", "\x1b[33m", "\x1b[31m"};
  const std::string_view symbol = change_type_symbol(c.change_type);
  if (!colour) return fmt::format("{}{}", symbol, c.name);
  // The colour is reset right after the symbol, so the name keeps the terminal's own colour.
  return fmt::format("{}{}\x1b[0m{}", colours[static_cast<std::size_t>(c.change_type)], symbol, c.name);
}

std::string console_form(const FunctionChange& c) {
  return fmt::format("{}{} {}", change_type_symbol(c.change_type), c.kind, c.name);
}

// The path is stored as given; making it relative to the repository root is up to the caller.
LiveEvent make_event(const repo::Context& ctx, std::string file_path, std::vector<FunctionChange> changes) {
  LiveEvent e;
  e.event_id = uuid::v4();
  e.timestamp = event_context::now_ms(ctx);
  e.user = event_context::git_user(ctx);
  e.branch = event_context::current_branch(ctx);
  e.repo = event_context::repo_name(ctx);
  e.file_path = std::move(file_path);
  e.changes = std::move(changes);
  return e;
}

namespace {

// Keeps "no answer yet" apart from "no answer possible": only undecided makes a wider piece of the
// log worth reading.
enum class Walk { found, too_old, undecided };

// Walks the lines of `text` from the last up; `undecided` when it ran out of
// lines without an answer.
std::pair<Walk, std::string> walk_back(std::string_view text, std::uint64_t now_secs) {
  std::size_t end = text.size();
  while (end > 0) {
    // Here end is one past the line's last character. For "a\nb\n" it goes 4, 3, 1, 0 and the
    // lines are "", "b" and "a"; the empty one after the final line break fails to parse and is
    // skipped.
    std::size_t start = text.rfind('\n', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view line = text.substr(start, end - start);
    end = start == 0 ? 0 : start - 1;
    auto value = json::parse(line);
    if (!value || !value->is_object()) continue;
    // A line whose timestamp is missing, not an integer or not positive skips the age test, but
    // its intent can still be the answer.
    if (auto ts = value->find("timestamp"); ts != value->end() && ts->is_number_integer()) {
      // The signed and unsigned cases are read separately because a negative number taken as
      // unsigned would look like a huge, valid time.
      const bool positive = ts->is_number_unsigned() ? ts->get<std::uint64_t>() > 0 : ts->get<std::int64_t>() > 0;
      if (positive) {
        const std::uint64_t at = ts->is_number_unsigned() ? ts->get<std::uint64_t>()
                                                          : static_cast<std::uint64_t>(ts->get<std::int64_t>());
        // A timestamp ahead of the clock counts as age 0; a plain subtraction would wrap and make
        // the line look ancient.
        const std::uint64_t age = now_secs > at ? now_secs - at : 0;
        // Tested before the intent, so an old line ends the walk even if its intent is blank. An
        // age of exactly 1800 seconds still counts, 1801 does not.
        if (age > 1800) return {Walk::too_old, {}};  // older lines lie above it
      }
    }
    // Stays empty when the key is missing or not a string, and the walk moves on to the line
    // above.
    std::string intent;
    if (auto it = value->find("intent"); it != value->end() && it->is_string()) intent = it->get<std::string>();
    std::string trimmed(text::trim(intent));
    if (!trimmed.empty() && !automatic_summary(trimmed)) return {Walk::found, std::move(trimmed)};
  }
  return {Walk::undecided, {}};
}

}  // namespace

// The text given is all there is, so undecided and too_old both mean none.
std::optional<std::string> latest_intent_in(std::string_view text, std::uint64_t now_secs) {
  auto [walk, intent] = walk_back(text, now_secs);
  if (walk == Walk::found) return intent;
  return std::nullopt;
}

std::optional<std::string> tail_of(const stdfs::path& file, std::size_t bytes, bool& whole) {
  auto fd = fs::open_for_reading(file);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::nullopt;
  // The size is taken once: lines appended after this point are not part of the result.
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t take = std::min(size, bytes);
  whole = take == size;
  std::string out(take, '\0');
  std::size_t got = 0;
  while (got < take) {
    // Reads the last take bytes. With 200000 bytes in the file and a window of 65536, the first
    // read starts at 134464.
    const ssize_t n = ::pread(fd->get(), out.data() + got, take - got, static_cast<off_t>(size - take + got));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes means the file shrank after its size was taken; the buffer would end in
    // filler zeros, so the call fails instead.
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  if (!whole) {  // the first line is cut: it is read whole by a wider window
    // The first line goes even if the window happened to begin exactly at its start, as that
    // cannot be told from here. If the only line break is the final one, nothing remains and the
    // caller has to widen.
    const std::size_t nl = out.find('\n');
    out.erase(0, nl == std::string::npos ? out.size() : nl + 1);
  }
  return out;
}

std::optional<std::string> latest_intent(const repo::Context& ctx) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  // walk_back takes unsigned seconds, so a time before the epoch cannot be passed on.
  if (secs < 0) return std::nullopt;
  // Only the lines of the last half hour count, and they stand at the end:
  // the log is read from its end, a wider piece each time, never whole
  // unless the walk needs all of it.
  const stdfs::path log = repo::Layout(ctx.cwd).intent_log();
  // Windows grow from 64 KiB to 256 KiB, 1 MiB and so on, and the loop ends at the latest when one
  // covers the file. Each round opens the log again and walks from the end afresh. A last line of
  // 200000 characters leaves nothing in the first window and is found whole in the second.
  for (std::size_t window = 64u << 10;; window *= 4) {
    bool whole = false;
    auto text = tail_of(log, window, whole);
    if (!text) return std::nullopt;
    auto [walk, intent] = walk_back(*text, static_cast<std::uint64_t>(secs));
    if (walk == Walk::found) return intent;
    // After too_old a wider window could only add still older lines; after whole there is nothing
    // left to add.
    if (walk == Walk::too_old || whole) return std::nullopt;
  }
}

}  // namespace zelk::live_events
