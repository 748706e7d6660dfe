/*
 * Edits the intent log by rewriting it: merge folds two rows into one, split moves files out to a
 * new row, and attribute adds paths to a row. Each hands run_edit a planner that turns the log as
 * read into an Edit; write_plan puts the plan on disk, and record_op then stores the undo data. If
 * the log changed in between, run_edit reads and plans again, so a planner must work only from the
 * Log it is given. Coverage stands apart: it only reads, and parts the given paths by whether an
 * intent newer than the last commit names them.
 */
#include "cmd_intents/edit.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cmd_intents/changeset.hpp"
#include "cmd_intents/op_log.hpp"
#include "cmd_intents/rows.hpp"
#include "cmd_zelk/bounded.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"
#include "zelk_intent_log/log_file.hpp"

namespace zelk_shell::intents {
namespace {

namespace json = zelk::json;
namespace stdfs = std::filesystem;
using zelk::Json;

// The log as it was read: every line (blank ones too), and the JSON value of
// each non-blank line that parses.
struct Log {
  // Both lists have one entry for each line, so an index from find_row fits either, and Plan uses
  // the same index.
  std::vector<std::string> lines;
  std::vector<std::optional<Json>> values;
};

// A newline ends a line rather than starting one: `a\nb\n` gives two lines, not three. write_plan
// compares these with the lines rewrite_log hands over, so a different split here would make plans
// stale.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    out.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<Json> parsed(std::string_view line) {
  line = zelk::text::trim_ascii(line);
  if (line.empty()) return std::nullopt;
  auto v = json::parse(line);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::expected<Log, std::string> read_log(const stdfs::path& root) {
  auto text = zelk::fs::read_file(zelk_intent_log::log_path(root));
  if (!text) {
    if (text.error().reason == zelk::Reason::not_found) return std::unexpected(std::string("intent_log.jsonl missing"));
    return std::unexpected(fmt::format("read log: {}", text.error().message));
  }
  Log log;
  log.lines = split_lines(*text);
  for (const auto& line : log.lines) log.values.push_back(parsed(line));
  return log;
}

// A row as the log keeps it: compact, its keys (and those of every object in
// it) in alphabetical order.
std::string sorted_dump(const Json& value) {
  // The plain nlohmann::json keeps its object keys in a sorted map, so the conversion does the
  // sorting at every depth. With the replace handler, bytes that are not UTF-8 become U+FFFD,
  // where the default would throw.
  return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// What a line becomes when the edit leaves it alone: blank lines go, rows
// are re-written sorted, lines that are no JSON stay as they are.
std::optional<std::string> untouched(const std::string& line) {
  auto v = parsed(line);
  if (!v) {
    if (zelk::text::trim_ascii(line).empty()) return std::nullopt;
    return line;
  }
  return sorted_dump(*v);
}

// An edit of the lines that were read: lines replaced (nullopt: dropped) by
// index, and rows added after the last line read.
struct Plan {
  std::map<std::size_t, std::optional<std::string>> replace;
  std::vector<std::string> after_last;
};

struct Edit {
  // reply is what the caller of run_edit gets; kind, summary and undo go to the operation log once
  // the plan is written.
  Plan plan;
  std::uint64_t reply = 0;
  std::string kind;
  std::string summary;
  Json undo;
};

// Writes the plan under the log's lock. The lines found there must be the
// lines the plan was made from, followed by whatever was appended since;
// otherwise another rewrite came between, nothing is changed and `stale` is
// set so the caller plans again.
std::expected<void, std::string> write_plan(const stdfs::path& root, const std::vector<std::string>& read,
                                            const Plan& plan, bool& stale) {
  // Counts the lines over all calls of transform, so the comparison holds whether the log comes in
  // one piece or in several.
  std::size_t idx = 0;
  stale = false;
  auto transform = [&](const std::vector<std::string>& lines) {
    // The check runs over the lines before one is altered, and stops at read.size(), as lines
    // appended since the read are no conflict.
    for (std::size_t k = 0; k < lines.size() && idx + k < read.size(); ++k)
      if (lines[k] != read[idx + k]) stale = true;
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      if (stale) {
        out.push_back(line);
      } else if (idx < read.size()) {
        if (auto it = plan.replace.find(idx); it != plan.replace.end()) {
          if (it->second) out.push_back(*it->second);
        } else if (auto kept = untouched(line)) {
          out.push_back(std::move(*kept));
        }
        // Added rows go right after the last line that was read. With three lines read and four
        // now in the log, a new row lands between the third and the fourth.
        if (idx + 1 == read.size()) out.insert(out.end(), plan.after_last.begin(), plan.after_last.end());
      } else if (auto kept = untouched(line)) {
        out.push_back(std::move(*kept));
      }
      ++idx;
    }
    return out;
  };
  auto done = zelk_intent_log::rewrite_log(zelk_intent_log::log_path(root), transform);
  if (!done) return std::unexpected(fmt::format("write log: {}", done.error().message));
  if (!*done) return std::unexpected(std::string("intent_log.jsonl missing"));
  if (idx < read.size()) stale = true;
  return {};
}

// One edit at a time in this program; against other writers the check of
// write_plan holds.
std::mutex& edit_mutex() {
  static std::mutex m;
  return m;
}

using Planner = std::function<std::expected<Edit, std::string>(const Log&)>;

std::expected<std::uint64_t, std::string> run_edit(const stdfs::path& root, std::uint64_t now,
                                                   const Planner& planner) {
  // Held from the read to the operation log's entry, so two edits in this program cannot plan from
  // the same lines.
  std::lock_guard guard(edit_mutex());
  for (int attempt = 0;; ++attempt) {
    auto log = read_log(root);
    if (!log) return std::unexpected(log.error());
    auto edit = planner(*log);
    // A planner's error ends the edit at once; only a stale plan is tried again, up to five
    // attempts in all.
    if (!edit) return std::unexpected(edit.error());
    bool stale = false;
    if (auto w = write_plan(root, log->lines, edit->plan, stale); !w) return std::unexpected(w.error());
    if (!stale) {
      // The edit is made; an operation log that cannot be written only loses its undo entry.
      (void)record_op(root, edit->kind, edit->summary, kShellAgent, edit->undo, now);
      return edit->reply;
    }
    if (attempt == 4) return std::unexpected(std::string("write log: the intent log kept changing; try again"));
  }
}

bool has_ts(const std::optional<Json>& v, std::uint64_t t) {
  if (!v || !v->is_object()) return false;
  auto it = v->find("timestamp");
  // The parser stores a whole number without a sign as unsigned, so a negative or fractional
  // timestamp, or one in a string, matches nothing.
  return it != v->end() && it->is_number_unsigned() && it->get<std::uint64_t>() == t;
}

std::expected<std::size_t, std::string> find_row(const Log& log, std::uint64_t t) {
  // When several rows share a timestamp, the first in the log is taken.
  for (std::size_t i = 0; i < log.values.size(); ++i)
    if (has_ts(log.values[i], t)) return i;
  return std::unexpected(fmt::format("no intent at ts {}", t));
}

std::string text_of(const Json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The `files` value of a row's change set, or null.
const Json* files_of(const Json& row) {
  // The pointer leads into the row itself, so it must be used before the row's change set is
  // replaced. The type of the `files` value is not checked here.
  auto cs = row.find("changeset");
  if (cs == row.end() || !cs->is_object()) return nullptr;
  auto files = cs->find("files");
  return files == cs->end() ? nullptr : &*files;
}

std::optional<ChangesetFile> file_of(const Json& element) {
  auto f = read_file(json::from_json(element));
  if (!f) return std::nullopt;
  return std::move(*f);
}

}  // namespace

std::expected<std::uint64_t, std::string> merge(const stdfs::path& root, std::uint64_t ts_a, std::uint64_t ts_b,
                                                std::uint64_t now) {
  return run_edit(root, now, [&](const Log& log) -> std::expected<Edit, std::string> {
    auto ia = find_row(log, ts_a);
    if (!ia) return std::unexpected(ia.error());
    auto ib = find_row(log, ts_b);
    if (!ib) return std::unexpected(ib.error());
    // Both name one row: folding it into itself would only double its text.
    if (*ia == *ib) return std::unexpected(fmt::format("cannot merge intent #{} with itself", ts_a));
    // Equal timestamps find the same row and have been turned away above, so one row is surely the
    // newer. With ts_a 5 and ts_b 9, `in` is the row of 9, which stays, and `io` the row of 5,
    // which goes.
    const bool a_newer = ts_a > ts_b;
    const std::size_t in = a_newer ? *ia : *ib, io = a_newer ? *ib : *ia;
    const std::uint64_t newer_ts = std::max(ts_a, ts_b), older_ts = std::min(ts_a, ts_b);
    Json newer = *log.values[in];
    const Json& older = *log.values[io];

    Json merged = Json::array();
    std::set<std::string> paths;
    // The first file seen for a path wins. As the newer row is added first, newer files a, b and
    // older files b, c give a, b, c with b as the newer row had it.
    auto add = [&](const Json* files) {
      if (!files || !files->is_array()) return;
      for (const Json& element : *files) {
        auto file = file_of(element);
        if (!file) {
          merged.push_back(element);  // kept, though it takes no part in the comparison
        } else if (paths.insert(file->path).second) {
          merged.push_back(to_json(*file));
        }
      }
    };
    const Json* newer_files = files_of(newer);
    add(newer_files);
    add(files_of(older));

    Edit edit;
    edit.undo = Json::object();
    // Taken before the newer row is changed below, since the undo data needs its old text and
    // files.
    edit.undo["kept_ts"] = newer_ts;
    edit.undo["dropped_row"] = older;
    edit.undo["kept_text_pre"] = text_of(newer, "intent");
    edit.undo["kept_files_pre"] = newer_files ? *newer_files : Json::array();

    // The trim takes away the line break left over when either text is empty.
    newer["intent"] = std::string(zelk::text::trim(text_of(newer, "intent") + "\n" + text_of(older, "intent")));
    Json cs = Json::object();
    cs["files"] = std::move(merged);
    cs["source"] = "merge";
    cs["captured_at"] = newer_ts;
    newer["changeset"] = std::move(cs);

    edit.plan.replace[in] = sorted_dump(newer);
    edit.plan.replace[io] = std::nullopt;
    edit.reply = newer_ts;
    edit.kind = "intent_merge";
    edit.summary = fmt::format("Merged intent #{} into #{}", older_ts, newer_ts);
    return edit;
  });
}

std::expected<std::uint64_t, std::string> split(const stdfs::path& root, std::uint64_t ts,
                                                const std::vector<std::string>& keep,
                                                const std::vector<std::string>& move, const std::string& new_intent,
                                                std::uint64_t now) {
  return run_edit(root, now, [&](const Log& log) -> std::expected<Edit, std::string> {
    auto i = find_row(log, ts);
    if (!i) return std::unexpected(i.error());
    Json row = *log.values[*i];
    // A null change set counts as none; another value that is no object is refused, as the edit
    // has no place to put the files.
    if (row.contains("changeset") && !row["changeset"].is_object() && !row["changeset"].is_null())
      return std::unexpected(std::string("parse files: the change set is not an object"));
    const Json* raw_files = files_of(row);
    // A copy, because raw_files points into row and its files are replaced below.
    const Json original = raw_files ? *raw_files : Json::array();
    std::vector<ChangesetFile> files;
    if (raw_files) {
      // Unlike in merge, one file that does not read stops the edit, since the kept list is
      // rebuilt from the files read.
      auto read = json::as_list(json::from_json(*raw_files), read_file);
      if (!read) return std::unexpected(fmt::format("parse files: {}", read.error().message));
      files = std::move(*read);
    }
    const std::set<std::string> keep_set(keep.begin(), keep.end()), move_set(move.begin(), move.end());
    Json kept = Json::array(), moved = Json::array();
    for (const auto& f : files) {
      // The two tests are independent: a path in both lists ends up in both rows, and one in
      // neither stays only in the undo data's `original_files`.
      if (keep_set.contains(f.path)) kept.push_back(to_json(f));
      if (move_set.contains(f.path)) moved.push_back(to_json(f));
    }
    if (!row.contains("changeset") || row["changeset"].is_null()) row["changeset"] = Json::object();
    row["changeset"]["files"] = std::move(kept);

    // Keeps the new row later than the one it came from: with ts 100, a `now` of 120 gives 120,
    // but a `now` of 100 or 90 gives 101.
    const std::uint64_t n = now > ts ? now : ts + 1;
    Json fresh = Json::object();
    fresh["agent_id"] = row.contains("agent_id") ? row["agent_id"] : Json(std::string(kShellAgent));
    fresh["intent"] = std::string(zelk::text::trim(new_intent));
    fresh["timestamp"] = n;
    Json cs = Json::object();
    cs["files"] = std::move(moved);
    cs["source"] = "split";
    cs["captured_at"] = n;
    fresh["changeset"] = std::move(cs);
    if (row.contains("intent_type")) fresh["intent_type"] = row["intent_type"];

    Edit edit;
    edit.plan.replace[*i] = sorted_dump(row);
    edit.plan.after_last.push_back(sorted_dump(fresh));
    edit.reply = n;
    edit.kind = "intent_split";
    edit.summary = fmt::format("Split intent #{} \u2192 #{}", ts, n);
    edit.undo = Json::object();
    edit.undo["kept_ts"] = ts;
    edit.undo["new_ts"] = n;
    edit.undo["original_files"] = original;
    return edit;
  });
}

std::expected<std::uint64_t, std::string> attribute(const stdfs::path& root, const std::vector<std::string>& paths,
                                                    std::optional<std::uint64_t> ts, std::uint64_t now) {
  if (paths.empty()) return std::unexpected(std::string("file_paths is empty"));
  return run_edit(root, now, [&](const Log& log) -> std::expected<Edit, std::string> {
    std::optional<std::size_t> target;
    bool any = false;
    // Without this check a log with no object in it would leave target unset, and it is
    // dereferenced below.
    for (const auto& v : log.values) any = any || (v && v->is_object());
    if (!any) return std::unexpected(std::string("intent log has no rows"));
    if (ts) {
      auto i = find_row(log, *ts);
      if (!i) return std::unexpected(i.error());
      target = *i;
    } else {
      std::uint64_t best = 0;
      for (std::size_t i = 0; i < log.values.size(); ++i) {
        const auto& v = log.values[i];
        if (!v || !v->is_object()) continue;
        auto it = v->find("timestamp");
        const std::uint64_t t = it != v->end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
        // A row without a usable timestamp counts as 0. `>=` lets the later line win a tie: of
        // timestamps 9, 7, 9 the third row is picked.
        if (!target || t >= best) target = i, best = t;
      }
    }
    Json row = *log.values[*target];
    const std::uint64_t row_ts =
        row.contains("timestamp") && row["timestamp"].is_number_unsigned() ? row["timestamp"].get<std::uint64_t>() : 0;
    Json cs = row.contains("changeset") && row["changeset"].is_object() ? row["changeset"] : Json::object();
    if (row.contains("changeset") && !row["changeset"].is_object() && !row["changeset"].is_null())
      return std::unexpected(std::string("parse files: the change set is not an object"));
    if (!cs.contains("files")) cs["files"] = Json::array();
    if (!cs["files"].is_array()) return std::unexpected(std::string("parse files: `files` is not a list"));

    Json files = Json::array();
    std::set<std::string> present;
    if (auto whole = json::as_list(json::from_json(cs["files"]), read_file)) {
      for (const auto& f : *whole) {
        present.insert(f.path);
        files.push_back(to_json(f));
      }
    } else {
      // Elements that do not read stay as they were.
      for (const Json& element : cs["files"]) {
        // Its path, if it can be read, still counts as present, so it is not added a second time.
        if (auto f = file_of(element)) present.insert(f->path);
        files.push_back(element);
      }
    }
    // The insert guards against paths already in the row and against repeats in the request: with
    // a.c present, a request for a.c, b.c, b.c adds just one b.c.
    for (const std::string& p : paths)
      if (present.insert(p).second) files.push_back(to_json(file_with(p, "M")));
    cs["files"] = std::move(files);
    if (!cs.contains("source") || !cs["source"].is_string() || cs["source"].get<std::string>().empty())
      cs["source"] = "agent_prompt";
    row["changeset"] = std::move(cs);

    Edit edit;
    edit.plan.replace[*target] = sorted_dump(row);
    edit.reply = row_ts;
    edit.kind = "intent_attribute";
    edit.summary = fmt::format("Attributed {} path(s) to intent #{}", paths.size(), row_ts);
    edit.undo = Json::object();
    edit.undo["intent_ts"] = row_ts;
    edit.undo["file_paths"] = paths;
    return edit;
  });
}

zelk::Json to_json(const Coverage& c) {
  Json j = Json::object();
  j["covered"] = c.covered;
  j["orphans"] = c.orphans;
  j["latest_intent_ts"] = c.latest_intent_ts ? Json(*c.latest_intent_ts) : Json(nullptr);
  j["last_commit_ts"] = c.last_commit_ts ? Json(*c.last_commit_ts) : Json(nullptr);
  return j;
}

std::expected<Coverage, std::string> coverage(const stdfs::path& root, const std::vector<std::string>& dirty_paths) {
  auto rows = read_intent_rows(root);
  if (!rows) return std::unexpected(rows.error());
  // Newest first, so that the loop below can stop at the first row that is too old and take the
  // first one it accepts as the latest.
  std::stable_sort(rows->begin(), rows->end(),
                   [](const IntentRow& a, const IntentRow& b) { return a.timestamp > b.timestamp; });
  Coverage out;
  out.last_commit_ts = zelk_shell::bounded::last_commit_unix(root);
  // With no commit known, 0 lets in the rows with a timestamp above 0.
  const std::uint64_t since = out.last_commit_ts.value_or(0);
  std::set<std::string> covered;
  for (const auto& row : *rows) {
    if (row.timestamp <= since) break;
    if (!out.latest_intent_ts) out.latest_intent_ts = row.timestamp;
    if (row.changeset)
      for (const auto& f : row.changeset->files) covered.insert(f.path);
  }
  for (const auto& p : dirty_paths) (covered.contains(p) ? out.covered : out.orphans).push_back(p);
  return out;
}

}  // namespace zelk_shell::intents
