/*
 * Keeps a photo for an e-mail address as a data URL, in one JSON object under the home directory.
 * Setting a photo checks the address, the file's extension and its size, encodes the bytes, and
 * then reads the map, changes one entry and writes the map back. Clearing takes the same path with
 * an erase. Both go through normalise_key, so that they meet at the same entry, and nothing is
 * held in memory between calls.
 */
#include "cmd_identity_avatar/cmd_identity_avatar.hpp"

#include <sodium.h>

#include <system_error>

#include <fmt/format.h>

#include "fs_atomic/fs_atomic.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"

namespace zelk_shell::cmd_identity_avatar {

namespace stdfs = std::filesystem;
using zelk::Json;

std::string normalise_key(std::string_view key) { return zelk::text::to_lower(zelk::text::trim(key)); }

std::string data_url(std::string_view mime, std::string_view bytes) {
  // The length macro counts the NUL that sodium_bin2base64 writes, so three bytes need 4 + 1 = 5
  // characters here and the resize below leaves 4.
  std::string b64(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  b64.resize(b64.size() - 1);  // the terminating NUL
  return fmt::format("data:{};base64,{}", mime, b64);
}

zelk::Result<stdfs::path> avatars_path(const zelk::repo::Context& context) {
  if (!context.home) return zelk::fail("could not resolve home directory");
  return *context.home / ".zelk" / "avatars.json";
}

std::map<std::string, std::string> read_map(const zelk::repo::Context& context) {
  std::map<std::string, std::string> out;
  auto path = avatars_path(context);
  if (!path) return out;
  auto text = zelk::fs::read_file(*path, {.max_bytes = std::size_t{256} << 20, .follow_links = true});
  if (!text) return out;
  auto v = zelk::json::parse(*text);
  if (!v || !v->is_object()) return out;
  // Entries whose value is not a string are passed over, and the others are still returned.
  for (auto it = v->begin(); it != v->end(); ++it)
    if (it->is_string()) out[it.key()] = it->get<std::string>();
  return out;
}

Json map_json(const std::map<std::string, std::string>& map) {
  Json out = Json::object();
  for (const auto& [k, v] : map) out[k] = v;
  return out;
}

zelk::Result<void> write_map(const zelk::repo::Context& context, const std::map<std::string, std::string>& map) {
  auto path = avatars_path(context);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  stdfs::create_directories(path->parent_path(), ec);
  if (ec) return zelk::fail(fmt::format("create {}: {}", path->parent_path().string(), ec.message()));
  // Replaced whole by a rename, so a reader never sees half a map.
  auto done = fs_atomic::replace(*path, zelk::json::dump_pretty(map_json(map)), 0600);
  if (!done) return zelk::fail(fmt::format("write {}: {}", path->string(), done.error().detail));
  return {};
}

zelk::Result<std::string> identity_avatar_set_from_path(const zelk::repo::Context& context, const std::string& email,
                                                        const std::string& path) {
  const std::string key = normalise_key(email);
  if (key.empty()) return zelk::fail("no email to attach the photo to");
  // The extension comes with its dot and is the last one only: `a.b.PNG` gives `.png`. An
  // extension outside the list below leaves mime empty, which is the sign for refusal.
  const std::string ext = zelk::text::to_lower(zelk::json::utf8_lossy(stdfs::path(path).extension().string()));
  std::string mime;
  if (ext == ".png") mime = "image/png";
  if (ext == ".jpg" || ext == ".jpeg") mime = "image/jpeg";
  if (ext == ".gif") mime = "image/gif";
  if (ext == ".webp") mime = "image/webp";
  if (ext == ".bmp") mime = "image/bmp";
  if (mime.empty()) return zelk::fail("That file isn't a supported image \u2014 pick a PNG, JPG, GIF, WEBP, or BMP.");
  std::error_code ec;
  const auto size = stdfs::file_size(path, ec);
  if (ec) return zelk::fail(fmt::format("read {}: {}", path, ec.message()));
  // A file of exactly 3145728 bytes passes. The limit goes to read_file as well, since the file
  // may grow after its size was taken.
  if (size > kMaxPhotoBytes) return zelk::fail("That image is over 3 MB \u2014 pick a smaller one.");
  auto bytes = zelk::fs::read_file(path, {.max_bytes = kMaxPhotoBytes, .follow_links = true});
  if (!bytes) return zelk::fail(fmt::format("read {}: {}", path, bytes.error().message));
  const std::string url = data_url(mime, *bytes);
  // write_map replaces the whole file, so the other entries must be read first and carried along.
  auto map = read_map(context);
  map[key] = url;
  if (auto written = write_map(context, map); !written) return std::unexpected(written.error());
  return url;
}

zelk::Result<void> identity_avatar_clear(const zelk::repo::Context& context, const std::string& email) {
  auto map = read_map(context);
  // Clearing an address that has no photo succeeds without touching the file.
  if (map.erase(normalise_key(email)) == 0) return {};
  return write_map(context, map);
}

}  // namespace zelk_shell::cmd_identity_avatar
