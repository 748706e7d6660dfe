/*
 * Turns a fault into a JSON report on disk and lets the page list, read and delete those reports.
 * All paths start from crashes_dir, so writer and commands agree on the place as long as they are
 * given the same home. record checks both directory levels, adds what find_active_session returns,
 * and names the file after the fault's time in milliseconds. That name is what clear goes by,
 * while list takes the time from inside the report. Nothing is kept in memory between calls, so
 * each command sees the directory as it is at that moment.
 */
#include "crash/crash.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "zelk/fs.hpp"

namespace zelk_shell::crash {

namespace stdfs = std::filesystem;
using zelk::Json;

stdfs::path crashes_dir(const std::optional<stdfs::path>& home) {
  return (home ? *home : stdfs::path("/tmp")) / ".zelk" / "zelk-shell-crashes";
}

namespace {

// Makes `dir` a directory of ours, 0700 when made here; refuses a link, a
// non-directory and a directory of another user.
zelk::Result<void> own_directory(const stdfs::path& dir) {
  // lstat looks at the entry itself; stat would follow a link and report on its target, and the
  // link test below could never match.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return zelk::fail(fmt::format("{}: {}", dir.string(), zelk::fs::errno_text(errno)));
    // EEXIST is accepted because another process may have made the entry since the first lstat.
    // The second lstat fetches what is there now, so the checks below judge that entry whoever
    // made it.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return zelk::fail(fmt::format("{}: {}", dir.string(), zelk::fs::errno_text(errno)));
    if (::lstat(dir.c_str(), &st) != 0)
      return zelk::fail(fmt::format("{}: {}", dir.string(), zelk::fs::errno_text(errno)));
  }
  if (S_ISLNK(st.st_mode)) return zelk::fail(fmt::format("{} is a symbolic link", dir.string()));
  if (!S_ISDIR(st.st_mode)) return zelk::fail(fmt::format("{} is not a directory", dir.string()));
  if (st.st_uid != ::geteuid()) return zelk::fail(fmt::format("{} belongs to another user", dir.string()));
  return {};
}

// Whole seconds only; a file that cannot be examined, or one dated before 1970, counts as 0 and so
// loses to any file with a later time.
std::int64_t mtime_seconds(const stdfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return st.st_mtim.tv_sec;
}

std::optional<Json> read_json(const stdfs::path& p) {
  auto text = zelk::fs::read_file(p);
  if (!text) return std::nullopt;
  auto v = zelk::json::parse(*text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// Reads a file stem as a decimal number, with one leading plus allowed: "+12" gives 12 and "007"
// gives 7. An empty stem, a sign alone, any other character, or a value past 64 bits such as
// 18446744073709551616 gives none.
std::optional<std::uint64_t> stem_number(const std::string& stem) {
  std::string_view s = stem;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

Json find_active_session(const std::optional<stdfs::path>& home) {
  if (!home) return nullptr;
  std::error_code ec;
  stdfs::directory_iterator it(*home / ".zelk" / "derudur-sessions", ec);
  if (ec) return nullptr;
  std::optional<stdfs::path> best;
  std::int64_t best_s = 0;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const stdfs::path p = it->path();
    if (p.extension() != ".json") continue;
    const std::int64_t s = mtime_seconds(p);
    // The test on best lets a first file with time 0 be chosen. The comparison is strict, so among
    // files of the same second the one met first in directory order stays.
    if (!best || s > best_s) {
      best = p;
      best_s = s;
    }
  }
  if (!best) return nullptr;
  // Only the newest file is tried: if it cannot be read or parsed, the answer is null and no older
  // session takes its place.
  auto session = read_json(*best);
  if (!session || !session->is_object()) return nullptr;
  auto id = session->find("id");
  if (id == session->end() || !id->is_string()) return nullptr;
  auto text_of = [&](const char* key) -> std::string {
    auto f = session->find(key);
    return f != session->end() && f->is_string() ? f->get<std::string>() : "";
  };
  Json ribbon = Json::array();
  if (auto r = session->find("ribbon"); r != session->end() && r->is_array()) {
    // Keeps the last 20 entries in their order: with 25 entries, from is 5 and entries 5 to 24 are
    // copied.
    const std::size_t from = r->size() > 20 ? r->size() - 20 : 0;
    for (std::size_t i = from; i < r->size(); ++i) ribbon.push_back((*r)[i]);
  }
  Json out = Json::object();
  out["id"] = *id;
  out["objective"] = text_of("objective");
  out["status"] = text_of("status");
  out["last_ribbon"] = std::move(ribbon);
  return out;
}

zelk::Result<stdfs::path> record(const std::optional<stdfs::path>& home, const Fault& fault,
                                 std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  // A clock before the epoch gives 0, since a negative count cast to unsigned would become a huge
  // file number.
  const std::uint64_t ms =
      since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  const stdfs::path dir = crashes_dir(home);
  // Parent first, because mkdir makes a single level. The home directory itself is not created, so
  // without it this fails here.
  for (const stdfs::path& d : {dir.parent_path(), dir}) {
    auto owned = own_directory(d);
    if (!owned) return std::unexpected(owned.error());
  }
  Json report = Json::object();
  report["timestamp_ms"] = ms;
  report["panic_message"] = zelk::json::utf8_lossy(fault.message);
  report["location"] = zelk::json::utf8_lossy(fault.location);
  report["thread"] = fault.thread ? Json(zelk::json::utf8_lossy(*fault.thread)) : Json(nullptr);
  report["backtrace"] = zelk::json::utf8_lossy(fault.backtrace);
  report["app_version"] = kAppVersion;
  report["last_active_session"] = find_active_session(home);
  std::string text;
  try {
    text = zelk::json::dump_pretty(report);
  } catch (...) {
    // The fault still leaves a file under its usual name. Having none of the usual fields, it is
    // listed with time 0, an empty message and a null location.
    text = R"({"err":"serialize"})";
  }
  const stdfs::path file = dir / fmt::format("{}.json", ms);
  zelk::fs::WriteOptions options;
  options.mode = 0600;
  // Both directories have just been checked, so the writer must not make any on its own.
  options.create_dirs = false;
  auto written = zelk::fs::write_bytes(file, text, options);
  if (!written) return std::unexpected(written.error());
  return file;
}

Json list(const std::optional<stdfs::path>& home) {
  const stdfs::path dir = crashes_dir(home);
  std::vector<std::pair<std::uint64_t, Json>> rows;
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (!ec) {
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const stdfs::path p = it->path();
      if (p.extension() != ".json") continue;
      auto report = read_json(p);
      // A file that is not readable JSON is left out, but valid JSON of another shape still gets a
      // row with default values.
      if (!report) continue;
      Json row = Json::object();
      row["path"] = zelk::json::utf8_lossy((dir / p.filename()).string());
      std::uint64_t ts = 0;
      std::optional<Json> location, session_id;
      std::string message;
      if (report->is_object()) {
        if (auto t = report->find("timestamp_ms"); t != report->end() && t->is_number_unsigned()) ts = t->get<std::uint64_t>();
        if (auto t = report->find("timestamp_ms"); t != report->end() && t->is_number_integer() && t->get<std::int64_t>() >= 0)
          ts = t->get<std::uint64_t>();
        if (auto m = report->find("panic_message"); m != report->end() && m->is_string()) message = m->get<std::string>();
        if (auto l = report->find("location"); l != report->end() && l->is_string()) location = *l;
        if (auto s = report->find("last_active_session"); s != report->end() && s->is_object()) {
          if (auto id = s->find("id"); id != s->end() && id->is_string()) session_id = *id;
        }
      }
      row["timestamp_ms"] = ts;
      row["panic_message"] = message;
      row["location"] = location ? *location : Json(nullptr);
      row["session_id"] = session_id ? *session_id : Json(nullptr);
      rows.emplace_back(ts, std::move(row));
    }
  }
  // Newest first; stable, so reports with equal times keep the order in which the directory gave
  // them.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json out = Json::array();
  for (auto& [ts, row] : rows) out.push_back(std::move(row));
  return out;
}

zelk::Result<std::string> read(const std::optional<stdfs::path>& home, const std::string& path) {
  const stdfs::path dir = crashes_dir(home);
  const stdfs::path p(path);
  auto d = dir.begin();
  auto q = p.begin();
  // Compares whole path components, not characters, so a sibling such as zelk-shell-crashes-old
  // does not pass as being inside. The rest may not contain "..", which could climb out again
  // after a matching start.
  for (; d != dir.end(); ++d, ++q)
    if (q == p.end() || *q != *d) return zelk::fail("path outside crash dir");
  for (; q != p.end(); ++q)
    if (*q == "..") return zelk::fail("path outside crash dir");
  zelk::fs::ReadOptions options;
  options.follow_links = false;
  options.regular_only = true;
  // Under .zelk nothing is followed: a report that is a link, a FIFO or a
  // directory is refused.
  auto text = zelk::fs::read_file(p, options);
  if (!text) return std::unexpected(text.error());
  if (!zelk::json::is_valid_utf8(*text)) return zelk::fail("stream did not contain valid UTF-8");
  return std::move(*text);
}

std::uint64_t clear(const std::optional<stdfs::path>& home, std::uint64_t before_ts_ms) {
  std::error_code ec;
  stdfs::directory_iterator it(crashes_dir(home), ec);
  if (ec) return 0;
  std::uint64_t removed = 0;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const stdfs::path p = it->path();
    if (p.extension() != ".json") continue;
    auto n = stem_number(p.stem().string());
    // The limit is inclusive and taken from the name: with 2000, the files 1999.json and 2000.json
    // go, while 2001.json and notes.json stay.
    if (!n || *n > before_ts_ms) continue;
    std::error_code rm;
    // Counts only files this call really removed; one that has already vanished or cannot be
    // deleted is passed over.
    if (stdfs::remove(p, rm) && !rm) ++removed;
  }
  return removed;
}


}  // namespace zelk_shell::crash
