#pragma once
// The verbs' tools as the MCP server runs them, and the process edge of
// `zelk acp-serve`.

#include "acp/acp_server/acp_server.hpp"
#include "mcp/server.hpp"

namespace zelk::acp_server {

// The goal proof, the review and the impact alerts of the MCP server's tool
// set, called as their tools are (argument checks included) but without the
// notices the server adds after a call from an MCP client.
Tools mcp_tools(mcp::McpServer& server);

// Serves standard input and output: the frames go to a private copy of
// descriptor 1 while descriptor 1 itself points at standard error, so
// nothing a tool or a child prints can reach the frame stream; SIGPIPE is
// ignored. Returns the exit status.
int serve_process(const mcp::McpContext& context);

}  // namespace zelk::acp_server
