/*
 * Builds the capture request for an event and posts it. payload_for is the one gate: it checks
 * consent, project key and device identity in turn, then merges the caller's sanitized properties
 * over the standard ones. once_keyed puts a ledger of used keys in front of it, and deliver does
 * the blocking post. Building and sending are separate, so a caller can choose where the wait
 * happens.
 */
#include "telemetry/events.hpp"

#include <sys/stat.h>

#include <map>
#include <set>

#include <fmt/format.h>

#include "crash/crash.hpp"
#include "telemetry/telemetry.hpp"
#include "zelk/fs.hpp"
#include "zelk/http.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk/uuid.hpp"

namespace zelk_shell::telemetry {

namespace stdfs = std::filesystem;
using zelk::Json;

namespace {

// Rebuilds the object through a std::map, which yields its keys in ascending order, and recurses
// into nested objects; arrays are copied with their contents unchanged.
Json sorted(const Json& object) {
  std::map<std::string, Json> by_key;
  for (auto it = object.begin(); it != object.end(); ++it)
    by_key[it.key()] = it.value().is_object() ? sorted(it.value()) : it.value();
  Json out = Json::object();
  for (auto& [k, v] : by_key) out[k] = std::move(v);
  return out;
}

// True when the credentials file holds a non-empty string under cloud_api_token. Only its presence
// matters here: the token itself is not put into the event, and a missing or unparsable file
// counts as not signed in.
bool signed_in(const stdfs::path& home) {
  auto text = zelk::fs::read_file(zelk::repo::HomeLayout(home).credentials());
  if (!text) return false;
  auto v = zelk::json::parse(*text);
  if (!v || !v->is_object()) return false;
  auto t = v->find("cloud_api_token");
  return t != v->end() && t->is_string() && !t->get<std::string>().empty();
}

}  // namespace

std::optional<Payload> payload_for(const zelk::repo::Context& context, const std::string& event,
                                   const std::optional<Json>& props, bool person, bool crash_class) {
  const Consent c = consent(context.home);
  // consent leaves decided false when there is no home, so past this line context.home is set and
  // may be dereferenced below.
  if (!c.decided || !(crash_class ? c.crash : c.product)) return std::nullopt;
  auto key = context.var("ZELK_POSTHOG_KEY");
  if (!key || !zelk::json::is_valid_utf8(*key) || zelk::text::trim_ascii(*key).empty()) return std::nullopt;
  // The identity is made on first use, so this comes after the consent and key checks: a refused
  // event must not create one.
  auto device = load_or_create_device(context);
  if (!device || zelk::text::trim_ascii(device->device_id).empty()) return std::nullopt;
  std::string host = "https://eu.i.posthog.com";
  if (auto h = context.var("ZELK_POSTHOG_HOST"); h && zelk::json::is_valid_utf8(*h) && !zelk::text::trim_ascii(*h).empty()) {
    // Trailing slashes are removed because "/capture/" is appended below; a host ending in "//"
    // would otherwise give three slashes in a row.
    host = zelk::text::trim_ascii(*h);
    while (!host.empty() && host.back() == '/') host.pop_back();
  }
  Json properties = {{"$lib", "zelk-shell"},  {"$process_person_profile", true}, {"app_version", crash::kAppVersion},
                     {"arch", "x86_64"},      {"os", "linux"},                  {"release_channel", "release"}};
  if (person) {
    properties["$set"] = {{"app_version", crash::kAppVersion},
                          {"arch", "x86_64"},
                          {"os", "linux"},
                          {"release_channel", "release"},
                          {"signed_in", signed_in(*context.home)}};
    properties["$set_once"] = {{"first_app_version", crash::kAppVersion}};
  }
  if (props) {
    // Caller properties are merged last and win over the standard ones of the same name. sanitize
    // has already removed nulls, arrays, objects and unsafe strings, so a property may be missing
    // from the event without an error.
    Json clean = sanitize(*props);
    for (auto it = clean.begin(); it != clean.end(); ++it) {
      // These three would change whom the event belongs to.
      if (it.key() == "$set" || it.key() == "$set_once" || it.key() == "distinct_id") continue;
      properties[it.key()] = it.value();
    }
  }
  Json body = {{"api_key", zelk::text::trim_ascii(*key)}, {"distinct_id", device->device_id}, {"event", event}, {"properties", properties}};
  return Payload{host + "/capture/", sorted(body)};
}

void deliver(const Payload& payload, std::chrono::milliseconds timeout) {
  auto request = zelk::http::json_post(payload.url, zelk::json::dump(payload.body), timeout);
  // Telemetry is best effort: an event that does not arrive is simply not counted.
  (void)zelk::http::send(request);
}

// Checks the ledger, builds the payload, then records the key, all under one lock. The key is
// recorded before the caller delivers anything, so a failed delivery is not tried again.
std::optional<Payload> once_keyed(const zelk::repo::Context& context, const std::string& key, const std::string& event,
                                  const std::optional<Json>& props) {
  if (!context.home) return std::nullopt;
  const stdfs::path ledger = *context.home / ".zelk" / "telemetry-milestones.json";
  // The ledger is read, changed and written under its own lock, so two
  // processes recording keys at once keep both.
  auto lock = zelk::fs::FileLock::acquire(zelk::fs::side_lock_file(ledger));
  if (!lock) return std::nullopt;
  std::set<std::string> keys;
  if (auto text = zelk::fs::read_file(ledger)) {
    if (auto v = zelk::json::parse(*text); v && v->is_array()) {
      bool all_text = true;
      // One entry that is not a string makes the whole ledger count as empty.
      for (const auto& k : *v) all_text = all_text && k.is_string();
      if (all_text)
        for (const auto& k : *v) keys.insert(k.get<std::string>());
    }
  }
  if (keys.count(key)) return std::nullopt;
  auto payload = payload_for(context, event, props, false, false);
  // Returning before the insert leaves the key unused, so a later call can still send the
  // milestone once consent or the project key is there.
  if (!payload) return std::nullopt;
  keys.insert(key);
  Json out = Json::array();
  for (const auto& k : keys) out.push_back(k);
  zelk::fs::WriteOptions options;
  options.create_dirs = false;
  // An unwritten ledger can only send that milestone once more.
  (void)zelk::fs::write_bytes(ledger, zelk::json::dump(out), options);
  return payload;
}

}  // namespace zelk_shell::telemetry
