#pragma once
// The services a `zelk mcp` process hands its tools from the modules this
// build has: the cloud sync of logged intents and the project memory's summary. Every other service stays
// absent, and its tools take their documented branch for that.

#include "config/config.hpp"
#include "mcp/server.hpp"
#include "mcp/services.hpp"
#include "zelk/repo.hpp"
#include "signed/intent_sync/intent_sync.hpp"
#include "memory/store/store.hpp"

namespace zelk::mcp {

// The compact summary of the checkout's project memory, read afresh each time.
class StoredMemory final : public ProjectMemory {
 public:
  explicit StoredMemory(const repo::Context& context) : store_(context) {}
  std::optional<Json> compact_summary() override { return store_.compact_summary(); }

 private:
  memory::MemoryStore store_;
};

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
  StoredMemory memory_;
  ToolServices services_;
};

}  // namespace zelk::mcp
