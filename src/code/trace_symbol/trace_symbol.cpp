/*
 * Collects every sighting of one symbol name from four sources under the working directory and
 * turns them into text for the terminal. trace() runs the sources in a fixed order: the function
 * history and the checkpoints fill the set of files, and the snapshots and intents are then picked
 * by that set. Times are carried as milliseconds since the epoch, so the sources can be merged by
 * one sort. header() and render() only format a finished Trace and read nothing themselves.
 */
#include "code/trace_symbol/trace_symbol.hpp"

#include <algorithm>
#include <ctime>
#include <limits>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "code/parser/function_history.hpp"
#include "code/trace_symbol/note_cache.hpp"
#include "zelk/paint.hpp"
#include "zelk/repo.hpp"
#include "code/snapshot/snapshot.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::trace_symbol {

namespace stdfs = std::filesystem;

std::string_view source_label(Source s) {
  switch (s) {
    case Source::recorded: return "recorded";
    case Source::checkpoint: return "checkpoint";
    case Source::snapshot: return "snapshot";
    case Source::intent: return "intent";
  }
  // Reached only by a value outside the enumerators, which C++ allows in an enum; it gets the
  // label of the default source.
  return "recorded";
}

std::vector<std::pair<Source, std::size_t>> Trace::by_source() const {
  std::vector<std::pair<Source, std::size_t>> out;
  for (const auto& s : sightings) {
    // A linear search is enough, as there are only four sources, and it keeps the order of first
    // occurrence that a map would lose.
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == s.source; });
    if (it == out.end())
      out.emplace_back(s.source, 1);
    else
      ++it->second;
  }
  return out;
}

std::vector<IntentRow> read_intents(std::string_view log_text) {
  std::vector<IntentRow> rows;
  std::size_t start = 0;
  // Text after the last newline is a line too, so a log without a final newline loses nothing; the
  // break below ends the loop.
  while (start <= log_text.size()) {
    std::size_t nl = log_text.find('\n', start);
    std::string_view line = log_text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto v = json::parse(line)) {
      IntentRow row;
      if (v->is_object()) {
        if (auto it = v->find("timestamp"); it != v->end() && it->is_number_integer()) {
          if (it->is_number_unsigned()) {
            const std::uint64_t t = it->get<std::uint64_t>();
            // Seconds become milliseconds. A product past 64 bits would wrap to a small number and
            // sort as old, so it is held at the maximum. A negative or missing timestamp leaves 0,
            // which sorts last.
            row.at_ms = t > std::numeric_limits<std::uint64_t>::max() / 1000 ? std::numeric_limits<std::uint64_t>::max()
                                                                              : t * 1000;
          } else if (it->get<std::int64_t>() >= 0) {
            row.at_ms = static_cast<std::uint64_t>(it->get<std::int64_t>()) * 1000;
          }
        }
        if (auto it = v->find("writes_paths"); it != v->end() && it->is_array())
          for (const auto& p : *it)
            if (p.is_string()) row.files.push_back(p.get<std::string>());
        if (auto it = v->find("file"); it != v->end() && it->is_string()) {
          const std::string f = it->get<std::string>();
          // A path already listed in writes_paths is not added twice. Paths from writes_paths come
          // first, which decides the file that trace() shows for a row.
          if (std::find(row.files.begin(), row.files.end(), f) == row.files.end()) row.files.push_back(f);
        }
        if (auto it = v->find("agent_id"); it != v->end() && it->is_string()) row.agent_id = it->get<std::string>();
        if (auto it = v->find("intent"); it != v->end() && it->is_string()) row.intent = it->get<std::string>();
      }
      // A line that is valid JSON but not an object, such as a bare number, still gives a row,
      // with every field empty.
      rows.push_back(std::move(row));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return rows;
}

std::string one_line(std::string_view text_in) {
  std::string_view candidate;
  bool have = false;
  std::size_t non_blank = 0;
  std::size_t start = 0;
  while (start <= text_in.size()) {
    std::size_t nl = text_in.find('\n', start);
    std::string_view line = text_in.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view t = text::trim(line);
    if (!t.empty()) {
      // Counting goes on after the candidate is found, because text on later lines has to be
      // marked by the ellipsis.
      ++non_blank;
      if (!have) {
        candidate = t;
        have = true;
      }
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::size_t chars = 0, cut = candidate.size();
  // Steps by whole UTF-8 characters, so the cut never falls inside one.
  for (std::size_t i = 0; i < candidate.size(); i += text::utf8_at(candidate, i).length) {
    // Here 96 characters lie before i. For a line of 100 characters the cut is the byte offset of
    // the 97th; a line of 96 or fewer keeps the cut at its end.
    if (chars == 96) cut = i;
    ++chars;
  }
  // Blank input also returns here, as an empty string without an ellipsis. "fix" followed by a
  // second line of text does not, and becomes "fix…".
  if (non_blank <= 1 && chars < 97) return std::string(candidate);
  std::string out(text::trim_end(candidate.substr(0, std::min(cut, candidate.size()))));
  return out + "…";
}

void sort_sightings(std::vector<Sighting>& sightings) {
  std::stable_sort(sightings.begin(), sightings.end(),
                   [](const Sighting& a, const Sighting& b) { return a.at_ms > b.at_ms; });
}

Trace trace(const checkpoint::CheckpointStore& store, std::string_view name, std::size_t n, const stdfs::path& work_dir) {
  Trace t;
  const repo::Layout layout(work_dir);

  // 1. Function history.
  const function_history::FunctionHistory history(layout.function_history());
  for (const auto& e : history.entries_for_symbol(name)) {
    t.files.insert(e.file_path);
    t.sightings.push_back(Sighting{e.file_path, e.recorded_by,
                                   fmt::format("body recorded ({})", e.content_hash.substr(0, 8)), e.recorded_at,
                                   Source::recorded});
  }

  // 2. Checkpoints, oldest first: the first sighting in a file and each change of body there.
  // Only the nodes of the name are built: a note holds every node of the
  // repository, and the trace looks at one name in each of `n` of them. The
  // notes are the repository's own objects, read back many megabytes at a
  // time; checking each one's hash again would cost more than reading it.
  //
  // What the trace needs of a note is kept per note blob beside the other
  // caches under `.zelk/cache/` (which `.zelk/.gitignore` leaves out), so a
  // note already read once costs a small file instead of its inflate.
  git::trust_local_objects();
  std::vector<checkpoint::CheckpointData> cps;
  std::error_code ec;
  NoteCache notes(layout.dir() / "cache" / "trace_notes", stdfs::is_directory(layout.dir(), ec));
  // If the checkpoints can't be read, cps stays empty and the trace goes on with the other
  // sources.
  if (auto latest = store.latest_checkpoints(n, notes.reader(name))) cps = std::move(*latest);
  notes.prune();
  t.checkpoints_read = cps.size();
  t.checkpoints_total = store.count();
  // The change detection below compares each body with the one before it in time, so it needs this
  // order.
  checkpoint::sort_oldest_first(cps);
  std::map<std::string, std::string> last_hash;
  for (const auto& cp : cps)
    for (const auto& node : cp.ast_nodes) {
      if (!node.identifier || *node.identifier != name) continue;
      // A node without a path is tracked under the empty name, which the snapshot step passes
      // over.
      const std::string file = node.file_path.value_or("");
      t.files.insert(file);
      auto it = last_hash.find(file);
      // Hashes A, A, B, A in one file give three sightings: the first A, the B, and the return to
      // A. The oldest checkpoint read counts as a first sighting even if the body is older.
      if (it == last_hash.end() || it->second != node.content_hash)
        t.sightings.push_back(
            Sighting{file, cp.agent_id, one_line(cp.intent), checkpoint::normalized_ms(cp), Source::checkpoint});
      last_hash[file] = node.content_hash;
    }

  // 3. Snapshots of the files seen.
  std::vector<snapshot::FileSnapshot> snaps;
  // Must follow steps 1 and 2, which are what fill t.files.
  for (const auto& f : t.files)
    if (!f.empty())
      for (auto& s : snapshot::SnapshotStore::snapshots_for_file_at(work_dir, f)) snaps.push_back(std::move(s));
  std::stable_sort(snaps.begin(), snaps.end(), [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
  for (const auto& s : snaps)
    t.sightings.push_back(
        Sighting{s.file_path, s.agent_id, fmt::format("file snapshot ({})", s.trigger), s.timestamp, Source::snapshot});

  // 4. Intents about those files.
  if (auto log = fs::read_file(layout.intent_log()))
    for (const auto& row : read_intents(*log)) {
      // One row gives at most one sighting, under its first path that equals a traced file
      // exactly, even when it names several.
      auto hit = std::find_if(row.files.begin(), row.files.end(), [&](const auto& f) { return t.files.contains(f); });
      if (hit == row.files.end()) continue;
      t.sightings.push_back(Sighting{*hit, row.agent_id, one_line(row.intent), row.at_ms, Source::intent});
    }

  // The sort is stable, so at equal times the order of the steps above decides: history,
  // checkpoint, snapshot, intent.
  sort_sightings(t.sightings);
  return t;
}

std::string format_time(std::uint64_t at_ms) {
  const auto signed_ms = static_cast<std::int64_t>(at_ms);
  std::int64_t secs = signed_ms / 1000;
  // Division truncates toward zero, so times before 1970 are moved down to the second that
  // contains them: -1500 ms gives -1, then -2.
  if (signed_ms % 1000 < 0) --secs;
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  // The calendar's range: years -262143 to 262142.
  if (!gmtime_r(&tt, &tm) || tm.tm_year + 1900L > 262'142 || tm.tm_year + 1900L < -262'143) return "unknown time";
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm) == 0) return "unknown time";
  return buf;
}

namespace {

using Style = term::Paint;

}  // namespace

std::string header(std::string_view name, bool colour) {
  const Style s{colour};
  return fmt::format("{} {}\n\n", s.wrap("1", "🔎 Zelk Trace —"), s.wrap("1;36", name));
}

std::string render(const Trace& t, std::string_view name, bool colour) {
  const Style s{colour};
  auto dim = [&](std::string_view x) { return s.wrap("2", x); };
  auto cyan = [&](std::string_view x) { return s.wrap("36", x); };
  // Set only when some checkpoints were left out, for example 50 read of 120, so the reader knows
  // that older changes may be absent.
  const std::string note = t.checkpoints_total > t.checkpoints_read
                               ? fmt::format("read the {} newest of {} checkpoints", t.checkpoints_read,
                                             t.checkpoints_total)
                               : std::string();
  std::string out;
  if (t.sightings.empty()) {
    out += fmt::format("  {} Nothing recorded for '{}'.\n", s.wrap("34", "ℹ"), name);
    if (!note.empty()) out += fmt::format("  {} {} — an older change would not be here.\n", dim("•"), dim(note));
    out += "\n";
    return out;
  }
  for (const auto& f : t.files) out += fmt::format("  {} {}\n", dim("in"), cyan(f));
  out += "\n";
  for (const auto& sg : t.sightings) {
    std::string label(source_label(sg.source));
    // Padded before it is painted, so colour codes don't count toward the width. The longest
    // label, "checkpoint", has 10 characters; max() keeps resize() from ever cutting one.
    label.resize(std::max<std::size_t>(label.size(), 11), ' ');
    // The file is repeated on each row only when there are several; a single one is already named
    // in the list above.
    out += fmt::format("  {} {} {}{} — {}\n", dim(format_time(sg.at_ms)), dim(label), cyan(sg.who.empty() ? "—" : sg.who),
                       t.files.size() > 1 ? " " + dim(sg.file) : std::string(), sg.detail);
  }
  out += "\n";
  std::vector<std::string> pairs;
  for (const auto& [src, count] : t.by_source()) pairs.push_back(fmt::format("{} {}", count, source_label(src)));
  out += fmt::format("  {} {}\n", dim("•"), dim(text::join(pairs, " · ")));
  if (!note.empty()) out += fmt::format("  {} {}\n", dim("•"), dim(note));
  out += "\n";
  return out;
}

}  // namespace zelk::trace_symbol
