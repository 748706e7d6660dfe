/*
 * Keeps each terminal's scrollback as one gzip file, in a directory per repository under HOME.
 * save compresses the bytes, cuts away the oldest part while the result is over the cap, and
 * writes the file; load reverses this and returns text; prune deletes the files of terminals that
 * are no longer wanted. All three derive file names through safe_term_id, so a change to that
 * mapping orphans files already saved.
 */
#include "terminal/scrollback.hpp"

#include <zlib.h>

#include <set>

#include <fmt/format.h>

#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk_shell::terminal::scrollback {

namespace {
constexpr std::string_view kSuffix = ".scrollback.gz";
constexpr std::size_t kReadBuffer = 32768;
// A file larger than the cap a save aims at, with room for the last save
// over it, is not ours to inflate into memory.
constexpr std::size_t kLoadCap = 64 * 1024 * 1024;

// Dots and slashes are left out, so a name built from these characters cannot step out of its
// directory.
bool safe_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::optional<std::string> gunzip(const std::string& bytes) {
  z_stream z{};
  // 15 is zlib's largest window and the added 16 selects the gzip wrapper, matching what gzip()
  // below writes.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  std::vector<char> buf(kReadBuffer);
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buf.data(), buf.size() - z.avail_out);
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // truncated stream
    // Bounds what a small file can expand to: 64 MiB times 8 is 512 MiB. Stopping here in
    // mid-stream leaves rc at Z_OK, so the result is refused below.
    if (out.size() > kLoadCap * 8) break;
  }
  inflateEnd(&z);
  // Only a stream that reached its end counts; partial output is thrown away, and empty input ends
  // here too.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}
}  // namespace

std::optional<std::filesystem::path> repo_dir(const zelk::repo::Context& context, const std::string& repo_root) {
  auto home = context.var("HOME");
  if (!home) return std::nullopt;
  // The root is hashed as the string it is, so two spellings of one path, such as with and without
  // a trailing slash, get different directories.
  return std::filesystem::path(*home) / ".zelk" / "terminal-sessions" / zelk::crypto::sha256_hex(repo_root).substr(0, 16);
}

std::string safe_term_id(const std::string& id) {
  std::string kept;
  for (char c : id)
    if (safe_char(c)) kept += c;
  // An id made only of allowed characters is its own name. Otherwise the digest of the whole id
  // keeps apart ids that filter to the same text: "a/b" and "a.b" both leave "ab" but get
  // different endings. An empty id becomes "id-" and its digest.
  if (kept.size() == id.size() && !id.empty()) return id;
  const std::string digest = zelk::crypto::sha256_hex(id).substr(0, 16);
  return kept.empty() ? "id-" + digest : kept + "-" + digest;
}

std::optional<std::filesystem::path> scrollback_path(const zelk::repo::Context& context, const std::string& repo_root,
                                                     const std::string& term_id) {
  auto dir = repo_dir(context, repo_root);
  if (!dir) return std::nullopt;
  return *dir / (safe_term_id(term_id) + std::string(kSuffix));
}

std::expected<std::string, std::string> gzip(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected(std::string("gzip: cannot start the encoder"));
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH has room for
  // everything; the string is then cut to the bytes produced.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::unexpected(fmt::format("gzip: {}", z.msg ? z.msg : "deflate failed"));
  return out;
}

std::expected<void, std::string> save(const zelk::repo::Context& context, const std::string& repo_root,
                                      const std::string& term_id, const std::vector<std::uint8_t>& data) {
  auto path = scrollback_path(context, repo_root, term_id);
  if (!path) return std::unexpected(std::string("no HOME — cannot persist scrollback"));
  std::string_view kept(reinterpret_cast<const char*>(data.data()), data.size());
  auto packed = gzip(kept);
  if (!packed) return std::unexpected(packed.error());
  // Each round estimates from the last ratio how much to keep. If 10 MiB pack to 4 MiB, the ratio
  // is 0.4, and the target of 1.8 MiB allows the last 4.5 MiB. The tail may pack less well than
  // the whole, hence a target below the cap and several rounds. After the fourth the result is
  // written whatever its size.
  for (int trims = 0; packed->size() > kSizeCap && trims < kMaxTrims; ++trims) {
    double ratio = kept.empty() ? 1.0 : static_cast<double>(packed->size()) / static_cast<double>(kept.size());
    if (ratio < 0.01) ratio = 0.01;
    const auto keep = static_cast<std::size_t>(kTrimTarget / ratio);
    // Keeps the end, where the newest output is. The test also protects the subtraction from
    // wrapping.
    if (keep < kept.size()) kept = kept.substr(kept.size() - keep);
    packed = gzip(kept);
    if (!packed) return std::unexpected(packed.error());
  }
  // Written whole or not at all, so a reader (or a crash) never sees half a
  // file; the previous save stays until the rename.
  auto written = zelk::fs::write_bytes(*path, *packed, {.mode = 0600, .create_dirs = true});
  if (!written) return std::unexpected(written.error().message);
  return {};
}

// Every failure, from a missing HOME or file to a damaged stream, gives an empty string, so the
// caller cannot tell these from an empty scrollback.
std::string load(const zelk::repo::Context& context, const std::string& repo_root, const std::string& term_id) {
  auto path = scrollback_path(context, repo_root, term_id);
  if (!path) return "";
  zelk::fs::ReadOptions options;
  options.max_bytes = kLoadCap;
  auto bytes = zelk::fs::read_file(*path, options);
  if (!bytes) return "";
  auto text = gunzip(*bytes);
  if (!text) return "";
  // Trimming in save counts bytes and may start inside a multi-byte character, so the bytes are
  // not assumed to be valid UTF-8.
  return zelk::json::utf8_lossy(*text);
}

void prune(const zelk::repo::Context& context, const std::string& repo_root, const std::vector<std::string>& keep) {
  auto dir = repo_dir(context, repo_root);
  if (!dir) return;
  std::set<std::string> kept;
  // Compared in file-name form, since an id may differ from the name it is stored under. An empty
  // keep list removes every scrollback file of the repository.
  for (const auto& id : keep) kept.insert(safe_term_id(id));
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = zelk::json::utf8_lossy(it->path().filename().string());
    if (!name.ends_with(kSuffix)) continue;
    if (kept.contains(name.substr(0, name.size() - kSuffix.size()))) continue;
    // Separate from ec, so one file that cannot be removed does not end the walk.
    std::error_code rm;
    std::filesystem::remove(it->path(), rm);
  }
}

}  // namespace zelk_shell::terminal::scrollback
