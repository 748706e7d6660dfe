/*
 * Reads and writes the per-user credentials.json as a flat map of JSON members, and builds the
 * settings and telemetry views from it. Callers pass a context; zelk_dir turns it into the
 * directory, and read_at and write_at do the file work there without locking. write_raw and
 * update_raw take the lock around them, so a change that depends on the present contents belongs
 * in update_raw. The field helpers treat a member of the wrong type as unset, and the views use
 * them so that a key shows only its ending and a secret only its presence.
 */
#include "cmd_settings/cmd_settings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "fs_atomic/fs_atomic.hpp"
#include "zelk/fs.hpp"
#include "zelk/text.hpp"

namespace zelk_shell::cmd_settings {

namespace stdfs = std::filesystem;
using zelk::Json;

namespace {

// The unsigned char parameter matters: isspace is undefined for negative values, which a plain
// char can hold for non-ASCII bytes. Empty text counts as blank.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

// Starts from an explicit object so that an empty map is written as {} and not as null, which
// read_at would refuse the next time.
Json as_object(const Raw& raw) {
  Json out = Json::object();
  for (const auto& [k, v] : raw) out[k] = v;
  return out;
}

// The file's members; the caller holds the lock when it will write them back.
zelk::Result<Raw> read_at(const stdfs::path& dir) {
  const stdfs::path path = dir / "credentials.json";
  std::error_code ec;
  // Looks at the entry itself first and then through it, so a symbolic link whose target is gone
  // still goes on to the read below and is judged by the read's own error.
  if (!stdfs::exists(stdfs::symlink_status(path, ec)) && !stdfs::exists(path, ec)) return Raw{};
  auto text = zelk::fs::read_file(path, {.max_bytes = std::size_t{16} << 20, .follow_links = true});
  if (!text) {
    // The file can vanish between the check above and this read; that is the same as never having
    // had one.
    if (text.error().reason == zelk::Reason::not_found) return Raw{};
    return zelk::fail(fmt::format("read {}: {}", path.string(), text.error().message));
  }
  // An empty file is not valid JSON, so without this test it would be a parse error and block
  // later updates.
  if (blank(*text)) return Raw{};
  auto value = zelk::json::parse(*text);
  if (!value) return zelk::fail(fmt::format("parse credentials.json: {}", value.error().message));
  if (!value->is_object()) return zelk::fail("credentials.json is not a JSON object");
  Raw raw;
  for (auto it = value->begin(); it != value->end(); ++it) raw[it.key()] = it.value();
  return raw;
}

// Must run under the credentials lock; both callers acquire it first. Serializing can throw, and
// the catch turns that into an error before the file on disk is touched.
zelk::Result<void> write_at(const stdfs::path& dir, const Raw& raw) {
  const stdfs::path path = dir / "credentials.json";
  std::string text;
  try {
    text = zelk::json::dump_pretty(as_object(raw));
  } catch (const std::exception& e) {
    return zelk::fail(fmt::format("serialize credentials.json: {}", e.what()));
  }
  // A fresh file of mode 0600 renamed into place: the keys are never readable
  // by others, not even between a create and a chmod.
  auto done = fs_atomic::replace(path, text, 0600);
  if (!done) return zelk::fail(fmt::format("write {}: {}", path.string(), done.error().detail));
  return {};
}

}  // namespace

zelk::Result<stdfs::path> zelk_dir(const zelk::repo::Context& context) {
  if (!context.home) return zelk::fail("no HOME / USERPROFILE");
  const stdfs::path dir = *context.home / ".zelk";
  std::error_code ec;
  (void)stdfs::status(dir, ec);  // only `ec` is looked at
  // A missing directory also sets `ec`, so this branch covers both a first run and a failed look;
  // create_directories then decides whether there is an error to report.
  if (ec) {
    stdfs::create_directories(dir, ec);
    if (ec) return zelk::fail(fmt::format("create {}: {}", dir.string(), ec.message()));
  }
  return dir;
}

zelk::Result<Raw> read_raw(const zelk::repo::Context& context) {
  auto dir = zelk_dir(context);
  if (!dir) return std::unexpected(dir.error());
  return read_at(*dir);
}

// Writes the map as given, so members that another process added since the caller read it are
// lost; update_raw rereads under the lock instead. The dereference of context.home is covered by
// zelk_dir, which fails when it is unset.
zelk::Result<void> write_raw(const zelk::repo::Context& context, const Raw& raw) {
  auto dir = zelk_dir(context);
  if (!dir) return std::unexpected(dir.error());
  auto lock = zelk::fs::FileLock::acquire(zelk::repo::HomeLayout(*context.home).credentials_lock());
  if (!lock) return std::unexpected(lock.error());
  return write_at(*dir, raw);
}

zelk::Result<void> update_raw(const zelk::repo::Context& context, const std::function<zelk::Result<void>(Raw&)>& change) {
  auto dir = zelk_dir(context);
  if (!dir) return std::unexpected(dir.error());
  auto lock = zelk::fs::FileLock::acquire(zelk::repo::HomeLayout(*context.home).credentials_lock());
  if (!lock) return std::unexpected(lock.error());
  // Calls read_at and write_at directly, not read_raw and write_raw, because write_raw would
  // acquire the lock already held here.
  auto raw = read_at(*dir);
  if (!raw) return std::unexpected(raw.error());
  if (auto changed = change(*raw); !changed) return changed;
  return write_at(*dir, *raw);
}

std::optional<std::string> str_field(const Raw& raw, std::string_view key) {
  auto it = raw.find(std::string(key));
  if (it == raw.end() || !it->second.is_string()) return std::nullopt;
  std::string value = it->second.get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

// No conversion takes place: the string "true" or the number 1 gives the fallback just as a
// missing member does.
bool bool_field(const Raw& raw, std::string_view key, bool fallback) {
  auto it = raw.find(std::string(key));
  if (it == raw.end() || !it->second.is_boolean()) return fallback;
  return it->second.get<bool>();
}

std::optional<std::string> last4(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  std::string t(zelk::text::trim_ascii(*key));
  if (t.empty()) return std::nullopt;
  if (t.size() <= 4) return t;
  // The last four characters, so a key with non-ASCII letters is never cut
  // inside one.
  std::size_t start = t.size();
  // Walks back byte by byte; UTF-8 continuation bytes (10xxxxxx) move the start but are not
  // counted. "sk-abcdef" gives "cdef", and "ab€cd" gives "b€cd", which is six bytes.
  for (int chars = 0; chars < 4 && start > 0;) {
    --start;
    if ((static_cast<unsigned char>(t[start]) & 0xC0) != 0x80) ++chars;
  }
  return t.substr(start);
}

zelk::Json settings_view(const Raw& raw) {
  auto opt = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); };
  Json v = Json::object();
  v["ai_provider"] = opt(str_field(raw, "ai_provider"));
  v["gemini_key_last4"] = opt(last4(str_field(raw, "gemini_api_key")));
  v["anthropic_key_last4"] = opt(last4(str_field(raw, "anthropic_api_key")));
  v["openai_key_last4"] = opt(last4(str_field(raw, "openai_api_key")));
  v["mercury_key_last4"] = opt(last4(str_field(raw, "mercury_api_key")));
  v["strict_gatekeeper_mode"] = bool_field(raw, "strict_gatekeeper_mode", false);
  // The passcode hash and the cloud token leave as booleans only. An empty string counts as absent
  // through str_field, so an empty hash shows as not locked.
  v["strict_mode_locked"] = str_field(raw, "strict_mode_passcode_hash").has_value();
  v["telemetry_enabled"] = bool_field(raw, "telemetry_enabled", true);
  v["use_local_embeddings"] = bool_field(raw, "use_local_embeddings", false);
  v["dev_mode"] = bool_field(raw, "dev_mode", false);
  v["sync_enabled"] = bool_field(raw, "sync_enabled", false);
  v["cloud_url"] = opt(str_field(raw, "cloud_url"));
  v["cloud_token_present"] = str_field(raw, "cloud_api_token").has_value();
  v["worktree_base_path"] = opt(str_field(raw, "worktree_base_path"));
  return v;
}

zelk::Result<std::string> provider_key_member(std::string_view provider) {
  for (std::string_view p : {"anthropic", "mercury", "gemini", "openai"})
    if (provider == p) return fmt::format("{}_api_key", p);
  return zelk::fail(fmt::format("unknown provider: {}", provider));
}

zelk::Result<zelk::Json> telemetry_view(const zelk::repo::Context& context) {
  auto raw = read_raw(context);
  if (!raw) return std::unexpected(raw.error());
  auto dir = zelk_dir(context);
  if (!dir) return std::unexpected(dir.error());
  const stdfs::path path = *dir / "telemetry.json";
  Json view = Json::object();
  view["enabled"] = bool_field(*raw, "telemetry_enabled", true);
  view["counts"] = Json::object();
  view["last_updated"] = nullptr;
  struct stat st {};
  // With no file to stat, the view still carries the switch, an empty object of counts and a null
  // time.
  if (::stat(path.c_str(), &st) != 0) return view;
  auto text = zelk::fs::read_file(path, {.max_bytes = std::size_t{16} << 20, .follow_links = true});
  const std::string body(text ? zelk::text::trim_ascii(*text) : std::string_view());
  if (!body.empty()) {
    auto parsed = zelk::json::parse(body);
    if (parsed && parsed->is_object()) {
      std::map<std::string, Json> counts;
      // The counts are taken all or none: {"a": 1, "b": -1} leaves the object empty rather than
      // showing only "a". They are gathered in a map first so that a bad entry cannot leave half
      // of them in the view.
      bool all_counts = true;
      for (auto it = parsed->begin(); it != parsed->end() && all_counts; ++it) {
        if (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0))
          counts[it.key()] = it->get<std::uint64_t>();
        else
          all_counts = false;
      }
      if (all_counts)
        for (auto& [k, v] : counts) view["counts"][k] = v;
    }
  }
  // A time before 1970 is negative and would turn into a huge number in the unsigned cast, so it
  // stays null.
  if (st.st_mtim.tv_sec >= 0) view["last_updated"] = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  return view;
}

zelk::Result<void> telemetry_clear(const zelk::repo::Context& context) {
  auto dir = zelk_dir(context);
  if (!dir) return std::unexpected(dir.error());
  const stdfs::path path = *dir / "telemetry.json";
  struct stat st {};
  // lstat does not follow links, so a link with a missing target is still found, and remove then
  // deletes the link and not what it points to.
  if (::lstat(path.c_str(), &st) != 0) return {};
  std::error_code ec;
  stdfs::remove(path, ec);
  if (ec) return zelk::fail(fmt::format("remove {}: {}", path.string(), ec.message()));
  return {};
}

}  // namespace zelk_shell::cmd_settings
