// The verbs' tools through the MCP server, and the process edge.

#include "acp/acp_server/mcp_tools.hpp"

#include <unistd.h>

#include <cstdint>
#include <nlohmann/json.hpp>

#include "mcp/process_services.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "session/sentinel/sentinel.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/time.hpp"

namespace zelk::acp_server {

namespace {

// Binds the agent's three verbs to tools of the MCP server and runs the agent as a process. Each
// call looks the tool up by name, builds a fresh repository context, session store and sentinel
// for it, and lends the server the turn's stop flag while the tool runs. serve_process sets the
// server's services before it starts the loop.
Json call(mcp::McpServer& server, std::string_view name, const Json& args, const std::atomic<bool>* stop) {
  const mcp::ToolDef* tool = mcp::find_tool(name);
  if (!tool) return error_chunk(std::string(name) + " is not built yet");
  const repo::Context here = server.context().repo_context();
  const session::SessionDerudur sessions(here, static_cast<std::uint32_t>(server.context().pid));
  const sentinel::SentinelDerudur sentinel(server.context().cwd,
                                           [clock = here.clock] { return time::epoch_seconds(clock()); });
  mcp::ToolCall tc{server, name, args, tool, here, sessions, sentinel};
  server.set_cancel_flag(stop);
  Json result = mcp::run_tool(*tool, tc);
  // The flag belongs to the turn, so the server must not keep the pointer once the call is over.
  server.set_cancel_flag(nullptr);
  return result;
}

}  // namespace

Tools mcp_tools(mcp::McpServer& server) {
  Tools t;
  // The closures hold the server by reference; it must outlive the returned Tools.
  t.prove = [&server](const Json& a, const std::atomic<bool>* s) { return call(server, "zelk_prove", a, s); };
  t.review = [&server](const Json& a, const std::atomic<bool>* s) { return call(server, "zelk_pr_review", a, s); };
  t.impacts = [&server](const Json& a, const std::atomic<bool>* s) {
    return call(server, "zelk_live_impacts", a, s);
  };
  return t;
}

int serve_process(const mcp::McpContext& context) {
  const auto streams = mcp::take_protocol_streams();
  // Without the streams there is nothing to serve, so this is the only failing exit here.
  if (!streams) return 1;
  mcp::McpServer server(context);
  const mcp::ProcessServices own(context);
  server.set_services(own.services());
  const Tools tools = mcp_tools(server);
  const int rc = serve(tools, streams->in, streams->out);
  ::close(streams->in);
  ::close(streams->out);
  return rc;
}

}  // namespace zelk::acp_server
