/*
 * Reads and writes the consent keys in the credentials file and filters event properties. Reading
 * and writing share read_credentials, which tells a file that is absent or blank from one that
 * cannot be understood. consent falls back to its defaults on the latter, while write_consent
 * refuses, since replacing the file would lose what it holds. sanitize is independent of the file
 * and works on the property object alone.
 */
#include "telemetry/telemetry.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::telemetry {

namespace stdfs = std::filesystem;
using zelk::Json;

zelk::Json to_json(const Consent& c) { return Json{{"decided", c.decided}, {"product", c.product}, {"crash", c.crash}}; }

namespace {

// absent allows a new file to be written; foreign covers both a failed read and content that is
// not a JSON object, and must not be overwritten.
enum class Read { object, absent, foreign };

// The file's object; a missing or blank file is an empty object.
std::pair<Read, Json> read_credentials(const stdfs::path& path) {
  auto text = zelk::fs::read_file(path);
  if (!text) {
    if (text.error().reason == zelk::Reason::not_found) return {Read::absent, Json::object()};
    return {Read::foreign, Json()};
  }
  if (std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c); }))
    return {Read::absent, Json::object()};
  auto value = zelk::json::parse(*text);
  if (!value || !value->is_object()) return {Read::foreign, Json()};
  return {Read::object, std::move(*value)};
}

// Keys in ascending order, as the file is always written.
Json sorted(const Json& object) {
  // Only the top level is reordered; nested values are carried over as they are.
  std::map<std::string, Json> by_key;
  for (auto it = object.begin(); it != object.end(); ++it) by_key[it.key()] = it.value();
  Json out = Json::object();
  for (auto& [k, v] : by_key) out[k] = std::move(v);
  return out;
}

std::string trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// Accepts 1 to 32 characters, starting with a-z and going on with a-z, 0-9 or "_":
// "session_seconds" passes, "Thread" and "2fa" do not.
bool safe_key(std::string_view key) {
  if (key.empty() || key.size() > 32 || !(key[0] >= 'a' && key[0] <= 'z')) return false;
  return std::all_of(key.begin(), key.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace

Consent consent(const std::optional<stdfs::path>& home) {
  Consent c;
  if (!home) return c;
  auto [kind, object] = read_credentials(zelk::repo::HomeLayout(*home).credentials());
  if (kind == Read::foreign) return c;
  auto decided = object.find("telemetry_consent_decided");
  auto product = object.find("telemetry_enabled");
  auto crash = object.find("telemetry_crash_enabled");
  // The presence of either choice key counts as a decision, even without the decided flag: a file
  // with just "telemetry_enabled": false gives decided true, product false and crash still true by
  // default.
  c.decided = (decided != object.end() && decided->is_boolean() && decided->get<bool>()) || product != object.end() ||
              crash != object.end();
  if (product != object.end() && product->is_boolean()) c.product = product->get<bool>();
  if (crash != object.end() && crash->is_boolean()) c.crash = crash->get<bool>();
  return c;
}

zelk::Result<void> write_consent(const std::optional<stdfs::path>& home, bool product, bool crash) {
  if (!home) return zelk::fail("no HOME / USERPROFILE");
  const zelk::repo::HomeLayout layout(*home);
  const stdfs::path path = layout.credentials();
  auto lock = zelk::fs::FileLock::acquire(layout.credentials_lock());
  if (!lock) return std::unexpected(lock.error());
  // The read must come after the lock is taken; otherwise a change made by another holder in
  // between would be overwritten with old content.
  auto [kind, object] = read_credentials(path);
  if (kind == Read::foreign)
    return zelk::fail(fmt::format("{} does not read as a JSON object; it is left as it is", path.string()));
  object["telemetry_consent_decided"] = true;
  object["telemetry_enabled"] = product;
  object["telemetry_crash_enabled"] = crash;
  zelk::fs::WriteOptions options;
  // The same file holds cloud_api_token, so only its owner may read or write it.
  options.mode = 0600;
  auto written = zelk::fs::write_bytes(path, zelk::json::dump_pretty(sorted(object)), options);
  if (!written) return zelk::fail(fmt::format("write {}: {}", path.string(), written.error().message));
  return {};
}

bool is_safe_string(std::string_view text) {
  if (text.empty() || text.size() > 48) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

// Copies what passes and silently drops the rest; input that is not an object gives an empty
// object. The map of pointers puts the keys in order without copying values, and the pointers hold
// because props is not changed meanwhile.
Json sanitize(const Json& props) {
  Json out = Json::object();
  if (!props.is_object()) return out;
  std::map<std::string, const Json*> by_key;
  for (auto it = props.begin(); it != props.end(); ++it) by_key[it.key()] = &it.value();
  for (const auto& [key, value] : by_key) {
    if (key.empty()) continue;
    if (key[0] != '$' && !safe_key(key)) continue;
    if (value->is_string()) {
      // Trimming comes before the check, so " main " is kept as "main", while "out of range" is
      // dropped for its inner spaces.
      std::string t = trim(value->get<std::string>());
      if (is_safe_string(t)) out[key] = t;
    } else if (value->is_boolean() || value->is_number()) {
      out[key] = *value;
    }
  }
  return out;
}

}  // namespace zelk_shell::telemetry
