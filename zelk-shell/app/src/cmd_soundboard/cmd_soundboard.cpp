/*
 * Keeps audio clips as plain files, one folder per repository, and works out the answer to each
 * call from that folder again, with no index or cached list. An upload joins its time and cleaned
 * name into an id, which becomes the file's stem; listing takes the same stem apart to recover the
 * time and the shown name. Reading and removing find a clip by comparing stems, so the id alone is
 * enough and the extension need not be known. Failures come back as messages that mostly begin
 * with the step that failed.
 */
#include "cmd_soundboard/cmd_soundboard.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "fs_atomic/fs_atomic.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"

namespace zelk_shell::cmd_soundboard {

namespace stdfs = std::filesystem;
using zelk::Json;

namespace {

// The comparison is exact, so callers lower the extension first; "MP3" passes only after
// ascii_lower.
bool audio_ext(std::string_view e) { return e == "mp3" || e == "wav" || e == "ogg" || e == "m4a"; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Undoes sanitize_name only in part: "my clip" and "my.clip" are both stored as "my_clip", and
// both show as "my clip".
std::string display(std::string_view safe) {
  std::string out(safe);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

std::string stem_of(const stdfs::path& p) {
  const std::string s = p.stem().string();
  return zelk::json::is_valid_utf8(s) ? s : std::string();
}

// The error_code form does not throw, so an entry that vanishes during the listing just counts as
// not regular. Links are followed, so a link to a regular file qualifies.
bool regular(const stdfs::directory_entry& e) {
  std::error_code ec;
  return e.is_regular_file(ec);
}

// The first regular file whose stem is the id, in listing order.
zelk::Result<std::optional<stdfs::path>> find_clip(const stdfs::path& dir, std::string_view clip_id) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return zelk::fail(fmt::format("read_dir: {}", ec.message()));
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    // A listing that breaks off midway ends the search like a normal end, so the caller gets "no
    // clip" rather than an error; only a failure to open the folder is reported.
    if (ec) break;
    // The id is compared with names already in the folder and never joined to a path, so "../x"
    // matches nothing.
    if (regular(*it) && stem_of(it->path()) == clip_id) return std::optional<stdfs::path>(it->path());
  }
  return std::optional<stdfs::path>{};
}

}  // namespace

Json to_json(const SoundboardClip& c) {
  Json out = Json::object();
  out["id"] = c.id;
  out["name"] = c.name;
  out["ext"] = c.ext;
  out["uploaded_at_ms"] = c.uploaded_at_ms;
  out["size_bytes"] = c.size_bytes;
  return out;
}

zelk::Result<stdfs::path> clips_dir(const zelk::repo::Context& context, std::string_view repo_root) {
  if (!context.home) return zelk::fail("no HOME directory");
  // The hash is over the text as given, so "/a/b" and "/a/b/" lead to different folders. Callers
  // must spell a repository the same way each time.
  return *context.home / ".zelk" / "soundboard" / zelk::crypto::sha256_hex(repo_root).substr(0, 16);
}

std::string sanitize_name(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      out.push_back(static_cast<char>(c));
    else if (c == ' ' || c == '.')
      out.push_back('_');
    // Every other character, multi-byte ones included, is dropped byte by byte.
  }
  if (out.empty()) return "clip";
  // Only ASCII is left by now, so the cut cannot split a character.
  if (out.size() > 48) out.resize(48);
  return out;
}

std::vector<SoundboardClip> read_dir_clips(const stdfs::path& dir) {
  std::vector<SoundboardClip> out;
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (!regular(*it)) continue;
    std::string ext = it->path().extension().string();
    // A file named just ".mp3" has no extension by the path rules and is skipped here.
    if (ext.empty() || !zelk::json::is_valid_utf8(ext)) continue;
    ext = ascii_lower(ext.substr(1));
    if (!audio_ext(ext)) continue;
    SoundboardClip c;
    c.id = stem_of(it->path());
    c.ext = ext;
    const auto dash = c.id.find('-');
    // The first dash ends the time and later ones belong to the name: "1700000000000-air-horn"
    // shows as "air-horn".
    c.name = display(dash == std::string::npos ? c.id : c.id.substr(dash + 1));
    if (dash != std::string::npos) {
      std::string_view digits = std::string_view(c.id).substr(0, dash);
      // from_chars accepts no plus sign, so a single leading one is skipped by hand.
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      std::uint64_t v = 0;
      auto [p, err] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      // The whole prefix must be a number that fits. For "12a-x" parsing stops at the "a", the
      // time stays 0 and the clip sorts among the oldest.
      if (!digits.empty() && err == std::errc() && p == digits.data() + digits.size()) c.uploaded_at_ms = v;
    }
    std::error_code size_ec;
    const auto size = it->file_size(size_ec);
    c.size_bytes = size_ec ? 0 : size;
    out.push_back(std::move(c));
  }
  // A stable sort keeps clips with equal times, such as those left at 0, in listing order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.uploaded_at_ms < b.uploaded_at_ms; });
  return out;
}

zelk::Result<SoundboardClip> upload(const zelk::repo::Context& context, std::string_view repo_root, std::string_view name,
                                    std::string_view ext, std::string_view bytes) {
  // Size and format are checked before the folder is made, so a refused clip leaves nothing on
  // disk.
  if (bytes.empty()) return zelk::fail("empty clip");
  if (bytes.size() > kMaxClipBytes) return zelk::fail("clip too large (>2 MB)");
  const std::string lower = ascii_lower(ext);
  if (!audio_ext(lower)) return zelk::fail(fmt::format("unsupported audio format: {}", ext));
  auto dir = clips_dir(context, repo_root);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  stdfs::create_directories(*dir, ec);
  if (ec) return zelk::fail(fmt::format("create_dir_all: {}", ec.message()));
  const auto since = context.now().time_since_epoch();
  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  SoundboardClip c;
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time; it becomes 0 instead.
  c.uploaded_at_ms = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  const std::string safe = sanitize_name(name);
  // At 1700000000000 the name "Air Horn" gives the id "1700000000000-Air_Horn". This format must
  // stay in step with the parsing in read_dir_clips.
  c.id = fmt::format("{}-{}", c.uploaded_at_ms, safe);
  c.name = display(safe);
  c.ext = lower;
  c.size_bytes = bytes.size();
  // Whole or not at all: a list never shows half a clip.
  auto written = fs_atomic::replace(*dir / (c.id + "." + lower), bytes, 0600);
  if (!written) return zelk::fail(fmt::format("write: {}", written.error().detail));
  return c;
}

zelk::Result<std::vector<SoundboardClip>> list(const zelk::repo::Context& context, std::string_view repo_root) {
  auto dir = clips_dir(context, repo_root);
  if (!dir) return std::unexpected(dir.error());
  struct stat st {};
  // A missing folder means nothing was uploaded yet, so the answer is an empty list, and listing
  // never creates the folder.
  if (::stat(dir->c_str(), &st) != 0) return std::vector<SoundboardClip>{};
  return read_dir_clips(*dir);
}

zelk::Result<std::string> read(const zelk::repo::Context& context, std::string_view repo_root, std::string_view clip_id) {
  auto dir = clips_dir(context, repo_root);
  if (!dir) return std::unexpected(dir.error());
  struct stat st {};
  if (::stat(dir->c_str(), &st) != 0) return zelk::fail("no clips for this repo");
  auto found = find_clip(*dir, clip_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return zelk::fail(fmt::format("clip not found: {}", clip_id));
  // The limit is 64 MiB, above what upload accepts, so a larger file placed here by hand can still
  // be read. Links are followed, as in the search.
  auto bytes = zelk::fs::read_file(**found, {.max_bytes = std::size_t{64} << 20, .follow_links = true});
  if (!bytes) return zelk::fail(fmt::format("read: {}", bytes.error().message));
  return std::move(*bytes);
}

zelk::Result<void> remove(const zelk::repo::Context& context, std::string_view repo_root, std::string_view clip_id) {
  auto dir = clips_dir(context, repo_root);
  if (!dir) return std::unexpected(dir.error());
  struct stat st {};
  // Removing is repeatable: a missing folder or clip counts as already done, whereas read reports
  // both as errors.
  if (::stat(dir->c_str(), &st) != 0) return {};
  auto found = find_clip(*dir, clip_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  std::error_code ec;
  stdfs::remove(**found, ec);
  if (ec) return zelk::fail(fmt::format("remove: {}", ec.message()));
  return {};
}

Json bytes_json(std::string_view bytes) {
  Json out = Json::array();
  // Going through unsigned char makes byte 0xFF come out as 255, not as a negative number.
  for (unsigned char c : bytes) out.push_back(static_cast<unsigned>(c));
  return out;
}

zelk::Result<std::string> json_bytes(const Json& array) {
  if (!array.is_array()) return zelk::fail("invalid type: expected a sequence");
  std::string out;
  out.reserve(array.size());
  for (const Json& v : array) {
    if (!v.is_number_unsigned() && !v.is_number_integer()) return zelk::fail("invalid type: expected u8");
    const std::int64_t n = v.get<std::int64_t>();
    // The range is checked before the narrowing cast, so 256 is refused instead of turning into 0.
    // One bad element fails the whole array.
    if (n < 0 || n > 255) return zelk::fail(fmt::format("invalid value: integer `{}`, expected u8", n));
    out.push_back(static_cast<char>(n));
  }
  return out;
}

}  // namespace zelk_shell::cmd_soundboard
