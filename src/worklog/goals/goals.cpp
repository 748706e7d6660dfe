// Reading the goal ledger.

#include "worklog/goals/goals.hpp"

#include <array>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/text.hpp"
#include "zelk/uuid.hpp"

namespace zelk::goals {

namespace stdfs = std::filesystem;

namespace model {

namespace {

// One row ties a verdict to the word stored in JSON and to the word shown to people, so both
// directions of conversion use the same table.
struct VerdictName {
  Verdict verdict;
  std::string_view json;
  std::string_view display;
};
// Unknown must stay last, because name_of falls back to the final row for a value that has none.
constexpr std::array<VerdictName, 4> kVerdicts{{
    {Verdict::Verified, "verified", "Verified"},
    {Verdict::Partial, "partial", "Partial"},
    {Verdict::NotWired, "not_wired", "NotWired"},
    {Verdict::Unknown, "unknown", "Unknown"},
}};
// Must list the same words as the json column of kVerdicts: read_verdict accepts a word by this
// list and then looks it up in that table without checking the result.
constexpr std::array<std::string_view, 4> kVerdictWords{"verified", "partial", "not_wired", "unknown"};

// The reference points into a static table, so the views taken from it by verdict_json and
// verdict_display stay valid for the whole run.
const VerdictName& name_of(Verdict v) {
  for (const auto& n : kVerdicts)
    if (n.verdict == v) return n;
  return kVerdicts.back();
}

Result<Verdict> read_verdict(const json::Node& node) {
  auto word = json::as_variant(node, kVerdictWords);
  if (!word) return std::unexpected(word.error());
  return *verdict_from_json(*word);
}

using json::Need;
constexpr json::Absent kOmit = json::Absent::omitted;

// A list member that the ledger leaves out when it is empty.
template <class R>
json::Member<R> omit_empty(json::Member<R> member, const std::vector<std::string> R::*list) {
  // The original writer is moved out before the member gets its new one, so the wrapper calls the
  // original and not itself. For an empty list it leaves the JSON untouched, and the key does not
  // appear.
  auto write = std::move(member.write);
  member.write = [write = std::move(write), list](const R& r, Json& j) {
    if (!(r.*list).empty()) write(r, j);
  };
  return member;
}

// Every object of a line is read with duplicates refused, unknown keys
// included: a key given twice leaves it unclear which value the writer meant.
constexpr json::RecordShape shape(std::string_view type_name) {
  return {.type_name = type_name, .refuse_every_repeat = true};
}

template <class R>
Json list_of(const json::Record<R>& record, const std::vector<R>& values) {
  // Starts as an explicit array, since a default Json is null and an empty list would then be
  // written as null instead of [].
  Json out = Json::array();
  for (const R& v : values) out.push_back(record.write(v));
  return out;
}

// The table is built on the first call and serves both reading and writing, so a member added here
// takes part in both directions.
const json::Record<Requirement>& requirement_record() {
  static const json::Record<Requirement> table{
      shape("struct Requirement"),
      {json::field("node_name", &Requirement::node_name, json::as_text, Need::required),
       json::field("node_type", &Requirement::node_type, json::as_text, Need::required),
       json::nullable("must_call", &Requirement::must_call, json::as_text, json::AsJson{}, kOmit)}};
  return table;
}

Result<Requirement> read_requirement(const json::Node& node) { return requirement_record().read(node); }

// The list member brings its own pair of converters, read_requirement one way and list_of the
// other, and both end at requirement_record.
const json::Record<Decomposition>& decomposition_record() {
  static const json::Record<Decomposition> table{
      shape("struct Decomposition"),
      {json::field(
           "requirements", &Decomposition::requirements,
           [](const json::Node& n) { return json::as_list(n, read_requirement); }, Need::required,
           [](const std::vector<Requirement>& list) { return list_of(requirement_record(), list); }),
       json::field("decomposed_at", &Decomposition::decomposed_at, json::as_u64, Need::required),
       json::nullable("model", &Decomposition::model, json::as_text, json::AsJson{}, kOmit)}};
  return table;
}

Result<Decomposition> read_decomposition(const json::Node& node) { return decomposition_record().read(node); }

// The verdict travels as its JSON word, through read_verdict and verdict_value. An empty file list
// is dropped on writing.
const json::Record<GoalRun>& run_record() {
  static const json::Record<GoalRun> table{
      shape("struct GoalRun"),
      {json::field("run_key", &GoalRun::run_key, json::as_text, Need::required),
       json::nullable("label", &GoalRun::label, json::as_text, json::AsJson{}, kOmit),
       json::nullable("agent_id", &GoalRun::agent_id, json::as_text, json::AsJson{}, kOmit),
       json::field("verdict", &GoalRun::verdict, read_verdict, Need::required, verdict_value),
       json::field("ok", &GoalRun::ok, json::as_u64, Need::required),
       json::field("total", &GoalRun::total, json::as_u64, Need::required),
       json::nullable("commit", &GoalRun::commit, json::as_text, json::AsJson{}, kOmit),
       json::nullable("trigger", &GoalRun::trigger, json::as_text, json::AsJson{}, kOmit),
       omit_empty(json::field("files", &GoalRun::files, json::text_list), &GoalRun::files),
       json::field("at", &GoalRun::at, json::as_u64, Need::required)}};
  return table;
}

Result<GoalRun> read_run(const json::Node& node) { return run_record().read(node); }

// The top of the nested tables: a goal holds a decomposition and runs, each converted through its
// own record. The run list may be missing on reading but is not wrapped in omit_empty, so a goal
// without runs is written with an empty array, unlike one without acceptance criteria.
const json::Record<GoalRecord>& goal_record() {
  static const json::Record<GoalRecord> table{
      shape("struct GoalRecord"),
      {json::field("id", &GoalRecord::id, json::as_text, Need::required),
       json::field("text", &GoalRecord::text, json::as_text, Need::required),
       json::nullable("task_id", &GoalRecord::task_id, json::as_text, json::AsJson{}, kOmit),
       json::nullable("task_seq", &GoalRecord::task_seq, json::as_u64, json::AsJson{}, kOmit),
       omit_empty(json::field("acceptance", &GoalRecord::acceptance, json::text_list), &GoalRecord::acceptance),
       json::nullable("decomposition", &GoalRecord::decomposition, read_decomposition,
                      [](const Decomposition& d) { return decomposition_record().write(d); }, kOmit),
       json::field(
           "runs", &GoalRecord::runs, [](const json::Node& n) { return json::as_list(n, read_run); }, Need::optional,
           [](const std::vector<GoalRun>& runs) { return list_of(run_record(), runs); }),
       json::field("created_at", &GoalRecord::created_at, json::as_u64, Need::required),
       json::field("updated_at", &GoalRecord::updated_at, json::as_u64, Need::required)}};
  return table;
}

// An empty line counts as blank too, since the search then finds nothing.
bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

}  // namespace

std::string_view verdict_json(Verdict v) { return name_of(v).json; }
std::string_view verdict_display(Verdict v) { return name_of(v).display; }
Json verdict_value(Verdict v) { return Json(std::string(verdict_json(v))); }

// The match is exact and against the JSON word only: "not_wired" is found, "NotWired" is not.
std::optional<Verdict> verdict_from_json(std::string_view text) {
  for (const auto& n : kVerdicts)
    if (n.json == text) return n.verdict;
  return std::nullopt;
}

// A line that is not JSON and one that is no goal record both come back as errors. What that means
// is up to the caller: read_ledger drops the line, read_for_change keeps its text.
Result<GoalRecord> read_line(std::string_view line) {
  auto node = json::parse_node(line);
  if (!node) return std::unexpected(std::move(node.error()));
  return goal_record().read(*node);
}

// For looking only: lines that do not read are left out, so writing this result back would delete
// them. Changes go through read_for_change instead.
std::vector<GoalRecord> read_ledger(std::string_view ledger) {
  std::vector<GoalRecord> out;
  for (std::string_view line : zelk::text::split_lines(ledger)) {
    if (blank(line)) continue;
    if (auto record = read_line(line)) out.push_back(std::move(*record));
  }
  return out;
}

// Takes one JSON array rather than one record per line, and reports a text that does not parse
// instead of skipping it.
Result<std::vector<GoalRecord>> read_list(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(std::move(node.error()));
  return json::as_list(*node, [](const json::Node& n) { return goal_record().read(n); });
}

Json to_json(const GoalRecord& record) { return goal_record().write(record); }
// The ledger depends on this form staying on one line, because write_ledger ends each record with
// a newline and the readers split there.
std::string write_line(const GoalRecord& record) { return json::dump(to_json(record)); }
std::string write_pretty(const GoalRecord& record) { return json::dump_pretty(to_json(record)); }
std::string write_pretty(const std::vector<GoalRecord>& records) {
  Json out = Json::array();
  for (const auto& r : records) out.push_back(to_json(r));
  return json::dump_pretty(out);
}

}  // namespace model

namespace store {

stdfs::path ledger_path(const stdfs::path& root) { return repo::Layout(root).goal_ledger(); }

// A missing, unreadable or non-UTF-8 ledger looks like an empty one here. No lock is needed to
// read, because write_ledger puts a finished file in place by rename.
std::vector<model::GoalRecord> load(const stdfs::path& root) {
  // A repository file from whoever made the clone: the platform read follows
  // no link under `.zelk`, takes only a regular file and caps the size.
  auto text = fs::read_file(ledger_path(root));
  if (!text || !json::is_valid_utf8(*text)) return {};
  return model::read_ledger(*text);
}

// Compares the whole commit text, with no prefix matching, and returns a goal once even when
// several of its runs match.
std::vector<model::GoalRecord> for_commit(const stdfs::path& root, std::string_view commit) {
  std::vector<model::GoalRecord> out;
  for (auto& record : load(root)) {
    bool match = false;
    for (const auto& run : record.runs) match = match || (run.commit && *run.commit == commit);
    if (match) out.push_back(std::move(record));
  }
  return out;
}

// A shorter text comes back whole, since substr stops at the end.
std::string short_commit(std::string_view commit) { return std::string(commit.substr(0, 12)); }

// Goals are chosen by a run holding exactly the 12-character form; within such a goal a run may
// also match by a shorter prefix or a longer hash. The first match wins, and as record_run puts
// new runs in front, that is the latest recorded one of the goal.
std::optional<model::GoalRun> proof_for_commit(const stdfs::path& root, std::string_view commit) {
  // An empty short form would be a prefix of whatever commit a run holds.
  if (commit.empty()) return std::nullopt;
  const std::string short_form = short_commit(commit);
  for (auto& record : for_commit(root, short_form))
    for (auto& run : record.runs)
      // An empty commit is a prefix of every commit and proves none.
      if (run.commit && !run.commit->empty() &&
          (commit.starts_with(*run.commit) || run.commit->starts_with(short_form)))
        return std::move(run);
  return std::nullopt;
}

// With a repeated id the first record wins, the same one that change_goal would alter.
std::optional<model::GoalRecord> get(const stdfs::path& root, std::string_view id) {
  for (auto& record : load(root))
    if (record.id == id) return std::move(record);
  return std::nullopt;
}

std::vector<model::GoalRecord> for_task(const stdfs::path& root, std::string_view task_id) {
  std::vector<model::GoalRecord> out;
  for (auto& record : load(root))
    if (record.task_id && *record.task_id == task_id) out.push_back(std::move(record));
  return out;
}

// Digits come out lowest first, so each goes in front: 100 leaves 28, "s", then 2, giving "2s".
// The loop runs at least once, so zero becomes "0" and not an empty text.
std::string base36(std::uint32_t value) {
  static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value % 36]);
    value /= 36;
  } while (value != 0);
  return out;
}

namespace {

// The text split at Unicode white space and joined by single spaces.
std::string collapse_spaces(std::string_view text) {
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < text.size();) {
    auto ch = zelk::text::utf8_at(text, i);
    if (ch.valid && zelk::text::is_unicode_space(ch.value)) {
      // A space is only noted here and written before the next character, which drops trailing
      // space; with nothing written yet it is not even noted, which drops leading space. " a \t b
      // " becomes "a b".
      gap = !out.empty();
    } else {
      if (gap) out.push_back(' ');
      gap = false;
      out.append(text.substr(i, ch.length));
    }
    i += ch.length;
  }
  return out;
}

}  // namespace

// The id depends on the text alone, ignoring case and spacing, so the same goal typed twice finds
// its record. It joins a 32-bit hash and the number of UTF-16 units, both in base 36: "A" becomes
// "a", the hash is 5381 * 33 + 97 = 177670, or "3t3a", and the id is "goal_3t3a1". Changing any
// step would give known goals new ids, and upsert_by_text would add them again.
std::string id_for_text(std::string_view text) {
  const std::string normal = zelk::text::to_lower(collapse_spaces(text));
  std::uint32_t h = 5381, n = 0;
  auto unit = [&](std::uint32_t u) {
    // Unsigned arithmetic wraps at 32 bits by definition, so long texts give the same hash
    // everywhere.
    h = h * 33u + u;
    ++n;
  };
  for (std::size_t i = 0; i < normal.size();) {
    auto ch = zelk::text::utf8_at(normal, i);
    // to_lower gives valid UTF-8; a stray byte would have become U+FFFD.
    char32_t cp = ch.valid ? ch.value : U'\uFFFD';
    // Characters above U+FFFF are hashed as a surrogate pair and count as two units: U+1F600
    // leaves 0xF600, which gives 0xD83D and 0xDE00.
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      unit(0xD800 + (static_cast<std::uint32_t>(cp) >> 10));
      unit(0xDC00 + (static_cast<std::uint32_t>(cp) & 0x3FF));
    } else {
      unit(static_cast<std::uint32_t>(cp));
    }
    i += ch.length;
  }
  return "goal_" + base36(h) + base36(n);
}

// Reads the context's variable, and an empty value counts as unset. Writers exclude each other
// only if they arrive at the same directory, since the lock file lives there.
stdfs::path temp_dir(const repo::Context& ctx) {
  if (auto t = ctx.var("TMPDIR"); t && !t->empty()) return stdfs::path(*t);
  return "/tmp";
}

// Resolving the root first gives one lock to a repository reached through a link or a relative
// path; if that fails, the path is used as given. The hash turns a path of any length into 16 hex
// digits without slashes, fit for a file name.
stdfs::path lock_path(const stdfs::path& root, const stdfs::path& tmp_dir) {
  std::error_code ec;
  stdfs::path canonical = stdfs::canonical(root, ec);
  const std::string text = json::utf8_lossy((ec ? root : canonical).string());
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return tmp_dir / fmt::format("zelk-goals-{:016x}.lock", h);
}

// The returned descriptor is the lock: closing it lets the next writer in, so the caller must hold
// it from reading until the rename is done. A separate file is locked because write_ledger
// replaces the ledger, and a lock on the old file would not stop someone opening the new one.
Result<fs::UniqueFd> lock_ledger(const repo::Context& ctx, const stdfs::path& root) {
  const stdfs::path path = lock_path(root, temp_dir(ctx));
  // The temporary directory is shared with every user of the machine: a link
  // planted at the name is refused, so the lock never opens (or creates)
  // another file.
  fs::UniqueFd fd(fs::open_retry(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail(fmt::format("open lock {}: {}", path.string(), fs::errno_text(errno)));
  // Waits while another holder has the lock. A second call in the same process opens the file anew
  // and would wait as well, so these calls must not be nested.
  if (!fs::flock_retry(fd.get(), LOCK_EX)) return fail(fmt::format("flock goals ledger: {}", fs::errno_text(errno)));
  return fd;
}

std::uint64_t now_ms(const repo::Context& ctx) {
  auto since = ctx.now().time_since_epoch();
  // A clock before 1970 gives zero; cast to unsigned, a negative count would become a huge time.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

namespace {

// A ledger as a change sees it: each line a record, or kept verbatim when it
// does not read (a newer writer's line, a hand edit), so a rewrite by this
// version loses nobody's data.
struct Line {
  // When this is set it is what gets written, and the verbatim text is ignored.
  std::optional<model::GoalRecord> record;
  std::string verbatim;
};

// Builds the whole ledger in memory, writes it to a new file and renames that over the old one, so
// a failure before the rename leaves the old ledger as it was. It takes no lock itself.
Result<void> write_ledger(const stdfs::path& root, const std::vector<Line>& lines) {
  std::string body;
  for (const auto& line : lines) {
    body += line.record ? model::write_line(*line.record) : line.verbatim;
    body.push_back('\n');
  }
  const stdfs::path path = ledger_path(root);
  // The first save in a repository may find no directory yet.
  if (auto made = fs::create_directories(path.parent_path()); !made)
    return fail(fmt::format("mkdir {}: {}", path.parent_path().string(), made.error().message));
  // The new file sits beside the ledger because rename cannot cross file systems, and the random
  // part keeps two writers from choosing the same name.
  const stdfs::path tmp = path.parent_path() / fmt::format("goals.tmp-{}", [] {
    std::string id = uuid::v4();
    std::erase(id, '-');
    return id;
  }());
  {
    // O_EXCL turns a name already taken into an error instead of writing into that file. The
    // surrounding block closes the descriptor before the rename.
    fs::UniqueFd fd(fs::open_retry(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) return fail(fmt::format("write {}: {}", tmp.string(), fs::errno_text(errno)));
    std::string_view rest = body;
    while (!rest.empty()) {
      // A write may take fewer bytes than offered: if 4 of 10 are taken, the loop goes on with the
      // remaining 6.
      ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Saved first, because removing the file may change errno before the message is made.
        const int err = errno;
        std::error_code ignore;
        stdfs::remove(tmp, ignore);
        return fail(fmt::format("write {}: {}", tmp.string(), fs::errno_text(err)));
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Rename swaps the file in one step, so a reader opens either the old ledger or the complete new
  // one.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    std::error_code ignore;
    stdfs::remove(tmp, ignore);
    return fail(fmt::format("rename into {}: {}", path.string(), fs::errno_text(err)));
  }
  return {};
}

// The ledger read for a change, under the lock. Missing is empty; present but
// unreadable is an error, since rewriting it from nothing would lose it all.
Result<std::vector<Line>> read_for_change(const stdfs::path& root) {
  const stdfs::path path = ledger_path(root);
  auto text = fs::read_file(path);
  if (!text) {
    if (text.error().reason == Reason::not_found) return std::vector<Line>{};
    return fail(fmt::format("read {}: {}", path.string(), text.error().message));
  }
  // Where load would show an empty ledger, a change stops here, leaving the file untouched.
  if (!json::is_valid_utf8(*text)) return fail(fmt::format("read {}: the ledger is not UTF-8", path.string()));
  std::vector<Line> out;
  for (std::string_view line : zelk::text::split_lines(*text)) {
    if (zelk::text::trim_ascii(line).empty()) continue;
    Line l;
    if (auto record = model::read_line(line)) l.record = std::move(*record);
    else l.verbatim = std::string(line);
    out.push_back(std::move(l));
  }
  return out;
}

// Runs `change` on the first record with the id, under the lock, and saves
// when it found one.
template <class F>
Result<void> change_goal(const repo::Context& ctx, const stdfs::path& root, std::string_view id, F change) {
  // Held in a local until the function returns, so reading, changing and writing are one unit and
  // no other locking writer's update is lost in between. The callback runs with the lock held and
  // must not call a function that takes it.
  auto lock = lock_ledger(ctx, root);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto lines = read_for_change(root);
  if (!lines) return std::unexpected(std::move(lines.error()));
  for (auto& line : *lines) {
    if (!line.record || line.record->id != id) continue;
    change(*line.record);
    // Stamped after the callback, so a change cannot leave the time of the previous update behind.
    line.record->updated_at = now_ms(ctx);
    return write_ledger(root, *lines);
  }
  // An unknown id counts as success and nothing is written, so callers cannot tell it from a saved
  // change.
  return {};
}

}  // namespace

// Replaces the whole ledger with the given records. It neither reads the present file nor takes
// the lock, so lines that only the file holds are not carried over; an empty list leaves an empty
// file.
Result<void> save(const stdfs::path& root, const std::vector<model::GoalRecord>& records) {
  std::vector<Line> lines;
  lines.reserve(records.size());
  for (const auto& r : records) lines.push_back(Line{r, {}});
  return write_ledger(root, lines);
}

// Finds a goal by its wording or creates it, all under one lock, so two callers with the same text
// cannot both add it. "Fix  Login" and "fix login" share an id: the second call updates the text
// of the first record and keeps its runs, task and creation time.
Result<model::GoalRecord> upsert_by_text(const repo::Context& ctx, const stdfs::path& root, std::string_view text) {
  auto lock = lock_ledger(ctx, root);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto lines = read_for_change(root);
  if (!lines) return std::unexpected(std::move(lines.error()));
  const std::string id = id_for_text(text);
  // Only the ends are trimmed; inner spacing and case stay as typed, although the id ignores them.
  const std::string stored(zelk::text::trim(text));
  for (auto& line : *lines) {
    if (!line.record || line.record->id != id) continue;
    // The same text again writes nothing and keeps the old update time.
    if (line.record->text == stored) return *line.record;
    line.record->text = stored;
    line.record->updated_at = now_ms(ctx);
    if (auto saved = write_ledger(root, *lines); !saved) return std::unexpected(std::move(saved.error()));
    return *line.record;
  }
  model::GoalRecord fresh;
  fresh.id = id;
  fresh.text = stored;
  fresh.created_at = fresh.updated_at = now_ms(ctx);
  // New goals go in front, so the ledger lists the latest created first.
  lines->insert(lines->begin(), Line{fresh, {}});
  if (auto saved = write_ledger(root, *lines); !saved) return std::unexpected(std::move(saved.error()));
  return fresh;
}

// The given list replaces the old one. Criteria are trimmed and blank ones dropped, so a list of
// blanks clears the criteria, and the key then disappears from the written line.
Result<void> set_acceptance(const repo::Context& ctx, const stdfs::path& root, std::string_view id,
                            const std::vector<std::string>& criteria) {
  std::vector<std::string> kept;
  for (const auto& c : criteria)
    if (auto t = zelk::text::trim(c); !t.empty()) kept.emplace_back(t);
  return change_goal(ctx, root, id, [&](model::GoalRecord& r) { r.acceptance = kept; });
}

// An earlier decomposition is replaced as a whole, not merged with the new one.
Result<void> set_decomposition(const repo::Context& ctx, const stdfs::path& root, std::string_view id,
                               const model::Decomposition& decomposition) {
  return change_goal(ctx, root, id, [&](model::GoalRecord& r) { r.decomposition = decomposition; });
}

Result<void> link_task(const repo::Context& ctx, const stdfs::path& root, std::string_view id,
                       std::string_view task_id, std::optional<std::uint64_t> task_seq) {
  return change_goal(ctx, root, id, [&](model::GoalRecord& r) {
    r.task_id = std::string(task_id);
    // Assigned even when empty, so linking to a task without a number clears the number of the
    // previous task.
    r.task_seq = task_seq;
  });
}

Result<void> record_run(const repo::Context& ctx, const stdfs::path& root, std::string_view id,
                        const model::GoalRun& run) {
  return change_goal(ctx, root, id, [&](model::GoalRecord& r) {
    // A run reported again under its key replaces the earlier one and moves to the front. This
    // must come before the insert, or the new run would be erased with the old.
    std::erase_if(r.runs, [&](const model::GoalRun& old) { return old.run_key == run.run_key; });
    r.runs.insert(r.runs.begin(), run);
    // The oldest runs sit at the end, so shrinking the list drops those first: at the limit, one
    // new key pushes out the last run.
    if (r.runs.size() > kMaxRuns) r.runs.resize(kMaxRuns);
  });
}

}  // namespace store

}  // namespace zelk::goals
