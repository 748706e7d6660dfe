#include "startup/telemetry/telemetry.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "zelk/http.hpp"
#include "zelk/json.hpp"

namespace zelk::telemetry {

bool is_telemetry_enabled(const std::optional<std::string>& optout, const std::optional<std::string>& do_not_track,
                          bool config_enabled) {
  if (optout && json::is_valid_utf8(*optout)) return false;
  if (do_not_track && *do_not_track == "1") return false;
  return config_enabled;
}

namespace {


constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct Sip {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  Sip s;  // key (0, 0): the constants stand as they are
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    s.compress(m);
  }
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t k = 0; i + k < n; ++k) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
  }
  s.compress(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string anonymous_machine_id(const std::optional<std::string>& host, const std::optional<std::string>& user) {
  std::string stream;
  if (host) stream += *host + '\xff';
  if (user) stream += *user + '\xff';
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
  (void)http::send(http::json_post(base + "/telemetry", body, timeout));
}

}  // namespace zelk::telemetry
