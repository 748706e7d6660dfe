#include "mcp/process_services.hpp"

#include "mcp/tools/cloud.hpp"

namespace zelk::mcp {

// The sync reads the address and token by the cloud endpoint's rules from the
// same environment and sign-in record as the cloud tools; without a token it
// sends nothing.
ProcessServices::ProcessServices(const McpContext& context)
    : repo_(context.repo_context()), config_(load_config(repo_)), intent_sync_({repo_, config_}) {
  services_.intent_sync = &intent_sync_;
  services_.review = &process_review_engine();
}

}  // namespace zelk::mcp
