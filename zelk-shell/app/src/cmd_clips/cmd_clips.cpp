/*
 * Keeps a per-user folder of dated files and describes them to the caller as JSON records. Saving
 * and importing share one path: a name is built from a UTC stamp, "_" and the cleaned name, the
 * bytes are written through fs_atomic::replace, old files are pruned, and the record is read back
 * from the file on disk. A record's id is the file name itself; the calls that take an id clean it
 * with sanitise and join it to the folder, which works because sanitise leaves names built here
 * unchanged. Nothing is cached between calls, so files put in or deleted by hand show up in the
 * next listing.
 */
#include "cmd_clips/cmd_clips.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "cmd_identity_avatar/cmd_identity_avatar.hpp"
#include "fs_atomic/fs_atomic.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"

namespace zelk_shell::cmd_clips {

namespace stdfs = std::filesystem;
using zelk::Json;

namespace {

// The time comes from the context's clock, not straight from the system. A clock set before 1970
// gives 0, since a negative count cast to unsigned would become a huge number.
std::uint64_t now_ms(const zelk::repo::Context& context) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(context.now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// extension() keeps its dot, so it is cut off: "Shot.PNG" gives "png", and a name without an
// extension gives "". Only ASCII letters are lowered, which is enough for the comparisons made
// here.
std::string lower_ext(const stdfs::path& p) {
  std::string e = p.extension().string();
  if (!e.empty()) e.erase(0, 1);
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return e;
}

// Expects the form lower_ext returns: lower case, no dot. An svg is not in the list, so it is
// listed as kind "file" and read_image_clip refuses it, while read_dataurl still gives it an image
// type.
bool image_ext(const std::string& e) {
  return e == "png" || e == "jpg" || e == "jpeg" || e == "gif" || e == "webp" || e == "bmp";
}

// Regular files of the folder, without following links.
std::vector<stdfs::directory_entry> files_in(const stdfs::path& dir, std::error_code& ec) {
  std::vector<stdfs::directory_entry> out;
  stdfs::directory_iterator it(dir, ec);
  // This is the one error the caller gets to see: the folder could not be opened.
  if (ec) return out;
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // is_regular_file follows links, so a link to a regular file would pass without the second
    // test.
    if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec)) out.push_back(*it);
  }
  // An error partway through ends the walk but is dropped, so the caller gets the entries found up
  // to then and a clear `ec`.
  ec.clear();
  return out;
}

// Nanoseconds are cut down to whole milliseconds: 5 s and 250000000 ns give 5250. A time before
// 1970 gives 0.
std::uint64_t millis(const struct statx_timestamp& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A missing path and a failed stat both read as false, so callers treat them alike.
bool regular_at(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_regular_file(p, ec);
}

}  // namespace

// Creates the folder when it is missing and accepts one that is already there, so the first list
// in a new home gives an empty array instead of an error.
zelk::Result<stdfs::path> clips_dir(const zelk::repo::Context& context) {
  if (!context.home) return zelk::fail("no HOME directory");
  const stdfs::path dir = *context.home / ".zelk" / "clips";
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return zelk::fail(fmt::format("create {}: {}", dir.string(), ec.message()));
  return dir;
}

std::string sanitise(std::string_view name) {
  const std::string_view t = zelk::text::trim(name);
  std::string out;
  // Steps by whole characters, so a character of several bytes becomes a single "_". "a/b c.png"
  // gives "a_b_c.png": with "/" replaced, the result is one path component. Blank input gives "",
  // which the saving calls replace with a default name.
  for (std::size_t at = 0; at < t.size(); at = zelk::text::utf8_next(t, at)) {
    const unsigned char c = static_cast<unsigned char>(t[at]);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  return out;
}

// Milliseconds are dropped: 86400500 gives "1970-01-02T00-00-00". The stamp must stay free of "_",
// because entry_for takes the first "_" as the end of the stamp.
std::string iso_stamp(std::uint64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H-%M-%S", &tm);
  return buf;
}

// Gives nullopt when the path has no file name or cannot be read with statx, for instance when the
// file was deleted after the folder was listed; list then leaves it out.
std::optional<Json> entry_for(const stdfs::path& path, std::uint64_t now) {
  if (!path.has_filename()) return std::nullopt;
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return std::nullopt;
  std::uint64_t created = now;
  // Not every filesystem records a birth time, and stx_mask tells which fields were really filled
  // in. The order is birth time, then modification time, then the caller's `now`.
  if ((st.stx_mask & STATX_BTIME) && st.stx_btime.tv_sec >= 0) created = millis(st.stx_btime);
  else if ((st.stx_mask & STATX_MTIME) && st.stx_mtime.tv_sec >= 0) created = millis(st.stx_mtime);
  const std::string name = path.filename().string();
  const auto underscore = name.find('_');
  Json e = Json::object();
  e["id"] = zelk::json::utf8_lossy(name);
  e["kind"] = image_ext(lower_ext(path)) ? "image" : "file";
  // Drops the stamp and keeps later underscores: "2024-05-01T10-00-00_my_shot.png" shows as
  // "my_shot.png". A name without "_" is shown whole.
  e["name"] = zelk::json::utf8_lossy(underscore == std::string::npos ? name : name.substr(underscore + 1));
  e["path"] = zelk::json::utf8_lossy(path.string());
  e["created_at"] = created;
  e["size"] = static_cast<std::uint64_t>(st.stx_size);
  return e;
}

// Orders by modification time, whereas list orders by created_at, which prefers the birth time.
// With 53 files, those at positions 50, 51 and 52 after the sort are removed. Failed removals are
// ignored, so pruning cannot make a save fail.
void prune(const stdfs::path& dir) {
  std::error_code ec;
  auto files = files_in(dir, ec);
  if (files.size() <= 50) return;
  std::vector<std::pair<std::uint64_t, stdfs::path>> dated;
  for (const auto& f : files) {
    struct stat st {};
    std::uint64_t m = 0;
    // A file whose lstat fails keeps the time 0 and so sorts among the oldest, first in line for
    // removal.
    if (::lstat(f.path().c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0)
      m = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
    dated.emplace_back(m, f.path());
  }
  std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = 50; i < dated.size(); ++i) stdfs::remove(dated[i].second, ec);
}

zelk::Result<Json> list(const zelk::repo::Context& context) {
  auto dir = clips_dir(context);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  // Opened only for its error, so that an unreadable folder fails the call instead of looking like
  // an empty list.
  stdfs::directory_iterator probe(*dir, ec);
  if (ec) return zelk::fail(fmt::format("read clips dir: {}", ec.message()));
  auto files = files_in(*dir, ec);
  std::vector<Json> entries;
  const std::uint64_t now = now_ms(context);
  for (const auto& f : files)
    if (auto e = entry_for(f.path(), now)) entries.push_back(std::move(*e));
  // Newest first. entry_for sets created_at in every record it returns, so the typed reads here
  // find their key.
  std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    return a["created_at"].get<std::uint64_t>() > b["created_at"].get<std::uint64_t>();
  });
  return Json(entries);
}

zelk::Result<Json> save_image(const zelk::repo::Context& context, const std::string& name, const std::string& data_b64) {
  // Four base64 characters carry three bytes, and the extra 3 cover a remainder lost in the
  // division: 10 characters give room for 9 bytes. The buffer is cut to the real length after
  // decoding.
  std::string bytes(data_b64.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // With `end` passed in, sodium can succeed after decoding only the front of the text, so the
  // call also requires that `end` reached the last character. No characters are set to be ignored,
  // so a line break inside the data is refused. Decoding comes before clips_dir, so bad input
  // leaves the disk untouched.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), data_b64.data(), data_b64.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != data_b64.data() + data_b64.size())
    return zelk::fail("decode b64: Invalid input: not standard padded base64");
  bytes.resize(len);
  auto dir = clips_dir(context);
  if (!dir) return std::unexpected(dir.error());
  const std::uint64_t now = now_ms(context);
  std::string safe = sanitise(name);
  if (safe.empty()) safe = "screenshot.png";
  std::string lower = safe;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  // The length test comes first because size() - 4 would wrap round on a shorter name. "shot.PNG"
  // stays as it is, while "photo.jpg" becomes "photo.jpg.png".
  if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".png") != 0) safe += ".png";
  const stdfs::path target = *dir / (iso_stamp(now) + "_" + safe);
  // Whole or not at all: a list or the watcher never sees half an image.
  if (auto w = fs_atomic::replace(target, bytes, 0644); !w) return zelk::fail(fmt::format("write clip: {}", w.error().detail));
  // Pruning after the write lets the new file count among the 50.
  prune(*dir);
  auto e = entry_for(target, now);
  if (!e) return zelk::fail("saved but cannot stat");
  return *e;
}

zelk::Result<Json> import_external_file(const zelk::repo::Context& context, const stdfs::path& source) {
  if (!regular_at(source)) return zelk::fail(fmt::format("not a file: {}", zelk::json::utf8_lossy(source.string())));
  auto dir = clips_dir(context);
  if (!dir) return std::unexpected(dir.error());
  const std::uint64_t now = now_ms(context);
  // The name is made valid UTF-8 first, because sanitise walks it character by character.
  std::string safe = sanitise(zelk::json::utf8_lossy(source.filename().string()));
  if (safe.empty()) safe = "file";
  const stdfs::path target = *dir / (iso_stamp(now) + "_" + safe);
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return zelk::fail(fmt::format("copy clip: {}", zelk::fs::errno_text(errno)));
  // The whole file is held in memory while it is copied, so sources are capped at 1 GiB.
  auto bytes = zelk::fs::read_file(source, {.max_bytes = std::size_t{1} << 30, .follow_links = true});
  if (!bytes) return zelk::fail(fmt::format("copy clip: {}", bytes.error().message));
  // The copy takes the source's permission bits.
  if (auto w = fs_atomic::replace(target, *bytes, st.st_mode & 07777); !w) return zelk::fail(fmt::format("copy clip: {}", w.error().detail));
  ::chmod(target.c_str(), st.st_mode & 07777);
  prune(*dir);
  auto e = entry_for(target, now);
  if (!e) return zelk::fail("saved but cannot stat");
  return *e;
}

zelk::Result<void> remove(const zelk::repo::Context& context, const std::string& id) {
  auto dir = clips_dir(context);
  if (!dir) return std::unexpected(dir.error());
  const stdfs::path p = *dir / sanitise(id);
  // A clip that is already gone counts as removed, so repeating the call does no harm.
  if (!regular_at(p)) return {};
  std::error_code ec;
  stdfs::remove(p, ec);
  if (ec) return zelk::fail(fmt::format("remove clip: {}", ec.message()));
  return {};
}

zelk::Result<void> clear(const zelk::repo::Context& context) {
  auto dir = clips_dir(context);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  // The list is complete before the first removal, so deleting does not disturb the folder walk.
  // Links and subfolders stay, as files_in leaves them out, and a file that cannot be removed is
  // passed over without an error.
  for (const auto& f : files_in(*dir, ec)) stdfs::remove(f.path(), ec);
  return {};
}

zelk::Result<std::string> read_image_clip(const zelk::repo::Context& context, const std::string& id) {
  auto dir = clips_dir(context);
  if (!dir) return std::unexpected(dir.error());
  const stdfs::path p = *dir / sanitise(id);
  if (!regular_at(p)) return zelk::fail("not found");
  // The extension alone decides what counts as an image; the content is not looked at.
  const std::string e = lower_ext(p);
  if (!image_ext(e)) return zelk::fail(fmt::format("not an image clip: .{}", e));
  auto bytes = zelk::fs::read_file(p, {.max_bytes = std::size_t{1} << 30, .follow_links = true});
  if (!bytes) return zelk::fail(fmt::format("read: {}", bytes.error().message));
  return std::move(*bytes);
}

zelk::Result<std::string> read_dataurl(const zelk::repo::Context& context, const std::string& id) {
  auto dir = clips_dir(context);
  if (!dir) return std::unexpected(dir.error());
  const stdfs::path p = *dir / sanitise(id);
  if (!regular_at(p)) return zelk::fail("not found");
  auto bytes = zelk::fs::read_file(p, {.max_bytes = std::size_t{1} << 30, .follow_links = true});
  if (!bytes) return zelk::fail(fmt::format("read: {}", bytes.error().message));
  const std::string e = lower_ext(p);
  // Unlike read_image_clip, this serves any clip: an extension not matched below keeps the general
  // binary type.
  std::string mime = "application/octet-stream";
  if (e == "png") mime = "image/png";
  if (e == "jpg" || e == "jpeg") mime = "image/jpeg";
  if (e == "gif") mime = "image/gif";
  if (e == "webp") mime = "image/webp";
  if (e == "bmp") mime = "image/bmp";
  if (e == "svg") mime = "image/svg+xml";
  return cmd_identity_avatar::data_url(mime, *bytes);
}

}  // namespace zelk_shell::cmd_clips
