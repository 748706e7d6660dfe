/*
 * Turns the coordination folders under `.zelk` into JSON: snapshots, wave plans and the agents of
 * orchestration runs. Each reader first asks real_dir, so a missing or linked folder gives an
 * empty list, or "no longer on disk" from read_snapshot. The listings gather rows paired with
 * their modification time, sort on that number and then drop it, while read_orchestrate keeps
 * directory order. read_snapshot finds one file by name, parses it and asks intent_pages for the
 * reason behind it. The folders are walked afresh on each call, so two pages of one listing can
 * see different files.
 */
#include "cmd_zelk_fs/coordination.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "cmd_files/paths.hpp"
#include "cmd_zelk_fs/intent_pages.hpp"
#include "zelk/fs.hpp"
#include "zelk/json_record.hpp"

namespace zelk_shell::coordination {
namespace {

namespace stdfs = std::filesystem;
namespace json = zelk::json;

// Wave plans are small documents; a larger file counts as empty text.
constexpr std::size_t kMaxWaveBytes = std::size_t{8} << 20;

// Uses lstat, so a link reports its own time and not its target's. The result is whole seconds; a
// failed call gives 0, which puts the entry behind those with a later time.
std::int64_t mtime_of(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
}

// A real directory under a real `.zelk`, never one reached through a link.
bool real_dir(const stdfs::path& root, const char* name) {
  // The error code is not looked at, because a failed symlink_status gives a type other than
  // directory and so already reads as "no".
  std::error_code ec;
  return stdfs::symlink_status(root / ".zelk", ec).type() == stdfs::file_type::directory &&
         stdfs::symlink_status(root / ".zelk" / name, ec).type() == stdfs::file_type::directory;
}

// Counts matches that do not overlap, resuming after each one. `what` must not be empty, or the
// search would find the same place again without end.
std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The stable sort keeps equal times in walk order. The JSON is moved out, so `rows` must not be
// used for its contents afterwards.
void sort_newest_first(std::vector<std::pair<std::int64_t, zelk::Json>>& rows, zelk::Json& out) {
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [t, row] : rows) out.push_back(std::move(row));
}

struct OrchAgent {
  std::string id, role, current_task, status;
  float progress = 0;
};

zelk::Result<float> as_f32(const json::Node& node) {
  auto v = json::as_f64(node);
  if (!v) return std::unexpected(v.error());
  return static_cast<float>(*v);
}

// One record serves both read and write, so the member names accepted from a file are the ones
// sent to the page. It is built on the first call and shared from then on.
const json::Record<OrchAgent>& agent_record() {
  using json::Need;
  static const json::Record<OrchAgent> record{
      {.type_name = "struct OrchAgent"},
      {
          json::field("id", &OrchAgent::id, json::as_text, Need::optional),
          json::field("role", &OrchAgent::role, json::as_text, Need::optional),
          json::field("current_task", &OrchAgent::current_task, json::as_text, Need::optional),
          json::field("status", &OrchAgent::status, json::as_text, Need::optional),
          json::field("progress", &OrchAgent::progress, as_f32, Need::optional),
      }};
  return record;
}

}  // namespace

// A file may hold a list of agents or a single agent object. Both end up as plain rows in one
// array, so the result does not tell which file an agent came from.
zelk::Json read_orchestrate(const stdfs::path& root) {
  zelk::Json out = zelk::Json::array();
  if (!real_dir(root, "orchestrate")) return out;
  std::error_code ec;
  stdfs::directory_iterator it(root / ".zelk" / "orchestrate", ec), end;
  // An error while stepping ends the loop, and the rows gathered up to then are still returned.
  for (; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".json") continue;
    zelk::fs::ReadOptions options;
    options.max_bytes = kMaxWaveBytes;
    auto text = zelk::fs::read_file(it->path(), options);
    // An unreadable or unparsable file is passed over so that it cannot hide the others.
    // list_waves differs here: it keeps a row for a plan it cannot read.
    if (!text) continue;
    auto node = json::parse_node(*text);
    if (!node) continue;
    if (auto list = json::as_list(*node, [](const json::Node& n) { return agent_record().read(n); })) {
      for (const auto& a : *list) out.push_back(agent_record().write(a));
    } else if (node->kind == json::Node::Kind::Object) {
      if (auto one = agent_record().read(*node)) out.push_back(agent_record().write(*one));
    }
  }
  return out;
}

namespace {

// Every non-directory entry under `.zelk/snapshots`, in walk order; no
// directory link is entered, so a loop ends the walk like any entry.
std::vector<std::pair<std::int64_t, zelk::Json>> snapshot_rows(const stdfs::path& root) {
  std::vector<std::pair<std::int64_t, zelk::Json>> rows;
  if (!real_dir(root, "snapshots")) return rows;
  std::error_code ec;
  // Subfolders without permission are passed over instead of ending the walk. If the top folder
  // cannot be opened, `ec` is set, the loop does not run and the rows stay empty.
  stdfs::recursive_directory_iterator it(root / ".zelk" / "snapshots", stdfs::directory_options::skip_permission_denied,
                                         ec),
      end;
  for (; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, so that one entry whose type cannot be read does not stop the walk.
    // Such an entry is not seen as a directory and is still listed.
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == stdfs::file_type::directory) continue;
    const std::string name = it->path().filename().string();
    const std::string stem = it->path().stem().string();
    const bool name_ok = json::is_valid_utf8(name);
    const std::int64_t mtime = mtime_of(it->path());
    // For "a1.json" the id is "a1" and the file "a1.json". The file member goes back to
    // read_snapshot as a lookup key, so a name that is not UTF-8 becomes empty, which
    // read_snapshot refuses, and not an altered name that would match nothing.
    rows.emplace_back(mtime, zelk::Json{{"id", json::is_valid_utf8(stem) ? stem : json::utf8_lossy(name)},
                                        {"file", name_ok ? name : std::string()},
                                        {"mtime", mtime}});
  }
  return rows;
}

// The regular file of that name under `.zelk/snapshots`: directly in it
// first, else the first one depth-first, never through a link.
std::optional<stdfs::path> find_save_point(const stdfs::path& root, const std::string& name) {
  if (!real_dir(root, "snapshots")) return std::nullopt;
  const stdfs::path dir = root / ".zelk" / "snapshots";
  std::error_code ec;
  if (stdfs::symlink_status(dir / name, ec).type() == stdfs::file_type::regular) return dir / name;
  stdfs::recursive_directory_iterator it(dir, stdfs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Depth 0 holds the entries directly in the folder, and the check above has already settled
    // those.
    if (it.depth() == 0) continue;
    std::error_code type_ec;
    if (it->path().filename() == name && it->symlink_status(type_ec).type() == stdfs::file_type::regular)
      return it->path();
  }
  return std::nullopt;
}

// Save points are one file's content; a larger file is not one.
constexpr std::size_t kMaxSavePointBytes = std::size_t{64} << 20;

// A missing member and one that is not text are treated alike: both give the fallback.
std::string text_or(const json::Node& doc, std::string_view key, std::string fallback) {
  const json::Node* n = doc.find(key);
  return n && n->kind == json::Node::Kind::String ? n->s : fallback;
}

}  // namespace

zelk::Json list_snapshots(const stdfs::path& root) {
  zelk::Json out = zelk::Json::array();
  auto rows = snapshot_rows(root);
  sort_newest_first(rows, out);
  return out;
}

// The cursor is exclusive, so a caller passes the last page's oldest_mtime back as before_mtime.
// With times 50, 40, 30, 20 and limit 2, the first page holds 50 and 40 and has more, as 4 > 2.
// Asking before 40 then gives 30 and 20 with has_more false.
zelk::Json list_snapshots_page(const stdfs::path& root, std::uint64_t limit, std::optional<std::int64_t> before_mtime) {
  auto rows = snapshot_rows(root);
  // Taken before the erase, since has_more below compares the full count with what is left.
  const std::size_t total = rows.size();
  if (before_mtime)
    std::erase_if(rows, [&](const auto& r) { return r.first >= *before_mtime; });
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const std::uint64_t cap = limit == 0 ? 1 : limit;
  const std::size_t older = rows.size();
  bool has_more = older > cap;
  // With a cursor, save points newer than it that the page has not shown
  // count as more as well.
  if (before_mtime && total > older && total - older > cap) has_more = true;
  if (rows.size() > cap) rows.resize(static_cast<std::size_t>(cap));
  zelk::Json entries = zelk::Json::array();
  // The rows are sorted and cut by now, so the last one is the oldest shown. An empty page reports
  // 0.
  std::int64_t oldest = rows.empty() ? 0 : rows.back().first;
  for (auto& [t, row] : rows) entries.push_back(std::move(row));
  return zelk::Json{{"entries", std::move(entries)}, {"has_more", has_more}, {"oldest_mtime", oldest}};
}

std::expected<zelk::Json, std::string> read_snapshot(const stdfs::path& root, const std::string& name) {
  // The name must be one path component, so the lookup stays inside the snapshots folder. Any ".."
  // is refused, even within a name such as "a..b".
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos)
    return std::unexpected("that is not a save point name");
  auto path = find_save_point(root, name);
  if (!path) return std::unexpected("that save point is no longer on disk");
  zelk::fs::ReadOptions options;
  options.max_bytes = kMaxSavePointBytes;
  auto text = zelk::fs::read_file(*path, options);
  if (!text) return std::unexpected("could not read it: " + zelk_shell_lib::cmd_files::os_text_of(text.error()));
  auto doc = json::parse_node(*text);
  if (!doc) return std::unexpected("could not make sense of it: " + doc.error().message);
  const std::string file_path = text_or(*doc, "file_path", "");
  // Stays 0 when the member is absent or does not read as an integer; the save point is still
  // returned.
  std::int64_t timestamp = 0;
  if (const json::Node* t = doc->find("timestamp")) {
    if (auto v = json::as_i64(*t)) timestamp = *v;
  }
  zelk::Json why = nullptr;
  // The log is only an extra: if it is absent or cannot be read, `why` stays null and the content
  // is returned all the same. The timestamp is handed over as milliseconds, the unit reason_for
  // compares in.
  if (auto log = intent_pages::log_text(root); log && *log) {
    if (auto reason = intent_pages::reason_for(**log, file_path, timestamp)) why = *reason;
  }
  return zelk::Json{{"file_path", file_path},
                    {"content", text_or(*doc, "content", "")},
                    {"timestamp", timestamp},
                    {"trigger", text_or(*doc, "trigger", "unknown")},
                    {"agent_id", text_or(*doc, "agent_id", "unknown")},
                    {"why", std::move(why)}};
}

std::expected<zelk::Json, std::string> list_waves(const stdfs::path& root) {
  zelk::Json out = zelk::Json::array();
  if (!real_dir(root, "waves")) return out;
  std::error_code ec;
  stdfs::directory_iterator it(root / ".zelk" / "waves", ec), end;
  // A folder that cannot be opened is an error here, while a failure later in the walk only cuts
  // the list short.
  if (ec) return std::unexpected(ec.message());
  std::vector<std::pair<std::int64_t, zelk::Json>> rows;
  for (; !ec && it != end; it.increment(ec)) {
    const stdfs::path& p = it->path();
    if (p.extension() != ".xml") continue;
    zelk::fs::ReadOptions options;
    options.max_bytes = kMaxWaveBytes;
    auto read = zelk::fs::read_file(p, options);
    // A plan that cannot be read keeps its row, with 0 waves and status "unknown".
    const std::string text = read ? std::move(*read) : std::string();
    std::string status = "unknown";
    // The text is searched as it stands, not parsed as XML, and the order of the tests sets the
    // rank: active, then locked, then done. A plan with two done waves and one active wave
    // therefore shows as "active".
    if (text.find("status=\"active\"") != std::string::npos) status = "active";
    else if (text.find("status=\"locked\"") != std::string::npos) status = "locked";
    else if (text.find("status=\"done\"") != std::string::npos || text.find("status=\"completed\"") != std::string::npos)
      status = "done";
    const std::string name = p.filename().string();
    const std::int64_t mtime = mtime_of(p);
    rows.emplace_back(mtime, zelk::Json{{"name", json::is_valid_utf8(name) ? name : std::string()},
                                        {"path", json::utf8_lossy(p.string())},
                                        {"waves", count_of(text, "<wave")},
                                        {"status", status},
                                        {"mtime", mtime}});
  }
  sort_newest_first(rows, out);
  return out;
}

}  // namespace zelk_shell::coordination
