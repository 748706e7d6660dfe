#pragma once
// The services a `zelk mcp` process hands its tools from the modules this
// build has: the cloud sync of logged intents. Every other service stays
// absent, and its tools take their documented branch for that.

#include "config/config.hpp"
#include "mcp/server.hpp"
#include "mcp/services.hpp"
#include "zelk/repo.hpp"
#include "signed/intent_sync/intent_sync.hpp"

namespace zelk::mcp {

class ProcessServices {
 public:
  explicit ProcessServices(const McpContext& context);
  ProcessServices(const ProcessServices&) = delete;
  ProcessServices& operator=(const ProcessServices&) = delete;

  const ToolServices& services() const { return services_; }

 private:
  repo::Context repo_;
  config::ZelkConfig config_;
  intent_sync::CloudIntentPusher intent_sync_;
  ToolServices services_;
};

}  // namespace zelk::mcp
