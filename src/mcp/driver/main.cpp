// A small stand-alone front for the MCP server, used by the end-to-end tests.

#include "mcp/server.hpp"

int main() {
  zelk::mcp::McpContext context = zelk::mcp::context_from_process();
  return zelk::mcp::serve_process_stdio(context);
}
