// zelk_handover_*: the cloud hand-over ledger, listed and pushed.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "helpers/redact_paths/redact_paths.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"
#include "zelk_redact/redact.hpp"

namespace zelk::mcp {

Json tool_handover_cloud_list(const ToolCall& call) {
  Query q;
  q.add("page", arg_i64(call.args, "page"));
  q.add("limit", arg_i64(call.args, "limit"));
  return exchange(call, "handover-cloud-list", "GET", "/api/v2/handovers" + q.text, std::nullopt, k20s);
}

Json tool_handover_cloud_push(const ToolCall& call) {
  Json body = Json::object();
  const repo::Context rctx = call.server.context().repo_context();
  std::optional<std::string> home;
  if (rctx.home) home = rctx.home->string();
  for (const char* key : {"session_id", "agent_name", "summary", "token_count"}) {
    const Json* v = arg(call.args, key);
    if (!v) continue;
    // The summary leaves the machine scrubbed of credentials and with local
    // paths shortened.
    if (std::string_view(key) == "summary" && v->is_string()) {
      static const zelk_redact::Redactor redactor;
      body[key] = redact_paths::redact_local_paths(redactor.run(v->get<std::string>()), home);
    }
    else
      body[key] = *v;
  }
  return exchange(call, "handover-cloud-push", "POST", "/api/v2/handovers", body, k20s);
}

}  // namespace zelk::mcp
