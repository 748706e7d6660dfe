/*
 * Fetches one portrait per identity key over HTTP and keeps its raw bytes in a cache folder under
 * the home directory. A fetch looks in the cache first, then asks the service, checks status, size
 * and image signature in that order, and stores the bytes before returning them as a data URL. The
 * cache records no media type, so the type is worked out from the leading bytes on each read.
 */
#include "cmd_fallback_avatar/cmd_fallback_avatar.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "cmd_identity_avatar/cmd_identity_avatar.hpp"
#include "service_origins.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/http.hpp"
#include "zelk/uuid.hpp"

namespace zelk_shell::cmd_fallback_avatar {

namespace stdfs = std::filesystem;
using zelk::Json;
using cmd_identity_avatar::normalise_key;

std::string service_origin() { return ZELK_SHELL_AVATAR_ORIGIN; }

zelk::Result<stdfs::path> cache_dir(const zelk::repo::Context& context) {
  if (!context.home) return zelk::fail("could not resolve home directory");
  return *context.home / ".zelk" / "avatar-cache";
}

zelk::Result<stdfs::path> cache_path(const zelk::repo::Context& context, std::string_view key) {
  auto dir = cache_dir(context);
  if (!dir) return dir;
  // Hashing gives any key, slashes included, a file name of fixed length: 32 hex digits plus
  // ".img".
  return *dir / (zelk::crypto::sha256_hex(normalise_key(key)).substr(0, 32) + ".img");
}

std::optional<std::string> to_data_url(std::string_view b) {
  // The WebP test reads up to byte 12: "RIFF" at 0 to 3, four bytes that are not compared, then
  // "WEBP" at 8 to 11. Shorter input would also make substr(8, 4) throw.
  if (b.size() < 12) return std::nullopt;
  std::string_view mime;
  if (b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) mime = "image/png";
  else if (b.substr(0, 3) == "\xff\xd8\xff") mime = "image/jpeg";
  else if (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a") mime = "image/gif";
  else if (b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") mime = "image/webp";
  else return std::nullopt;
  return cmd_identity_avatar::data_url(mime, b);
}

std::optional<std::string> read_cached(const zelk::repo::Context& context, std::string_view key) {
  auto path = cache_path(context, key);
  if (!path) return std::nullopt;
  auto bytes = zelk::fs::read_file(*path, {.max_bytes = kMaxPortraitBytes, .follow_links = true});
  // A missing, oversized or unrecognised file counts as a miss, so a damaged entry leads to a new
  // fetch that replaces it.
  if (!bytes) return std::nullopt;
  return to_data_url(*bytes);
}

zelk::Result<void> write_cached(const zelk::repo::Context& context, std::string_view key, std::string_view bytes) {
  auto path = cache_path(context, key);
  if (!path) return std::unexpected(path.error());
  const stdfs::path dir = path->parent_path();
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return zelk::fail(fmt::format("create {}: {}", dir.string(), ec.message()));
  stdfs::path part = *path;
  // Turns "x.img" into "x.img.part" in the same folder, so the rename stays on one filesystem and
  // replaces the old file in one step. A reader never finds a half-written portrait under the
  // final name.
  part.replace_extension("img.part");
  zelk::fs::WriteOptions o;
  o.create_dirs = false;
  o.follow_links = true;
  if (auto w = zelk::fs::write_bytes(part, bytes, o); !w) return zelk::fail(fmt::format("write {}: {}", part.string(), w.error().message));
  stdfs::rename(part, *path, ec);
  if (ec) {
    std::error_code ignored;
    stdfs::remove(part, ignored);
    return zelk::fail(fmt::format("commit {}: {}", path->string(), ec.message()));
  }
  return {};
}

Json fallback_avatar_cached(const zelk::repo::Context& context, const std::vector<std::string>& keys) {
  Json out = Json::object();
  for (const std::string& k : keys) {
    const std::string key = normalise_key(k);
    // Keys that normalise to the same text are answered once, and a key without a cached picture
    // is left out, not set to null.
    if (key.empty() || out.contains(key)) continue;
    if (auto url = read_cached(context, key)) out[key] = *url;
  }
  return out;
}

zelk::Result<std::string> fallback_avatar_fetch(const zelk::repo::Context& context, const std::string& raw_key,
                                                const std::string& origin,
                                                const std::function<void(const std::string&)>& warn) {
  const std::string key = normalise_key(raw_key);
  if (key.empty()) return zelk::fail("no identity to attach a portrait to");
  if (auto cached = read_cached(context, key)) return *cached;
  if (origin.empty()) return zelk::fail("fetch portrait: this build names no avatar service");
  std::string v = zelk::uuid::v4();
  std::erase(v, '-');
  zelk::http::Request request;
  // Only the random value is sent, not the key. The picture belongs to this identity solely
  // because it is cached under its key.
  request.url = origin + "/api/avatar.webp?v=" + v;
  request.timeout = std::chrono::seconds(8);
  // An endless body is cut off one byte past the cap.
  request.max_body = kMaxPortraitBytes + 1;
  auto response = zelk::http::send(request);
  if (!response) return zelk::fail(fmt::format("fetch portrait: {}", response.error().message));
  if (response->status < 200 || response->status > 299)
    return zelk::fail(fmt::format("fetch portrait: HTTP {}", zelk::http::status_text(response->status)));
  if (response->body.size() > kMaxPortraitBytes)
    return zelk::fail(fmt::format("portrait is {} bytes \u2014 over the {} cap", response->body.size(), kMaxPortraitBytes));
  auto url = to_data_url(response->body);
  if (!url) return zelk::fail("response was not an image we can store");
  // A failed store does not fail the fetch: the picture is still returned, and the next call asks
  // the service again.
  if (auto stored = write_cached(context, key, response->body); !stored && warn)
    warn(fmt::format("[fallback-avatar] could not cache {}: {}", key, stored.error().message));
  return *url;
}

}  // namespace zelk_shell::cmd_fallback_avatar
