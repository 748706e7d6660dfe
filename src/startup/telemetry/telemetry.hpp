#pragma once
// The telemetry gate, the anonymous machine id and the usage event of a command run.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk::telemetry {

// The usage sink's base unless ZELK_TELEMETRY_URL says otherwise; events go to "<base>/telemetry".
inline constexpr std::string_view kDefaultTelemetryUrl = "https://telemetry.zelk.dev";

// Closed when ZELK_TELEMETRY_OPTOUT is set to any valid text (empty included), or when
// DO_NOT_TRACK is exactly "1"; otherwise the configuration's flag decides.
bool is_telemetry_enabled(const std::optional<std::string>& optout, const std::optional<std::string>& do_not_track,
                          bool config_enabled);

// SipHash-1-3 with the all-zero key.
std::uint64_t siphash13(std::string_view bytes);
// "anon_" and the hash of host name and user name, each followed by one 0xFF byte when present.
std::string anonymous_machine_id(const std::optional<std::string>& host, const std::optional<std::string>& user);

// The name the usage event reports for a command index: its own name, or "internal_command".
std::string_view metric_name(std::size_t index, std::string_view command_name);

// The usage event's JSON text, keys in their fixed order.
std::string usage_event(std::string_view version, std::string_view machine_id, std::string_view metadata);

// Blocking: POSTs the event to "<base>/telemetry", ignoring the answer.
void send_usage_event(const std::string& base, const std::string& body,
                      std::chrono::milliseconds timeout = std::chrono::seconds(3));

}  // namespace zelk::telemetry
