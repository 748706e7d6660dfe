#pragma once
// The host's live routes under /api/v1/live: events, impact alerts and
// activity; heartbeat and presence; team messages; function-body sync with
// history and trace; file scaffolds and the
// branch merge view; team knowledge.

#include <memory>

#include "host/host_service/host.hpp"

namespace zelk::host {

void add_live_routes(ApiRoutes& api, const std::shared_ptr<MothershipState>& state);

}  // namespace zelk::host
