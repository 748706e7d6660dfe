#include "live/ws_listen/ws_listen.hpp"

#include <fmt/format.h>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "config/config.hpp"
#include "live/live_ws/live_ws.hpp"

namespace zelk::ws_listen {

Target target_for(const repo::Context& context) {
  const config::ZelkConfig config = config::ConfigDerudur::load(context);
  auto origin = cloud_endpoint::origin(context, config.cloud_url);
  if (!origin) {
    // Whatever listens on the local port is no cloud the user signed in to:
    // it hears no credential.
    return {std::string(kLocalOrigin), {}, std::nullopt};
  }
  Target target;
  target.origin = *origin;
  target.token = cloud_endpoint::token(context, config.cloud_api_token).value_or("");
  target.pinned_cert_sha256 = cloud_endpoint::cloud_http_client(config, context).pinned_cert_sha256;
  return target;
}

Result<void> run(const repo::Context& context, std::ostream& out, const Options& options) {
  const Target target = target_for(context);
  zelk::ws::Options ws;
  ws.pinned_cert_sha256 = target.pinned_cert_sha256;
  auto report = live_ws::listen_blocking(target.origin, target.token, options.seconds, options.stop_after,
                                         options.format, ws);
  if (!report) return fail(fmt::format("ws listen: {}", report.error().message));
  std::size_t payloads = 0;
  for (const std::string& frame : report->frames) {
    out << frame << "\n";
    if (live_ws::is_payload(frame)) ++payloads;
  }
  out.flush();
  if (payloads < options.expect_min) {
    return fail(fmt::format("ws listen: expected ≥{} payload frames, got {}", options.expect_min, payloads));
  }
  return {};
}

}  // namespace zelk::ws_listen
