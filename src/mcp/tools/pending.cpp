// The handler of the tools whose service is not part of this build yet. Their
// rows check the arguments the way the finished tool will (same order, same
// texts); the handler answers an error result that names what the tool lacks
// (its row's service, in its row's failure text): never placeholder data,
// never success.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

Json tool_pending(const ToolCall& call) {
  const ToolDef* spec = call.tool;
  if (!spec) return error_result(fmt::format("{}: its service is not built yet", call.name));
  std::string lack = fmt::format("{} is not built yet", spec->service);
  if (!spec->failure.empty()) return error_result(fmt::format(fmt::runtime(spec->failure), lack));
  return error_result(fmt::format("{}: {}", call.name, lack));
}

}  // namespace zelk::mcp
