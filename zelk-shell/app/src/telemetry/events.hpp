#pragma once
// Usage events: each one request to the analytics service's capture address,
// built only when the user has decided, a project key is configured and the
// device has its identity; sent best effort, never queued or retried.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "cmd_device/cmd_device.hpp"
#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::telemetry {

using DeviceIdentity = cmd_device::DeviceIdentity;
// ~/.zelk/device.json, made on first use (a new UUID; the name and e-mail of
// the user's global git configuration).
inline zelk::Result<DeviceIdentity> load_or_create_device(const zelk::repo::Context& context) {
  return cmd_device::load_or_create_device(context);
}

struct Payload {
  std::string url;   // "<host>/capture/"
  zelk::Json body;   // keys in ascending order, also inside "properties"
};

// None when the consent does not allow the class, no key is configured
// (ZELK_POSTHOG_KEY) or the device has no identity.
std::optional<Payload> payload_for(const zelk::repo::Context& context, const std::string& event,
                                   const std::optional<zelk::Json>& props, bool person, bool crash_class);

// Sends the payload and waits for the answer, which is not looked at.
void deliver(const Payload& payload, std::chrono::milliseconds timeout);

// Once per ledger key (~/.zelk/telemetry-milestones.json): nothing is sent or
// recorded when no payload can be built. Returns the payload to deliver.
std::optional<Payload> once_keyed(const zelk::repo::Context& context, const std::string& key, const std::string& event,
                                  const std::optional<zelk::Json>& props);

}  // namespace zelk_shell::telemetry
