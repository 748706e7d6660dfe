// The page reads and stores the user's telemetry choice.

#include "dispatch/bodies.hpp"
#include "telemetry/crash_upload.hpp"
#include "telemetry/events.hpp"
#include "telemetry/telemetry.hpp"

namespace zelk_shell::dispatch::bodies {

Outcome telemetry_consent_get(Call& call) {
  return telemetry::to_json(telemetry::consent(call.services.context.home));
}

Outcome telemetry_set_consent(Call& call) {
  Args a(call);
  auto product = a.boolean("product");
  if (!product) return std::unexpected(product.error());
  auto crash = a.boolean("crash");
  if (!crash) return std::unexpected(crash.error());
  auto written = telemetry::write_consent(call.services.context.home, *product, *crash);
  if (!written) return std::unexpected(zelk::Json(written.error().message));
  const telemetry::Consent now = telemetry::consent(call.services.context.home);
  // A choice that allows product events says so at once; waiting crash
  // reports go out when crash reporting is allowed.
  auto send = [&call](telemetry::Payload p) {
    call.services.rt().spawn([p = std::move(p)] { telemetry::deliver(p, std::chrono::seconds(8)); });
  };
  if (now.product) {
    if (auto opened = telemetry::payload_for(call.services.context, "app_opened", std::nullopt, true, false))
      send(std::move(*opened));
  }
  (void)telemetry::flush_pending_crashes(call.services.context, send);
  return telemetry::to_json(now);
}

}  // namespace zelk_shell::dispatch::bodies

#include "telemetry/events.hpp"

namespace zelk_shell::dispatch::bodies {

namespace {
std::string trimmed(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Deliveries run as tasks of their own; the command does not wait for them.
void send_later(Call& call, telemetry::Payload payload) {
  call.services.rt().spawn([payload = std::move(payload)] { telemetry::deliver(payload, std::chrono::seconds(8)); });
}
}  // namespace

Outcome telemetry_track(Call& call) {
  Args a(call);
  auto event = a.text("event");
  if (!event) return std::unexpected(event.error());
  auto props = a.opt_json("props");
  if (!props) return std::unexpected(props.error());
  // A page's event name is free text too: one that is not a safe word is not sent.
  const std::string name = trimmed(*event);
  if (name.empty() || !telemetry::is_safe_string(name)) return nullptr;
  if (auto payload = telemetry::payload_for(call.services.context, name, *props, false, false))
    send_later(call, std::move(*payload));
  return nullptr;
}

Outcome telemetry_track_once(Call& call) {
  Args a(call);
  auto marker = a.text("marker");
  if (!marker) return std::unexpected(marker.error());
  auto event = a.text("event");
  if (!event) return std::unexpected(event.error());
  auto props = a.opt_json("props");
  if (!props) return std::unexpected(props.error());
  const std::string key = trimmed(*marker), name = trimmed(*event);
  if (key.empty() || name.empty() || !telemetry::is_safe_string(name)) return nullptr;
  if (auto payload = telemetry::once_keyed(call.services.context, key, name, *props))
    send_later(call, std::move(*payload));
  return nullptr;
}

}  // namespace zelk_shell::dispatch::bodies
