#pragma once
// Hands each crash report to telemetry once, as a "crash" and an "error"
// event, when the user's choice allows crash reporting; the reports handed
// over are remembered in ~/.zelk/telemetry-sent-crashes.json (at most 500).

#include <functional>

#include "telemetry/events.hpp"

namespace zelk_shell::telemetry {

inline constexpr std::size_t kSentIndexCap = 500;

// `send` starts the delivery of each event that could be built. Returns how
// many reports were handed over.
std::size_t flush_pending_crashes(const zelk::repo::Context& context, const std::function<void(Payload)>& send);

}  // namespace zelk_shell::telemetry
