#pragma once
// The provider keys, feature switches and strict mode of the per-user global
// configuration ~/.zelk/credentials.json, which zelk itself writes too. The
// desktop touches only its own keys and passes every other one through.
//
// Every change is a read-modify-write under the side-file lock that zelk's
// own writer and the telemetry-consent writer take, so concurrent writers in
// several processes lose nobody's key. The file is replaced whole (0600 from
// creation); one that is there but unreadable or not an object is never
// overwritten: the setters fail with the read's text until it is mended.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::cmd_settings {

using Raw = std::map<std::string, zelk::Json>;  // ordered by key bytes

// ~/.zelk, created when missing: "no HOME / USERPROFILE", "create {}: {}".
zelk::Result<std::filesystem::path> zelk_dir(const zelk::repo::Context& context);

// The file's members (none when there is no file or only white space):
// "read {}: {}", "parse credentials.json: {}", "credentials.json is not a JSON object".
zelk::Result<Raw> read_raw(const zelk::repo::Context& context);
// Replaces the file: members in key order, two-space indentation, no final newline.
zelk::Result<void> write_raw(const zelk::repo::Context& context, const Raw& raw);
// read_raw, change, write_raw, all under the writers' lock. A change that
// fails leaves the file untouched and its error is the result.
zelk::Result<void> update_raw(const zelk::repo::Context& context, const std::function<zelk::Result<void>(Raw&)>& change);

// A string member that is a non-empty JSON string.
std::optional<std::string> str_field(const Raw& raw, std::string_view key);
// A boolean member that is a JSON boolean, else the default.
bool bool_field(const Raw& raw, std::string_view key, bool fallback);
// The key as the page may see it: trimmed, then whole up to four bytes, else
// its last four characters; nothing for an unset or blank key.
std::optional<std::string> last4(const std::optional<std::string>& key);

// The settings screen's view of the file, in its member order.
zelk::Json settings_view(const Raw& raw);

// The provider's key member ("anthropic_api_key" ...); "unknown provider: {}".
zelk::Result<std::string> provider_key_member(std::string_view provider);

// {"enabled", "counts", "last_updated"} of the telemetry switch and ~/.zelk/telemetry.json.
zelk::Result<zelk::Json> telemetry_view(const zelk::repo::Context& context);
// Removes ~/.zelk/telemetry.json when there: "remove {}: {}".
zelk::Result<void> telemetry_clear(const zelk::repo::Context& context);

}  // namespace zelk_shell::cmd_settings
