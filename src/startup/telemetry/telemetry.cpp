/*
 * Decides whether a command run may report its usage, and builds and posts that report. The
 * functions share no state: the machine id and the metric name fit the arguments of the event
 * builder, whose JSON text is the body the sender posts. Nothing here asks the gate before
 * sending, so a caller must do that first.
 */
#include "startup/telemetry/telemetry.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk/post_once.hpp"

namespace zelk::telemetry {

bool is_telemetry_enabled(const std::optional<std::string>& optout, const std::optional<std::string>& do_not_track,
                          bool config_enabled) {
  // Text that is not valid UTF-8 counts as unset, so a lone 0xFF byte leaves the decision to the
  // two lines below.
  if (optout && json::is_valid_utf8(*optout)) return false;
  if (do_not_track && *do_not_track == "1") return false;
  return config_enabled;
}

// The qualified name matters: an unqualified call would find this same function and recurse
// without end.
std::uint64_t siphash13(std::string_view bytes) { return zelk::crypto::siphash13(bytes); }

std::string anonymous_machine_id(const std::optional<std::string>& host, const std::optional<std::string>& user) {
  std::string stream;
  // 0xFF cannot occur in UTF-8 text, so it marks where a name ends: "ab" with "c" and "a" with
  // "bc" feed different bytes to the hash.
  if (host) stream += *host + '\xff';
  if (user) stream += *user + '\xff';
  // The hex is not zero-padded, so a hash with leading zero digits gives a shorter id.
  return fmt::format("anon_{:x}", siphash13(stream));
}

std::string_view metric_name(std::size_t index, std::string_view command_name) {
  static constexpr std::array<std::string_view, 49> kInternal = {
      "scope", "grant", "pr-review", "suggest-fix", "policy", "task", "graph", "crew", "runner", "git-credential",
      "work", "activity", "radar", "worktrees", "workspace", "identity", "review", "intent-vs-actual",
      "intent-contract", "verify-intent", "restore-symbol", "meta", "refs", "bundle", "taste", "plugin",
      "capture-context", "inject-trailer", "persist-checkpoint", "daemon", "ask", "dashboard", "map",
      "suggest-merge", "generate-stubs", "gc", "token-ab", "update", "mcp", "snapshot", "restore",
      "snapshot-file", "env", "verify-env", "orchestrate", "symphony", "msg", "distill", "usage-record"};
  if (index >= 133) return "internal_command";
  if (std::find(kInternal.begin(), kInternal.end(), command_name) != kInternal.end()) return "internal_command";
  // The view still points into the caller's text and must not outlive it.
  return command_name;
}

std::string usage_event(std::string_view version, std::string_view machine_id, std::string_view metadata) {
  Json e = Json::object();
  e["event"] = "cli_execution";
  e["os"] = "linux";
  e["arch"] = "x86_64";
  e["version"] = std::string(version);
  e["machine_id"] = json::utf8_lossy(machine_id);
  e["metadata"] = std::string(metadata);
  return json::dump(e);
}

void send_usage_event(const std::string& base, const std::string& body, std::chrono::milliseconds timeout) {
  // Sent on every command that runs long enough: not through the HTTP client, whose libcurl
  // would stay loaded, with the thirty libraries it needs, for the rest of the command.
  (void)ws::post_once(base + "/telemetry", "application/json", body, timeout);
}

}  // namespace zelk::telemetry
