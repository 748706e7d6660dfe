// The page reads and stores the user's telemetry choice.

#include "dispatch/bodies.hpp"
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
  return telemetry::to_json(telemetry::consent(call.services.context.home));
}

}  // namespace zelk_shell::dispatch::bodies
