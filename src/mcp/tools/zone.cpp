// zelk_zone_claim: a zone of paths claimed for the calling session, in the
// sentinel and, for a repository routed to the cloud, in the cloud as well.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cloud/cloud_zones/cloud_zones.hpp"
#include "mcp/tools/tools.hpp"
#include "session/sentinel/sentinel.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::mcp {

namespace {

// The patterns of a comma-separated text, each trimmed, empty ones dropped.
std::vector<std::string> split_patterns(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    std::string piece = trim_copy(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// A list in debug notation: ["a", "b"], each item quoted as text::debug_quoted does.
std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += text::debug_quoted(items[i]);
  }
  return out + "]";
}

}  // namespace

Json tool_zone_claim(const ToolCall& call) {
  std::vector<std::string> patterns = split_patterns(*call.text("patterns"));
  const bool block = call.text("mode") == std::optional<std::string>("block");
  std::string session = "unknown";
  if (auto active = call.sessions.get_active_session()) session = active->session_id;
  const sentinel::ZoneMode mode = block ? sentinel::ZoneMode::Block : sentinel::ZoneMode::Warn;
  auto created = call.sentinel.create_zone(session, patterns, mode);
  // The sentinel's writes are advisory: a zone that could not be stored is
  // still answered, with the id it would have had left empty.
  sentinel::ZoneRule zone = created ? std::move(*created) : sentinel::ZoneRule{{}, session, patterns, mode, {}, 0};
  std::string cloud;
  if (cloud_zones::cloud_routed_for_current_repo(call.context)) {
    std::size_t ok = 0;
    std::vector<std::string> errors;
    for (const std::string& pattern : zone.patterns) {
      auto claimed = cloud_zones::claim_zone(call.context, pattern, block ? "block" : "warn");
      if (claimed) ++ok;
      else errors.push_back(claimed.error().message);
    }
    if (errors.empty()) cloud = fmt::format(" Cloud: {}/{} claimed.", ok, zone.patterns.size());
    else
      cloud = fmt::format(" Cloud: {}/{} claimed ({} error(s), first: {}).", ok, zone.patterns.size(), errors.size(),
                          errors.front());
  }
  return text_result(fmt::format("Zone '{}' created for session {}. Patterns: {}, Mode: {}.{}", zone.zone_id,
                                 zone.session_id, debug_list(zone.patterns), block ? "Block" : "Warn", cloud));
}

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kZoneClaimArgs[] = {
    {"patterns", K::text, "patterns is required."},
    {"mode", K::text},
};

const ToolDef zone_claim{
    .name = "zelk_zone_claim",
    .run = tool_zone_claim,
    .args = kZoneClaimArgs,
    .entry = R"json({
  "description": "Claim an exclusive zone (directory/file pattern) for this session. Other sessions touching files in this zone will get a warning (mode: warn) or be blocked (mode: block).",
  "inputSchema": {
    "type": "object",
    "properties": {
      "patterns": {
        "type": "string",
        "description": "Comma-separated file path patterns to claim (e.g., 'src/auth/,src/middleware/')."
      },
      "mode": {
        "type": "string",
        "description": "Zone mode: 'warn' (default) or 'block'."
      }
    },
    "required": [
      "patterns"
    ]
  },
  "annotations": {
    "title": "Claim Zone",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "gate"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
