/*
 * Copies prompts from the agents' own histories into the repository's intent log and keeps a mark
 * per session so that a later run can resume. run() loads the marks, asks each chosen reader for
 * its sessions and prompts, appends those newer than the mark, and writes the marks back at the
 * end, also when an append failed midway. Counts gather in one tally per dialect and are summed
 * into the report only after the loop. A dry run follows the same path but takes no lock and
 * writes neither rows nor marks.
 */
#include "history/import_history/import_history.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "intent/intent_log/intent_log.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::import_history {

namespace {

std::filesystem::path marks_path(const std::filesystem::path& root) { return repo::Layout(root).dir() / "imported.json"; }

// Only a non-negative whole number passes; a negative, a fraction or a string reads as absent,
// which makes load_marks refuse the document.
std::optional<std::uint64_t> u64_member(const history::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// UTC days since 1970 of a civil date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the year's end. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe
  // 135080; 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

history::Json tallies_json(const Tallies& tallies) {
  history::Json out = history::Json::object();
  for (const auto& [id, t] : tallies) {
    history::Json j = history::Json::object();
    j["sessions"] = t.sessions;
    j["prompts"] = t.prompts;
    j["unchanged_sessions"] = t.unchanged_sessions;
    j["outside_since"] = t.outside_since;
    j["earliest"] = t.earliest;
    j["latest"] = t.latest;
    out[id] = std::move(j);
  }
  return out;
}

history::Json Report::to_json(bool dry_run, bool push) const {
  history::Json j = history::Json::object();
  j["dry_run"] = dry_run;
  j["sessions"] = sessions;
  j["prompts"] = prompts;
  j["unchanged_sessions"] = unchanged_sessions;
  j["outside_since"] = outside_since;
  (void)push;
  j["pushed"] = pushed;
  j["by_dialect"] = tallies_json(by_dialect);
  return j;
}

Marks load_marks(const std::filesystem::path& root) {
  auto text = fs::read_file(marks_path(root));
  if (!text) return {};
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return {};
  Marks marks;
  for (const auto& [key, value] : doc->items()) {
    // One bad entry discards the marks already read as well, so the result is either the whole
    // document or nothing.
    if (!value.is_object()) return {};
    auto through = u64_member(value, "through");
    auto rows = u64_member(value, "rows");
    if (!through || !rows) return {};
    marks[key] = Mark{*through, *rows};
  }
  return marks;
}

// The key names must match those load_marks looks for, since a mark lacking either one voids the
// document. The directory is created first, and its error is returned as it is.
Result<void> save_marks(const std::filesystem::path& root, const Marks& marks) {
  history::Json doc = history::Json::object();
  for (const auto& [key, m] : marks) {
    history::Json v = history::Json::object();
    v["through"] = m.through;
    v["rows"] = m.rows;
    doc[key] = std::move(v);
  }
  if (auto made = fs::create_directories(repo::Layout(root).dir()); !made) return made;
  return fs::write_json_pretty(marks_path(root), doc);
}

// Returns a time in Unix seconds. With now at 1700000000, "2w" gives 1700000000 - 2 * 604800 =
// 1698790400, and "2026-01-01" gives 20454 days * 86400 = 1767225600, whatever now is.
Result<std::uint64_t> parse_since(std::string_view text, std::uint64_t now) {
  const auto bad = [&] {
    return fail(fmt::format("--since `{}`: expected a span like 30d, 2w or 6h, or a day like 2026-01-01", text));
  };
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    unsigned y = 0, m = 0, d = 0;
    auto num = [&](std::size_t at, std::size_t len, unsigned& out) {
      auto [p, ec] = std::from_chars(text.data() + at, text.data() + at + len, out);
      // The number must fill its whole field, so a stray character inside "2026-0x-01" is refused
      // and not cut short.
      return ec == std::errc() && p == text.data() + at + len;
    };
    if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d) || m < 1 || m > 12 || d < 1 || d > 31) return bad();
    const std::int64_t days = days_from_civil(y, m, d);
    // A day before 1970 becomes 0, as a negative count would wrap round when made unsigned.
    return days < 0 ? 0 : static_cast<std::uint64_t>(days) * 86400;
  }
  if (text.size() < 2) return bad();
  std::uint64_t unit = 0;
  switch (text.back()) {
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    case 'w': unit = 604800; break;
    default: return bad();
  }
  std::uint64_t n = 0;
  const std::string_view digits = text.substr(0, text.size() - 1);
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Rejects an empty or partly numeric count, and one too large for 64 bits, which from_chars
  // reports as an error.
  if (ec != std::errc() || p != digits.data() + digits.size()) return bad();
  // A span reaching back past 1970 means "from the beginning". Comparing by division keeps n *
  // unit from overflowing and the subtraction from wrapping.
  if (n > now / unit) return 0;
  return now - n * unit;
}

Result<Report> run(const repo::Context& ctx, const std::vector<std::unique_ptr<history::History>>& readers,
                   const Options& o) {
  if (!ctx.root) return fail("not inside a repository: run `zelk import` from the work tree it should fill");
  const std::filesystem::path& root = *ctx.root;
  // Checked before the directory or the lock is touched, so a mistyped dialect leaves nothing
  // behind.
  if (o.dialect && std::none_of(readers.begin(), readers.end(), [&](const auto& r) { return r->id() == *o.dialect; }))
    return fail(fmt::format("no agent history `{}` on this machine (`zelk dialects` lists them)", *o.dialect));

  // Held from reading the marks to writing them back: a run that waits
  // reads what the one before it recorded.
  std::optional<fs::FileLock> lock;
  if (!o.dry_run) {
    if (auto made = fs::create_directories(repo::Layout(root).dir()); !made) return std::unexpected(made.error());
    auto held = fs::FileLock::acquire(fs::side_lock_file(marks_path(root)));
    if (!held) return std::unexpected(held.error());
    lock.emplace(std::move(*held));
  }
  Marks marks = load_marks(root);
  Report report;
  std::optional<Error> failed;

  history::Scope scope;
  scope.directory = root.string();
  scope.since = o.since;
  for (const auto& reader : readers) {
    if (failed) break;
    if (o.dialect && reader->id() != *o.dialect) continue;
    // The entry is created even if the reader has no sessions, so each reader consulted appears in
    // the report, with zeros if need be.
    Tally& tally = report.by_dialect[reader->id()];
    for (const history::Session& s : reader->index(scope)) {
      if (failed) break;
      const std::string key = reader->id() + "/" + s.id;
      const auto found = marks.find(key);
      const std::optional<Mark> mark = found == marks.end() ? std::nullopt : std::optional<Mark>(found->second);
      // A session with no activity since its mark is settled here, without reading its prompts.
      if (mark && s.last_activity_at <= mark->through) {
        ++tally.unchanged_sessions;
        continue;
      }
      const std::uint64_t through = mark ? mark->through : 0;
      std::vector<history::Prompt> fresh;
      // Prompts without a time (0) are left out, since a mark could not tell whether they were
      // imported. The limit is strict against the mark but inclusive for `since`.
      for (history::Prompt& p : reader->prompts(s))
        if (p.at != 0 && p.at > through && (!o.since || p.at >= *o.since)) fresh.push_back(std::move(p));
      if (fresh.empty()) {
        // With a `since` of 500, a session without a mark whose prompts are at 100 and 200 counts
        // as outside; one with a mark counts as unchanged, and so does any session when no `since`
        // was given.
        if (!o.since || (mark && mark->through != 0)) ++tally.unchanged_sessions;
        else ++tally.outside_since;
        continue;
      }
      // Oldest first, so the mark after each written row is a true resume point.
      std::stable_sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
      std::uint64_t written = 0;
      for (const history::Prompt& p : fresh) {
        if (!o.dry_run) {
          intent_log::IntentRow row;
          row.intent = p.text;
          row.timestamp = p.at;
          row.agent_id = reader->id();
          row.source = "import";
          row.kind = "prompt";
          row.session_id = s.id;
          row.imported_from = fmt::format("{} session {}", reader->id(), s.id);
          // The push and the mark come after the append, so a row that failed is neither sent on
          // nor skipped by the next run.
          if (auto done = intent_log::append(root, row); !done) {
            failed = done.error();
            break;
          }
          if (o.pusher) {
            o.pusher->push(root, row.to_json());
            ++report.pushed;
          }
          Mark& m = marks[key];
          m.through = std::max(m.through, p.at);
          m.rows += 1;
        }
        ++written;
        // Zero stands for "none yet", which works because prompts at time 0 were filtered out
        // above.
        tally.earliest = tally.earliest == 0 ? p.at : std::min(tally.earliest, p.at);
        tally.latest = std::max(tally.latest, p.at);
      }
      // Reached after a failed append too: if the fourth of five prompts fails, the session still
      // counts with 3 prompts.
      if (written > 0) {
        ++tally.sessions;
        tally.prompts += written;
      }
    }
  }
  for (const auto& [id, t] : report.by_dialect) {
    report.sessions += t.sessions;
    report.prompts += t.prompts;
    report.unchanged_sessions += t.unchanged_sessions;
    report.outside_since += t.outside_since;
  }
  // Comes before the `failed` check so that rows already in the log are marked and not imported
  // twice. If the marks cannot be saved either, that error is the one returned.
  if (!o.dry_run && report.prompts > 0) {
    if (auto saved = save_marks(root, marks); !saved)
      return fail(fmt::format("imported {} row(s), but could not record where to resume from: {}", report.prompts,
                              saved.error().message));
  }
  if (failed)
    return fail(fmt::format("imported {} row(s), then could not write the intent log: {}", report.prompts,
                            failed->message));
  return report;
}

}  // namespace zelk::import_history
