/*
 * Marks the two ends of a run: start-up notes the time and hands over the opening events and
 * pending crash reports, and shutdown reports the time elapsed since.
 */
#include "telemetry/session.hpp"

#include <thread>

#include "telemetry/crash_upload.hpp"

namespace zelk_shell::telemetry {

void Session::on_startup(const zelk::repo::Context& context, const std::function<void(Payload)>& send) {
  if (!launched_) launched_ = clock_();
  if (auto opened = payload_for(context, "app_opened", std::nullopt, true, false)) send(std::move(*opened));
  if (auto first = once_keyed(context, "first_launch", "first_launch", std::nullopt)) send(std::move(*first));
  (void)flush_pending_crashes(context, send);
}

void Session::on_shutdown(const zelk::repo::Context& context) {
  // The exchange lets just one caller through, even when two threads arrive together.
  if (shutdown_sent_.exchange(true)) return;
  if (!launched_) return;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock_() - *launched_).count();
  // The cast drops fractions, so 59.9 seconds is reported as 59.
  auto closed = payload_for(context, "app_closed", zelk::Json{{"session_seconds", secs < 0 ? 0 : secs}}, false, false);
  if (!closed) return;
  std::thread([payload = std::move(*closed)] { deliver(payload, std::chrono::seconds(2)); }).join();
}

}  // namespace zelk_shell::telemetry
